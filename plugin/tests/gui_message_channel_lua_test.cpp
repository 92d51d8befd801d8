/*
 * Runs a Lua script's side of the message channel against a real GUI endpoint. Text passed to the
 * script's send function must come out at the GUI listener, and messages from the GUI must reach
 * callbacks.dispatchGUIMessage. The fixture joins both endpoints through one channel and binds the
 * synth endpoint to a Lua state. All of it runs on one thread, so a message stays pending until a
 * test calls CheckForIncomingMessages on the receiving endpoint.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/script/zyq_gui_communication_interface.h"
#include "plugin/tests/support/lua_test_state.h"

namespace {

struct Recorder : ZyqGUIMessageListener {
  void MessageReceived(const void* bytes, std::uint64_t length) override {
    received.emplace_back(static_cast<const char*>(bytes), length);
  }
  std::vector<std::string> received;
};

// The channel is declared before the two endpoints built on it, so it is constructed before them
// and destroyed after them.
struct SynthBinding : testing::Test {
  LuaTestState lua;
  OSLockHandle lock = OSCreateLock();
  GUIMessageChannel channel;
  ZyqSimpleGUICommunicationForSynth synth{channel};
  ZyqSimpleGUICommunicationForGUI gui{channel};
  Recorder guiHeard;

  SynthBinding() {
    gui.listener = &guiHeard;
    InstallSynthMessageBinding(synth, lua.L, lock);
  }
  ~SynthBinding() override {
    // The binding goes first: it was installed with the lock and the Lua state, and both still
    // exist at this point.
    RemoveSynthMessageBinding(synth, lua.L);
    OSDestroyLock(lock);
  }

  // Clearing before the run and draining after it makes the result the messages of this chunk.
  // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
  std::vector<std::string> SentByScript(const std::string& chunk) {
    guiHeard.received.clear();
    EXPECT_EQ(lua.Run(chunk), "") << chunk;
    gui.CheckForIncomingMessages();
    return guiHeard.received;
  }
};

using Texts = std::vector<std::string>;

TEST_F(SynthBinding, SendTakesExactlyOneStringOrNumber) {
  EXPECT_EQ(SentByScript("zyqGUICommunicationInterface.send('hello')"), Texts{"hello"});
  EXPECT_EQ(SentByScript("zyqGUICommunicationInterface.send(42)"), Texts{"42"});
  EXPECT_EQ(SentByScript("zyqGUICommunicationInterface.send(1.5)"), Texts{"1.5"});
  EXPECT_EQ(SentByScript("zyqGUICommunicationInterface.send('a\\0b')"),
            Texts{std::string("a\0b", 3)});
  // None of these calls raises a script error, which SentByScript would report; they just send
  // nothing.
  for (const char* nothing :
       {"zyqGUICommunicationInterface.send('')", "zyqGUICommunicationInterface.send(nil)",
        "zyqGUICommunicationInterface.send()", "zyqGUICommunicationInterface.send('a', 'b')",
        "zyqGUICommunicationInterface.send({1, 2})", "zyqGUICommunicationInterface.send(true)"}) {
    EXPECT_EQ(SentByScript(nothing), Texts{}) << nothing;
  }
}

TEST_F(SynthBinding, MessagesFromTheGuiReachDispatchGUIMessageInOrder) {
  ASSERT_EQ(lua.Run(R"(
    heard = {}
    callbacks = { dispatchGUIMessage = function(message)
      if message == 'fail' then error('script fault') end
      heard[#heard + 1] = message
    end })"),
            "");
  for (const std::string& m : Texts{"one", "fail", std::string("t\0o", 3), "three"}) {
    gui.Send(m.data(), m.size());
  }
  // Four dispatches, one ending in an error, must leave the stack at its old height.
  const int top = lua_gettop(lua.L);
  synth.CheckForIncomingMessages();
  EXPECT_EQ(lua_gettop(lua.L), top);
  // The error is swallowed; the remaining messages still arrive.
  EXPECT_EQ(lua.Eval("return table.concat(heard, ',')"), std::string("one,t\0o,three", 13));
}

TEST_F(SynthBinding, MissingCallbacksAreSkipped) {
  gui.Send("x", 1);
  synth.CheckForIncomingMessages();  // no callbacks table
  ASSERT_EQ(lua.Run("callbacks = { dispatchGUIMessage = 5 }"), "");
  gui.Send("x", 1);
  synth.CheckForIncomingMessages();
  EXPECT_FALSE(synth.HasIncomingMessages());
  EXPECT_EQ(lua_gettop(lua.L), 0);
}

TEST_F(SynthBinding, TheScriptMayReplyFromItsDispatchFunction) {
  ASSERT_EQ(lua.Run(R"(callbacks = { dispatchGUIMessage = function(message)
      zyqGUICommunicationInterface.send('re: ' .. message) end })"),
            "");
  // 1100 messages are more than the ring holds, so messages and replies both run into the overflow
  // lists.
  for (int i = 0; i < 1100; ++i) {
    const std::string m = std::to_string(i);
    gui.Send(m.data(), m.size());
  }
  synth.CheckForIncomingMessages();
  gui.CheckForIncomingMessages();
  ASSERT_EQ(guiHeard.received.size(), 1100u);
  EXPECT_EQ(guiHeard.received.back(), "re: 1099");
}

TEST_F(SynthBinding, RemoveUnhooksTheEndpointButKeepsTheTable) {
  RemoveSynthMessageBinding(synth, lua.L);
  EXPECT_EQ(synth.listener, nullptr);
  EXPECT_EQ(lua.Eval("return type(zyqGUICommunicationInterface.send)"), "function");
  // The script can still call send without an error, but nothing reaches the GUI.
  EXPECT_EQ(SentByScript("zyqGUICommunicationInterface.send('late')"), Texts{});
  lua_getfield(lua.L, LUA_REGISTRYINDEX, kSynthListenerRegistryKey);
  EXPECT_TRUE(lua_isnil(lua.L, -1));
  lua_pop(lua.L, 1);

  // Installed again, it works as before.
  InstallSynthMessageBinding(synth, lua.L, lock);
  EXPECT_NE(synth.listener, nullptr);
  EXPECT_EQ(SentByScript("zyqGUICommunicationInterface.send('back')"), Texts{"back"});
}

}  // namespace

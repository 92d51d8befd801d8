// The script class "UndoRedoManager" driven from Lua against the running
// engine, whose undo manager restores whole patches.

#include <lauxlib.h>
#include <lua.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "document/script/undo_redo_manager.h"
#include "engine/facade/synth.h"
#include "plugin/services/os_helpers.h"
#include "script/lua_state.h"

namespace {

using Quorvane::Synth;
using Quorvane::UndoRedoManager;

// Global because a plain Lua C function cannot capture the test's variables; a test resets it
// before use.
std::atomic<bool> gLockHeldWhileListening{false};

// Answers whether another thread finds the state's lock taken.
int LockTakenElsewhere(lua_State* L) {
  OSLockHandle lock = zyq::GetGlobalLuaLock(L);
  bool taken = false;
  // The probe needs its own thread: the thread holding the lock can enter it again, as a listener
  // does under Run, so a try from here would prove nothing.
  std::thread probe([&] {
    taken = !OSTryEnterLock(lock);
    // A successful try must be undone by the thread that made it, or the lock would stay taken
    // after the probe ends.
    if (!taken) OSLeaveLock(lock);
  });
  // Joined before taken is read, since the probe writes that local by reference.
  probe.join();
  gLockHeldWhileListening = taken;
  return 0;
}

// A state made like the controller's (its lock registered at creation),
// with the class bound and the engine's manager as the global "undo".
class LuaUndoRedoTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(synth_.Init(44100.0f));
    lock_ = OSCreateLock();
    L_ = zyq::CreateLuaState(nullptr, lock_);
    // Binding and pushing require the lock, and the class must be registered before the manager is
    // pushed.
    zyq::ScopedLuaLock hold(lock_);
    zyq::OpenLuaLibraries(L_);
    Quorvane::LuaBindUndoRedo(L_);
    Quorvane::PushUndoRedoManager(L_, static_cast<UndoRedoManager*>(&synth_));
    lua_setglobal(L_, "undo");
    lua_register(L_, "lockTakenElsewhere", &LockTakenElsewhere);
  }
  void TearDown() override {
    {
      // The listener goes while its state and lock still exist, because its destructor releases a
      // registry reference under the lock. The scope ends before the lock is destroyed.
      zyq::ScopedLuaLock hold(lock_);
      synth_.SetStackListener({});
    }
    zyq::DestroyLuaState(L_);
    OSDestroyLock(lock_);
  }

  // Runs a chunk under the lock; returns "" or the error message.
  std::string Run(const std::string& chunk) {
    zyq::ScopedLuaLock hold(lock_);
    // A chunk that fails to load and one that fails to run both leave a message on the stack, so
    // one branch handles them.
    if (luaL_loadstring(L_, chunk.c_str()) != 0 || lua_pcall(L_, 0, 0, 0) != 0) {
      std::string error = lua_tostring(L_, -1);
      lua_pop(L_, 1);
      // The empty string is reserved for success, so an empty message gets a visible text.
      return error.empty() ? "(empty error)" : error;
    }
    return "";
  }
  std::string Global(const char* name) {
    zyq::ScopedLuaLock hold(lock_);
    lua_getglobal(L_, name);
    // Numbers count as strings here and come back as text; other types give their type name. That
    // is why the chunks store booleans through tostring.
    std::string value = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : luaL_typename(L_, -1);
    lua_pop(L_, 1);
    return value;
  }
  std::string PatchText() {
    std::string text;
    EXPECT_EQ(synth_.SpecialRequest(Synth::kRequestGetPatchText, nullptr, &text), 1);
    return text;
  }

  // A fixture member, so the manager is still there when TearDown closes the state that refers to
  // it.
  Synth synth_;
  OSLockHandle lock_ = nullptr;
  lua_State* L_ = nullptr;
};

// A name given at finalize replaces the one given at begin, an empty or missing one keeps it, and
// a command with neither is listed as "Unknown Command". Numbers arrive as text. Finalizing after
// a cancel records nothing, so five begins leave four items.
TEST_F(LuaUndoRedoTest, CommandNamesAndCallerStrings) {
  ASSERT_EQ(Run(R"(
    local function names(list) return table.concat(list, "|") end
    assert(#undo:GetUndoItemList() == 0 and #undo:GetRedoItemList() == 0)
    assert(undo:HasUndoItems() == false and undo:UndoNeedsToStopAudio() == false)
    undo:BeginFullPatchCommand("Connect Wire"); undo:FinalizeFullPatchCommand()
    undo:BeginFullPatchCommand(); undo:FinalizeFullPatchCommand(nil, "ignored")
    undo:BeginFullPatchCommand("Start"); undo:FinalizeFullPatchCommand("Move Knob", "knob 3")
    undo:BeginFullPatchCommand(12); undo:FinalizeFullPatchCommand("", 7)
    undo:BeginFullPatchCommand("Dropped"); undo:CancelFullPatchCommand()
    undo:FinalizeFullPatchCommand("After Cancel")
    list = names(undo:GetUndoItemList())
    assert(undo:UndoNeedsToStopAudio() == true)
    first = undo:Undo()
    second = undo:Undo()
    redoList = names(undo:GetRedoItemList())
    redone = undo:Redo()
    assert(undo:HasRedoItems() == true and undo:RedoNeedsToStopAudio() == true)
    undo:ClearUndoStack()
    assert(undo:HasUndoItems() == false and undo:HasRedoItems() == false)
  )"),
            "");
  EXPECT_EQ(Global("list"), "Connect Wire|Unknown Command|Move Knob|12");
  // Undo returns the caller string, not the name: the newest command, "12", was finalized with 7.
  EXPECT_EQ(Global("first"), "7");
  EXPECT_EQ(Global("second"), "knob 3");
  // Items are listed in the order they were undone, and Redo takes the last one, so it returns
  // "knob 3".
  EXPECT_EQ(Global("redoList"), "12|Move Knob");
  EXPECT_EQ(Global("redone"), "knob 3");
}

TEST_F(LuaUndoRedoTest, WrongArgumentsAndObjectsRaiseScriptErrors) {
  struct Case {
    const char* chunk;
    const char* messagePart;
  };
  // Methods fetched with a dot are called with a wrong self: first a number, then a userdata of
  // another class. The empty message part of the last case matches any text, so there only the
  // raising of an error is checked.
  const Case cases[] = {
      {"undo:BeginFullPatchCommand({})", "string expected"},
      {"undo:FinalizeFullPatchCommand('x', true)", "string expected"},
      {"undo:SetUndoRedoStackListener(5)", "function expected"},
      {"local f = undo.Undo; f(42)", "expect userdata"},
      {"local f = undo.HasUndoItems; f(io.stdout)", "expect"},
      {"UndoRedoManager()", ""},
  };
  for (const Case& c : cases) {
    const std::string error = Run(c.chunk);
    EXPECT_NE(error, "") << c.chunk;
    EXPECT_NE(error.find(c.messagePart), std::string::npos) << c.chunk << ": " << error;
  }
  // Arguments are converted before the manager is called, so the rejected calls recorded no step.
  EXPECT_FALSE(synth_.HasUndoItems());
}

// Both parameter changes fall between begin and finalize and so form one step, which a single Undo
// takes back.
TEST_F(LuaUndoRedoTest, UndoAndRedoRestoreThePatchTextByteForByte) {
  const std::string before = PatchText();
  ASSERT_EQ(Run("undo:BeginFullPatchCommand('Move Knob')"), "");
  synth_.SetParameter(0, 0.8f);
  synth_.SetParameter(5, 0.1f);
  ASSERT_EQ(Run("undo:FinalizeFullPatchCommand('', 'knobs')"), "");
  const std::string after = PatchText();
  // Without a real difference the comparisons below would pass even if undo did nothing.
  ASSERT_NE(before, after);

  ASSERT_EQ(Run("assert(undo:Undo() == 'knobs')"), "");
  EXPECT_EQ(PatchText(), before);
  ASSERT_EQ(Run("assert(undo:Redo() == 'knobs')"), "");
  EXPECT_EQ(PatchText(), after);
  ASSERT_EQ(Run("undo:Undo()"), "");
  EXPECT_EQ(PatchText(), before);
}

TEST_F(LuaUndoRedoTest, ListenerIsSetReplacedAndRemoved) {
  // The weak table does not keep the first function alive. Once its local is cleared and the
  // listener replaced, it can be collected only if every registry reference to it was released.
  ASSERT_EQ(Run(R"(
    firstCalls, secondCalls = 0, 0
    local first = function() firstCalls = firstCalls + 1 end
    watch = setmetatable({first}, {__mode = "v"})
    undo:SetUndoRedoStackListener(first)
    first = nil
    undo:BeginFullPatchCommand("a"); undo:FinalizeFullPatchCommand()  -- undo stack fills: call
    undo:BeginFullPatchCommand("b"); undo:FinalizeFullPatchCommand()  -- no change: none
    undo:SetUndoRedoStackListener(function() secondCalls = secondCalls + 1 end)
    collectgarbage("collect")
    firstReleased = tostring(watch[1] == nil)
    undo:Undo()   -- redo stack fills
    undo:Undo()   -- undo stack empties
    local ok = pcall(undo.SetUndoRedoStackListener, undo, "not a function")
    assert(not ok)
    undo:Redo()   -- kept after the failed set: both stacks change
    undo:SetUndoRedoStackListener(nil)
    undo:ClearUndoStack()
    undo:BeginFullPatchCommand("c"); undo:FinalizeFullPatchCommand()
  )"),
            "");
  EXPECT_EQ(Global("firstCalls"), "1");
  EXPECT_EQ(Global("firstReleased"), "true");
  // One call each for the first Undo, the second Undo and the Redo, which fills the empty undo
  // stack again. The failed set kept the listener, and after nil neither the clear nor command "c"
  // is counted.
  EXPECT_EQ(Global("secondCalls"), "3");
}

TEST_F(LuaUndoRedoTest, ListenerErrorReachesUndoWithItsTraceback) {
  // The pcall inside the chunk catches the error, so Run itself succeeds; message and ok are
  // globals for the checks below.
  ASSERT_EQ(Run(R"(
    undo:BeginFullPatchCommand("a"); undo:FinalizeFullPatchCommand()
    local function failingListener() error("listener broke") end
    undo:SetUndoRedoStackListener(failingListener)
    local succeeded; succeeded, message = pcall(undo.Undo, undo)
    ok = tostring(succeeded)
  )"),
            "");
  EXPECT_EQ(Global("ok"), "false");
  const std::string message = Global("message");
  EXPECT_NE(message.find("listener broke"), std::string::npos) << message;
  EXPECT_NE(message.find("stack traceback:"), std::string::npos) << message;
  // This frame is present only if the traceback was taken at the point of the error, before the
  // stack unwound.
  EXPECT_NE(message.find("in function 'error'"), std::string::npos) << message;
  // The command moved before the listener ran; the lock is free again.
  EXPECT_TRUE(synth_.HasRedoItems());
  EXPECT_FALSE(synth_.HasUndoItems());
  ASSERT_TRUE(OSTryEnterLock(lock_));
  OSLeaveLock(lock_);
}

TEST_F(LuaUndoRedoTest, ListenerTakesTheStateLockWhenNativeCodeCallsIt) {
  ASSERT_EQ(Run("undo:SetUndoRedoStackListener(function() lockTakenElsewhere() end)"), "");
  // Reset after the listener is set, so only the native calls below can turn it true.
  gLockHeldWhileListening = false;
  // A panel control: no lock held by the caller.
  synth_.BeginFullPatchCommand("Button Push");
  // The undo stack goes from empty to filled, which calls the listener on this thread. With no
  // lock held by the caller, a taken lock must be the listener's own doing.
  synth_.FinalizeFullPatchCommand("", "");
  EXPECT_TRUE(gLockHeldWhileListening);
}

TEST_F(LuaUndoRedoTest, ScopedEditReportsAListenerErrorAndGoesOn) {
  ASSERT_EQ(Run("undo:SetUndoRedoStackListener(function() error('panel listener broke') end)"), "");
  const std::string before = PatchText();
  // Capturing starts before the scope because the edit is finalized, and the listener fails, at
  // its closing brace.
  testing::internal::CaptureStderr();
  {
    UndoRedoManager::ScopedFullPatchCommand edit(&synth_, "Button Push");
    synth_.SetParameter(0, 0.9f);
  }
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("UndoRedoManager::ScopedFullPatchCommand: "), std::string::npos) << errors;
  EXPECT_NE(errors.find("panel listener broke"), std::string::npos) << errors;
  // The failing listener did not cost the step: it is recorded under the name given to the scope.
  ASSERT_EQ(synth_.GetUndoItemList(), std::vector<std::string>{"Button Push"});
  ASSERT_TRUE(OSTryEnterLock(lock_));
  OSLeaveLock(lock_);

  // The step was recorded and undoes the edit.
  ASSERT_EQ(Run("undo:SetUndoRedoStackListener(nil); undo:Undo()"), "");
  EXPECT_EQ(PatchText(), before);

  {  // Without a manager, or after the caller cancelled: nothing recorded.
    UndoRedoManager::ScopedFullPatchCommand none(nullptr, "Move Knob");
    UndoRedoManager::ScopedFullPatchCommand cancelled(&synth_, "Move Knob");
    synth_.CancelFullPatchCommand();
    // Detaches the scoped edit, so its end does not finalize on the manager after the cancel.
    cancelled.ClearManager();
  }
  // The Undo above emptied the list, so an empty list shows that neither scope added a step.
  EXPECT_EQ(synth_.GetUndoItemList(), std::vector<std::string>{});
}

TEST_F(LuaUndoRedoTest, ListenerOutlivingItsStateIsHarmless) {
  ASSERT_EQ(Run("undo:SetUndoRedoStackListener(function() end)"), "");
  zyq::DestroyLuaState(L_);
  // The fixture gets a fresh state on the same lock, so TearDown has one to close. The listener
  // still belongs to the closed state.
  L_ = zyq::CreateLuaState(nullptr, lock_);
  synth_.BeginFullPatchCommand("After Close");
  // Filling the empty undo stack calls the listener, which finds its state's alive flag cleared
  // and returns.
  synth_.FinalizeFullPatchCommand("", "");
  EXPECT_TRUE(synth_.HasUndoItems());
}

// The controller's order at close: the state goes, then its lock, and the
// engine (with the listener) last. The listener must touch neither.
TEST(LuaUndoRedoLifetime, ListenerOutlivingItsStateAndLockIsHarmless) {
  // Held by pointer so that the engine can be destroyed at a chosen point, after the state and the
  // lock.
  auto synth = std::make_unique<Synth>();
  ASSERT_TRUE(synth->Init(44100.0f));
  OSLockHandle lock = OSCreateLock();
  lua_State* L = zyq::CreateLuaState(nullptr, lock);
  {
    zyq::ScopedLuaLock hold(lock);
    zyq::OpenLuaLibraries(L);
    Quorvane::LuaBindUndoRedo(L);
    Quorvane::PushUndoRedoManager(L, static_cast<UndoRedoManager*>(synth.get()));
    lua_setglobal(L, "undo");
    ASSERT_EQ(luaL_dostring(L, "undo:SetUndoRedoStackListener(function() end)"), 0);
  }
  zyq::DestroyLuaState(L);
  OSDestroyLock(lock);
  synth->BeginFullPatchCommand("After Close");
  synth->FinalizeFullPatchCommand("", "");
  EXPECT_TRUE(synth->HasUndoItems());
  // Destroys the listener too. Its destructor checks the alive flag before anything else, so it
  // neither takes the destroyed lock nor releases a reference in the closed state.
  synth.reset();
}

}  // namespace

// The parameter controllers and value formatters from Lua: the class
// ZyqMultiParameterController handed to the script once per state, parameter
// descriptions with their defaults, argument errors, the GUI side's table
// controller with its argument counts, parameterChanged and message
// callbacks, and the ZyqValueFormatter class.

#include <lauxlib.h>
#include <lualib.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/gui_message_channel.h"
#include "plugin/multi_parameter_controller.h"
#include "plugin/parameter_storage.h"
#include "plugin/script/zyq_multi_parameter_controller.h"
#include "plugin/script/zyq_value_formatters.h"
#include "plugin/tests/support/fake_vst_host.h"
#include "script/lua_state.h"

namespace {

// Lua chunks run in a fresh state against a parameter storage whose host calls are recorded by a
// fake, and the outcome is checked both in the script and in the native objects.
// ScriptParameterTest builds the state, the storage and the synth-side controller; GuiBindingTest
// adds the listener, the GUI-side controller and a message channel. Both controllers work on the
// one storage, so a change made through one can be read through the other. Scripts count
// parameters from 1 and use plain values, while the storage counts from 0 and keeps values
// normalised to 0..1. The callbacks table has to exist before the native calls that look it up.
constexpr uint64_t kCount = 8;

class ScriptParameterTest : public testing::Test {
 protected:
  // The storage is sized before the controller is built, because a controller takes its parameter
  // count at construction and would otherwise have none. The callbacks table is filled here, but
  // Init is left to the tests, so that a test can replace the table first.
  ScriptParameterTest() : L(zyq::CreateLuaState(nullptr)), lock(OSCreateLock()) {
    luaL_openlibs(L);
    storage.SetParameterCount(kCount);
    synthSide = std::make_unique<ZyqMultiParameterController>(storage, false);
    Run("callbacks = {}\n"
        "initCount = 0\n"
        "function callbacks.initMultiParameterController(c) ctl = c; initCount = initCount + 1 "
        "end");
  }
  // The destructor body runs before this class's members are destroyed, so the state is closed
  // while synthSide, storage and host still exist.
  ~ScriptParameterTest() override {
    zyq::DestroyLuaState(L);
    OSDestroyLock(lock);
  }

  // "" when the chunk ran, else its error message.
  std::string Run(const std::string& chunk) {
    // The stack height is saved and restored, so a failed chunk leaves no error message behind and
    // later stack checks start from the same height.
    const int top = lua_gettop(L);
    std::string error;
    // When loading fails, the call is skipped by the short circuit; either way the error value is
    // on top of the stack. lua_tostring gives null for an error value such as a table, hence the
    // substitute text.
    if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0)
      error = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "(no message)";
    lua_settop(L, top);
    return error;
  }
  // The chunk's first result through tostring, or "error: <message>".
  std::string Eval(const std::string& chunk) {
    const int top = lua_gettop(L);
    std::string result;
    // The chunk becomes the body of a function called inside tostring, so it may hold several
    // statements but must return something: tostring without an argument raises an error. "return
    // initCount" is run as "return tostring((function() return initCount end)())".
    if (luaL_loadstring(L, ("return tostring((function() " + chunk + " end)())").c_str()) != 0 ||
        lua_pcall(L, 0, 1, 0) != 0) {
      result = std::string("error: ") + lua_tostring(L, -1);
    } else {
      result = lua_tostring(L, -1);
    }
    lua_settop(L, top);
    return result;
  }
  // std::stod throws on a text such as "error: ...", so a failing chunk ends the test instead of
  // passing as a number.
  double Number(const std::string& chunk) { return std::stod(Eval(chunk)); }

  void InitSynthSide() { ZyqMultiParameterControllerLua::Init(L, synthSide.get()); }

  lua_State* L;
  OSLockHandle lock;
  FakeVstHost host;
  // Members are initialised in declaration order, so host must stand above storage, which takes
  // its address, and synthSide below it, so that the controller goes before the storage it refers
  // to.
  MultiParameterStorageVST storage{&host};
  // Made once the storage is sized, as the plug-in does.
  std::unique_ptr<ZyqMultiParameterController> synthSide;
};

TEST_F(ScriptParameterTest, InitHandsTheScriptItsControllerOncePerState) {
  InitSynthSide();
  EXPECT_EQ(Eval("return initCount"), "1");
  EXPECT_EQ(Eval("return type(ZyqMultiParameterController)"), "table");
  // The editor's call neither rebinds nor calls the script again.
  ZyqMultiParameterController guiSide(storage, true);
  // The marker is written into the class table itself. If the second Init built a new table, the
  // marker would be gone and the check below would read "nil".
  Run("ZyqMultiParameterController.Marker = 1");
  ZyqMultiParameterControllerLua::Init(L, &guiSide);
  EXPECT_EQ(Eval("return initCount"), "1");
  EXPECT_EQ(Eval("return ZyqMultiParameterController.Marker"), "1");
  // No constructor for scripts.
  EXPECT_NE(Eval("return ZyqMultiParameterController()").find("error"), std::string::npos);
}

// Three attempts on one state: no callbacks table, a callback that raises, and one that works. The
// third succeeds only if the failed ones did not mark the state as done.
TEST_F(ScriptParameterTest, AFailedInitIsPrintedAndTriedAgainLater) {
  Run("callbacks = nil");
  testing::internal::CaptureStderr();
  InitSynthSide();
  const std::string printed = testing::internal::GetCapturedStderr();
  // rfind with position 0 can match only at the start, so this tests for a prefix; the Lua message
  // follows it.
  EXPECT_EQ(printed.rfind(
                "Caught exception calling Lua from ZyqMultiParameterControllerLua::Init(): ", 0),
            0u)
      << printed;
  EXPECT_NE(printed.find("attempt to call a nil value"), std::string::npos) << printed;
  // The class is bound all the same.
  EXPECT_EQ(Eval("return type(ZyqMultiParameterController)"), "table");

  Run("callbacks = { initMultiParameterController = function(c) error('not now') end }");
  testing::internal::CaptureStderr();
  InitSynthSide();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not now"), std::string::npos);

  // ctl is still nil at this point, since the fixture's callback was removed before the first
  // Init. A userdata afterwards proves that this callback was the one called.
  Run("callbacks = { initMultiParameterController = function(c) ctl = c end }");
  InitSynthSide();
  EXPECT_EQ(Eval("return type(ctl)"), "userdata");
}

TEST_F(ScriptParameterTest, ParameterInfoDefaults) {
  InitSynthSide();
  // Neither min, max nor mid is given. For the three index entries the expected range is 1 to 4
  // with mid halfway, 1 + 3 / 2 = 2.5, and the parameter becomes stepped.
  ASSERT_EQ(Run("ctl:SetParameterInfo(1, { name = 'Wave', index = {1, 2, 3},\n"
                "  formatterIndex = {'Sine', 'Tri', 'Saw'} })"),
            "");
  ParameterInfo info = storage.CopyParameterInfo(0);
  EXPECT_EQ(info.name, "Wave");
  EXPECT_TRUE(info.stepped);
  EXPECT_EQ(info.min, 1.0f);
  EXPECT_EQ(info.max, 4.0f);
  EXPECT_EQ(info.mid, 2.5f);
  EXPECT_FALSE(info.canAutomate);
  EXPECT_EQ(info.formatterIndex, (std::vector<std::string>{"Sine", "Tri", "Saw"}));

  // An empty table describes what a fresh record already is: no change.
  ASSERT_EQ(Run("ctl:SetParameterInfo(2, {})"), "");
  EXPECT_EQ(storage.CopyParameterInfo(1).version, 0u);
  // A fresh record is not automatable, so this one flag is a real change and raises the version
  // from 0 to 1, while the other fields keep their defaults.
  ASSERT_EQ(Run("ctl:SetParameterInfo(2, { canAutomate = true })"), "");
  info = storage.CopyParameterInfo(1);
  EXPECT_EQ(info.name, "");
  EXPECT_FALSE(info.stepped);
  EXPECT_EQ(info.min, 0.0f);
  EXPECT_EQ(info.max, 1.0f);
  EXPECT_EQ(info.mid, 0.5f);
  EXPECT_EQ(info.skewed, 0.0f);
  EXPECT_EQ(info.formatterFactor, 1.0);
  EXPECT_EQ(info.version, 1u);

  // Without max and mid, max becomes min + 1 = 3 and mid the centre, 2.5. The number 1 counts as
  // true for canAutomate.
  ASSERT_EQ(Run("ctl:SetParameterInfo(3, { name = 'Offset', min = 2, canAutomate = 1,\n"
                "  formatter = 'percent', formatterFactor = 0.5 })"),
            "");
  info = storage.CopyParameterInfo(2);
  EXPECT_EQ(info.max, 3.0f);
  EXPECT_EQ(info.mid, 2.5f);
  EXPECT_TRUE(info.canAutomate);
  EXPECT_EQ(info.formatterFactor, 0.5);
  // The normalised value 1.0 is the plain value 3; times the factor 0.5 that is 1.5, shown as
  // 150.0%.
  storage.SetValue(2, 1.0f);
  char text[8];
  storage.FormatParameterDisplay(2, text, sizeof text);
  EXPECT_STREQ(text, "150.0%");

  // The centre of 20..20000 is 10010, far from the given mid of 1000, so the mapping is skewed.
  // Setting the plain value 1000 must then store 0.5.
  ASSERT_EQ(Run("ctl:SetParameterInfo(4, { name = 'Cutoff', min = 20, max = 20000, mid = 1000, "
                "formatter = 'hertz' })"),
            "");
  EXPECT_EQ(storage.CopyParameterInfo(3).skewed, 1.0f);
  ASSERT_EQ(Run("ctl:SetParameter(4, 1000)"), "");
  EXPECT_NEAR(storage.GetValue(3), 0.5f, 1e-6f);

  // Index 0 and indices past the end describe nothing.
  ASSERT_EQ(Run("ctl:SetParameterInfo(0, { name = 'none' }); ctl:SetParameterInfo(9, {})"), "");
  // Records 0 to 3 were described above, so the check that nothing else changed starts at 4.
  for (uint64_t index = 4; index < kCount; ++index)
    EXPECT_EQ(storage.CopyParameterInfo(index).version, 0u);
}

TEST_F(ScriptParameterTest, ParameterInfoErrors) {
  InitSynthSide();
  // Wrong field types, a list with a bad entry, a description that is no table, an index that is
  // no number, and a call with a dot that passes 5 as the object.
  const char* const chunks[] = {
      "ctl:SetParameterInfo(1, { min = 'low' })",
      "ctl:SetParameterInfo(1, { max = {} })",
      "ctl:SetParameterInfo(1, { formatterIndex = 'Sine' })",
      "ctl:SetParameterInfo(1, { formatterIndex = { 'Sine', {} } })",
      "ctl:SetParameterInfo(1, { name = {} })",
      "ctl:SetParameterInfo(1, 5)",
      "ctl:SetParameterInfo('x', {})",
      "ctl.SetParameterInfo(5, 1, {})",
  };
  for (const char* chunk : chunks) EXPECT_NE(Run(chunk), "") << chunk;
  // Version 0 shows that a rejected description leaves no partial change in the record.
  EXPECT_EQ(storage.CopyParameterInfo(0).version, 0u);
}

TEST_F(ScriptParameterTest, TheClassDrivesItsOwnCopyOnTheSynthSide) {
  InitSynthSide();
  Run("ctl:SetParameterInfo(1, { name = 'Level', canAutomate = true })");
  // Clearing after the description keeps any host calls it caused out of the check on the edit
  // below.
  host.Clear();
  ASSERT_EQ(Run("ctl:BeginParameterChange(1); ctl:SetParameter(1, 0.25); "
                "ctl:EndParameterChange(1)"),
            "");
  EXPECT_EQ(storage.GetValue(0), 0.25f);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(Number("return ctl:GetParameter(1)"), 0.25);
  // The native controller keeps its own arrays and sees the change.
  EXPECT_EQ(synthSide->GetParameter(0), 0.25f);

  // Storage index 1 is parameter 2 for the script. Index 0 and negative indices read as 0 through
  // the class, unlike the table controller, where 0 stands for the first parameter.
  storage.SetValue(1, 0.75f);
  EXPECT_EQ(Number("return ctl:GetParameter(2)"), 0.75);
  EXPECT_EQ(Number("return ctl:GetParameter(0)"), 0.0);
  EXPECT_EQ(Number("return ctl:GetParameter(-3)"), 0.0);
  EXPECT_EQ(Number("return ctl:MaxNameLength()"), 64.0);
  EXPECT_EQ(Number("return ctl:MaxValueLength()"), 8.0);
  ASSERT_EQ(Run("ctl:SyncParameters(); ctl:SetParameter(0, 1)"), "");

  ASSERT_EQ(Run("ctl:NotifyParameterInfoChanged()"), "");
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].opcode, kVstHostUpdateDisplay);

  // A missing number or a wrong object is a script error.
  for (const char* chunk : {"ctl:GetParameter()", "ctl:SetParameter(1)", "ctl.GetParameter(1, 1)",
                            "ctl.SyncParameters({})", "ctl:SetParameter('x', 1)"}) {
    EXPECT_NE(Run(chunk), "") << chunk;
  }
}

// The GUI side as the editor sets it up: a listener in the GUI-side
// controller and endpoint, and the table controller.
class GuiBindingTest : public ScriptParameterTest {
 protected:
  // The callbacks come before InstallGUIBinding because installing calls initParameters at once.
  // Parameter 1 gets the range 0..10, so its plain value is ten times the normalised one. The host
  // record is cleared last, and tests start with no calls in it.
  GuiBindingTest() {
    InitSynthSide();
    Run("changes = {}; messages = {}; initParametersCount = 0\n"
        "function callbacks.parameterChanged(i, v) changes[#changes + 1] = i .. '=' .. v end\n"
        "function callbacks.dispatchGUIMessage(m) messages[#messages + 1] = m end\n"
        "function callbacks.initParameters() initParametersCount = initParametersCount + 1 end");
    storage.SetParameterInfo(0, "Level", 0.0f, 10.0f, 5.0f, false, true, nullptr, 1.0f, {});
    guiSide.listener = &listener;
    guiEndpoint.listener = &listener;
    ZyqMultiParameterControllerLua::InstallGUIBinding(L, lock, &guiSide, &guiEndpoint);
    host.Clear();
  }

  LuaGUIListener listener{L, lock};
  // The base class constructor has already sized the storage when this member is built, so the
  // controller covers all kCount parameters.
  ZyqMultiParameterController guiSide{storage, true};
  GUIMessageChannel channel;
  ZyqSimpleGUICommunicationForGUI guiEndpoint{channel};
  ZyqSimpleGUICommunicationForSynth synthEndpoint{channel};
};

TEST_F(GuiBindingTest, InstallingCallsInitParameters) {
  EXPECT_EQ(Eval("return initParametersCount"), "1");
  EXPECT_EQ(Eval("return type(controller.setParameter)"), "function");
}

TEST_F(GuiBindingTest, HostAutomationReachesParameterChangedBeforeGetParameterAnswers) {
  storage.SetValue(0, 0.75f);
  // The order is what matters: if parameterChanged ran after getParameter returned, changes[1]
  // would be nil and the concatenation would raise an error. 0.75 of the range 0..10 is 7.5.
  EXPECT_EQ(Eval("local v = controller.getParameter(1); return changes[1] .. ' ' .. v"),
            "1=7.5 7.5");
  EXPECT_EQ(Eval("return #changes"), "1");
  // Parameter 4 has no description and so keeps the range 0..1; its plain value equals the stored
  // one. The second sync finds nothing new and must not report it again.
  storage.SetValue(3, 0.5f);
  Run("controller.syncParameters()");
  EXPECT_EQ(Eval("return changes[2]"), "4=0.5");
  Run("controller.syncParameters()");
  EXPECT_EQ(Eval("return #changes"), "2");
}

TEST_F(GuiBindingTest, GuiChangesReachTheHostAsAutomation) {
  // The host must see begin, automate and end in this order, with index 0 and the normalised value
  // 2.5 / 10 = 0.25.
  ASSERT_EQ(Run("controller.beginParameterChange(1); controller.setParameter(1, 2.5); "
                "controller.endParameterChange(1)"),
            "");
  ASSERT_EQ(host.calls.size(), 3u);
  EXPECT_EQ(host.calls[0].opcode, kVstHostBeginEdit);
  EXPECT_EQ(host.calls[1].opcode, kVstHostAutomate);
  EXPECT_EQ(host.calls[1].index, 0);
  EXPECT_EQ(host.calls[1].opt, 0.25f);
  EXPECT_EQ(host.calls[2].opcode, kVstHostEndEdit);

  // The same change through the class on the synth side sends nothing.
  host.Clear();
  ASSERT_EQ(Run("ctl:SetParameter(1, 5)"), "");
  EXPECT_EQ(storage.GetValue(0), 0.5f);
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(GuiBindingTest, ArgumentCountsAndIndexZero) {
  // Both values are nonzero, so an answer of "0" below can come only from the wrong argument
  // count.
  storage.SetValue(0, 0.5f);
  storage.SetValue(1, 0.25f);
  EXPECT_EQ(Eval("return controller.getParameter(2, 2)"), "0");
  EXPECT_EQ(Eval("return controller.getParameter()"), "0");
  // 0 means the first parameter here.
  EXPECT_EQ(Eval("return controller.getParameter(0)"), "5");
  EXPECT_EQ(Eval("return controller.getParameter(2)"), "0.25");
  host.Clear();
  // A wrong number of arguments makes these calls do nothing, without a script error. A wrong
  // type, as in the last line of this test, does raise one.
  ASSERT_EQ(Run("controller.setParameter(1); controller.setParameter(1, 2, 3); "
                "controller.beginParameterChange(); controller.endParameterChange(1, 2)"),
            "");
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(storage.GetValue(0), 0.5f);
  ASSERT_EQ(Run("controller.setParameter(0, 10)"), "");
  EXPECT_EQ(storage.GetValue(0), 1.0f);
  EXPECT_NE(Run("controller.setParameter('one', 1)"), "");
}

TEST_F(GuiBindingTest, MessagesBothWays) {
  // Only 'hello' and 42, as the text "42", are to arrive. The empty string, the table and the call
  // with two arguments are dropped without an error.
  ASSERT_EQ(Run("controller.send('hello'); controller.send(''); controller.send(42); "
                "controller.send({}); controller.send('a', 'b')"),
            "");
  struct Collector : ZyqGUIMessageListener {
    // The bytes are copied by length, so a zero byte would not cut the message short.
    void MessageReceived(const void* bytes, uint64_t length) override {
      received.emplace_back(static_cast<const char*>(bytes), length);
    }
    std::vector<std::string> received;
  } collector;
  // The listener is attached after the messages were sent: they wait in the channel until
  // CheckForIncomingMessages hands them over.
  synthEndpoint.listener = &collector;
  synthEndpoint.CheckForIncomingMessages();
  EXPECT_EQ(collector.received, (std::vector<std::string>{"hello", "42"}));

  // The length 3 is given explicitly, since a plain C string would end at the zero byte. Lua must
  // then count 3 bytes in messages[1].
  const std::string binary("a\0b", 3);
  synthEndpoint.Send(binary.data(), binary.size());
  synthEndpoint.Send("second", 6);
  ASSERT_EQ(Run("controller.checkForIncomingMessages()"), "");
  EXPECT_EQ(Eval("return #messages .. ' ' .. #messages[1] .. ' ' .. messages[2]"), "2 3 second");
}

TEST_F(GuiBindingTest, CallbackErrorsAreDroppedAndMissingEntriesDoNothing) {
  Run("function callbacks.parameterChanged() error('broken') end");
  storage.SetValue(0, 0.1f);
  EXPECT_EQ(Eval("return controller.getParameter(1)"), "1");
  // The dropped error must not leave its message on the stack, where repeated failures would pile
  // up.
  EXPECT_EQ(lua_gettop(L), 0);

  // With both registry entries empty, the table's functions stay callable: reading gives 0 and the
  // rest do nothing, so the stored 0.1 survives the attempt to set 3.
  SetRegistryParameterController(L, nullptr);
  SetRegistryGUICommunication(L, nullptr);
  EXPECT_EQ(Eval("return controller.getParameter(1)"), "0");
  ASSERT_EQ(Run("controller.setParameter(1, 3); controller.syncParameters(); "
                "controller.send('x'); controller.checkForIncomingMessages()"),
            "");
  EXPECT_EQ(storage.GetValue(0), 0.1f);
}

// ---------------------------------------------------------------------------
// ZyqValueFormatter

TEST_F(ScriptParameterTest, ValueFormattersFromLua) {
  zyq::InitValueFormattersLua(L);
  EXPECT_EQ(Eval("return zyqValueFormatters.get('hertz'):ValueToString(440, 0, 0, 0)"), "440Hz");
  EXPECT_EQ(Eval("return zyqValueFormatters.get('gain in decibels'):ValueToString(0, 0, 1, 0.5)"),
            "-inf dB");
  EXPECT_EQ(Eval("return zyqValueFormatters.get('gain in decibels'):StringToValue('-inf', "
                 "-6, -120, 0, 0)"),
            "-120");
  EXPECT_EQ(Eval("return zyqValueFormatters.get('percent'):StringToValue('50', 50, 0, 0, 0)"),
            "0.5");
  EXPECT_EQ(Eval("return zyqValueFormatters.get('bipolar mix'):SupportsStringToValue()"), "false");
  EXPECT_EQ(Eval("return zyqValueFormatters.get('hertz'):SupportsStringToValue()"), "true");
  EXPECT_EQ(Eval("return zyqValueFormatters.exists('hertz')"), "true");
  EXPECT_EQ(Eval("return zyqValueFormatters.exists('furlongs')"), "false");

  // An unknown name is no script error: a message goes to standard output and the formatter
  // returned writes two decimals, 1.234 as "1.23".
  testing::internal::CaptureStdout();
  EXPECT_EQ(Eval("return zyqValueFormatters.get('furlongs'):ValueToString(1.234, 0, 1, 0.5)"),
            "1.23");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No formatter named 'furlongs' was defined.\n");

  // Wrong argument types are script errors.
  for (const char* chunk :
       {"return zyqValueFormatters.get()", "return zyqValueFormatters.exists({})",
        "return zyqValueFormatters.get('hertz'):ValueToString('x', 0, 0, 0)",
        "return zyqValueFormatters.get('hertz').ValueToString(1, 2, 3, 4, 5)"}) {
    EXPECT_EQ(Eval(chunk).rfind("error: ", 0), 0u) << chunk;
  }

  // A second initialisation registers nothing again.
  Run("zyqValueFormatters.get = function() return 'kept' end");
  zyq::InitValueFormattersLua(L);
  EXPECT_EQ(Eval("return zyqValueFormatters.get('hertz')"), "kept");
}

}  // namespace

// Special request 10 against the real engine: the data folders the script
// names, the order and reuse of the registration, failures that answer 0,
// and the show-modules-panel function.

#include <gtest/gtest.h>
#include <lauxlib.h>

#include <cstdint>
#include <string>
#include <thread>

#include "document/document.h"
#include "gui/controls/font_factory.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/image_factory.h"
#include "gui/rack/script/product_script_api.h"
#include "gui/rack/tests/support/script_engine.h"
#include "script/lua_state.h"

namespace {

using Quorvane::Synth;
using Quorvane::testing::ScriptEngine;

// The expected paths depend on the engine's default prelude, whose getDataPath has to log each
// kind in dataPathCalls and answer "/data/" plus that kind.
TEST(ProductScriptApi, RequestTenAsksForTheThreeFoldersAndRegistersTheTables) {
  ScriptEngine engine;
  ASSERT_EQ(engine.RequestTen(), 1);
  // The joined list pins the order as well as the names. Modules being asked last is what lets a
  // later test fail at the final folder.
  EXPECT_EQ(engine.Eval("return table.concat(dataPathCalls, ',')"), "Fonts,Bitmaps,Modules");
  EXPECT_EQ(QuorvaneGUI::FontFactory::GetFontPath(), "/data/Fonts");
  EXPECT_EQ(QuorvaneGUI::ImageFactory::GetImagePath(), "/data/Bitmaps");
  EXPECT_EQ(QuorvaneGUI::GUIDefinitionLoader::GetDefinitionPath(), "/data/Modules");
  EXPECT_EQ(engine.Eval("return type(UndoRedoManager)"), "table");
  EXPECT_EQ(engine.Eval("return type(look.colors)"), "table");
  EXPECT_EQ(engine.Eval("return type(quorvaneSynth.moduleFactory.getCategories)"), "function");
  EXPECT_EQ(engine.Eval("return type(quorvaneSynth.QuorvaneDocument.getRunningDocument)"),
            "function");
  EXPECT_EQ(engine.Eval("return type(quorvaneSynth.setGlobalMidiSettings)"), "function");
}

// The first tables are kept in Lua globals so that they can be compared after the second request.
// The extra field "mine" would be lost if quorvaneSynth were rebuilt or emptied.
TEST(ProductScriptApi, SecondRequestReusesTheTables) {
  ScriptEngine engine;
  ASSERT_EQ(engine.RequestTen(), 1);
  ASSERT_EQ(engine.Run("first = quorvaneSynth; firstFactory = quorvaneSynth.moduleFactory\n"
                       "firstClass = UndoRedoManager; quorvaneSynth.mine = 5"),
            "");
  ASSERT_EQ(engine.RequestTen(), 1);
  // Three folders per request, so two requests give 6: the folders are asked for again even though
  // the tables are reused.
  EXPECT_EQ(engine.Eval("return #dataPathCalls"), "6");
  // rawequal compares identity and ignores any __eq metamethod, so an equal-looking replacement
  // table would not pass.
  EXPECT_EQ(engine.Eval("return rawequal(first, quorvaneSynth) and rawequal(firstFactory, "
                        "quorvaneSynth.moduleFactory) and rawequal(firstClass, UndoRedoManager)"),
            "true");
  EXPECT_EQ(engine.Eval("return quorvaneSynth.mine"), "5");
  // The objects of the first registration still work.
  EXPECT_EQ(engine.Eval("return quorvaneSynth.undoRedoManager:HasUndoItems()"), "false");
}

// A folder that is a number counts as its text.
TEST(ProductScriptApi, NumberFolderCountsAsText) {
  // This prelude answers 42 for every kind, so the last folder asked for, Modules, holds "42" too.
  ScriptEngine engine("callbacks = { getDataPath = function(kind) return 42 end }");
  ASSERT_EQ(engine.RequestTen(), 1);
  EXPECT_EQ(QuorvaneGUI::GUIDefinitionLoader::GetDefinitionPath(), "42");
}

// One way for getDataPath to fail. The name becomes the suffix of the generated test name, so it
// has to be unique and made only of characters gtest accepts there.
struct FailureCase {
  const char* name;
  const char* prelude;
  const char* message;  // part of the printed line
};

class RequestTenFailure : public testing::TestWithParam<FailureCase> {};

// Nothing escapes: the request answers 0, prints why, and stops before the
// script tables.
TEST_P(RequestTenFailure, AnswersZeroAndPrints) {
  const FailureCase& failure = GetParam();
  ScriptEngine engine(failure.prelude);
  // Capturing starts just before the request, so output from running the prelude is left out.
  // GetCapturedStderr ends the capture, which has to happen before another one can start.
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine.RequestTen(), 0);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("Registering the product script API failed: "), std::string::npos)
      << printed;
  EXPECT_NE(printed.find(failure.message), std::string::npos) << printed;
  // Both globals stay nil because the folders are fetched before any table is registered; a
  // half-finished registration would show up here.
  EXPECT_EQ(engine.Eval("return type(quorvaneSynth)"), "nil");
  EXPECT_EQ(engine.Eval("return type(UndoRedoManager)"), "nil");
  // The state is usable afterwards and its stack is as it was.
  EXPECT_EQ(engine.Eval("return 1 + 1"), "2");
  // lua_gettop reads the state directly, so the lock is held for it. A value left behind by the
  // failed request would make the count non-zero.
  zyq::ScopedLuaLock hold(engine.lock);
  EXPECT_EQ(lua_gettop(engine.L), 0);
}

// The cases cover a raised error, a result of the wrong type and a missing function.
// GivesATableForBitmaps lets Fonts succeed, so the message has to name the folder that failed and
// not simply the first one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestTenFailure,
    testing::Values(
        FailureCase{"Throws",
                    "callbacks = { getDataPath = function(kind) error('no folders here') end }",
                    "no folders here"},
        FailureCase{"ThrowsATable", "callbacks = { getDataPath = function(kind) error({}) end }",
                    ""},
        FailureCase{"GivesNil", "callbacks = { getDataPath = function(kind) end }",
                    "callbacks.getDataPath(\"Fonts\") gave nil, not a folder path"},
        FailureCase{"GivesATableForBitmaps",
                    "callbacks = { getDataPath = function(kind)\n"
                    "  if kind == 'Bitmaps' then return {} end return 'x' end }",
                    "callbacks.getDataPath(\"Bitmaps\") gave table, not a folder path"},
        FailureCase{"NoFunction", "callbacks = { getDataPath = 5 }",
                    "callbacks.getDataPath is not a function"},
        FailureCase{"NoCallbacks", "", "callbacks.getDataPath is not a function"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Two failure points fix the order. Failing at the last folder leaves neither look nor
// UndoRedoManager; failing at quorvaneSynth leaves both. So the folders come first, then those
// two, then quorvaneSynth.
TEST(ProductScriptApi, UndoManagerClassComesBeforeTheProductTables) {
  // A getDataPath that fails on "Modules" stops before both.
  ScriptEngine engine(
      "callbacks = { getDataPath = function(kind)\n"
      "  if kind == 'Modules' then error('late') end return kind end }");
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine.RequestTen(), 0);
  // The text is not needed, but the call ends this capture so that the second one below can begin.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(engine.Eval("return type(look)"), "nil");
  EXPECT_EQ(engine.Eval("return type(UndoRedoManager)"), "nil");
  // A quorvaneSynth that cannot be filled fails after the class.
  ScriptEngine second(
      "callbacks = { getDataPath = function(kind) return kind end }\n"
      "quorvaneSynth = setmetatable({}, {})");
  testing::internal::CaptureStderr();
  EXPECT_EQ(second.RequestTen(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("foreign metatable"), std::string::npos);
  EXPECT_EQ(second.Eval("return type(look)"), "table");
  EXPECT_EQ(second.Eval("return type(UndoRedoManager)"), "table");
}

// ---------------------------------------------------------------------------
// The show-modules-panel function

constexpr const char* kPanelPrelude =
    "callbacks = { getDataPath = function(kind) return kind end }\n"
    "shown = {}\n"
    "function callbacks.quorvaneShowModulesPanel(rack)\n"
    "  shown[#shown + 1] = string.format('%d', rack)\n"
    "  lockTaken = lockTakenElsewhere()\n"
    "end\n";

// Whether another thread finds the state's lock taken.
int LockTakenElsewhere(lua_State* L) {
  OSLockHandle lock = zyq::GetGlobalLuaLock(L);
  bool taken = false;
  // The attempt is made from a second thread because, with a recursive lock, the thread that
  // already holds it would succeed and the answer would be wrong.
  std::thread probe([&] {
    taken = !OSTryEnterLock(lock);
    if (!taken) OSLeaveLock(lock);
  });
  // Joining puts the probe's write before the read below, so a plain bool is enough.
  probe.join();
  lua_pushboolean(L, taken ? 1 : 0);
  return 1;
}

// A raw 64-bit value handed to the callback, and the text the script should see after formatting
// it with '%d'.
struct IndexCase {
  uint64_t value;
  const char* argument;
};

TEST(ShowModulesPanel, IndexMapping) {
  ScriptEngine engine(kPanelPrelude);
  {
    // Registering after the prelude has run is early enough, since the script looks up
    // lockTakenElsewhere only when the panel function is called.
    zyq::ScopedLuaLock hold(engine.lock);
    lua_register(engine.L, "lockTakenElsewhere", &LockTakenElsewhere);
  }
  const Synth::ScriptCallback show = Quorvane::MakeShowModulesPanelFunction(engine.L, engine.lock);
  // The low 32 bits are read as a signed number, and a result above 100000 becomes -1. So 2^32 + 5
  // gives 5, 2^32 + 100001 gives 100001 and then -1, while 0x80000000 turns negative and passes
  // through unchanged.
  const IndexCase cases[] = {
      {3, "3"},
      {100000, "100000"},
      {100001, "-1"},
      {static_cast<uint64_t>(int64_t{-5}), "-5"},
      {(uint64_t{1} << 32) + 5, "5"},
      {(uint64_t{1} << 32) + 100001, "-1"},
      {0x80000000u, "-2147483648"},
  };
  std::string expected;
  for (const IndexCase& c : cases) {
    show(c.value);
    expected += std::string(expected.empty() ? "" : ",") + c.argument;
  }
  EXPECT_EQ(engine.Eval("return table.concat(shown, ',')"), expected);
  // Called without the lock held: the function takes it.
  EXPECT_EQ(engine.Eval("return lockTaken"), "true");
}

TEST(ShowModulesPanel, ARackClickOfTheRunningDocumentReachesTheScript) {
  ScriptEngine engine(kPanelPrelude +
                      std::string("function lockTakenElsewhere() return true end\n"));
  ASSERT_EQ(engine.RequestTen(), 1);
  engine.synth.GetRunningDocument()->GetRackLayout().NotifyRackClicked(2);
  EXPECT_EQ(engine.Eval("return table.concat(shown, ',')"), "2");
  // And of a document installed later.
  std::string text;
  // Loading the running patch's own text installs a new document, so the second click shows that
  // the callback is attached to later documents as well.
  ASSERT_EQ(engine.synth.SpecialRequest(Synth::kRequestGetPatchText, nullptr, &text), 1);
  ASSERT_EQ(engine.synth.SpecialRequest(Synth::kRequestLoadPatchText, &text, nullptr), 1);
  engine.synth.GetRunningDocument()->GetRackLayout().NotifyRackClicked(3);
  EXPECT_EQ(engine.Eval("return table.concat(shown, ',')"), "2,3");
}

TEST(ShowModulesPanel, ScriptErrorsArePrintedAndGoNoFurther) {
  ScriptEngine engine(
      "callbacks = {}\n"
      "function callbacks.quorvaneShowModulesPanel(rack) error('panel broke ' .. rack) end\n");
  const Synth::ScriptCallback show = Quorvane::MakeShowModulesPanelFunction(engine.L, engine.lock);
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(show(4));
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("callbacks.quorvaneShowModulesPanel: "), std::string::npos) << printed;
  EXPECT_NE(printed.find("panel broke 4"), std::string::npos) << printed;
  EXPECT_NE(printed.find("stack traceback"), std::string::npos) << printed;

  // The same callback object now reports a missing function, so the script function is looked up
  // at each call and not when the callback is made.
  ASSERT_EQ(engine.Run("callbacks.quorvaneShowModulesPanel = nil"), "");
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(show(4));
  printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("callbacks.quorvaneShowModulesPanel is not a function"), std::string::npos)
      << printed;
  // The lock was left: another thread can take it.
  bool free = false;
  // One probe after both calls covers both ways out, the raised error and the missing function.
  std::thread probe([&] {
    free = OSTryEnterLock(engine.lock);
    if (free) OSLeaveLock(engine.lock);
  });
  probe.join();
  EXPECT_TRUE(free);
}

TEST(ShowModulesPanel, WithoutALockTheScriptIsCalledUnlocked) {
  // The replacement touches no lock, so the test needs only the call itself to get through with a
  // null lock.
  ScriptEngine engine(kPanelPrelude + std::string("function lockTakenElsewhere() end\n"));
  const Synth::ScriptCallback show = Quorvane::MakeShowModulesPanelFunction(engine.L, nullptr);
  show(1);
  EXPECT_EQ(engine.Eval("return table.concat(shown, ',')"), "1");
}

// The controller closes the state and destroys its lock before the engine
// goes; a rack click in between reaches neither.
TEST(ShowModulesPanel, AfterTheStateClosedNothingIsCalled) {
  ScriptEngine engine(kPanelPrelude);
  // Request 10 attaches the panel callback to the running document; without it the click below
  // would have nothing to reach and the test would prove nothing.
  ASSERT_EQ(engine.RequestTen(), 1);
  engine.CloseState();
  // The engine and its document outlive the state, so the callback is still attached and has to
  // notice by itself that the state is closed.
  EXPECT_NO_THROW(engine.synth.GetRunningDocument()->GetRackLayout().NotifyRackClicked(2));
}

}  // namespace

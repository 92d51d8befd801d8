// The table quorvaneSynth driven from Lua against the real engine: adding
// modules with undo, the global MIDI settings, the fixed modules' panels,
// the module factory's lists, the undo manager and the running document.

#include <gtest/gtest.h>
#include <lauxlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "document/document.h"
#include "document/document_view.h"
#include "engine/module_factory.h"
#include "gui/rack/script/panel_handles.h"
#include "gui/rack/script/quorvane_synth.h"
#include "gui/rack/tests/support/script_engine.h"
#include "script/lua_state.h"

namespace {

using Quorvane::Document;
using Quorvane::HeadlessDocumentView;
using Quorvane::ModuleFactory;
using Quorvane::RackPanel;
using Quorvane::Synth;
using Quorvane::testing::ScriptEngine;

// gtest builds a new fixture for each test, so every test starts with its own engine, Lua state
// and undo stack. Create() and engine_ drive the engine from Lua, while the other helpers look at
// the outcome from the C++ side.
class ScriptSynthTables : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(engine_.RequestTen(), 1); }

  // Looked up on each call, since an undo puts another document in place and a reference kept
  // across Undo() would point at the replaced one. It dereferences without a check, so the tests
  // that call Close() don't use it afterwards.
  Document& Running() { return *engine_.synth.GetRunningDocument(); }
  HeadlessDocumentView& View() { return dynamic_cast<HeadlessDocumentView&>(Running().GetView()); }
  std::string PatchText() { return Running().Serialize(); }
  // Lets the engine apply queued graph edits, then counts the graph's modules.
  size_t GraphModuleCount() {
    float left[64] = {};
    float right[64] = {};
    float* outputs[2] = {left, right};
    engine_.synth.Process(nullptr, nullptr, nullptr, outputs, 64, 0, 2, nullptr);
    return Running().GetSynthState().GetEvaluationOrder().size();
  }
  // "ok|code|message" of CreateNewModule with the Lua argument list args.
  std::string Create(const std::string& args) {
    // args is pasted in as Lua source, so strings need their own quotes: "'ADSR', 2" runs
    // doc:CreateNewModule('ADSR', 2). tostring is needed because Lua cannot concatenate a boolean;
    // a nil code or message would raise and come back as "error: ...".
    return engine_.Eval(
        "local doc = quorvaneSynth.QuorvaneDocument.getRunningDocument()\n"
        "local ok, code, message = doc:CreateNewModule(" +
        args + ")\n return tostring(ok) .. '|' .. code .. '|' .. message");
  }
  std::vector<std::string> UndoItems() { return engine_.synth.GetUndoItemList(); }

  ScriptEngine engine_;
};

// ---------------------------------------------------------------------------
// CreateNewModule

TEST_F(ScriptSynthTables, CreateNewModuleAddsOneUndoStepAndScrollsToThePanel) {
  const std::string before = PatchText();
  const std::string niceName = ModuleFactory::GetInstance().GetNiceNameForTypeName("ADSR");
  ASSERT_FALSE(niceName.empty());
  EXPECT_EQ(Create("'ADSR'"), "true|kLoadGood|");
  EXPECT_EQ(UndoItems(), std::vector<std::string>{"Add " + niceName});
  EXPECT_NE(PatchText(), before);
  EXPECT_EQ(View().CountCalls(HeadlessDocumentView::CallKind::kScrollPanelIntoView), 1u);
  // back() also checks the order: the scroll has to be the last call the view received. The two
  // ASSERTs guard the dereference of scrolled.panel.
  const HeadlessDocumentView::Call& scrolled = View().GetCalls().back();
  ASSERT_EQ(scrolled.kind, HeadlessDocumentView::CallKind::kScrollPanelIntoView);
  ASSERT_NE(scrolled.panel, nullptr);
  EXPECT_EQ(scrolled.panel->GetModule()->GetTypeName(), "ADSR");
}

TEST_F(ScriptSynthTables, CreateNewModuleRackArgument) {
  // Rack 2 is asked for first; anything below -1 lets the racks choose.
  ASSERT_EQ(Create("'ADSR', 2"), "true|kLoadGood|");
  RackPanel* panel = View().GetCalls().back().panel;
  EXPECT_EQ(Running().GetRackLayout().FindRackOfPanel(panel), 2);
  ASSERT_EQ(Create("'ADSR', -7"), "true|kLoadGood|");
  panel = View().GetCalls().back().panel;
  EXPECT_EQ(Running().GetRackLayout().FindRackOfPanel(panel), 1);
  ASSERT_EQ(Create("'ADSR', nil, false"), "true|kLoadGood|");
}

TEST_F(ScriptSynthTables, CreateNewModuleOfAnUnknownTypeRecordsNothing) {
  const std::string before = PatchText();
  const size_t modules = GraphModuleCount();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Create("'NoSuchModule'"),
            "false|kUnknownError|Could not create module of type NoSuchModule");
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("GetNiceNameForTypeName: module type NoSuchModule does not exist.\n"),
            std::string::npos);
  EXPECT_TRUE(UndoItems().empty());
  EXPECT_EQ(PatchText(), before);
  EXPECT_EQ(GraphModuleCount(), modules);
  // The edit was cancelled: a later one starts afresh.
  EXPECT_EQ(Create("'ADSR'"), "true|kLoadGood|");
  EXPECT_EQ(UndoItems().size(), 1u);
}

TEST_F(ScriptSynthTables, FullRacksGiveNoSpaceLeftWithoutAStepOrAnOrphanModule) {
  std::string result;
  int added = 0;
  // The bound of 300 only keeps the loop finite: if the racks never fill, result is still the
  // success text and the ASSERT below fails. The break skips the increment, so added counts
  // successful calls alone; a refusal on the fourth call leaves 3.
  for (; added < 300; ++added) {
    result = Create("'ADSR'");
    if (result != "true|kLoadGood|") break;
  }
  ASSERT_EQ(result,
            "false|kNoSpaceLeft|Sorry, there is not enough space remaining for this module.");
  ASSERT_GT(added, 0);
  const std::vector<std::string> steps = UndoItems();
  // The undo list is capped at kMaxUndoDepth, so with more modules than that only the cap's worth
  // of steps remains.
  EXPECT_EQ(steps.size(),
            std::min<size_t>(static_cast<size_t>(added), Quorvane::UndoRedoManager::kMaxUndoDepth));
  // Measured after the first refusal, with the racks already full. A module left in the graph by
  // the second refusal would show as one more than this count.
  const std::string before = PatchText();
  const size_t modules = GraphModuleCount();
  EXPECT_EQ(Create("'ADSR'"),
            "false|kNoSpaceLeft|Sorry, there is not enough space remaining for this module.");
  EXPECT_EQ(UndoItems(), steps);
  EXPECT_EQ(PatchText(), before);
  EXPECT_EQ(GraphModuleCount(), modules);
  // The last undo step is still the last module added.
  engine_.synth.Undo();
  // If a refused call had recorded an empty step, Undo() would have taken that one back and the
  // text would be unchanged.
  EXPECT_NE(PatchText(), before);
}

// A stack listener that fails while the step is recorded: the module was
// added and its step recorded; the error is printed, not raised.
TEST_F(ScriptSynthTables, CreateNewModuleReportsAListenerError) {
  // The listener runs when the undo stack turns from empty to non-empty, so the first add on a
  // fresh engine is what sets it off.
  ASSERT_EQ(engine_.Run("quorvaneSynth.undoRedoManager:SetUndoRedoStackListener("
                        "function() error('listener broke') end)"),
            "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Create("'ADSR'"), "true|kLoadGood|");
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.rfind("CreateNewModule: ", 0), 0u) << printed;
  EXPECT_NE(printed.find("listener broke"), std::string::npos) << printed;
  EXPECT_EQ(UndoItems().size(), 1u);
}

// Wrong argument types raise a Lua error, unlike a module that cannot be made, which is reported
// through the three return values. Only part of the message is matched, so its surrounding text
// may vary.
TEST_F(ScriptSynthTables, CreateNewModuleArgumentErrors) {
  EXPECT_NE(engine_.Run("quorvaneSynth.QuorvaneDocument.getRunningDocument():CreateNewModule()")
                .find("string expected"),
            std::string::npos);
  EXPECT_NE(engine_
                .Run("quorvaneSynth.QuorvaneDocument.getRunningDocument()"
                     ":CreateNewModule('ADSR', 'x')")
                .find("number expected"),
            std::string::npos);
  EXPECT_TRUE(UndoItems().empty());
}

// Without racks on screen there is no panel to drag: nothing is added.
TEST_F(ScriptSynthTables, AtMouseWithoutRacksAddsNothing) {
  const std::string before = PatchText();
  // -1 leaves the rack open and true asks for the module at the mouse. ADSR is a known type, so
  // the refusal here comes from the missing racks, not from the factory.
  EXPECT_EQ(Create("'ADSR', -1, true"), "false|kUnknownError|Could not create module of type ADSR");
  EXPECT_EQ(PatchText(), before);
  EXPECT_TRUE(UndoItems().empty());
}

// A document object whose document was replaced (undo, load) reaches
// nothing; the new running document is a new object.
TEST_F(ScriptSynthTables, ReplacedDocumentObjectsRaiseAnError) {
  // doc has to be a global: a local would be gone when this chunk ends, and the later chunks need
  // the same object.
  ASSERT_EQ(engine_.Run("doc = quorvaneSynth.QuorvaneDocument.getRunningDocument()\n"
                        "doc:CreateNewModule('ADSR')"),
            "");
  EXPECT_EQ(engine_.Eval("return doc:Serialize()"), PatchText());
  // The undo swaps the running document, which makes doc stale. Both calls on it must then fail,
  // while a fresh getRunningDocument() sees the restored one.
  engine_.synth.Undo();
  EXPECT_NE(engine_.Run("doc:Serialize()").find("no longer the running patch"), std::string::npos);
  EXPECT_NE(engine_.Run("doc:CreateNewModule('ADSR')").find("no longer the running patch"),
            std::string::npos);
  EXPECT_EQ(engine_.Eval("return quorvaneSynth.QuorvaneDocument.getRunningDocument():Serialize()"),
            PatchText());
  engine_.synth.Close();
  EXPECT_EQ(engine_.Eval("return quorvaneSynth.QuorvaneDocument.getRunningDocument()"), "nil");
}

// ---------------------------------------------------------------------------
// Undo from Lua through quorvaneSynth.undoRedoManager

TEST_F(ScriptSynthTables, UndoAndRedoFromLuaRestoreThePatchText) {
  const std::string before = PatchText();
  // The cancelled 'Nothing' leaves no step, while 'Add Two' is recorded although nothing changes
  // between its begin and finalize. The second argument of FinalizeFullPatchCommand, 'two', is the
  // text that Undo() and Redo() return for that step.
  ASSERT_EQ(engine_.Run("undo = quorvaneSynth.undoRedoManager\n"
                        "events = 0\n"
                        "undo:SetUndoRedoStackListener(function() events = events + 1 end)\n"
                        "local doc = quorvaneSynth.QuorvaneDocument.getRunningDocument()\n"
                        "doc:CreateNewModule('ADSR')\n"
                        "doc:CreateNewModule('VCA', -1)\n"
                        "undo:BeginFullPatchCommand('Nothing')\n"
                        "undo:CancelFullPatchCommand()\n"
                        "undo:BeginFullPatchCommand('Add Two')\n"
                        "undo:FinalizeFullPatchCommand('', 'two')"),
            "");
  const std::string vca = ModuleFactory::GetInstance().GetNiceNameForTypeName("VCA");
  EXPECT_EQ(UndoItems(), (std::vector<std::string>{"Add ADSR", "Add " + vca, "Add Two"}));
  const std::string after = PatchText();
  // The stack turned non-empty once.
  EXPECT_EQ(engine_.Eval("return events"), "1");
  EXPECT_EQ(engine_.Eval("return undo:Undo()"), "two");
  // The two module steps carry an empty text, so joining them gives "". Lua raises when it
  // concatenates nil, so this also shows that both calls returned strings.
  EXPECT_EQ(engine_.Eval("return undo:Undo() .. undo:Undo()"), "");
  EXPECT_EQ(PatchText(), before);
  EXPECT_EQ(engine_.Eval("return undo:HasUndoItems()"), "false");
  EXPECT_EQ(engine_.Eval("return undo:Redo() .. '|' .. undo:Redo() .. '|' .. undo:Redo()"),
            "||two");
  EXPECT_EQ(PatchText(), after);

  // Replace, then remove the listener.
  ASSERT_EQ(engine_.Run("local seen = events\n"
                        "undo:SetUndoRedoStackListener(function() second = true end)\n"
                        "undo:ClearUndoStack()\n"
                        "assert(events == seen, 'the first listener was called')"),
            "");
  // Clearing a stack that holds steps is a change the new listener hears of, while the assert in
  // the chunk shows that the replaced one is no longer called.
  EXPECT_EQ(engine_.Eval("return second"), "true");
  ASSERT_EQ(engine_.Run("second = nil undo:SetUndoRedoStackListener(nil)\n"
                        "undo:BeginFullPatchCommand('X') undo:FinalizeFullPatchCommand('', '')"),
            "");
  // The stack went from empty to holding 'X', the same change that raised events earlier in this
  // test; second staying nil shows that passing nil removed the listener.
  EXPECT_EQ(engine_.Eval("return second"), "nil");
  EXPECT_EQ(UndoItems(), std::vector<std::string>{"X"});
}

TEST_F(ScriptSynthTables, UndoRedoManagerVariable) {
  // The engine itself, as its undo manager base.
  ASSERT_EQ(engine_.Run("quorvaneSynth.undoRedoManager:BeginFullPatchCommand('Mine')\n"
                        "quorvaneSynth.undoRedoManager:FinalizeFullPatchCommand('', '')"),
            "");
  EXPECT_EQ(UndoItems(), std::vector<std::string>{"Mine"});
  EXPECT_EQ(engine_.Run("quorvaneSynth.undoRedoManager = quorvaneSynth.undoRedoManager"), "");
  EXPECT_EQ(UndoItems(), std::vector<std::string>{"Mine"});
  EXPECT_NE(engine_.Run("quorvaneSynth.undoRedoManager = nil").find("expect userdata, got nil"),
            std::string::npos);
  EXPECT_NE(engine_.Run("quorvaneSynth.undoRedoManager = 5").find("expect userdata, got number"),
            std::string::npos);
  EXPECT_EQ(engine_.Eval("return type(quorvaneSynth.undoRedoManager)"), "userdata");
}

// Both engines install into one Lua state, so the second install makes quorvaneSynth stand for
// other. firstManager still refers to the first engine, and the assignment has to tell the two
// apart although both are undo managers.
TEST(ScriptSynthTablesTwoEngines, AnotherEnginesManagerCannotBeAssigned) {
  ScriptEngine engine;
  ASSERT_EQ(engine.RequestTen(), 1);
  ASSERT_EQ(engine.Run("firstManager = quorvaneSynth.undoRedoManager"), "");
  Synth other;
  ASSERT_TRUE(other.Init(44100.0f));
  {
    zyq::ScopedLuaLock hold(engine.lock);
    ASSERT_EQ(other.DoSpecialRequest(Synth::kRequestInstallScript, engine.L, nullptr), 1);
  }
  EXPECT_NE(engine.Run("quorvaneSynth.undoRedoManager = firstManager")
                .find("only the engine's own undo manager can be assigned"),
            std::string::npos);
  zyq::ScopedLuaLock hold(engine.lock);
  // CloseState() clears the listener of engine.synth only, so other's is cleared here. Locals go
  // in reverse order: the lock is released, then other is destroyed, then engine closes the state
  // both were using.
  other.SetStackListener({});
}

// ---------------------------------------------------------------------------
// setGlobalMidiSettings

struct MidiCase {
  // A Lua table constructor, pasted between the call's parentheses; the remaining fields are the
  // values expected in the engine's record.
  const char* table;
  float pitchBendRange;
  int highResolutionCC;
  int mpe;
  // The cases expect the low eight bits of the number given, so 300 reads back as 300 - 256 = 44
  // and -1 as 255. 128 is what mod2 holds when its key is absent, and what mod1 holds with MPE on.
  int mod1;
  int mod2;
};

class GlobalMidiSettingsTest : public testing::TestWithParam<MidiCase> {};

TEST_P(GlobalMidiSettingsTest, FillsTheEngineRecord) {
  const MidiCase& c = GetParam();
  ScriptEngine engine;
  ASSERT_EQ(engine.RequestTen(), 1);
  ASSERT_EQ(engine.Run(std::string("quorvaneSynth.setGlobalMidiSettings(") + c.table + ")"), "");
  const Quorvane::GlobalMidiSettings& s = engine.synth.GetGlobalMidiSettings();
  EXPECT_EQ(s.pitchBendRange, c.pitchBendRange);
  EXPECT_EQ(s.highResolutionCC, c.highResolutionCC);
  EXPECT_EQ(s.mpe, c.mpe);
  EXPECT_EQ(s.mod1, c.mod1);
  EXPECT_EQ(s.mod2, c.mod2);
  // The running graph gets the same record.
  float left[64] = {};
  float right[64] = {};
  float* outputs[2] = {left, right};
  engine.synth.Process(nullptr, nullptr, nullptr, outputs, 64, 0, 2, nullptr);
  const Quorvane::GlobalMidiSettings& graph =
      engine.synth.GetRunningDocument()->GetSynthState().GetGlobalMidiSettings();
  EXPECT_EQ(graph.pitchBendRange, c.pitchBendRange);
  EXPECT_EQ(graph.mpe, c.mpe);
  EXPECT_EQ(graph.mod2, c.mod2);
}

// Lua truth decides the flags: 1 and even 0 count as true, so supportsHighResCC = 0 expects 1. A
// nil pitchBendRange is the same as no key and gives 1/6, and the string '2' converts to 2. With
// MPE on, mod1 = 3 is ignored and the record gets 4, 128 and 74.
INSTANTIATE_TEST_SUITE_P(
    Tables, GlobalMidiSettingsTest,
    testing::Values(MidiCase{"{}", 1.0f / 6.0f, 0, 0, 1, 128},
                    MidiCase{"{ mpeEnabled = true, pitchBendRange = 1, mod1 = 3 }", 4.0f, 0, 1, 128,
                             74},
                    // With MPE on the other keys are not read at all.
                    MidiCase{"{ mpeEnabled = 1, pitchBendRange = 'x' }", 4.0f, 0, 1, 128, 74},
                    MidiCase{"{ mpeEnabled = false, pitchBendRange = 0.5, mod1 = 2, mod2 = 300,"
                             " supportsHighResCC = true }",
                             0.5f, 1, 0, 2, 44},
                    MidiCase{"{ pitchBendRange = nil, mod1 = -1, supportsHighResCC = 0 }",
                             1.0f / 6.0f, 1, 0, 255, 128},
                    MidiCase{"{ pitchBendRange = '2', mod2 = 74 }", 2.0f, 0, 0, 1, 74}));

TEST(GlobalMidiSettingsErrors, NonTableAndBadFieldsStoreNothing) {
  ScriptEngine engine;
  ASSERT_EQ(engine.RequestTen(), 1);
  // Sets a baseline that differs from the defaults, so a failed call that reset the record would
  // be noticed as well as one that changed it.
  ASSERT_EQ(engine.Run("quorvaneSynth.setGlobalMidiSettings({ pitchBendRange = 1, mod1 = 7 })"),
            "");
  // The empty string makes a call with no argument at all, which is refused like a wrong type.
  for (const char* argument : {"5", "nil", "'table'", ""}) {
    EXPECT_EQ(engine.Run(std::string("quorvaneSynth.setGlobalMidiSettings(") + argument + ")"),
              "LoadGlobalMidiSettings: expected table")
        << argument;
  }
  // pitchBendRange = 3 is valid and mod2 is not. The range must still read 1 afterwards, so one
  // bad field has to keep the good ones from being stored too.
  EXPECT_NE(engine.Run("quorvaneSynth.setGlobalMidiSettings({ pitchBendRange = 3, mod2 = {} })")
                .find("mod2: number expected, got table"),
            std::string::npos);
  EXPECT_NE(engine.Run("quorvaneSynth.setGlobalMidiSettings({ pitchBendRange = true })")
                .find("pitchBendRange: number expected, got boolean"),
            std::string::npos);
  // Still the settings of the last good call.
  EXPECT_EQ(engine.synth.GetGlobalMidiSettings().pitchBendRange, 1.0f);
  EXPECT_EQ(engine.synth.GetGlobalMidiSettings().mod1, 7);
  EXPECT_EQ(engine.synth.GetGlobalMidiSettings().mod2, 128);
}

// ---------------------------------------------------------------------------
// getSpecialModuleGUI

TEST_F(ScriptSynthTables, SpecialModuleGUIKeys) {
  for (const char* key : {"Effect/Reverb", "Effect/Delay", "Keyboard/Small"}) {
    RackPanel* expected = Running().GetSpecialModuleGUI(key);
    ASSERT_NE(expected, nullptr) << key;
    // The Lua API is used directly, so the lock is taken by hand. It is released at the end of
    // each pass, before Eval() takes it itself below.
    zyq::ScopedLuaLock hold(engine_.lock);
    lua_getglobal(engine_.L, "quorvaneSynth");
    lua_getfield(engine_.L, -1, "getSpecialModuleGUI");
    lua_pushstring(engine_.L, key);
    // The call replaces the function and the key with its result, leaving the quorvaneSynth table
    // below it. The lua_settop to 0 then drops both, so the next pass starts with an empty stack.
    ASSERT_EQ(lua_pcall(engine_.L, 1, 1, 0), 0);
    EXPECT_EQ(Quorvane::ToHeadlessPanelHandle(engine_.L, -1), expected) << key;
    lua_settop(engine_.L, 0);
  }
  for (const char* key : {"effect/delay", "Effect/Delay ", "Effect", "", "Keyboard/Large"}) {
    EXPECT_EQ(engine_.Eval(std::string("return quorvaneSynth.getSpecialModuleGUI('") + key + "')"),
              "nil")
        << key;
  }
  engine_.synth.Close();
  EXPECT_EQ(engine_.Eval("return quorvaneSynth.getSpecialModuleGUI('Effect/Delay')"), "nil");
}

TEST_F(ScriptSynthTables, SpecialModulesStampIsTheRunningDocuments) {
  const uint64_t stamp = Running().GetSpecialPanelsStamp();
  ASSERT_NE(stamp, 0u);
  EXPECT_EQ(
      engine_.Eval("return quorvaneSynth.getSpecialModulesStamp() == " + std::to_string(stamp)),
      "true");
  engine_.synth.Close();
  // 0 stands for no running document, which is why a live stamp must differ from it.
  EXPECT_EQ(engine_.Eval("return quorvaneSynth.getSpecialModulesStamp() == 0"), "true");
}

// ---------------------------------------------------------------------------
// moduleFactory

std::set<std::string> LuaList(ScriptEngine& engine, const std::string& call) {
  const std::string joined = engine.Eval("return table.concat(" + call + ", '\\n')");
  std::set<std::string> names;
  size_t start = 0;
  // For "a\nb" the first pass inserts "a" and moves start to 2; the second finds no newline, takes
  // the size 3 as end, inserts "b" and moves start to 4, which ends the loop. Without the empty()
  // test an empty list would yield a set holding one empty name.
  while (!joined.empty() && start <= joined.size()) {
    const size_t end = std::min(joined.find('\n', start), joined.size());
    names.insert(joined.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

template <class List>
std::set<std::string> AsSet(const List& list) {
  return std::set<std::string>(list.begin(), list.end());
}

TEST_F(ScriptSynthTables, ModuleFactoryListsByCategoryAndCollection) {
  const ModuleFactory& factory = ModuleFactory::GetInstance();
  const std::set<std::string> categories =
      LuaList(engine_, "quorvaneSynth.moduleFactory.getCategories()");
  ASSERT_FALSE(categories.empty());
  EXPECT_EQ(categories, AsSet(factory.GetCategories()));
  std::set<std::string> listed;
  for (const std::string& category : categories) {
    EXPECT_NE(category.front(), '_') << category;
    const std::set<std::string> types =
        LuaList(engine_, "quorvaneSynth.moduleFactory.getTypeNamesForCategory('" + category + "')");
    EXPECT_FALSE(types.empty()) << category;
    EXPECT_EQ(types, AsSet(factory.GetTypeNamesForCategory(category))) << category;
    listed.insert(types.begin(), types.end());
  }
  EXPECT_TRUE(listed.count("ADSR"));

  const std::set<std::string> collections =
      LuaList(engine_, "quorvaneSynth.moduleFactory.getCollections()");
  ASSERT_FALSE(collections.empty());
  EXPECT_EQ(collections, AsSet(factory.GetCollections()));
  for (const std::string& collection : collections) {
    EXPECT_EQ(LuaList(engine_, "quorvaneSynth.moduleFactory.getTypeNamesForCollection('" +
                                   collection + "')"),
              AsSet(factory.GetTypeNamesForCollection(collection)))
        << collection;
  }

  // Unknown names: an empty array, and the lists stay as they were.
  EXPECT_EQ(engine_.Eval("return #quorvaneSynth.moduleFactory.getTypeNamesForCategory('Nope')"),
            "0");
  EXPECT_EQ(engine_.Eval("return #quorvaneSynth.moduleFactory.getTypeNamesForCollection('')"), "0");
  // Read again after the unknown names, because a lookup that inserted an entry for a missing key
  // would show up here as a new category or collection.
  EXPECT_EQ(LuaList(engine_, "quorvaneSynth.moduleFactory.getCategories()"), categories);
  EXPECT_EQ(LuaList(engine_, "quorvaneSynth.moduleFactory.getCollections()"), collections);
}

TEST_F(ScriptSynthTables, ModuleFactoryNiceNames) {
  EXPECT_EQ(engine_.Eval("return quorvaneSynth.moduleFactory.getNiceNameForTypeName('ADSR')"),
            ModuleFactory::GetInstance().GetNiceNameForTypeName("ADSR"));
  testing::internal::CaptureStderr();
  // The number 12 is taken as the string "12", as the printed message shows. The brackets make the
  // empty result visible, and a nil would raise instead of giving "[]".
  EXPECT_EQ(
      engine_.Eval("return '[' .. quorvaneSynth.moduleFactory.getNiceNameForTypeName(12) .. ']'"),
      "[]");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "GetNiceNameForTypeName: module type 12 does not exist.\n");
}

}  // namespace

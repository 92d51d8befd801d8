/*
 * Exercises a running document: the modules, wires and automation links it sets up by itself, its
 * panels, the creation and refusal of modules, and the undo history. The tests use a headless view
 * that records calls, and they find modules by rack and position, so they rely on the default
 * order in rack 0: MasterMidiToCV, StereoAudioOut, Macros4Small, MasterClock. Where creation
 * fails, they check both the reported result or exception and that no module was left behind in
 * the graph.
 */
#include "document/document.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/undo_redo_manager.h"
#include "plugin/services/parameter_controller_interface.h"
#include "support/document_test_support.h"

namespace Quorvane {
namespace {

using test::HasConnection;
using test::MakeDocument;
using test::ViewOf;

const char* const kTag = Document::kIgnoredByConnectionHandlerTag;

TEST(DocumentTest, EmptyTextBuildsTheDefaultPatch) {
  auto document = MakeDocument();
  EXPECT_TRUE(document->GetLoadMessages().empty());
  EXPECT_EQ(test::RackTypes(*document, 0),
            (std::vector<std::string>{"MasterMidiToCV", "StereoAudioOut", "Macros4Small",
                                      "MasterClock"}));
  for (size_t rack = 1; rack < 4; ++rack) {
    EXPECT_TRUE(document->GetRackLayout().GetRackModules(rack).empty());
  }

  // These five belong to the document but stand in no rack. They are reached through their own
  // getters, carry the tag above and have no panel in the rack layout.
  const std::pair<Module*, const char*> fixed[] = {
      {document->GetMidiInputModule(), "QuorvaneMidiInput"},
      {document->GetInternalOutputModule(), "InternalStereoAudioOut"},
      {document->GetKeyboardModule(), "OnScreenSmallKeyboard"},
      {document->GetOutputDelayModule(), "OutputEffectDelay"},
      {document->GetOutputReverbModule(), "OutputEffectReverb"},
  };
  for (const auto& [module, type] : fixed) {
    ASSERT_NE(module, nullptr) << type;
    EXPECT_EQ(module->GetTypeName(), type);
    EXPECT_EQ(module->GetTags().count(kTag), 1u) << type;
    EXPECT_EQ(document->GetRackLayout().FindPanel(module), nullptr) << type;  // outside the racks
    EXPECT_TRUE(test::IsLiveInGraph(*document, module)) << type;
  }

  // Every module has its own identifier in range.
  std::set<uint32_t> ids;
  // Five fixed modules and the four of rack 0 make nine to check.
  std::vector<Module*> all{fixed[0].first, fixed[1].first, fixed[2].first, fixed[3].first,
                           fixed[4].first};
  for (size_t i = 0; i < 4; ++i) {
    all.push_back(test::ModuleIn(*document, 0, i));
  }
  for (Module* module : all) {
    const auto id = document->FindIdForModule(module);
    ASSERT_TRUE(id);
    EXPECT_GE(*id, Document::kModuleIdStart);
    EXPECT_LE(*id, Document::kModuleIdEnd);
    ids.insert(*id);
  }
  // A set drops duplicates, so equal sizes show that no two modules share an identifier.
  EXPECT_EQ(ids.size(), all.size());
}

TEST(DocumentTest, DefaultPatchWiresTheFixedPaths) {
  auto document = MakeDocument();
  Module* midiToCV = test::ModuleIn(*document, 0, 0);
  Module* output = test::ModuleIn(*document, 0, 1);
  Module* clock = test::ModuleIn(*document, 0, 3);
  Module* midiInput = document->GetMidiInputModule();
  Module* delay = document->GetOutputDelayModule();
  Module* reverb = document->GetOutputReverbModule();
  Module* internal = document->GetInternalOutputModule();

  // The keyboard enters at the second MIDI input of the fixed input module, and from there its
  // notes take the same path as those of the host.
  EXPECT_TRUE(
      HasConnection(*document, document->GetKeyboardModule(), "outMidi", midiInput, "inMidi2", 0));
  EXPECT_TRUE(HasConnection(*document, midiInput, "outMidi", midiToCV, "inMidi", 0));
  // Sound runs from the output module through the delay, then the reverb, to the internal output,
  // once for each side. That makes six wires.
  for (const char* side : {"Left", "Right"}) {
    const std::string out = std::string("outAudio") + side;
    const std::string in = std::string("inAudio") + side;
    EXPECT_TRUE(HasConnection(*document, output, out, delay, in, 0)) << side;
    EXPECT_TRUE(HasConnection(*document, delay, out, reverb, in, 0)) << side;
    EXPECT_TRUE(HasConnection(*document, reverb, out, internal, in, 0)) << side;
  }
  EXPECT_TRUE(HasConnection(*document, clock, "outTempo", delay, "inDelay", 1));
  EXPECT_EQ(*delay->GetCVInputModulationAmount("inDelay", 0), -5.0f);
  // With the keyboard, MIDI and tempo wires, the six audio wires add up to nine, so an unexpected
  // or doubled wire would show here.
  EXPECT_EQ(document->GetSynthState().GetAllConnections().size(), 9u);

  // The output panel's effect knobs are linked to the effect panels.
  const auto& calls = ViewOf(*document).GetCalls();
  // Holds pointers into the view's own list of calls, so nothing that records another call may run
  // before the checks below are done.
  std::vector<const HeadlessDocumentView::Call*> links;
  for (const auto& call : calls) {
    if (call.kind == HeadlessDocumentView::CallKind::kLinkOutputEffectKnob) {
      links.push_back(&call);
    }
  }
  // The count is asserted and not merely expected, since the lines below index both entries.
  ASSERT_EQ(links.size(), 2u);
  RackPanel* outputPanel = document->GetRackLayout().FindPanel(output);
  EXPECT_EQ(links[0]->panel, outputPanel);
  EXPECT_EQ(links[0]->effectIndex, 0);
  EXPECT_EQ(links[0]->otherPanel, document->GetSpecialModuleGUI("Effect/Delay"));
  EXPECT_EQ(links[0]->knobName, "inWet");
  EXPECT_EQ(links[1]->effectIndex, 1);
  EXPECT_EQ(links[1]->otherPanel, document->GetSpecialModuleGUI("Effect/Reverb"));
  EXPECT_EQ(links[1]->knobName, "inMix");
}

TEST(DocumentTest, AutomationLinksFollowTheTable) {
  auto document = MakeDocument();
  struct Row {
    uint64_t index;
    size_t position;  // in rack 0
    const char* input;
  };
  // Indices 7 and 8 are missing on purpose: they have no link and are checked separately. Saved
  // host automation refers to these numbers, so a changed index would move another knob.
  const Row rows[] = {{0, 2, "inValue1"},        {1, 2, "inValue2"}, {2, 2, "inValue3"},
                      {3, 2, "inValue4"},        {4, 1, "inGain"},   {5, 1, "inEffectAmount1"},
                      {6, 1, "inEffectAmount2"}, {9, 3, "inTempo"},  {10, 3, "inPlay"},
                      {11, 3, "inSwing"},        {12, 3, "inDiv"}};
  AutomationHandler& handler = document->GetAutomationHandler();
  // The table reaches up to the highest index in use, 12, and therefore has 13 entries including
  // the two empty ones.
  ASSERT_EQ(handler.GetLinks().size(), 13u);
  for (const Row& row : rows) {
    Module* module = test::ModuleIn(*document, 0, row.position);
    float* value = module->GetCVInputValue(row.input);
    ASSERT_NE(value, nullptr) << row.input;
    EXPECT_EQ(handler.GetLinks()[row.index].value, value) << row.input;
    EXPECT_EQ(handler.GetLinks()[row.index].description, module->GetCVInputDesc(row.input))
        << row.input;
    EXPECT_EQ(handler.GetIndexForValue(value), static_cast<int64_t>(row.index)) << row.input;
  }
  // 7 and 8 are gaps inside the table and 13 lies just past its end; both kinds must behave as
  // unlinked.
  for (uint64_t index : {7u, 8u, 13u}) {
    EXPECT_FALSE(handler.HasLink(index));
    EXPECT_EQ(handler.GetNormalizedValue(index), 0.0f);
  }
  // Being an input of a linked module is not enough: inReset is in no row of the table, so its
  // lookup gives -1.
  EXPECT_EQ(handler.GetIndexForValue(test::ModuleIn(*document, 0, 3)->GetCVInputValue("inReset")),
            -1);
  EXPECT_EQ(document->GetRackLayout().GetAutomationHandler(), &handler);

  // Host automation moves the knob, and reads back.
  handler.SetNormalizedValue(0, 0.3f);
  // The macro runs from 0 to 10, so 0.3 becomes 3.
  EXPECT_FLOAT_EQ(*test::ModuleIn(*document, 0, 2)->GetCVInputValue("inValue1"), 3.0f);
  EXPECT_FLOAT_EQ(handler.GetNormalizedValue(0), 0.3f);
}

// The output's FX values and the output effects' amounts are one setting
// without any panel: a loaded patch's FX value takes the effect's stored
// amount (the amount is what sounds), limited to the FX range, and host
// automation of an FX value moves the amount with it.
TEST(DocumentTest, FxValuesAndTheEffectAmountsAreOneSetting) {
  // Input for one patch and the four values expected after loading, before any automation. fx1
  // belongs with wet on the delay, and fx2 with mix on the reverb.
  struct Case {
    const char* name;
    const char* outputValues;
    const char* effects;  // empty: no "effects" table
    float fx1;
    float wet;
    float fx2;
    float mix;
  };
  const std::string delayRow = R"({"Module","OutputEffectDelay",1,90000000,"Delay",)";
  const std::string reverbRow = R"({"Module","OutputEffectReverb",1,90000001,"Reverb",)";
  // In the first case the stored FX values 7 and 1 give way to the effects' 2 and 3. In the
  // second, a wet amount of 12 stays 12 while the FX value stops at 10. In the third there are no
  // stored effects, so the effects keep their default of 0 and the stored 4 and 6 are replaced by
  // it.
  const Case cases[] = {
      {"stored values differ", "{inEffectAmount1={7},inEffectAmount2={1}}",
       R"({inWet={2}},{},{},""},)", 2.0f, 2.0f, 3.0f, 3.0f},
      {"amount beyond the FX range", "{inEffectAmount1={0},inEffectAmount2={0}}",
       R"({inWet={12}},{},{},""},)", 10.0f, 12.0f, 3.0f, 3.0f},
      {"no effects table", "{inEffectAmount1={4},inEffectAmount2={6}}", "", 0.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rack0 =
        test::Rack(0, {test::ModuleRow("MasterMidiToCV", "100000001"),
                       test::ModuleRow("StereoAudioOut", "100000002", c.outputValues),
                       test::ModuleRow("Macros4Small", "100000003"),
                       test::ModuleRow("MasterClock", "100000004")});
    // The delay text from the case closes its own row and ends with a comma, so the reverb row can
    // follow directly.
    const std::string effects =
        std::string(c.effects).empty()
            ? std::string()
            : "effects={" + delayRow + c.effects + reverbRow + R"({inMix={3}},{},{},""}})";
    auto document = MakeDocument(test::Patch({rack0}, "{}", effects));
    ASSERT_TRUE(document->GetLoadMessages().empty());
    Module* output = test::ModuleIn(*document, 0, 1);
    ASSERT_EQ(output->GetTypeName(), "StereoAudioOut");
    float* fx1 = output->GetCVInputValue("inEffectAmount1");
    float* fx2 = output->GetCVInputValue("inEffectAmount2");
    float* wet = document->GetOutputDelayModule()->GetCVInputValue("inWet");
    float* mix = document->GetOutputReverbModule()->GetCVInputValue("inMix");
    EXPECT_EQ(*fx1, c.fx1);
    EXPECT_EQ(*wet, c.wet);
    EXPECT_EQ(*fx2, c.fx2);
    EXPECT_EQ(*mix, c.mix);

    // Delay Amount and Reverb Amount each move their own effect.
    AutomationHandler& handler = document->GetAutomationHandler();
    // 0.8 on a scale of 0 to 10 is 8, written to the FX value and the delay's amount together; the
    // reverb's amount has to keep its loaded value.
    handler.SetNormalizedValue(5, 0.8f);
    EXPECT_FLOAT_EQ(*fx1, 8.0f);
    EXPECT_FLOAT_EQ(*wet, 8.0f);
    EXPECT_EQ(*mix, c.mix);
    handler.SetNormalizedValue(6, 0.25f);
    EXPECT_FLOAT_EQ(*fx2, 2.5f);
    EXPECT_FLOAT_EQ(*mix, 2.5f);
    EXPECT_FLOAT_EQ(*wet, 8.0f);
    EXPECT_FLOAT_EQ(handler.GetNormalizedValue(5), 0.8f);
    // Other parameters leave the amounts alone.
    handler.SetNormalizedValue(4, 0.1f);
    EXPECT_FLOAT_EQ(*wet, 8.0f);
    EXPECT_FLOAT_EQ(*mix, 2.5f);
  }
}

// Turns each call into a line of text, so that the order and arguments of a whole sequence can be
// compared at once. std::to_string prints six decimals, which is why 0.5 is expected as 0.500000.
class RecordingController : public ZyqParameterControllerInterface {
 public:
  void BeginParameterChange(uint64_t index) override {
    calls.push_back("begin " + std::to_string(index));
  }
  void EndParameterChange(uint64_t index) override {
    calls.push_back("end " + std::to_string(index));
  }
  void SetParameter(uint64_t index, float value) override {
    calls.push_back("set " + std::to_string(index) + " " + std::to_string(value));
  }
  float GetParameter(uint64_t) override { return 0.0f; }

  std::vector<std::string> calls;
};

TEST(DocumentTest, KnobEditsReachTheControllerOnlyWhileOneIsSet) {
  auto document = MakeDocument();
  AutomationHandler::Delegate* delegate = document->GetAutomationHandler().GetDelegate();
  ASSERT_NE(delegate, nullptr);
  delegate->BeginParameterChange(4);  // no controller: dropped

  RecordingController controller;
  document->SetParameterController(&controller);
  delegate->BeginParameterChange(4);
  delegate->SetParameter(4, 0.5f);
  delegate->EndParameterChange(4);
  // The controller is a local object declared after the document and is destroyed first, so it is
  // taken out before the pointer goes stale.
  document->SetParameterController(nullptr);
  delegate->SetParameter(4, 0.25f);
  // Three entries only: the call made before a controller was set and the one made after it was
  // removed have left no trace.
  EXPECT_EQ(controller.calls, (std::vector<std::string>{"begin 4", "set 4 0.500000", "end 4"}));
}

TEST(DocumentTest, SpecialPanelsByKey) {
  auto document = MakeDocument();
  const std::pair<const char*, Module*> keys[] = {
      {"Effect/Reverb", document->GetOutputReverbModule()},
      {"Effect/Delay", document->GetOutputDelayModule()},
      {"Keyboard/Small", document->GetKeyboardModule()}};
  for (const auto& [key, module] : keys) {
    RackPanel* panel = document->GetSpecialModuleGUI(key);
    ASSERT_NE(panel, nullptr) << key;
    EXPECT_EQ(panel->GetModule(), module);
  }
  // Keys must match exactly. Another letter case, a trailing space, an empty key or an unknown
  // name gives null and not the nearest panel.
  for (const char* key : {"effect/reverb", "", "Effect/Reverb ", "Output"}) {
    EXPECT_EQ(document->GetSpecialModuleGUI(key), nullptr) << key;
  }
}

TEST(DocumentTest, TheSpecialPanelsStampChangesWhenThosePanelsAreMadeAnew) {
  auto document = MakeDocument();
  // A holder of panel pointers can compare stamps to learn that its pointers are out of date. Zero
  // is never given out here, so it can stand for not having seen any panels yet.
  const uint64_t stamp = document->GetSpecialPanelsStamp();
  EXPECT_NE(stamp, 0u);
  EXPECT_EQ(document->GetSpecialPanelsStamp(), stamp);
  // Another document (as a loaded patch brings) never shares it.
  auto other = MakeDocument();
  EXPECT_NE(other->GetSpecialPanelsStamp(), stamp);
  EXPECT_NE(other->GetSpecialPanelsStamp(), 0u);

  // A view that stays keeps it; a new view makes new panels and a new stamp.
  document->ReplaceView(nullptr);
  // Passing null leaves the present view and its panels in place, so pointers to them remain
  // usable and the stamp must not move.
  EXPECT_EQ(document->GetSpecialPanelsStamp(), stamp);
  document->ReplaceView(std::make_unique<HeadlessDocumentView>());
  ASSERT_NE(document->GetSpecialModuleGUI("Effect/Delay"), nullptr);
  EXPECT_NE(document->GetSpecialPanelsStamp(), stamp);
  EXPECT_NE(document->GetSpecialPanelsStamp(), other->GetSpecialPanelsStamp());
}

TEST(DocumentTest, BrowserScrollingAndSampleRateGoWhereTheyShould) {
  auto document = MakeDocument();
  HeadlessDocumentView& view = ViewOf(*document);
  EXPECT_FALSE(document->IsModulePanelVisible());
  document->ShowModulePanel();
  EXPECT_TRUE(document->IsModulePanelVisible());
  document->HideModulePanel();
  EXPECT_FALSE(document->IsModulePanelVisible());

  // Building the document has already recorded calls; clearing them lets the count below cover
  // just the three scroll requests.
  view.ClearCalls();
  Module* clock = test::ModuleIn(*document, 0, 3);
  document->ScrollModuleIntoView(clock);
  document->ScrollModuleIntoView(document->GetOutputDelayModule());  // not in a rack
  document->ScrollModuleIntoView(nullptr);
  // Of the three requests only the one for the clock reaches the view, since the delay has no rack
  // panel and null names no module.
  ASSERT_EQ(view.GetCalls().size(), 1u);
  EXPECT_EQ(view.GetCalls()[0].kind, HeadlessDocumentView::CallKind::kScrollPanelIntoView);
  EXPECT_EQ(view.GetCalls()[0].panel, document->GetRackLayout().FindPanel(clock));

  // Both block sizes fit half a millisecond cut to whole samples: 44100 / 2000 is 22.05 and gives
  // 22, 48000 / 2000 gives 24.
  EXPECT_EQ(document->GetSynthState().blockSize, 22u);
  document->SetSampleRate(48000.0);
  EXPECT_EQ(document->GetSynthState().blockSize, 24u);
  EXPECT_EQ(document->GetSynthState().sampleRate, 48000.0f);
}

TEST(DocumentTest, CreateModuleResults) {
  auto document = MakeDocument();

  // Starts at a number that is no expected result, so the check after the exception shows that the
  // result was written although creation failed.
  int32_t result = 77;
  try {
    document->CreateModule("NoSuchType", -1, -1, nullptr, &result);
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Could not create module of type NoSuchType");
  }
  EXPECT_EQ(result, kLoadGood);

  Module::UserValues newer;
  // Far above the version of the module type, to bring about the result for values from a newer
  // program. The module is created all the same and only the result tells of it.
  newer.version = 1000;
  Module* adsr = document->CreateModule("ADSR", -1, -1, &newer, &result);
  ASSERT_NE(adsr, nullptr);
  EXPECT_EQ(result, kLoadNewerVersion);
  // With -1 for both arguments the document picks the place itself: the first free rack is 1, as
  // rack 0 is kept for the fixed set.
  EXPECT_EQ(test::RackTypes(*document, 1), (std::vector<std::string>{"ADSR"}));
  EXPECT_TRUE(document->FindIdForModule(adsr));
  EXPECT_EQ(CreateModuleResultName(result), "kLoadNewerVersion");
}

TEST(DocumentTest, NoRoomLeavesNoOrphanModule) {
  auto document = MakeDocument();
  size_t placed = 0;
  int32_t result = kLoadGood;
  for (;;) {
    Module* module = document->CreateModule("CompactVCO", -1, -1, nullptr, &result);
    if (module == nullptr) {
      break;
    }
    ++placed;
    // Ends the test if creation never reports a full rack, which would otherwise make the loop
    // endless.
    ASSERT_LT(placed, 100u);
  }
  EXPECT_EQ(result, kNoSpaceLeft);
  EXPECT_EQ(CreateModuleResultName(result), "kNoSpaceLeft");
  // Racks 1 to 3 fill up with 14 each, 42 in all, and nothing is put into rack 0.
  EXPECT_EQ(placed, 3u * 14u);  // 14 panels 100 wide fill a rack of 1500
  // The refused module left the graph again and kept no panel.
  EXPECT_EQ(test::CountLiveModules(*document, "CompactVCO"), placed);
  // Naming a rack and position does not get around the limit, and the caller may pass null when
  // the result is of no interest.
  EXPECT_EQ(document->CreateModule("CompactVCO", 2, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(test::CountLiveModules(*document, "CompactVCO"), placed);
}

TEST(DocumentTest, TypeWithoutPanelIsRefusedAndLeavesTheGraph) {
  auto document = MakeDocument();
  // The document owns one module of this type already, so the count is compared with its earlier
  // value and not with zero.
  const size_t before = test::CountLiveModules(*document, "InternalStereoAudioOut");
  ::testing::internal::CaptureStderr();
  // The inner handler checks the wording and throws again, so that the outer macro can check the
  // type of the same exception.
  EXPECT_THROW(
      {
        try {
          document->CreateModule("InternalStereoAudioOut", -1, -1, nullptr, nullptr);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Could not create module GUI for type InternalStereoAudioOut");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "CreateModuleGUI: module type InternalStereoAudioOut does not exist.");
  EXPECT_EQ(test::CountLiveModules(*document, "InternalStereoAudioOut"), before);
}

TEST(DocumentTest, SpecialModulesAreOnlyTheFixedTypes) {
  auto document = MakeDocument();
  try {
    document->CreateSpecialModule("ADSR", zyq::Llon());
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Module type ADSR is not a special module.");
  }
  // The default patch has no ADSR, so zero shows that the refused type was not left in the graph.
  EXPECT_EQ(test::CountLiveModules(*document, "ADSR"), 0u);
}

TEST(DocumentTest, ModulesOutsideRackZeroAreNotFound) {
  using namespace test;
  // The clock sits in rack 1: no tempo link, no clock automation.
  const std::string text = Patch(
      {Rack(0, {ModuleRow("MasterMidiToCV", "100000001"), ModuleRow("StereoAudioOut", "100000002"),
                ModuleRow("Macros4Small", "100000003")}),
       Rack(1, {ModuleRow("MasterClock", "100000004")})});
  ::testing::internal::CaptureStderr();
  auto document = MakeDocument(text);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(document->GetLoadMessages().empty());
  // The search by type covers rack 0 alone, so a clock that exists in rack 1 still counts as
  // missing.
  EXPECT_EQ(document->FindModuleByType("MasterClock"), nullptr);
  ASSERT_NE(document->FindModuleByType("Macros4Small"), nullptr);
  EXPECT_NE(errors.find("Failed to find MasterClock for automation.\n"), std::string::npos);
  EXPECT_NE(
      errors.find("CreateInputOutputPaths: failed to find MasterClock module. Delay will not be "
                  "synchronized.\n"),
      std::string::npos);
  // Index 9 is the clock's tempo and stays empty, while index 4, the output's gain, is linked: one
  // missing module does not hold up the others.
  EXPECT_FALSE(document->GetAutomationHandler().HasLink(9));
  EXPECT_TRUE(document->GetAutomationHandler().HasLink(4));
  Module* clock = test::ModuleIn(*document, 1, 0);
  EXPECT_FALSE(
      HasConnection(*document, clock, "outTempo", document->GetOutputDelayModule(), "inDelay", 1));
}

// An undo manager whose snapshots are plain markers.
class MarkerUndoManager : public UndoRedoManager {
 public:
  // The counter is raised first, so successive snapshots hold 1, 2, 3 and are never equal to one
  // another.
  zyq::LlonSnapshot TakeSnapshot() override { return zyq::MakeSnapshot(zyq::Llon(++taken)); }
  int taken = 0;
};

TEST(DocumentTest, LoadingPatchTextClearsTheUndoHistorySnapshotsKeepIt) {
  RegisterAllModuleTypes();
  // Declared before the documents that receive its address, and so destroyed after them.
  MarkerUndoManager undo;
  auto record = [&undo] {
    undo.BeginFullPatchCommand("Edit");
    undo.FinalizeFullPatchCommand("", "");
  };

  record();
  auto fromText = MakeDocument(test::Patch({test::DefaultRack0()}), &undo);
  EXPECT_FALSE(undo.HasUndoItems());

  // The load from text has emptied the history, so a new entry is needed to show that a snapshot
  // leaves it alone. Undo itself restores snapshots, and clearing here would wipe the history at
  // the first step back.
  record();
  auto fromSnapshot =
      Document::CreateFromSnapshot(44100.0, fromText->GetPatchSnapshot(), &undo, test::kProduct);
  EXPECT_TRUE(undo.HasUndoItems());

  // A failed load replaces nothing, so the history stays too.
  auto failed = MakeDocument("{", &undo);
  EXPECT_TRUE(failed->HasLoadErrors());
  // The entry still present is the one recorded before the snapshot load; the unreadable text has
  // to fail before the history is touched.
  EXPECT_TRUE(undo.HasUndoItems());
}

}  // namespace
}  // namespace Quorvane

// The engine and its running document: host parameters, the parameter
// controller, patch text requests, cable opacity, undo and redo, the global
// MIDI settings.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "document/automation_handler.h"
#include "document/document.h"
#include "engine/facade/gui_side_controller_factory.h"
#include "engine/facade/rack_container.h"
#include "engine/facade/synth.h"
#include "engine/synth_state.h"
#include "plugin/services/parameter_controller_interface.h"

namespace {

using Quorvane::Synth;

// ASSERT_TRUE needs a function that returns void, so a failed Init is recorded with EXPECT_TRUE
// and the caller still gets the engine.
std::unique_ptr<Synth> MakeSynth() {
  auto synth = std::make_unique<Synth>();
  EXPECT_TRUE(synth->Init(44100.0f));
  return synth;
}

// Runs one Process without MIDI, inputs or transport and drops the output, for tests that need
// queued changes to reach the audio side.
void RenderSilence(Synth& synth, uint64_t frames = 64) {
  std::vector<float> left(frames), right(frames);
  float* out[2] = {left.data(), right.data()};
  synth.Process(nullptr, nullptr, nullptr, out, frames, 0, 2, nullptr);
}

// Gives null when the running document has no module of that type. The pointer comes from that
// document, so look it up again once a load or an undo has installed another one.
Quorvane::Module* ModuleOfType(Synth& synth, const std::string& type) {
  Quorvane::RackPanel* panel = synth.GetRunningDocument()->FindModuleByType(type);
  return panel == nullptr ? nullptr : panel->GetModule();
}

// The request writes the text through its last argument and answers 1. A refusal fails the
// expectation here but does not stop the calling test.
std::string PatchText(Synth& synth) {
  std::string text;
  EXPECT_EQ(synth.SpecialRequest(Synth::kRequestGetPatchText, nullptr, &text), 1);
  return text;
}

// Answers 1 when the patch was installed and 0 when it was refused. The text is taken by value
// because the request gets a pointer to a string that is not const; error may be null.
int64_t LoadPatchText(Synth& synth, std::string text, std::string* error) {
  return synth.SpecialRequest(Synth::kRequestLoadPatchText, &text, error);
}

// ---------------------------------------------------------------------------
// Host parameters

struct LinkCase {
  // Host parameter index, followed by the module type and the name of the CV input that must
  // follow it.
  uint64_t index;
  const char* type;
  const char* input;
};

class SynthParameterLinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(SynthParameterLinkTest, SetParameterDrivesTheLinkedModuleValue) {
  const LinkCase link = GetParam();
  auto synth = MakeSynth();
  Quorvane::Module* module = ModuleOfType(*synth, link.type);
  ASSERT_NE(module, nullptr);
  // Points at the module's live input, so the same pointer shows the effect of SetParameter and
  // lets the test play the part of a panel knob.
  float* value = module->GetCVInputValue(link.input);
  const Quorvane::VarInputDesc* description = module->GetCVInputDesc(link.input);
  ASSERT_NE(value, nullptr);

  synth->SetParameter(link.index, 0.8f);
  // The expected value is worked out with the automation handler's own conversion for this input,
  // so the floats are compared exactly.
  EXPECT_EQ(*value, Quorvane::AutomationHandler::NormalizedToValue(0.8f, description));

  // A knob turned on the panel is what the host reads back.
  Quorvane::StoreSharedValue(value,
                             Quorvane::AutomationHandler::NormalizedToValue(0.3f, description));
  // The input was changed without telling the engine, so an engine that answered with the 0.8 it
  // was last given would fail here.
  EXPECT_EQ(synth->GetParameter(link.index),
            Quorvane::AutomationHandler::ValueToNormalized(*value, description));
}

// The same eleven indices form the linked set in
// ANewDocumentPushesItsLinkedValuesAndForwardsKnobEdits, and 7 and 8 are in neither list. A change
// to the links has to be made in both places.
INSTANTIATE_TEST_SUITE_P(Links, SynthParameterLinkTest,
                         testing::Values(LinkCase{0, "Macros4Small", "inValue1"},
                                         LinkCase{1, "Macros4Small", "inValue2"},
                                         LinkCase{2, "Macros4Small", "inValue3"},
                                         LinkCase{3, "Macros4Small", "inValue4"},
                                         LinkCase{4, "StereoAudioOut", "inGain"},
                                         LinkCase{5, "StereoAudioOut", "inEffectAmount1"},
                                         LinkCase{6, "StereoAudioOut", "inEffectAmount2"},
                                         LinkCase{9, "MasterClock", "inTempo"},
                                         LinkCase{10, "MasterClock", "inPlay"},
                                         LinkCase{11, "MasterClock", "inSwing"},
                                         LinkCase{12, "MasterClock", "inDiv"}));

// The host handing back the value a patch told it (what every load does
// through the parameter storage) leaves the patch's value as written: the
// square output volume would otherwise come back rounded (10 as 9.999999).
TEST(SynthParameterTest, TheValueThePatchHoldsComesBackUnrounded) {
  auto synth = MakeSynth();
  Quorvane::Module* output = ModuleOfType(*synth, "StereoAudioOut");
  ASSERT_NE(output, nullptr);
  float* gain = output->GetCVInputValue("inGain");
  ASSERT_NE(gain, nullptr);
  for (const float written : {10.0f, 7.5f, 0.0f, 5.0f, 20.0f, 13.3f}) {
    // Stored straight into the input, so the first conversion is from value to normalized, as it
    // is when a patch brings the value.
    Quorvane::StoreSharedValue(gain, written);
    const float told = synth->GetParameter(4);
    synth->SetParameter(4, told);
    EXPECT_EQ(*gain, written) << written;
  }
  // Another value still moves it.
  synth->SetParameter(4, 0.5f);
  // On the square curve 0.5 becomes 0.25, and a quarter of 20 is 5. The loop ended on 13.3, so the
  // value really has to move.
  EXPECT_EQ(*gain, 5.0f);
}

TEST(SynthParameterTest, UnlinkedIndicesKeepTheirValueAndIndicesAbove39AreIgnored) {
  auto synth = MakeSynth();
  EXPECT_EQ(synth->GetParameterCount(), 40);
  EXPECT_EQ(synth->GetHostParameterCount(), 40);
  synth->SetParameter(20, 0.25f);
  synth->SetParameter(39, 0.5f);
  // Forty parameters have indices 0 to 39, so 40 is the first one outside: the 0.75 is dropped and
  // reads back as 0.
  synth->SetParameter(40, 0.75f);
  EXPECT_EQ(synth->GetParameter(20), 0.25f);
  EXPECT_EQ(synth->GetParameter(39), 0.5f);
  EXPECT_EQ(synth->GetParameter(40), 0.0f);
  // The largest index would expose a bounds check that adds to the index and wraps round to a
  // small number.
  EXPECT_EQ(synth->GetParameter(UINT64_MAX), 0.0f);
}

// ---------------------------------------------------------------------------
// Parameter controller

struct ControllerLog {
  // Kept in call order with repeats, while Indices folds repeats together. Comparing the two sizes
  // therefore shows whether an index was sent twice.
  std::vector<std::pair<uint64_t, float>> sets;
  std::set<uint64_t> Indices() const {
    std::set<uint64_t> indices;
    for (const auto& set : sets) indices.insert(set.first);
    return indices;
  }
};

// Holds a reference to the log, not a copy, so the test can read and clear what the engine's
// controller writes.
class RecordingController : public ZyqParameterControllerInterface {
 public:
  explicit RecordingController(ControllerLog& log) : log_(log) {}
  void SetParameter(uint64_t index, float value) override { log_.sets.emplace_back(index, value); }
  float GetParameter(uint64_t) override { return 0.0f; }

 private:
  ControllerLog& log_;
};

// Stands for the host interface's multi-parameter controller.
class SharedStorageController : public ZyqParameterControllerInterface,
                                public Quorvane::GuiSideControllerFactory {
 public:
  // Does nothing on purpose: entries in the log can come only from a controller made by
  // MakeGuiSideController, which shows that the engine uses that one.
  void SetParameter(uint64_t, float) override {}
  float GetParameter(uint64_t) override { return 0.0f; }
  std::unique_ptr<ZyqParameterControllerInterface> MakeGuiSideController() const override {
    return std::make_unique<RecordingController>(log);
  }

  // Mutable because the const factory method hands out a reference that the new controller writes
  // through.
  mutable ControllerLog log;
};

// Lacks the GuiSideControllerFactory base, so the engine has no way to get a controller of its own
// from it.
class PlainController : public ZyqParameterControllerInterface {
 public:
  void SetParameter(uint64_t, float) override {}
  float GetParameter(uint64_t) override { return 0.0f; }
};

TEST(SynthControllerTest, ANewDocumentPushesItsLinkedValuesAndForwardsKnobEdits) {
  auto synth = MakeSynth();
  SharedStorageController hostController;
  // Attaches through the request; the tests below call SetParameterController directly.
  ASSERT_EQ(synth->SpecialRequest(Synth::kRequestSetParameterController, &hostController, nullptr),
            1);
  ASSERT_NE(synth->GetParameterController(), nullptr);

  synth->SetParameter(2, 0.75f);
  const std::string text = PatchText(*synth);
  // Drops what attaching the controller and setting parameter 2 may have logged, so that the
  // checks below see the pushes of the load alone.
  hostController.log.sets.clear();
  ASSERT_EQ(LoadPatchText(*synth, text, nullptr), 1);

  const std::set<uint64_t> linked = {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12};
  EXPECT_EQ(hostController.log.Indices(), linked);
  // Together with the set comparison this proves that each linked index was pushed exactly once.
  EXPECT_EQ(hostController.log.sets.size(), linked.size());
  for (const auto& [index, value] : hostController.log.sets)
    EXPECT_EQ(value, synth->GetParameter(index)) << "index " << index;
  // The value went through the module's own scale and the patch text, so it is compared with a
  // tolerance.
  EXPECT_NEAR(synth->GetParameter(2), 0.75f, 1e-6f);

  // A panel's edit of a linked knob reaches the engine's controller.
  hostController.log.sets.clear();
  // The delegate of the document's automation handler is the way a knob edit leaves the document,
  // so the test needs no panel.
  synth->GetRunningDocument()->GetAutomationHandler().GetDelegate()->SetParameter(1, 0.5f);
  ASSERT_EQ(hostController.log.sets.size(), 1u);
  EXPECT_EQ(hostController.log.sets[0], std::make_pair(uint64_t{1}, 0.5f));
}

TEST(SynthControllerTest, AControllerOfAnotherKindLeavesAutomationOff) {
  auto synth = MakeSynth();
  SharedStorageController first;
  // A working controller comes first, so the test shows that the unsupported one replaces it and
  // does not leave it attached.
  synth->SetParameterController(&first);
  PlainController other;
  testing::internal::CaptureStderr();
  synth->SetParameterController(&other);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quorvane::Synth::SetParameterController only supports multiParameterController. "
            "Automation will be disabled.\n");
  EXPECT_EQ(synth->GetParameterController(), nullptr);

  first.log.sets.clear();
  // The delegate still accepts the edit, but nothing may arrive at the first controller any more.
  synth->GetRunningDocument()->GetAutomationHandler().GetDelegate()->SetParameter(0, 0.5f);
  EXPECT_TRUE(first.log.sets.empty());
}

// ---------------------------------------------------------------------------
// Patch text

TEST(SynthPatchTextTest, RunningPatchTextLoadsIntoAnotherEngine) {
  auto source = MakeSynth();
  source->SetParameter(0, 0.75f);
  // A request without a string to write to is refused with 0.
  EXPECT_EQ(source->SpecialRequest(Synth::kRequestGetPatchText, nullptr, nullptr), 0);
  const std::string text = PatchText(*source);
  EXPECT_EQ(text, source->GetRunningDocument()->Serialize());

  auto target = MakeSynth();
  std::string error = "untouched";
  ASSERT_EQ(LoadPatchText(*target, text, &error), 1);
  // A load without messages leaves the caller's string as it was, so a caller cannot rely on it
  // being cleared.
  EXPECT_EQ(error, "untouched");
  EXPECT_NEAR(target->GetParameter(0), 0.75f, 1e-6f);
  // Serializing the loaded patch has to give the same text again, which catches any field that is
  // lost or rewritten on the way.
  EXPECT_EQ(PatchText(*target), text);
}

TEST(SynthPatchTextTest, APatchWithWarningsLoadsAndReportsItsFirstMessage) {
  auto synth = MakeSynth();
  std::string text = PatchText(*synth);
  const std::string clock = "\"MasterClock\"";
  const size_t at = text.find(clock);
  ASSERT_NE(at, std::string::npos);
  // The search includes the quotes, so it matches the type name and not the title Master Clock.
  // The loader then meets a type it does not know.
  text.replace(at, clock.size(), "\"NoSuchModuleType\"");

  // The message is appended to what the string held.
  std::string error = "earlier: ";
  ASSERT_EQ(LoadPatchText(*synth, text, &error), 1);
  const auto& messages = synth->GetRunningDocument()->GetLoadMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(synth->GetRunningDocument()->HasLoadWarnings());
  // Only the first message is passed on, joined to the old content without a separator.
  EXPECT_EQ(error, "earlier: " + messages.front().text);
  // The unknown module is left out while the rest of the patch loads.
  EXPECT_EQ(ModuleOfType(*synth, "MasterClock"), nullptr);
}

TEST(SynthPatchTextTest, APatchWithErrorsKeepsTheRunningPatch) {
  auto synth = MakeSynth();
  synth->SetParameter(0, 0.75f);
  Quorvane::Document* running = synth->GetRunningDocument();
  // Both the document pointer and its text are compared below: the pointer shows that no other
  // document was installed, the text that the running one was not edited halfway.
  const std::string before = PatchText(*synth);

  std::string error;
  EXPECT_EQ(LoadPatchText(*synth, "this is not a patch", &error), 0);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(synth->GetRunningDocument(), running);
  EXPECT_EQ(PatchText(*synth), before);
  // A null text pointer counts as a refused load too.
  EXPECT_EQ(synth->SpecialRequest(Synth::kRequestLoadPatchText, nullptr, &error), 0);
  EXPECT_EQ(synth->GetRunningDocument(), running);
}

TEST(SynthDocumentTest, ADocumentOfAnotherRateIsRefused) {
  auto synth = MakeSynth();
  Quorvane::Document other(48000.0, "", synth.get(),
                           Quorvane::ProductVersion{"Quorvane RK-3", 0x10000});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(synth->SetRunningDocument(&other, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Setting synth with bad sampling rate (got 48000.000000, expected 44100.000000)\n");
  // Refusing a document leaves the engine without one, unlike a failed patch text load, which
  // keeps the running patch.
  EXPECT_EQ(synth->GetRunningDocument(), nullptr);
  EXPECT_FALSE(other.GetSynthState().IsRunning());
}

TEST(SynthDocumentTest, RequestsWithoutAScriptOrADocument) {
  Synth synth;
  std::string text = "old";
  int64_t opacity = 128;
  // The handler is static and shared by all engines, so a test that left one installed would spoil
  // the request-10 check below.
  ASSERT_EQ(Synth::GetScriptApiHandler(), nullptr);
  // No document: no patch text (the string is left alone), and a browser
  // toggle that has nothing to toggle still answers 1.
  EXPECT_EQ(synth.SpecialRequest(Synth::kRequestGetPatchText, nullptr, &text), 0);
  EXPECT_EQ(text, "old");
  EXPECT_EQ(synth.SpecialRequest(Synth::kRequestToggleModuleBrowser, nullptr, nullptr), 1);
  // No script runtime installed: request 10 has nothing to register.
  int scriptState = 0;
  EXPECT_EQ(synth.SpecialRequest(Synth::kRequestInstallScript, &scriptState, nullptr), 0);
  EXPECT_EQ(synth.SpecialRequest(12345, nullptr, nullptr), 0);
  // The opacity arrives as an integer through the last argument, and 128 / 256 gives 0.5. No
  // document is needed, as the engine keeps the value itself.
  EXPECT_EQ(synth.SpecialRequest(Synth::kRequestSetCableOpacity, nullptr, &opacity), 1);
  EXPECT_EQ(synth.GetCableOpacity(), 0.5f);
  // Without a value the opacity stays.
  EXPECT_EQ(synth.SpecialRequest(Synth::kRequestSetCableOpacity, nullptr, nullptr), 1);
  EXPECT_EQ(synth.GetCableOpacity(), 0.5f);

  ASSERT_TRUE(synth.Init(44100.0f));
  // The opacity was set before Init, so the engine has to hand it on to the document that Init
  // creates.
  EXPECT_EQ(synth.GetRunningDocument()->GetView().GetCableOpacity(), 0.5f);
  EXPECT_FALSE(synth.GetRunningDocument()->IsModulePanelVisible());
  // Each request flips the panel: hidden, then visible, then hidden again.
  EXPECT_EQ(synth.SpecialRequest(Synth::kRequestToggleModuleBrowser, nullptr, nullptr), 1);
  EXPECT_TRUE(synth.GetRunningDocument()->IsModulePanelVisible());
  EXPECT_EQ(synth.SpecialRequest(Synth::kRequestToggleModuleBrowser, nullptr, nullptr), 1);
  EXPECT_FALSE(synth.GetRunningDocument()->IsModulePanelVisible());
}

// What the request-10 handler below saw.
struct ScriptApiCall {
  Synth* synth = nullptr;
  void* state = nullptr;
  int count = 0;
};
// The recorder is a plain function without an object of its own, so it leaves its findings here.
// The count runs on for the life of the program; another test using the recorder must compare with
// the count it started from.
ScriptApiCall scriptApiCall;

int64_t RecordScriptApiCall(Synth& synth, void* state) {
  scriptApiCall.synth = &synth;
  scriptApiCall.state = state;
  ++scriptApiCall.count;
  // Differs from the 0 and 1 that the other requests answer, so the test can tell that the
  // handler's own result is passed back.
  return 7;
}

TEST(SynthDocumentTest, RequestTenGoesToTheInstalledHandler) {
  Synth synth;
  Synth::SetScriptApiHandler(&RecordScriptApiCall);
  int scriptState = 0;
  EXPECT_EQ(synth.SpecialRequest(Synth::kRequestInstallScript, &scriptState, nullptr), 7);
  EXPECT_EQ(scriptApiCall.synth, &synth);
  EXPECT_EQ(scriptApiCall.state, &scriptState);
  // No state: nothing is done.
  EXPECT_EQ(synth.DoSpecialRequest(Synth::kRequestInstallScript, nullptr, nullptr), 0);
  EXPECT_EQ(scriptApiCall.count, 1);
  // The handler outlives this engine, so it has to be taken out again before other tests run.
  Synth::SetScriptApiHandler(nullptr);
  EXPECT_EQ(synth.SpecialRequest(Synth::kRequestInstallScript, &scriptState, nullptr), 0);
  EXPECT_EQ(scriptApiCall.count, 1);
}

// ---------------------------------------------------------------------------
// Cable opacity, undo and redo

struct OpacityCase {
  // The raw request value, then the opacity it must lead to.
  int64_t request;
  float opacity;
};

class SynthCableOpacityTest : public testing::TestWithParam<OpacityCase> {};

TEST_P(SynthCableOpacityTest, RequestSetsTheOpacityOfTheRunningDocument) {
  OpacityCase opacityCase = GetParam();
  auto synth = MakeSynth();
  ASSERT_EQ(synth->SpecialRequest(Synth::kRequestSetCableOpacity, nullptr, &opacityCase.request),
            1);
  EXPECT_EQ(synth->GetCableOpacity(), opacityCase.opacity);
  EXPECT_EQ(synth->GetRunningDocument()->GetView().GetCableOpacity(), opacityCase.opacity);

  // And of every document installed later.
  ASSERT_EQ(LoadPatchText(*synth, PatchText(*synth), nullptr), 1);
  EXPECT_EQ(synth->GetRunningDocument()->GetView().GetCableOpacity(), opacityCase.opacity);
}

// Values from 0 to 254 are divided by 256, so 254 gives 0.9921875. 255 is full opacity and not 255
// / 256, and numbers outside the byte range, negative ones included, also give 1.
INSTANTIATE_TEST_SUITE_P(Values, SynthCableOpacityTest,
                         testing::Values(OpacityCase{0, 0.0f}, OpacityCase{128, 0.5f},
                                         OpacityCase{254, 254.0f / 256.0f}, OpacityCase{255, 1.0f},
                                         OpacityCase{-1, 1.0f}, OpacityCase{100000, 1.0f}));

// Behaves like a scrolling rack view: showing a document resets the position. An engine that wants
// to keep the user's place has to read the position before ShowRackView and set it again
// afterwards.
class FakeViewport : public Quorvane::RackContainer {
 public:
  bool IsViewport() const override { return true; }
  ViewPosition GetViewPosition() const override { return position; }
  void SetViewPosition(ViewPosition newPosition) override { position = newPosition; }
  void ShowRackView(Quorvane::Document& document) override {
    shown = &document;
    position = {};  // a new viewed component starts at the top
  }

  ViewPosition position;
  Quorvane::Document* shown = nullptr;
};

TEST(SynthUndoTest, UndoAndRedoRebuildThePatchAndKeepTheEngineSettings) {
  auto synth = MakeSynth();
  SharedStorageController hostController;
  synth->SetParameterController(&hostController);
  ZyqParameterControllerInterface* engineController = synth->GetParameterController();
  int64_t halfOpacity = 128;
  synth->SpecialRequest(Synth::kRequestSetCableOpacity, nullptr, &halfOpacity);
  FakeViewport viewport;
  synth->SetRackContainer(&viewport);
  std::vector<uint64_t> racksClicked;
  synth->SetScriptCallback([&](uint64_t rack) { racksClicked.push_back(rack); });

  const float before = synth->GetParameter(0);
  // The edit has to lie between Begin and Finalize to become one step that Undo can take back.
  synth->BeginFullPatchCommand("Turn knob");
  synth->SetParameter(0, 0.9f);
  synth->FinalizeFullPatchCommand("", "");
  // Scrolled after the command was closed, so the position expected after Undo is the current one
  // and not one stored with the step.
  viewport.position = {30, 40};
  // Emptied so that the entries found after Undo can only come from the rebuilt document sending
  // its values.
  hostController.log.sets.clear();

  synth->Undo();
  Quorvane::Document* restored = synth->GetRunningDocument();
  EXPECT_EQ(synth->GetParameter(0), before);
  EXPECT_EQ(restored->GetView().GetCableOpacity(), 0.5f);
  EXPECT_EQ(synth->GetParameterController(), engineController);
  EXPECT_FALSE(hostController.log.sets.empty());
  EXPECT_EQ(viewport.shown, restored);
  EXPECT_EQ(viewport.position, (Quorvane::RackContainer::ViewPosition{30, 40}));
  // Clicked on the restored document's layout, which shows that the script callback was attached
  // to the new document as well.
  restored->GetRackLayout().NotifyRackClicked(2);
  EXPECT_EQ(racksClicked, std::vector<uint64_t>{2});

  synth->Redo();
  EXPECT_NEAR(synth->GetParameter(0), 0.9f, 1e-6f);
  EXPECT_EQ(synth->GetRunningDocument()->GetView().GetCableOpacity(), 0.5f);
  EXPECT_TRUE(synth->GetRunningDocument()->GetSynthState().IsRunning());
}

TEST(SynthUndoTest, AnEmptySnapshotLeavesTheRunningPatch) {
  auto synth = MakeSynth();
  Quorvane::Document* running = synth->GetRunningDocument();
  // Restoring nothing is a no-op. After Close there is no document to capture, so CaptureSnapshot
  // itself can yield the null that is passed here.
  synth->RestoreSnapshot(nullptr);
  EXPECT_EQ(synth->GetRunningDocument(), running);
  EXPECT_NE(synth->CaptureSnapshot(), nullptr);
  synth->Close();
  EXPECT_EQ(synth->CaptureSnapshot(), nullptr);
}

// ---------------------------------------------------------------------------
// Global MIDI settings

struct MidiSettingsCase {
  // The table as a caller gives it, with fields that may be left out, and the settings it must
  // become, in the order bend range, high-resolution CC, mpe, mod1, mod2.
  Quorvane::GlobalMidiSettingsTable table;
  Quorvane::GlobalMidiSettings expected;
};

class SynthMidiSettingsTest : public testing::TestWithParam<MidiSettingsCase> {};

TEST_P(SynthMidiSettingsTest, TableBecomesTheGraphsSettings) {
  const MidiSettingsCase settingsCase = GetParam();
  auto synth = MakeSynth();
  synth->LoadGlobalMidiSettings(
      {.mpeEnabled = true});  // an earlier MPE setting leaves nothing behind
  synth->LoadGlobalMidiSettings(settingsCase.table);
  // The engine's own copy changes at once; the graph's copy, read further down, follows only after
  // a Process call.
  const Quorvane::GlobalMidiSettings& kept = synth->GetGlobalMidiSettings();
  EXPECT_EQ(kept.pitchBendRange, settingsCase.expected.pitchBendRange);
  EXPECT_EQ(kept.highResolutionCC, settingsCase.expected.highResolutionCC);
  EXPECT_EQ(kept.mpe, settingsCase.expected.mpe);
  EXPECT_EQ(kept.mod1, settingsCase.expected.mod1);
  EXPECT_EQ(kept.mod2, settingsCase.expected.mod2);

  RenderSilence(*synth);  // the audio side applies the queued settings
  const Quorvane::GlobalMidiSettings& applied =
      synth->GetRunningDocument()->GetSynthState().GetGlobalMidiSettings();
  EXPECT_EQ(applied.pitchBendRange, kept.pitchBendRange);
  EXPECT_EQ(applied.mpe, kept.mpe);
  EXPECT_EQ(applied.mod1, kept.mod1);
  EXPECT_EQ(applied.mod2, kept.mod2);
}

// The mod numbers are cut to whole numbers and kept to a byte: 7.9 becomes 7, 300 becomes 300 -
// 256 = 44, and -1 becomes 255. An empty table gives a bend range of 1/6 with mod1 at 1 and mod2
// at 128, while MPE alone changes these to 4, 128 and 74.
INSTANTIATE_TEST_SUITE_P(
    Tables, SynthMidiSettingsTest,
    testing::Values(MidiSettingsCase{{.mpeEnabled = true}, {4.0f, 0, 1, 128, 74}},
                    MidiSettingsCase{{}, {1.0f / 6.0f, 0, 0, 1, 128}},
                    MidiSettingsCase{{.mod1 = 300.0}, {1.0f / 6.0f, 0, 0, 44, 128}},
                    MidiSettingsCase{{.mpeEnabled = false,
                                      .pitchBendRange = 0.5,
                                      .mod1 = 7.9,
                                      .mod2 = -1.0,
                                      .supportsHighResCC = true},
                                     {0.5f, 1, 0, 7, 255}}));

// The settings hold for every patch: a patch loaded later (or an undo, which
// builds the document anew) gets them too.
TEST(SynthMidiSettings, ANewPatchKeepsTheSettings) {
  auto synth = MakeSynth();
  // Both values differ from the defaults of 1/6 and 1, so settings lost in the load would show.
  synth->LoadGlobalMidiSettings({.pitchBendRange = 1.0, .mod1 = 11.0});
  const std::string patch = PatchText(*synth);
  std::string errors;
  ASSERT_TRUE(synth->LoadState(&patch, &errors)) << errors;
  // The new graph takes over the queued settings during Process, so reading them before this call
  // would be too early.
  RenderSilence(*synth);
  const Quorvane::GlobalMidiSettings& applied =
      synth->GetRunningDocument()->GetSynthState().GetGlobalMidiSettings();
  EXPECT_EQ(applied.pitchBendRange, 1.0f);
  EXPECT_EQ(applied.mod1, 11);
}

}  // namespace

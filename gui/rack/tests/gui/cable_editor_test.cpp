// Pulling cables with the mouse: connect, cancel, unplug, move and replace
// cables, each change one undo step; what the graph refuses leaves no cable;
// the jack menu deletes a jack's cables as one step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/document.h"
#include "engine/facade/tests/support/voice_patch.h"
#include "engine/module.h"
#include "engine/synth_state.h"
#include "gui/rack/tests/gui/support/rack_support.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using namespace racktest;
using IOControl = ConnectionHandler::IOControl;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Tests here call the handler's mouse and menu methods directly with made-up events, then compare
// three records that have to agree: the handler's cable map (the view), the synth state's
// connections (the graph) and the undo list. Googletest builds a fresh fixture for each test, so
// each starts from the voice patch with five drawn cables and no undo steps. Expected totals are
// therefore five plus what was added and minus what was removed.
class CableEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    synth = MakeEngine(QuorvaneTest::kVoicePatch);
    // Whatever building the patch recorded is dropped, so Steps() lists only what the test itself
    // does.
    synth->ClearUndoStack();
    racks = &RackSystemOf(*synth);
    racks->setVisible(true);
    handler = &racks->GetRackConnectionHandler();
  }

  // A missing jack is recorded with EXPECT because googletest's ASSERT macros need a function
  // returning void. The null pointer still reaches the caller, so a test that could run into one
  // adds its own ASSERT_NE.
  IOControl* Jack(const char* type, const char* port) {
    IOControl* jack = JackOf(*racks, type, port);
    EXPECT_NE(jack, nullptr) << type << " " << port;
    return jack;
  }

  // A press on from, dragged to and released at the centre of to (or at a
  // rack-system point).
  void Pull(IOControl* from, juce::Point<float> releaseAt) {
    // JUCE keeps sending drag and release events to the component that took the press, wherever
    // the mouse is by then. All three events are therefore raised on the pressed jack, while the
    // points are in rack-system coordinates.
    juce::Component& press = ComponentOf(from);
    handler->StartPullingWire(from, EventAt(press, *racks, CentreOf(*racks, from)));
    handler->mouseDrag(EventAt(press, *racks, releaseAt));
    EXPECT_EQ(handler->GetDragPosition(), releaseAt);
    handler->mouseUp(EventAt(press, *racks, releaseAt));
  }
  void Pull(IOControl* from, IOControl* to) { Pull(from, CentreOf(*racks, to)); }

  // The output feeding an input in the graph, or "" when none.
  std::string GraphSourceOf(const char* type, const char* input) {
    // The panel is used without a null check, so the type must have one in the rack.
    Quorvane::Module* module = PanelOf(*racks, type)->GetModule();
    for (const auto& c : racks->GetSynthState().GetAllConnections()) {
      // Index 0 restricts the match to the input itself. A connection such as the one into
      // inCutoff with index 1, made in a later test, would not be reported here.
      if (c.consumer == module && c.inputName == input && c.modulationIndex == 0)
        return c.producer->GetTypeName() + "." + c.outputName;
    }
    return "";
  }

  // The cable map is keyed by input jack and holds the output jack as its value. An input thus has
  // at most one cable, while an output may occur under several inputs.
  IOControl* ViewSourceOf(IOControl* input) {
    const auto found = handler->GetCables().find(input);
    return found == handler->GetCables().end() ? nullptr : found->second;
  }

  std::vector<std::string> Steps() { return synth->GetUndoItemList(); }

  // The fixture owns the engine. The two raw pointers below point into the rack view that existed
  // at SetUp, so after an undo or a patch load the view must be fetched again through
  // RackSystemOf.
  std::unique_ptr<Quorvane::Synth> synth;
  RackSystem* racks = nullptr;
  RackConnectionHandler* handler = nullptr;
};

TEST_F(CableEditorTest, PullingFromAnOutputToAFreeInputConnects) {
  IOControl* out = Jack("ADSR", "outEnvelope");
  IOControl* in = Jack("CompactVCO", "inFrequency");
  Pull(out, in);
  EXPECT_EQ(handler->GetState(), RackConnectionHandler::kIdle);
  EXPECT_EQ(ViewSourceOf(in), out);
  // The envelope output already feeds one input in the patch, so the new cable makes two.
  EXPECT_EQ(handler->GetOutputCableCount(out), 2);
  EXPECT_EQ(GraphSourceOf("CompactVCO", "inFrequency"), "ADSR.outEnvelope");
  EXPECT_EQ(Steps(), std::vector<std::string>{"Connect Wire"});
}

TEST_F(CableEditorTest, PullingBackwardsFromAFreeInputConnectsToTheOutput) {
  IOControl* in = Jack("CompactVCO", "inFrequency");
  IOControl* out = Jack("ADSR", "outEnvelope");
  juce::Component& press = ComponentOf(in);
  handler->StartPullingWire(in, EventAt(press, *racks, CentreOf(*racks, in)));
  EXPECT_EQ(handler->GetState(), RackConnectionHandler::kPullingFromInput);
  // The release follows the press with no drag between them, so the connection has to be worked
  // out from the release position alone.
  handler->mouseUp(EventAt(press, *racks, CentreOf(*racks, out)));
  EXPECT_EQ(ViewSourceOf(in), out);
  EXPECT_EQ(GraphSourceOf("CompactVCO", "inFrequency"), "ADSR.outEnvelope");
  EXPECT_EQ(Steps(), std::vector<std::string>{"Connect Wire"});
}

// The three pulls run one after another on the same handler. A state or source left behind by one
// of them would carry over into the next, and the checks afterwards cover all three together.
TEST_F(CableEditorTest, ReleasesThatConnectNothingCancelWithoutAStep) {
  IOControl* out = Jack("ADSR", "outEnvelope");
  const size_t before = handler->GetCables().size();
  Pull(out, Jack("CompactVCO", "outAudio"));       // another output
  Pull(out, juce::Point<float>(1400.0f, 400.0f));  // empty rack space
  Pull(out, out);                                  // itself
  EXPECT_EQ(handler->GetState(), RackConnectionHandler::kIdle);
  EXPECT_EQ(handler->GetSource(), nullptr);
  EXPECT_EQ(handler->GetCables().size(), before);
  EXPECT_TRUE(Steps().empty());
  EXPECT_FALSE(synth->HasUndoItems());
}

TEST_F(CableEditorTest, UnpluggingACableIntoEmptySpaceRecordsDisconnectWire) {
  IOControl* in = Jack("VCA", "inSignal");
  IOControl* out = Jack("CompactVCO", "outAudio");
  juce::Component& press = ComponentOf(in);
  // Pressing a connected input does not start a pull from that input: it takes the cable off and
  // continues as a pull from the output at its other end. That is why the state below is
  // kPullingFromOutput, whereas a free input gives kPullingFromInput.
  handler->StartPullingWire(in, EventAt(press, *racks, CentreOf(*racks, in)));
  // The cable's free end is now in the hand, hanging from the output.
  EXPECT_EQ(handler->GetState(), RackConnectionHandler::kPullingFromOutput);
  EXPECT_EQ(handler->GetSource(), out);
  // The event still names the input jack as its component, although the handler's source is now
  // the output.
  handler->mouseUp(EventAt(press, *racks, {1400.0f, 400.0f}));
  EXPECT_EQ(ViewSourceOf(in), nullptr);
  EXPECT_EQ(handler->GetOutputCableCount(out), 0);
  EXPECT_EQ(GraphSourceOf("VCA", "inSignal"), "");
  EXPECT_EQ(Steps(), std::vector<std::string>{"Disconnect Wire"});

  // Undo brings the cable back in a rebuilt document.
  synth->Undo();
  // The members racks and handler still refer to the view from before the undo, so the system and
  // both jacks are looked up anew. Jack() would search the old one.
  RackSystem& restored = RackSystemOf(*synth);
  IOControl* restoredIn = JackOf(restored, "VCA", "inSignal");
  ASSERT_NE(restoredIn, nullptr);
  const auto& restoredCables = restored.GetRackConnectionHandler().GetCables();
  ASSERT_EQ(restoredCables.count(restoredIn), 1u);
  EXPECT_EQ(restoredCables.at(restoredIn), JackOf(restored, "CompactVCO", "outAudio"));
  EXPECT_EQ(restoredCables.size(), 5u);
}

TEST_F(CableEditorTest, UnpluggingOntoAnotherInputMovesTheCable) {
  IOControl* in = Jack("VCA", "inSignal");
  IOControl* other = Jack("StereoAudioOut", "inAudioRight");
  IOControl* out = Jack("CompactVCO", "outAudio");
  // The pull starts on a connected input, so what travels is that input's cable, still hanging
  // from the VCO's output. The output's count goes from 1 to 0 and back to 1, and the whole move
  // is recorded as a single "Connect Wire", with no "Disconnect Wire" before it.
  Pull(in, other);
  EXPECT_EQ(ViewSourceOf(in), nullptr);
  EXPECT_EQ(ViewSourceOf(other), out);
  EXPECT_EQ(handler->GetOutputCableCount(out), 1);
  EXPECT_EQ(GraphSourceOf("VCA", "inSignal"), "");
  EXPECT_EQ(GraphSourceOf("StereoAudioOut", "inAudioRight"), "CompactVCO.outAudio");
  EXPECT_EQ(Steps(), std::vector<std::string>{"Connect Wire"});
}

TEST_F(CableEditorTest, ReleasingOverAConnectedInputReplacesItsCable) {
  IOControl* in = Jack("VCA", "inSignal");  // fed by the VCO
  IOControl* vco = Jack("CompactVCO", "outAudio");
  IOControl* env = Jack("ADSR", "outEnvelope");
  Pull(env, in);
  EXPECT_EQ(ViewSourceOf(in), env);
  EXPECT_EQ(handler->GetOutputCableCount(vco), 0);
  EXPECT_EQ(handler->GetOutputCableCount(env), 2);
  EXPECT_EQ(GraphSourceOf("VCA", "inSignal"), "ADSR.outEnvelope");
  // One cable goes and one comes: the VCO's output drops from 1 to 0, the envelope's rises from 1
  // to 2, and the total stays at 5. Taking off the old cable adds no step of its own.
  EXPECT_EQ(handler->GetCables().size(), 5u);
  EXPECT_EQ(Steps(), std::vector<std::string>{"Connect Wire"});
}

TEST_F(CableEditorTest, APairTheGraphRefusesLeavesTheOldCableAndNoStep) {
  // A keyboard's MIDI output onto a CV input that already has a cable.
  ASSERT_NE(
      synth->GetRunningDocument()->CreateModule("OnScreenSmallKeyboard", 0, -1, nullptr, nullptr),
      nullptr);
  // The module is added to the running document, and its jack is found through the same racks
  // pointer, so this change does not rebuild the view.
  IOControl* midi = Jack("OnScreenSmallKeyboard", "outMidi");
  ASSERT_NE(midi, nullptr);
  IOControl* in = Jack("CompactVCO", "inModularPitch");
  IOControl* pitch = Jack("MasterMidiToCV", "outPitch");
  CaptureStderr();
  Pull(midi, in);
  const std::string printed = GetCapturedStderr();
  EXPECT_NE(printed.find("can't connect"), std::string::npos) << printed;
  // The old cable must survive in both the view and the graph. Removing it before knowing whether
  // the graph accepts the new pair would lose it here.
  EXPECT_EQ(ViewSourceOf(in), pitch);
  EXPECT_EQ(handler->GetOutputCableCount(midi), 0);
  EXPECT_EQ(handler->GetOutputCableCount(pitch), 1);
  EXPECT_EQ(GraphSourceOf("CompactVCO", "inModularPitch"), "MasterMidiToCV.outPitch");
  EXPECT_EQ(handler->GetCables().size(), 5u);
  // This also relies on CreateModule recording no undo step when it is called directly on the
  // document.
  EXPECT_FALSE(synth->HasUndoItems());

  // A CV output onto the MIDI input (fed by the patch's fixed MIDI input,
  // whose cable the view does not show): the graph keeps its connection.
  CaptureStderr();
  Pull(Jack("ADSR", "outEnvelope"), Jack("MasterMidiToCV", "inMidi"));
  // The text is not checked, but the call is needed to end the capture: googletest allows only one
  // stderr capture at a time.
  GetCapturedStderr();
  EXPECT_EQ(handler->GetCables().size(), 5u);
  EXPECT_FALSE(synth->HasUndoItems());
  EXPECT_EQ(handler->GetState(), RackConnectionHandler::kIdle);
}

TEST_F(CableEditorTest, ANewPullCancelsTheOneInProgress) {
  IOControl* out = Jack("ADSR", "outEnvelope");
  IOControl* in = Jack("CompactVCO", "inFrequency");
  handler->StartPullingWire(out, EventAt(ComponentOf(out), *racks, CentreOf(*racks, out)));
  // A second press arrives without a release in between. The single release below must then
  // produce exactly one connection and one step.
  handler->StartPullingWire(out, EventAt(ComponentOf(out), *racks, CentreOf(*racks, out)));
  handler->mouseUp(EventAt(ComponentOf(out), *racks, CentreOf(*racks, in)));
  EXPECT_EQ(Steps(), std::vector<std::string>{"Connect Wire"});
}

TEST_F(CableEditorTest, JackMenuOffersDeleteCableOnlyOnConnectedJacks) {
  IOControl* free = Jack("CompactVCO", "inFrequency");
  IOControl* connectedIn = Jack("VCA", "inSignal");
  IOControl* connectedOut = Jack("CompactVCO", "outAudio");
  IOControl* unusedOut = Jack("ADSR", "outEndOfAttack");
  EXPECT_FALSE(handler->HasCables(free));
  EXPECT_TRUE(handler->HasCables(connectedIn));
  EXPECT_TRUE(handler->HasCables(connectedOut));
  ASSERT_NE(unusedOut, nullptr);
  EXPECT_FALSE(handler->HasCables(unusedOut));

  juce::PopupMenu menu = handler->BuildJackMenu();
  juce::PopupMenu::MenuItemIterator items(menu);
  // The iterator starts before the first item, so next() has to succeed before getItem() may be
  // used. The second next() returning false shows that the menu holds one item only.
  ASSERT_TRUE(items.next());
  EXPECT_EQ(items.getItem().itemID, 1);
  EXPECT_EQ(items.getItem().text, "Delete Cable");
  EXPECT_TRUE(items.getItem().isEnabled);
  EXPECT_FALSE(items.next());

  // No menu window opens for a free jack.
  handler->ShowJackMenu(free, 100, 100);
  // JUCE returns true here if there was a menu to dismiss, so false means that none had been
  // opened.
  EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus());
}

TEST_F(CableEditorTest, DeleteCableOnAnOutputRemovesAllItsCablesAsOneStep) {
  IOControl* pitch = Jack("MasterMidiToCV", "outPitch");
  Pull(pitch, Jack("CompactVCO", "inFrequency"));
  // The pull above is only preparation, and its "Connect Wire" step would otherwise appear in the
  // lists checked below.
  synth->ClearUndoStack();
  ASSERT_EQ(handler->GetOutputCableCount(pitch), 2);
  // JUCE reports 0 when a menu closes without a choice, and otherwise the ID of the chosen item,
  // which is 1 for "Delete Cable".
  pitch->HandleJackMenu(0);  // dismissed
  EXPECT_FALSE(synth->HasUndoItems());
  pitch->HandleJackMenu(1);
  EXPECT_EQ(handler->GetOutputCableCount(pitch), 0);
  EXPECT_EQ(GraphSourceOf("CompactVCO", "inModularPitch"), "");
  EXPECT_EQ(GraphSourceOf("CompactVCO", "inFrequency"), "");
  // Five cables from the patch plus the one pulled make 6, and deleting both on the pitch output
  // leaves 4, still as one step.
  EXPECT_EQ(handler->GetCables().size(), 4u);
  EXPECT_EQ(Steps(), std::vector<std::string>{"Disconnect Wire"});

  IOControl* in = Jack("VCA", "inSignal");
  in->HandleJackMenu(1);
  EXPECT_EQ(GraphSourceOf("VCA", "inSignal"), "");
  EXPECT_EQ(Steps(), (std::vector<std::string>{"Disconnect Wire", "Disconnect Wire"}));
}

TEST_F(CableEditorTest, AJackMenuWhoseJackWentMeanwhileDoesNothing) {
  IOControl* in = Jack("VCA", "inSignal");
  // The test owns the callback and calls it by hand, with no menu on screen. The callback has to
  // notice for itself that its jack is gone, and the pointer in must not be used once the patch
  // has been loaded.
  std::unique_ptr<juce::ModalComponentManager::Callback> callback(
      RackConnectionHandler::MakeJackMenuCallback(in));
  // The patch is replaced while the menu is open: the jack is deleted.
  ASSERT_TRUE(LoadPatch(*synth, QuorvaneTest::kVoicePatch));
  // Clearing after the load makes sure that any step found below comes from the callback.
  synth->ClearUndoStack();
  callback->modalStateFinished(1);
  EXPECT_FALSE(synth->HasUndoItems());
  EXPECT_EQ(RackSystemOf(*synth).GetRackConnectionHandler().GetCables().size(), 5u);
}

TEST_F(CableEditorTest, HoveringAJackMarksItAndLeavingClearsIt) {
  IOControl* in = Jack("VCA", "inSignal");
  juce::Component& jack = ComponentOf(in);
  handler->mouseEnter(EventAt(jack, *racks, CentreOf(*racks, in)));
  EXPECT_EQ(handler->GetHoveredJack(), in);
  handler->mouseExit(EventAt(jack, *racks, CentreOf(*racks, in)));
  EXPECT_EQ(handler->GetHoveredJack(), nullptr);
  handler->mouseEnter(EventAt(jack, *racks, CentreOf(*racks, in)));
  // Here the exit event comes from the rack system and not from the jack that was entered, and the
  // mark must be cleared all the same.
  handler->mouseExit(EventAt(*racks, *racks, {1.0f, 1.0f}));
  EXPECT_EQ(handler->GetHoveredJack(), nullptr);
}

TEST_F(CableEditorTest, ACableToAnInputWithoutAJackIsLeftOutWithOneLineOnStderr) {
  // As in factory patches: an envelope into a modulation input of the
  // filter's cutoff knob, which its panel shows no jack for.
  Quorvane::Module* filter =
      synth->GetRunningDocument()->CreateModule("SVF", 1, -1, nullptr, nullptr);
  ASSERT_NE(filter, nullptr);
  Quorvane::Module* envelope = PanelOf(*racks, "ADSR")->GetModule();
  // Connecting through the synth state changes the graph without going through the handler, so
  // ReloadWiresFromPatch is called to bring the cable map up to date.
  racks->GetSynthState().Connect(envelope, "outEnvelope", filter, "inCutoff", 1);
  testing::internal::CaptureStdout();
  CaptureStderr();
  handler->ReloadWiresFromPatch();
  const std::string printed = GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Comparing the whole output, not searching in it, is what proves that exactly one line was
  // printed.
  EXPECT_EQ(
      printed,
      "ConnectionHandler::ReloadWiresFromPatch: failed to find consumer for input inCutoff\n");
  // The patch's own cables are all there.
  EXPECT_EQ(handler->GetCables().size(), 5u);
  // The skipped cable must not be counted on its output either, so the envelope stays at 1.
  EXPECT_EQ(handler->GetOutputCableCount(Jack("ADSR", "outEnvelope")), 1);
}

// A host opening the editor gives a document that ran without one its rack
// view: every cable of the patch is drawn, and nothing is reported missing.
TEST(CableViewRebuildTest, AViewMadeForARunningPatchDrawsItsCablesWithoutMessages) {
  auto synth = std::make_unique<Quorvane::Synth>();
  ASSERT_TRUE(synth->Init(44100.0f));
  ASSERT_TRUE(LoadPatch(*synth, QuorvaneTest::kVoicePatch));
  // This confirms the starting point: the patch is running with some other view, so the rack view
  // examined later can only come from the rebuild request.
  ASSERT_EQ(dynamic_cast<RackDocumentView*>(&synth->GetRunningDocument()->GetView()), nullptr);
  InstallRackEditor(*synth);

  CaptureStderr();
  const int64_t rebuilt =
      synth->SpecialRequest(Quorvane::Synth::kRequestRebuildView, nullptr, nullptr);
  const std::string printed = GetCapturedStderr();
  ASSERT_EQ(rebuilt, 1);
  EXPECT_EQ(printed.find("failed to find"), std::string::npos) << printed;

  RackSystem& racks = RackSystemOf(*synth);
  size_t shown = 0;
  for (const auto& c : racks.GetSynthState().GetAllConnections()) {
    // A connection counts as drawn only if neither of its modules carries the tag, so one tagged
    // end is enough to leave it out.
    const auto drawn = [](Quorvane::Module* m) {
      return m->GetTags().count(Quorvane::Document::kIgnoredByConnectionHandlerTag) == 0;
    };
    if (drawn(c.producer) && drawn(c.consumer)) ++shown;
  }
  // Without this check, an empty patch and an empty cable map would agree at 0 and the test would
  // prove nothing.
  EXPECT_GT(shown, 0u);
  EXPECT_EQ(racks.GetRackConnectionHandler().GetCables().size(), shown);
}

}  // namespace
}  // namespace QuorvaneGUI

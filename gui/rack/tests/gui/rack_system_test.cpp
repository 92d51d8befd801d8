// The rack system shows a document's racks: geometry, panels placed as the
// layout says (and following it when panels are added, hidden or moved),
// cables rebuilt from the graph, and what does not fit a patch's panels.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "document/document.h"
#include "engine/facade/tests/support/voice_patch.h"
#include "engine/module.h"
#include "engine/special_requests.h"
#include "engine/synth_state.h"
#include "gui/rack/component_rack_container.h"
#include "gui/rack/rack_document_view.h"
#include "gui/rack/tests/gui/support/rack_support.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using namespace racktest;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Uses an engine without a patch, so the sizes come from the document's racks and not from any
// module in them.
TEST(RackSystemTest, DocumentRacksHaveTheirGeometry) {
  auto synth = MakeEngine();
  RackSystem& racks = RackSystemOf(*synth);
  EXPECT_EQ(racks.getWidth(), 1500);
  // One small rack and three full ones stacked without gaps: 140 + 3 * 347 = 1181. The tops below
  // are the running sums 0, 140, 487 and 834.
  EXPECT_EQ(racks.getHeight(), 1181);
  ASSERT_EQ(racks.GetRackCount(), 4u);
  const int ys[] = {0, 140, 487, 834};
  const int heights[] = {140, 347, 347, 347};
  for (size_t i = 0; i < 4; ++i) {
    Rack* rack = racks.GetRack(static_cast<int64_t>(i));
    EXPECT_EQ(rack->getBounds(), juce::Rectangle<int>(0, ys[i], 1500, heights[i])) << i;
    EXPECT_EQ(rack->getParentComponent(), &racks);
    EXPECT_EQ(rack->IsSmall(), i == 0);
  }
  // The holding rack is a real rack of full height, but it is neither counted among the four nor
  // placed in the rack system, so nothing in it is displayed.
  Rack* holding = racks.GetRack(Quorvane::RackLayout::kHoldingRack);
  EXPECT_EQ(holding->getHeight(), 347);
  EXPECT_EQ(holding->getParentComponent(), nullptr);
  // Rack numbers beyond the last give null, an empty list or false, so callers can ask without
  // checking the range first.
  EXPECT_EQ(racks.GetRack(4), nullptr);
  EXPECT_TRUE(racks.GetRackModules(7).empty());
  EXPECT_FALSE(racks.IsSmallRack(7));
}

// Checks a load from both ends: where each panel component stands, and that the cable map holds
// the patch's connections and no others.
TEST(RackSystemTest, ALoadedPatchStandsInVisibleRacksWithItsCables) {
  auto synth = MakeEngine(QuorvaneTest::kVoicePatch);
  RackSystem& racks = RackSystemOf(*synth);

  struct Placed {
    size_t rack;
    const char* type;
    int x;
  };
  // Panels start 2 pixels in, and each takes its width plus a gap of 2. In rack 1 the VCO takes up
  // 102 and the ADSR 122, giving 2, 104 and 226.
  const Placed expected[] = {{0, "MasterMidiToCV", 2},
                             {0, "StereoAudioOut", 226},
                             {1, "CompactVCO", 2},
                             {1, "ADSR", 104},
                             {1, "VCA", 226}};
  for (const Placed& p : expected) {
    ModuleGUI* panel = PanelOf(racks, p.type);
    ASSERT_NE(panel, nullptr) << p.type;
    EXPECT_EQ(panel->getParentComponent(), racks.GetRack(static_cast<int64_t>(p.rack))) << p.type;
    EXPECT_TRUE(panel->isVisible()) << p.type;
    EXPECT_EQ(panel->getPosition(), juce::Point<int>(p.x, 2)) << p.type;
    // The layout keeps positions through GetX and GetY, the framework through getPosition. The two
    // must agree, or a panel would be drawn in one place and laid out in another.
    EXPECT_EQ(panel->getPosition(), juce::Point<int>(panel->GetX(), panel->GetY())) << p.type;
    // In the racks the backgrounds are drawn by the rack system's own paint, so the panels must
    // leave them out.
    EXPECT_FALSE(panel->PaintsOwnBackground()) << p.type;
    // Rack 0 holds the patch's fixed modules: its panels can be neither removed nor moved.
    EXPECT_EQ(panel->IsRemovable(), p.rack != 0) << p.type;
    EXPECT_EQ(panel->IsMovable(), p.rack != 0) << p.type;
  }
  EXPECT_TRUE(racks.GetRackModules(2).empty());

  // Every connection of the patch is a cable between two registered jacks.
  RackConnectionHandler& cables = racks.GetRackConnectionHandler();
  struct Cable {
    const char *fromType, *output, *toType, *input;
  };
  const Cable patchCables[] = {{"MasterMidiToCV", "outPitch", "CompactVCO", "inModularPitch"},
                               {"MasterMidiToCV", "outGate", "ADSR", "inGate"},
                               {"CompactVCO", "outAudio", "VCA", "inSignal"},
                               {"ADSR", "outEnvelope", "VCA", "inAmplitude1"},
                               {"VCA", "outSignal", "StereoAudioOut", "inAudioLeft"}};
  // Comparing the counts rules out extra cables; the loop below then finds each expected one.
  EXPECT_EQ(cables.GetCables().size(), std::size(patchCables));
  for (const Cable& c : patchCables) {
    auto* output = JackOf(racks, c.fromType, c.output);
    auto* input = JackOf(racks, c.toType, c.input);
    ASSERT_NE(output, nullptr) << c.output;
    ASSERT_NE(input, nullptr) << c.input;
    // The map is keyed by the input jack, so an input has at most one cable. An output may feed
    // several, which is why outputs have a count instead.
    const auto found = cables.GetCables().find(input);
    ASSERT_NE(found, cables.GetCables().end()) << c.input;
    EXPECT_EQ(found->second, output) << c.input;
  }
  EXPECT_EQ(cables.GetOutputCableCount(JackOf(racks, "MasterMidiToCV", "outPitch")), 1);
}

TEST(RackSystemTest, PanelsFollowTheLayoutWhenAddedHiddenAndMoved) {
  auto synth = MakeEngine(QuorvaneTest::kVoicePatch);
  Quorvane::Document& document = *synth->GetRunningDocument();
  RackSystem& racks = RackSystemOf(*synth);
  // These pointers are used through the whole test: layout changes move the existing panels and do
  // not replace them.
  ModuleGUI* vco = PanelOf(racks, "CompactVCO");
  ModuleGUI* adsr = PanelOf(racks, "ADSR");
  ModuleGUI* vca = PanelOf(racks, "VCA");

  // A module added at position 0 of rack 1 pushes the others right.
  Quorvane::Module* level = document.CreateModule("Level", 1, 0, nullptr, nullptr);
  ASSERT_NE(level, nullptr);
  ModuleGUI* levelPanel = PanelOf(racks, "Level");
  ASSERT_NE(levelPanel, nullptr);
  EXPECT_EQ(levelPanel->getParentComponent(), racks.GetRack(1));
  EXPECT_EQ(levelPanel->getPosition(), juce::Point<int>(2, 2));
  EXPECT_EQ(vco->getX(), 54);
  EXPECT_EQ(adsr->getX(), 156);
  EXPECT_EQ(vca->getX(), 278);

  // Moving the ADSR to rack 2 closes its gap and shows it there.
  racks.MoveModuleToRack(adsr, 2, Quorvane::RackLayout::kAppend);
  EXPECT_EQ(adsr->getParentComponent(), racks.GetRack(2));
  EXPECT_EQ(adsr->getPosition(), juce::Point<int>(2, 2));
  EXPECT_EQ(vca->getX(), 156);

  // A hidden panel leaves its rack component and stays alive with the caller.
  std::unique_ptr<ModuleGUI> hidden = racks.HideModuleFromRackSystem(vco);
  ASSERT_EQ(hidden.get(), vco);
  EXPECT_EQ(vco->getParentComponent(), nullptr);
  EXPECT_EQ(vca->getX(), 54);
  EXPECT_EQ(racks.FindRackOf(vco), nullptr);
  // AddToRack takes a raw pointer, so release gives the panel up and the unique_ptr does not
  // delete it a second time.
  EXPECT_TRUE(racks.AddToRack(hidden.release(), 3, Quorvane::RackLayout::kAppend));
  EXPECT_EQ(vco->getParentComponent(), racks.GetRack(3));
}

TEST(RackSystemTest, DeletingAModuleRemovesItsCablesFromGraphAndView) {
  auto synth = MakeEngine(QuorvaneTest::kVoicePatch);
  RackSystem& racks = RackSystemOf(*synth);
  RackConnectionHandler& cables = racks.GetRackConnectionHandler();
  ModuleGUI* vca = PanelOf(racks, "VCA");
  // Fetched before the deletion and used afterwards as an address to compare, never followed.
  Quorvane::Module* vcaModule = vca->GetModule();
  racks.DeleteModule(vca);
  EXPECT_EQ(PanelOf(racks, "VCA"), nullptr);
  EXPECT_EQ(cables.GetCables().size(), 2u);  // the three VCA cables went
  // Cables gone from the view could still live on in the graph and carry signal, so the graph is
  // searched too.
  for (const auto& connection : racks.GetSynthState().GetAllConnections()) {
    EXPECT_NE(connection.producer, vcaModule);
    EXPECT_NE(connection.consumer, vcaModule);
  }
  // The far ends are told as well: the VCO's output had one cable, to the VCA, and its count must
  // return to 0.
  EXPECT_EQ(cables.GetOutputCableCount(JackOf(racks, "CompactVCO", "outAudio")), 0);
}

TEST(RackSystemTest, CablesToMissingModulesOrJacksAreLeftOut) {
  // One cable names a module that does not exist, one a port that has no
  // jack: the rest of the patch shows.
  std::string patch = QuorvaneTest::kVoicePatch;
  // The patch's closing text, braces included, so the two bad cables go inside the same list and
  // the text stays well formed. If the voice patch's ending changes, find returns npos and replace
  // throws.
  const std::string last = R"({120000003,"outSignal",110000002,"inAudioLeft",0}}})";
  patch.replace(patch.find(last), last.size(),
                R"({120000003,"outSignal",110000002,"inAudioLeft",0},)"
                R"({120000003,"outSignal",199999999,"inAudioLeft",0},)"
                R"({120000002,"outEnvelope",120000003,"inNoSuchPort",0}}})");
  // Sets the engine up step by step: the rack editor is installed before Init, and the view is
  // requested before the load, so the altered patch is loaded into racks that already exist.
  auto synth = std::make_unique<Quorvane::Synth>();
  InstallRackEditor(*synth);
  ASSERT_TRUE(synth->Init(44100.0f));
  synth->SpecialRequest(Quorvane::Synth::kRequestRebuildView, nullptr, nullptr);
  // The load may report the bad cables. The output is captured and dropped because the test
  // depends on the result and not on the wording.
  CaptureStderr();
  LoadPatch(*synth, patch);
  GetCapturedStderr();
  RackSystem& racks = RackSystemOf(*synth);
  EXPECT_EQ(racks.GetRackConnectionHandler().GetCables().size(), 5u);
  quorvane::guitest::PumpMessages(50);
}

TEST(RackSystemTest, UserModuleOperationsBracketOneStep) {
  auto synth = MakeEngine(QuorvaneTest::kVoicePatch);
  RackSystem& racks = RackSystemOf(*synth);
  CaptureStderr();
  // With no operation open, both calls log and return; neither may leave a step behind.
  racks.UserModuleOperationEnd();
  racks.UserModuleOperationCancel();
  EXPECT_EQ(GetCapturedStderr(),
            "RackSystem::UserModuleOperationEnd called without matching "
            "RackSystem::UserModuleOperationBegin\n"
            "RackSystem::UserModuleOperationCancel called without matching "
            "RackSystem::UserModuleOperationBegin\n");
  EXPECT_FALSE(synth->HasUndoItems());

  racks.UserModuleOperationBegin("Add Thing");
  CaptureStderr();
  racks.UserModuleOperationBegin("Add Other");  // cancels the first
  EXPECT_NE(GetCapturedStderr().find("called two times"), std::string::npos);
  racks.UserModuleOperationEnd();
  // The cancelled "Add Thing" leaves no entry. "Add Other" is recorded although nothing changed
  // between its Begin and End, so callers that may end up doing nothing have to cancel instead.
  EXPECT_EQ(synth->GetUndoItemList(), std::vector<std::string>{"Add Other"});
}

TEST(RackSystemClickTest, ClicksOnEmptyFullRacksAskForTheBrowserAndErrorsStayInside) {
  auto synth = MakeEngine(QuorvaneTest::kVoicePatch);
  RackSystem& racks = RackSystemOf(*synth);
  std::vector<uint64_t> clicked;
  // The rack number is stored before the throw, so rack 3 still appears in the list checked at the
  // end.
  racks.GetLayout().SetRackClickedCallback([&clicked](uint64_t rack) {
    clicked.push_back(rack);
    if (rack == 3) throw std::runtime_error("script error");
  });
  auto click = [&](int64_t index) {
    Rack* rack = racks.GetRack(index);
    // x = 1400 is to the right of the patch's panels, and y = 100 is inside both rack heights, 140
    // and 347. The rack's position is added because EventAt expects rack system coordinates.
    const juce::Point<float> at = rack->getPosition().toFloat() + juce::Point<float>(1400, 100);
    rack->mouseUp(EventAt(*rack, racks, at));
  };
  click(0);  // the small rack asks for nothing
  click(2);
  CaptureStderr();
  // The exception has to be caught inside mouseUp: the framework calls that method from its
  // message loop, where nothing would handle a script's error.
  EXPECT_NO_THROW(click(3));
  EXPECT_EQ(GetCapturedStderr(), "Rack::mouseUp: error in the rack click handler: script error\n");
  EXPECT_EQ(clicked, (std::vector<uint64_t>{2, 3}));
}

// A closed editor drops the racks' panels and gets them back at its next
// open, in a viewport that stands where the user left it; loads meanwhile
// build none.
TEST(RackSystemTest, DroppedViewsComeBackWhereTheViewportStood) {
  auto synth = MakeEngine();
  juce::Viewport viewport;
  // Smaller than the 1500 by 1181 racks in both directions, so there is room to scroll to (300,
  // 450) without the position being limited.
  viewport.setSize(600, 400);
  synth->AdoptRackContainer(std::make_unique<ComponentRackContainer>(viewport));
  ASSERT_TRUE(LoadPatch(*synth, QuorvaneTest::kVoicePatch));
  ASSERT_EQ(viewport.getViewedComponent(), &RackSystemOf(*synth));
  viewport.setViewPosition(300, 450);
  ASSERT_EQ(viewport.getViewPosition(), juce::Point<int>(300, 450));

  const auto showsRacks = [](Quorvane::Synth& engine) {
    // Casting the view's address gives null for another kind of view, where casting the reference
    // would throw.
    return dynamic_cast<RackDocumentView*>(&engine.GetRunningDocument()->GetView()) != nullptr;
  };
  // The request answers 1 when it dropped views and 0 when there were none left, as the second
  // call after the load shows.
  EXPECT_EQ(synth->SpecialRequest(kRequestDropViews, nullptr, nullptr), 1);
  EXPECT_FALSE(showsRacks(*synth));
  EXPECT_EQ(viewport.getViewedComponent(), nullptr);
  ASSERT_TRUE(LoadPatch(*synth, QuorvaneTest::kVoicePatch));
  EXPECT_FALSE(showsRacks(*synth)) << "a load while the editor is closed built panels";
  EXPECT_EQ(synth->SpecialRequest(kRequestDropViews, nullptr, nullptr), 0);

  EXPECT_EQ(synth->SpecialRequest(kRequestRebuildView, nullptr, nullptr), 1);
  ASSERT_TRUE(showsRacks(*synth));
  // The old rack system went with the dropped view, so it is looked up again here. The patch shown
  // is the one loaded while the editor was closed.
  EXPECT_EQ(viewport.getViewedComponent(), &RackSystemOf(*synth));
  EXPECT_NE(PanelOf(RackSystemOf(*synth), "CompactVCO"), nullptr);
  // The position has to survive the drop, the load in between and the rebuild, although the
  // viewport had no contents to scroll for part of that time.
  EXPECT_EQ(viewport.getViewPosition(), juce::Point<int>(300, 450));
  // A load with the editor open builds its panels again.
  ASSERT_TRUE(LoadPatch(*synth, QuorvaneTest::kVoicePatch));
  EXPECT_TRUE(showsRacks(*synth));
  // The container refers to the viewport, which was declared after the engine and is therefore
  // destroyed before it. Taking the container away first keeps the engine's end from reaching a
  // dead viewport.
  synth->SetRackContainer(nullptr);
}

}  // namespace
}  // namespace QuorvaneGUI

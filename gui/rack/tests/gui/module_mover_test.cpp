// Moving panels: drop targets only where a rack has room (never in the small
// rack), the panel's picture, drops that shift the insertion point, and a
// panel created for the move that is not dropped.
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

// Tally of the mover's temporary components by kind, so that a test can compare a whole move at
// once instead of walking the components itself.
struct TargetSummary {
  int dropTargets = 0;
  int scrollers = 0;
  int overlays = 0;
  std::vector<std::pair<size_t, size_t>> places;  // (rack, position) of drop targets
};

// Each component is sorted by dynamic_cast, and one of any other kind goes uncounted. The places
// keep the order of GetTemporaryComponents(), so tests that compare the whole vector rely on that
// order too.
TargetSummary Summarise(ModuleMover& mover) {
  TargetSummary summary;
  for (juce::Component* c : mover.GetTemporaryComponents()) {
    if (auto* target = dynamic_cast<ModuleMover::DropTarget*>(c)) {
      ++summary.dropTargets;
      summary.places.emplace_back(target->rackIndex, target->position);
    } else if (dynamic_cast<ModuleMover::FullRackAutoScrollHandler*>(c) != nullptr) {
      ++summary.scrollers;
    } else if (dynamic_cast<ModuleMover::MovedModuleOverlay*>(c) != nullptr) {
      ++summary.overlays;
    }
  }
  return summary;
}

// The fixture owns the synth; racks and mover are plain pointers obtained through it, so they must
// not be used once it is gone.
class ModuleMoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    synth = MakeEngine(QuorvaneTest::kVoicePatch);
    racks = &RackSystemOf(*synth);
    racks->setVisible(true);
    mover = racks->GetModuleMover();
  }
  std::unique_ptr<Quorvane::Synth> synth;
  RackSystem* racks = nullptr;
  ModuleMover* mover = nullptr;
};

TEST_F(ModuleMoverTest, TargetsLieOnlyOverRacksWithRoomAndNeverOverTheSmallRack) {
  ModuleGUI* adsr = PanelOf(*racks, "ADSR");
  // droppedResult starts as true, so finding it false later proves that the callback wrote it.
  bool called = false, droppedResult = true;
  mover->StartMoving({adsr}, false, [&](bool dropped) {
    called = true;
    droppedResult = dropped;
  });
  ASSERT_TRUE(mover->IsMoving());
  TargetSummary summary = Summarise(*mover);
  EXPECT_EQ(summary.overlays, 1);
  EXPECT_EQ(summary.scrollers, 1);  // the small rack
  // Rack 1 offers four insertion points, while racks 2 and 3 offer just position 0. Rack 0 is
  // absent here and shows up as the one scroller.
  EXPECT_EQ(summary.places, (std::vector<std::pair<size_t, size_t>>{
                                {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {3, 0}}));
  // The first target starts 4 pixels left of its panel; the end target
  // reaches the rack's right end.
  for (juce::Component* c : mover->GetTemporaryComponents()) {
    auto* target = dynamic_cast<ModuleMover::DropTarget*>(c);
    if (target == nullptr) continue;
    if (target->rackIndex == 1 && target->position == 1) {
      // A left edge of 100 puts the panel at 104, and the target ends at 100 + 124 = 224.
      EXPECT_EQ(target->getBounds(), juce::Rectangle<int>(100, 142, 124, 345));
    }
    if (target->rackIndex == 2) {
      // From -4, a width of 1504 ends at 1500, the rack's right end, so this single target spans
      // the whole rack.
      EXPECT_EQ(target->getBounds(), juce::Rectangle<int>(-4, 487, 1504, 347));
    }
  }
  // The picture of the 120 x 345 panel: 160 x 460 pixels, shown at 80 x 230.
  ASSERT_NE(mover->GetDragPicture(), nullptr);
  // The image is 4/3 of the panel's size and is shown at half that, so the panel is dragged at two
  // thirds: 120 becomes 80 and 345 becomes 230.
  EXPECT_EQ(mover->GetDragPicture()->getWidth(), 80);
  EXPECT_EQ(mover->GetDragPicture()->getHeight(), 230);
  EXPECT_EQ(ModuleMover::MakePicture(*adsr).getBounds(), juce::Rectangle<int>(0, 0, 160, 460));

  // The callback hears false, and the panel survives because the move was started with false as
  // its second argument.
  mover->CancelNotDropped();
  EXPECT_TRUE(called);
  EXPECT_FALSE(droppedResult);
  EXPECT_TRUE(mover->GetTemporaryComponents().empty());
  EXPECT_EQ(mover->GetDragPicture(), nullptr);
  EXPECT_EQ(PanelOf(*racks, "ADSR"), adsr);
}

TEST_F(ModuleMoverTest, ARackOnePixelShortOfRoomOnlyScrolls) {
  // Rack 2 is filled most of the way; a panel then needs one pixel more
  // (panel width + 2) than is free, or exactly what is free.
  Quorvane::Document& document = *synth->GetRunningDocument();
  for (const char* type : {"ClassicVCO", "ClassicVCO", "ClassicVCO", "ClassicVCO", "ClassicVCO",
                           "ClassicVCO", "SVF", "Pulse", "Quantizer", "Bias"})
    ASSERT_NE(document.CreateModule(type, 2, -1, nullptr, nullptr), nullptr) << type;
  std::vector<ModuleGUI*> inRack = racks->GetRackModules(2);
  ASSERT_FALSE(inRack.empty());
  // Takes the last panel in the list as the rightmost one; 1500 is the rack's width.
  const int free = 1500 - inRack.back()->getRight();
  // Keeps the probe's widths below, free - 1 and free - 2, well above zero.
  ASSERT_GT(free, 4);
  ModuleGUI* probe = PanelOf(*racks, "ADSR");
  // With 50 pixels free, a width of 49 needs 51 and is refused, while 48 needs exactly 50 and
  // fits. The probe is not among the panels just added, so resizing it leaves the free space as
  // measured.
  probe->setSize(free - 1, probe->getHeight());  // needs free + 1
  mover->StartMoving({probe}, false, nullptr);
  TargetSummary summary = Summarise(*mover);
  for (const auto& place : summary.places) EXPECT_NE(place.first, 2u);
  EXPECT_EQ(summary.scrollers, 2);  // rack 0 and rack 2
  mover->CancelNotDropped();
  probe->setSize(free - 2, probe->getHeight());  // exactly free
  mover->StartMoving({probe}, false, nullptr);
  summary = Summarise(*mover);
  // Rack 0 alone still scrolls; rack 2 has room again.
  EXPECT_EQ(summary.scrollers, 1);
  mover->CancelNotDropped();
}

TEST_F(ModuleMoverTest, OnlyOnePanelMovesAtATime) {
  ::testing::internal::CaptureStderr();
  bool called = false;
  mover->StartMoving({PanelOf(*racks, "ADSR"), PanelOf(*racks, "VCA")}, false,
                     [&](bool) { called = true; });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ModuleMover::StartMoving: Only supports moving one module for now...\n");
  EXPECT_FALSE(mover->IsMoving());
  EXPECT_FALSE(called);
  // The refused start did not call the callback but did keep it, so a later Cancel still answers
  // the caller.
  mover->Cancel(false);
  EXPECT_TRUE(called);
}

TEST_F(ModuleMoverTest, APanelCreatedForTheMoveGoesWhenNotDropped) {
  Quorvane::Document& document = *synth->GetRunningDocument();
  Quorvane::Module* lfo =
      document.CreateModule("LFO", Quorvane::RackLayout::kHoldingRack, -1, nullptr, nullptr);
  ASSERT_NE(lfo, nullptr);
  Rack* holding = racks->GetRack(Quorvane::RackLayout::kHoldingRack);
  // With exactly one panel in the holding rack, front() must be the new module's panel.
  ASSERT_EQ(holding->GetModules().size(), 1u);
  ModuleGUI* panel = holding->GetModules().front();
  // Collects the answers of both moves, so a repeated or missing call would change the vector.
  std::vector<bool> results;
  mover->StartMoving({panel}, true, [&](bool dropped) { results.push_back(dropped); });
  mover->CancelNotDropped();
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_TRUE(holding->GetModules().empty());
  // The module may be gone by now, so its pointer is just compared, never followed.
  for (const auto& c : racks->GetSynthState().GetEvaluationOrder()) EXPECT_NE(c, lfo);

  // Dropped, it stays where it was put.
  Quorvane::Module* noise = document.CreateModule("NoiseSource", Quorvane::RackLayout::kHoldingRack,
                                                  -1, nullptr, nullptr);
  ASSERT_NE(noise, nullptr);
  panel = holding->GetModules().front();
  mover->StartMoving({panel}, true, [&](bool dropped) { results.push_back(dropped); });
  mover->Drop(2, 0);
  EXPECT_EQ(results, (std::vector<bool>{false, true}));
  EXPECT_EQ(panel->getParentComponent(), racks->GetRack(2));
  EXPECT_TRUE(holding->GetModules().empty());

  ::testing::internal::CaptureStderr();
  mover->StartMoving({panel}, false, nullptr);
  // A rack index that doesn't exist prints a message and leaves the panel in its rack.
  mover->Drop(9, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ModuleMover::Drop: rack index doesn't exist: 9\n");
  EXPECT_EQ(panel->getParentComponent(), racks->GetRack(2));
}

}  // namespace
}  // namespace QuorvaneGUI

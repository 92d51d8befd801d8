/*
 * Checks how panels are placed in a layout of one low rack above three tall ones, and the start
 * sizes looked up by module type. Most tests put panels in through one helper, then read back rack
 * numbers, x positions or the returned pointer. Ownership runs through unique_ptr: a successful
 * add hands the panel to the layout, a refused one leaves it with the caller, and hiding gives it
 * back. The remaining tests cover error text on stderr, the click callback and the change
 * listener.
 */
#include "document/rack_layout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/panel_sizes.h"

namespace Quorvane {
namespace {

constexpr int kTall = kTallPanelHeight;
constexpr int kOneUnit = kOneUnitPanelHeight;

// GoogleTest builds a new fixture for each test, so every case starts with empty racks and no
// callbacks set.
class RackLayoutTest : public ::testing::Test {
 protected:
  // Places a panel without module; returns it, or null when refused.
  RackPanel* Add(int width, int height, int64_t rack, int64_t position = RackLayout::kAppend) {
    auto panel = std::make_unique<RackPanel>(&layout, nullptr, width, height);
    // The raw pointer is taken before the call because a successful add empties the unique_ptr. On
    // refusal the panel is destroyed on return, so null is returned instead of a dangling pointer.
    RackPanel* raw = panel.get();
    return layout.AddToRack(panel, rack, position) ? raw : nullptr;
  }

  std::vector<int> XsOf(size_t rack) const {
    std::vector<int> xs;
    for (const RackPanel* panel : layout.GetRackModules(rack)) {
      xs.push_back(panel->GetX());
    }
    return xs;
  }

  RackLayout layout{4, 1500};
};

TEST_F(RackLayoutTest, GeometryOfTheDocumentRacks) {
  EXPECT_EQ(layout.GetWidth(), 1500);
  EXPECT_EQ(layout.GetHeight(), 1181);
  // Each y is the sum of the heights above it: 140, then 140 + 347 = 487, then 487 + 347 = 834.
  // Adding the last 347 gives the total height of 1181.
  const int expectedY[] = {0, 140, 487, 834};
  const int expectedHeight[] = {140, 347, 347, 347};
  for (size_t i = 0; i < 4; ++i) {
    const auto bounds = layout.GetRackBounds(i);
    // An assertion rather than an expectation, since the lines below dereference the optional.
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->y, expectedY[i]);
    EXPECT_EQ(bounds->height, expectedHeight[i]);
    EXPECT_EQ(bounds->width, 1500);
    EXPECT_EQ(layout.IsSmallRack(i), i == 0);
  }
  // Index 4 is one past the last rack. Queries with a bad index answer with an empty or false
  // result.
  EXPECT_FALSE(layout.GetRackBounds(4));
  EXPECT_FALSE(layout.IsSmallRack(7));
  EXPECT_TRUE(layout.GetRackModules(7).empty());
}

TEST_F(RackLayoutTest, ChoosingARackGoesByPanelHeight) {
  RackPanel* tall = Add(100, kTall, RackLayout::kChooseRack);
  RackPanel* small = Add(100, kOneUnit, RackLayout::kChooseRack);
  EXPECT_EQ(layout.FindRackOfPanel(tall), 1);
  EXPECT_EQ(layout.FindRackOfPanel(small), 0);
  EXPECT_EQ(tall->GetX(), 2);
  EXPECT_EQ(tall->GetY(), 2);
}

TEST_F(RackLayoutTest, RoomTestCountsTheTwoPixelGap) {
  ASSERT_NE(Add(1376, kTall, 1), nullptr);  // right edge at 1378
  EXPECT_EQ(layout.GetRackModules(1).back()->GetRight(), 1378);
  // The next panel would start at 1378 + 2 = 1380 and end at 1501, one past the rack width of
  // 1500. The requested rack is thus a preference, not a demand.
  RackPanel* tooWide = Add(121, kTall, 1);
  ASSERT_NE(tooWide, nullptr);
  EXPECT_EQ(layout.FindRackOfPanel(tooWide), 2);  // moved on to the next rack with room
  // 1380 + 120 = 1500, so a panel may end exactly at the rack's right edge.
  RackPanel* fits = Add(120, kTall, 1);
  ASSERT_NE(fits, nullptr);
  EXPECT_EQ(layout.FindRackOfPanel(fits), 1);
  EXPECT_EQ(fits->GetX(), 1380);
}

TEST_F(RackLayoutTest, FullRacksSendPanelsOnAndFinallyRefuse) {
  for (int rack = 1; rack <= 3; ++rack) {
    // The panel spans 2 to 1498, so the next one would start at 1500 and even a width of 10 cannot
    // fit.
    ASSERT_NE(Add(1496, kTall, rack), nullptr);
  }
  // A one-unit panel still fits the small rack; a tall one has nowhere to go.
  RackPanel* small = Add(100, kOneUnit, 3);
  ASSERT_NE(small, nullptr);
  // The search that began at rack 3 also reaches rack 0, which lies before it.
  EXPECT_EQ(layout.FindRackOfPanel(small), 0);
  auto tall = std::make_unique<RackPanel>(&layout, nullptr, 10, kTall);
  EXPECT_FALSE(layout.AddToRack(tall, RackLayout::kChooseRack, RackLayout::kAppend));
  EXPECT_NE(tall, nullptr);  // still the caller's
}

TEST_F(RackLayoutTest, SmallRackPanelsCanNeitherMoveNorBeRemoved) {
  RackPanel* small = Add(100, kOneUnit, 0);
  RackPanel* tall = Add(100, kTall, 1);
  EXPECT_FALSE(small->IsMovable());
  EXPECT_FALSE(small->IsRemovable());
  EXPECT_TRUE(tall->IsMovable());
  EXPECT_TRUE(tall->IsRemovable());
}

TEST_F(RackLayoutTest, InsertingShiftsTheFollowingPanels) {
  Add(120, kTall, 1);
  Add(120, kTall, 1);
  EXPECT_EQ(XsOf(1), (std::vector<int>{2, 124}));
  RackPanel* inserted = Add(60, kTall, 1, 0);
  EXPECT_EQ(layout.GetRackModules(1).front(), inserted);
  // The new panel takes x 2, the next starts at 2 + 60 + 2 = 64 and the last at 64 + 120 + 2 =
  // 186.
  EXPECT_EQ(XsOf(1), (std::vector<int>{2, 64, 186}));
  for (const RackPanel* panel : layout.GetRackModules(1)) {
    EXPECT_EQ(panel->GetY(), 2);
  }
}

TEST_F(RackLayoutTest, HidingAPanelClosesTheGapAndHandsItBack) {
  Add(120, kTall, 1);
  RackPanel* middle = Add(50, kTall, 1);
  Add(70, kTall, 1);
  // Keeping the returned owner alive keeps the raw pointer valid for the later calls that pass it
  // in.
  std::unique_ptr<RackPanel> hidden = layout.HideModuleFromRackSystem(middle);
  ASSERT_EQ(hidden.get(), middle);
  // The panel of width 70 moves from 176 back to 124, where the hidden one stood.
  EXPECT_EQ(XsOf(1), (std::vector<int>{2, 124}));
  EXPECT_FALSE(layout.FindRackOfPanel(middle));
  EXPECT_EQ(layout.HideModuleFromRackSystem(middle), nullptr);  // no longer in a rack
}

TEST_F(RackLayoutTest, MovingAndTheHoldingRack) {
  RackPanel* waiting = Add(100, kTall, RackLayout::kHoldingRack);
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(layout.FindRackOfPanel(waiting), RackLayout::kHoldingRack);
  EXPECT_EQ(layout.GetHoldingRackModules().size(), 1u);
  Add(120, kTall, 2);
  // The holding rack is a valid source for a move. Position 0 puts the panel ahead of the one
  // already there, which shifts to 2 + 100 + 2 = 104.
  ASSERT_TRUE(layout.MoveModuleToRack(waiting, 2, 0));
  EXPECT_TRUE(layout.GetHoldingRackModules().empty());
  EXPECT_EQ(layout.GetRackModules(2).front(), waiting);
  EXPECT_EQ(XsOf(2), (std::vector<int>{2, 104}));
  EXPECT_FALSE(layout.MoveModuleToRack(waiting, 9, 0));
}

TEST_F(RackLayoutTest, BadRackIndicesAndForeignPanelsAreRefused) {
  auto panel = std::make_unique<RackPanel>(&layout, nullptr, 10, kTall);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(layout.AddToRack(panel, 4, RackLayout::kAppend));
  // A negative index is an error unless it is one of the special constants, so none of those may
  // equal -3.
  EXPECT_FALSE(layout.AddToRack(panel, -3, RackLayout::kAppend));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Bad rack index in call to RackSystem::AddToRack: 4\n"
            "Bad rack index in call to RackSystem::AddToRack: -3\n");

  RackLayout other(2, 1000);
  auto foreign = std::make_unique<RackPanel>(&other, nullptr, 10, kTall);
  ::testing::internal::CaptureStderr();
  // Rack 1 exists and has room, so only the panel's link to another layout can cause this refusal.
  EXPECT_FALSE(layout.AddToRack(foreign, 1, RackLayout::kAppend));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Module was created for a different rack system.\n");
  EXPECT_TRUE(layout.GetRackModules(1).empty());
}

TEST_F(RackLayoutTest, RackClicksReachTheCallbackOnlyForFullRacks) {
  std::vector<uint64_t> clicked;
  layout.NotifyRackClicked(1);  // no callback yet: nothing happens
  layout.SetRackClickedCallback([&clicked](uint64_t index) { clicked.push_back(index); });
  // Rack 0 is the small rack and 9 does not exist; both clicks are dropped, leaving just the 2.
  layout.NotifyRackClicked(0);
  layout.NotifyRackClicked(2);
  layout.NotifyRackClicked(9);
  EXPECT_EQ(clicked, (std::vector<uint64_t>{2}));
}

TEST(PanelSizesTest, StartSizesFollowThePanelTable) {
  struct Row {
    const char* type;
    int width;
    int height;
  };
  const Row rows[] = {
      {"MasterClock", 240, 138},     {"MasterMidiToCV", 222, 138}, {"Macros4Small", 0, 138},
      {"StereoAudioOut", 70, 138},   {"ADSR", 120, 345},           {"SarvelFilter", 105, 345},
      {"OutputEffectDelay", 60, 345}};
  for (const Row& row : rows) {
    const auto size = GetStartPanelSize(row.type);
    ASSERT_TRUE(size) << row.type;
    EXPECT_EQ(size->width, row.width) << row.type;
    EXPECT_EQ(size->height, row.height) << row.type;
  }
  // Lookup is case-sensitive: "adsr" finds nothing although "ADSR" is in the table.
  for (const char* type : {"QuorvaneMidiInput", "InternalStereoAudioOut", "adsr", ""}) {
    EXPECT_FALSE(GetStartPanelSize(type)) << type;
  }
}

TEST_F(RackLayoutTest, TheListenerHearsOfEveryChangeOnceAndOfRefusalsNot) {
  int changes = 0;
  layout.SetChangeListener([&changes] { ++changes; });
  RackPanel* a = Add(100, kTall, 1);
  RackPanel* b = Add(100, kTall, 1);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(Add(2000, kTall, 1), nullptr);  // no room anywhere
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(layout.MoveModuleToRack(a, 2, RackLayout::kAppend));
  EXPECT_EQ(changes, 3);  // once, not for the hide on the way
  // Holding the panel here keeps b valid for the two refused calls below, which must not raise the
  // count.
  std::unique_ptr<RackPanel> taken = layout.HideModuleFromRackSystem(b);
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(layout.HideModuleFromRackSystem(b), nullptr);
  EXPECT_FALSE(layout.MoveModuleToRack(b, 2, 0));
  EXPECT_EQ(changes, 4);
  // A null listener switches notification off, and adding a panel must still work without one.
  layout.SetChangeListener(nullptr);
  EXPECT_NE(Add(100, kTall, 1), nullptr);
  EXPECT_EQ(changes, 4);
}

}  // namespace
}  // namespace Quorvane

// The library panel: sections laid out left to right in rows with 20-pixel
// margins, headers over their own items, and clicks that activate items and
// hide the owner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/rack/library_panel.h"
#include "gui/rack/tests/gui/support/mouse_driver.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Items write here from Activate() and from their destructor, so the log has to outlive every
// item.
struct Log {
  std::vector<std::string> activated;
  int deleted = 0;
};

// An item with a clickable child, used to tell a click on the item itself from one that its button
// takes. At height 50 the button covers y 25 to 49, so a click at y 10 reaches the item and one at
// y 40 the button.
class Item : public LibraryItem {
 public:
  Item(std::string name, int width, int height, Log& log) : name(std::move(name)), log(log) {
    setSize(width, height);
    // A child that takes clicks of its own, in the lower half.
    button.setBounds(0, height / 2, width, height / 2);
    addAndMakeVisible(button);
  }
  ~Item() override { ++log.deleted; }
  std::string GetDescription() override { return name; }
  void Activate() override { log.activated.push_back(name); }

  std::string name;
  Log& log;
  juce::TextButton button;
};

class Listener : public LibraryPanel::ActionListener {
 public:
  void ItemActivated(LibraryItem* item) override { heard.push_back(item->GetDescription()); }
  std::vector<std::string> heard;
};

class LibraryPanelTest : public ::testing::Test {
 protected:
  LibraryPanelTest() : panel(&owner) {
    owner.setVisible(true);
    panel.setSize(500, 10);
  }
  // A section of count items width x 50 named <name>1.. .
  void AddSection(const std::string& name, int count, int width) {
    LibraryPanel::Section section;
    section.name = name;
    section.header->title = name;
    for (int i = 1; i <= count; ++i)
      section.items.push_back(new Item(name + std::to_string(i), width, 50, log));
    // The items are plain pointers made with new. They pass to the panel with the section, and the
    // panel's Clear() deletes them.
    panel.sections.push_back(std::move(section));
  }
  juce::Point<int> Position(size_t section, size_t item) {
    return panel.sections[section].items[item]->getPosition();
  }
  LibraryPanel::Section::HeaderComponent& Header(size_t section) {
    return *panel.sections[section].header;
  }

  // Members are destroyed in reverse order, so the panel goes first, then the owner it points to,
  // and the log last.
  Log log;
  juce::Component owner;
  LibraryPanel panel;
};

TEST_F(LibraryPanelTest, APanelWithoutSectionsKeepsItsHeightAndPlacesNothing) {
  // The panel starts 10 high. Layout raises it to the minimum of 300, while a height already above
  // that, such as 400, is kept.
  panel.minimumHeight = 300;
  panel.UpdateLayout();
  EXPECT_EQ(panel.getHeight(), 300);
  panel.setSize(500, 400);
  EXPECT_EQ(panel.getHeight(), 400);
  EXPECT_EQ(panel.getNumChildComponents(), 0);
}

TEST_F(LibraryPanelTest, OneSectionThatFitsStartsAtTheMargins) {
  AddSection("A", 3, 100);
  panel.UpdateLayout();
  // The header spans its items and the gaps between them: 3 * 100 + 2 * 20 = 340. Items start 120
  // apart, and 25 below the header's top.
  EXPECT_EQ(Header(0).getBounds(), juce::Rectangle<int>(20, 20, 340, 20));
  EXPECT_EQ(Position(0, 0), juce::Point<int>(20, 45));
  EXPECT_EQ(Position(0, 1), juce::Point<int>(140, 45));
  EXPECT_EQ(Position(0, 2), juce::Point<int>(260, 45));
  EXPECT_EQ(panel.getHeight(), 50 + 25 + 20);
  EXPECT_TRUE(Header(0).isVisible());
  EXPECT_EQ(Header(0).getParentComponent(), &panel);
}

TEST_F(LibraryPanelTest, AFirstSectionWiderThanItsRoomStartsAnEmptyRow) {
  // 450 wide with its gap: more than 500 - 60, not more than 500 - 40.
  AddSection("A", 2, 215);
  panel.UpdateLayout();
  // The empty row has no height but is still followed by a margin, so the section starts at 20 + 0
  // + 20 = 40.
  EXPECT_EQ(Header(0).getPosition(), juce::Point<int>(20, 40));
  EXPECT_EQ(Position(0, 0), juce::Point<int>(20, 65));
  EXPECT_EQ(panel.getHeight(), 40 + 50 + 25 + 20);
}

TEST_F(LibraryPanelTest, ShortSectionsShareARowEachUnderItsOwnHeader) {
  AddSection("Empty", 0, 100);
  AddSection("A", 2, 60);
  AddSection("B", 1, 80);
  // The next section does not fit after them: a new row.
  AddSection("C", 3, 100);
  // A ends at 160 and B runs from 180 to 260. C needs 340 from x 280, which would reach 620 in a
  // panel 500 wide, so it wraps. The empty section keeps index 0 although nothing of it is placed.
  panel.UpdateLayout();
  EXPECT_EQ(Header(1).getBounds(), juce::Rectangle<int>(20, 20, 140, 20));
  EXPECT_EQ(Position(1, 1), juce::Point<int>(100, 45));
  // 20 pixels right of the first section's last item.
  EXPECT_EQ(Header(2).getBounds(), juce::Rectangle<int>(180, 20, 80, 20));
  EXPECT_EQ(Position(2, 0), juce::Point<int>(180, 45));
  // The skipped section left no gap and shows no header.
  EXPECT_EQ(Header(0).getParentComponent(), nullptr);
  // Second row: below the first (height 75) and a margin.
  EXPECT_EQ(Header(3).getPosition(), juce::Point<int>(20, 115));
  EXPECT_EQ(Position(3, 2), juce::Point<int>(260, 140));
  EXPECT_EQ(panel.getHeight(), 95 + 75 + 20 + 20);
}

TEST_F(LibraryPanelTest, ASectionNeedingSeveralRowsIsPrintedAndStaysInOneRow) {
  AddSection("Wide", 5, 100);
  CaptureStderr();
  panel.UpdateLayout();
  EXPECT_NE(GetCapturedStderr().find("LibraryPanel::UpdateLayout multi-row panels not implemented"),
            std::string::npos);
  // The section is 5 * 100 + 4 * 20 = 580 wide. It starts below an empty row, at y 40, and its
  // fifth item lands at 20 + 4 * 120 = 500, just past the panel's right edge.
  EXPECT_EQ(Position(0, 4), juce::Point<int>(500, 65));
}

TEST_F(LibraryPanelTest, ARowWithHeadersForOtherItemsIsRefused) {
  AddSection("A", 2, 60);
  std::vector<LibraryItem*> items = panel.sections[0].items;
  CaptureStderr();
  // Headers are given one per item, not one per section, so a single header for two items is a
  // mismatch. The call returns a zero size before any child is added.
  const auto result = panel.LayoutRow(20, 20, items, {panel.sections[0].header.get()});
  EXPECT_NE(GetCapturedStderr().find("called with 2 row items and 1 row sections"),
            std::string::npos);
  EXPECT_EQ(result, std::make_pair(0, 0));
  EXPECT_EQ(panel.getNumChildComponents(), 0);
  // Without headers the row has no band.
  EXPECT_EQ(panel.LayoutRow(20, 20, items, {}), std::make_pair(160, 50));
  EXPECT_EQ(Position(0, 1), juce::Point<int>(100, 20));
}

TEST_F(LibraryPanelTest, ClicksActivateItemsAndAlwaysHideTheOwner) {
  Listener listener;
  panel.listener = &listener;
  AddSection("A", 2, 100);
  // Layout comes first because the window's height and the click positions below are read from its
  // result.
  panel.UpdateLayout();
  mousetest::TestWindow window(panel, 500, panel.getHeight());
  quorvane::guitest::PumpMessages(20);

  struct Case {
    const char* what;
    juce::Point<int> at;
    std::vector<std::string> activated;
  };
  const Case cases[] = {
      {"an item", Position(0, 1) + juce::Point<int>(10, 10), {"A2"}},
      {"an item's own button", Position(0, 0) + juce::Point<int>(10, 40), {}},
      {"a header", Header(0).getPosition() + juce::Point<int>(5, 5), {}},
      {"the background", {5, 5}, {}},
  };
  for (const Case& c : cases) {
    log.activated.clear();
    listener.heard.clear();
    // The previous case has hidden the owner, so it is shown again; otherwise the visibility check
    // would pass without the click doing anything.
    owner.setVisible(true);
    mousetest::Forget(panel);
    mousetest::Click(panel, c.at);
    EXPECT_EQ(log.activated, c.activated) << c.what;
    // The listener records GetDescription(), which for these items is the same name that
    // Activate() logs, so one expected list serves both.
    EXPECT_EQ(listener.heard, c.activated) << c.what;
    EXPECT_FALSE(owner.isVisible()) << c.what;
  }
}

TEST_F(LibraryPanelTest, ClearDeletesTheItemsAndSections) {
  AddSection("A", 2, 60);
  AddSection("B", 1, 60);
  panel.UpdateLayout();
  panel.Clear();
  // All three items, 2 from A and 1 from B, ran their destructors. The child count of 0 below
  // covers the headers too.
  EXPECT_EQ(log.deleted, 3);
  EXPECT_TRUE(panel.sections.empty());
  EXPECT_EQ(panel.getNumChildComponents(), 0);
}

}  // namespace
}  // namespace QuorvaneGUI

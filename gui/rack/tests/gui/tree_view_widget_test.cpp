// The product's tree view: rows at the left edge at full width, no single
// click opening a container, justSelected on clicks, Return handed to leaf
// items, open/close buttons painted with a zero-width area and never hovered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/rack/tests/gui/support/mouse_driver.h"
#include "gui/rack/zyq_tree_view.h"
#include "gui/testing/gui_test_support.h"

namespace juce {
namespace {

using QuorvaneGUI::mousetest::Click;
using QuorvaneGUI::mousetest::Forget;
using QuorvaneGUI::mousetest::TestWindow;

struct Record {
  std::vector<std::string> clicks;   // "name:justSelected"
  std::vector<std::string> buttons;  // "name:x,y,w,h:hovered"
  int actions = 0;
};

class Item : public ZyqTreeViewItem {
 public:
  Item(std::string name, bool container, Record& record, bool actionResult = true)
      : name(std::move(name)), container(container), record(record), actionResult(actionResult) {}
  bool mightContainSubItems() override { return container; }
  void paintItem(Graphics&, int, int) override {}
  void paintOpenCloseButton(Graphics&, const Rectangle<float>& area, Colour, bool over) override {
    record.buttons.push_back(name + ":" + area.toString().toStdString() + ":" +
                             (over ? "hovered" : "plain"));
  }
  void itemClicked(const MouseEvent&, bool justSelected) override {
    record.clicks.push_back(name + ":" + (justSelected ? "true" : "false"));
  }
  bool doItemAction() override {
    ++record.actions;
    return actionResult;
  }

 private:
  std::string name;
  bool container;
  Record& record;
  bool actionResult;
};

// A plain item that keeps the default action.
class PlainItem : public ZyqTreeViewItem {
 public:
  bool mightContainSubItems() override { return false; }
};

class TreeViewWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view.setBounds(0, 0, 300, 200);
    root = new Item("root", true, record);
    group = new Item("group", true, record);
    leaf = new Item("leaf", false, record);
    deep = new Item("deep", false, record);
    root->addSubItem(group);
    root->addSubItem(leaf);
    group->addSubItem(deep);
    view.setRootItem(root);
    view.setRootItemVisible(true);
    root->setOpen(true);
    group->setOpen(true);
    window = std::make_unique<TestWindow>(view, 300, 200);
    quorvane::guitest::PumpMessages(50);
  }
  void TearDown() override {
    window.reset();
    view.setRootItem(nullptr);
    delete root;
  }
  // A point inside the row of an item, in the view's coordinates.
  Point<int> RowPoint(TreeViewItem* item, int x = 40) {
    // The item's own row is the top of its rectangle (which holds its sub-items).
    return {x, item->getItemPosition(true).getY() + item->getItemHeight() / 2};
  }

  Record record;
  ZyqTreeView view;
  Item* root = nullptr;
  Item* group = nullptr;
  Item* leaf = nullptr;
  Item* deep = nullptr;
  std::unique_ptr<TestWindow> window;
};

TEST_F(TreeViewWidgetTest, EveryRowStartsAtTheLeftEdgeWithTheFullWidth) {
  view.setIndentSize(30);
  view.setGutterWidth(40);
  quorvane::guitest::PumpMessages(20);
  EXPECT_EQ(view.getIndentSize(), 30);
  EXPECT_EQ(view.getGutterWidth(), 40);
  for (TreeViewItem* item : std::vector<TreeViewItem*>{root, group, deep, leaf}) {
    const Rectangle<int> row = item->getItemPosition(false);
    EXPECT_EQ(row.getX(), 0);
    EXPECT_EQ(row.getWidth(), view.getViewport()->getViewWidth());
  }
  // Depth does not move rows down either: one row after another.
  EXPECT_EQ(deep->getItemPosition(false).getY(), 40);
}

TEST_F(TreeViewWidgetTest, OpenCloseButtonsGetAZeroWidthAreaAndAreNeverHovered) {
  record.buttons.clear();
  const Image image = view.createComponentSnapshot(view.getLocalBounds());
  (void)image;
  ASSERT_FALSE(record.buttons.empty());
  for (const std::string& button : record.buttons) {
    EXPECT_NE(button.find(":0 0 0 20:plain"), std::string::npos) << button;
  }
  // Hovering where a framework view has its button changes nothing.
  auto* peer = window->window().getPeer();
  ASSERT_NE(peer, nullptr);
  peer->handleMouseEvent(MouseInputSource::InputSourceType::mouse, {1.0f, 30.0f}, ModifierKeys(),
                         MouseInputSource::defaultPressure, MouseInputSource::defaultOrientation,
                         Time::currentTimeMillis());
  record.buttons.clear();
  view.createComponentSnapshot(view.getLocalBounds());
  for (const std::string& button : record.buttons)
    EXPECT_NE(button.find(":plain"), std::string::npos) << button;
}

TEST_F(TreeViewWidgetTest, ASingleClickNeverOpensOrClosesADoubleClickToggles) {
  ASSERT_TRUE(group->isOpen());
  Forget(view);
  Click(view, RowPoint(group, 0));
  EXPECT_TRUE(group->isOpen());
  Forget(view);
  Click(view, RowPoint(group, 2));
  Click(view, RowPoint(group, 2));
  EXPECT_FALSE(group->isOpen());
}

TEST_F(TreeViewWidgetTest, TheFirstClickJustSelectsTheSecondDoesNot) {
  Forget(view);
  Click(view, RowPoint(leaf));
  Forget(view);
  Click(view, RowPoint(leaf));
  Forget(view);
  Click(view, RowPoint(group));
  EXPECT_EQ(record.clicks, (std::vector<std::string>{"leaf:true", "leaf:false", "group:true"}));
  EXPECT_TRUE(group->isSelected());
  EXPECT_FALSE(leaf->isSelected());

  // Selected by code, then clicked: it was selected before the click.
  record.clicks.clear();
  leaf->setSelected(true, true);
  Forget(view);
  Click(view, RowPoint(leaf));
  EXPECT_EQ(record.clicks, (std::vector<std::string>{"leaf:false"}));
}

TEST_F(TreeViewWidgetTest, InMultiSelectionModeClicksNeverJustSelect) {
  view.setMultiSelectEnabled(true);
  Forget(view);
  Click(view, RowPoint(leaf));
  Forget(view);
  Click(view, RowPoint(deep));
  EXPECT_EQ(record.clicks, (std::vector<std::string>{"leaf:false", "deep:false"}));
}

TEST_F(TreeViewWidgetTest, ReturnGoesToTheSelectedLeafOrTogglesAContainer) {
  const KeyPress returnKey(KeyPress::returnKey);
  // Nothing selected: not used.
  EXPECT_FALSE(view.keyPressed(returnKey));
  leaf->setSelected(true, true);
  EXPECT_TRUE(view.keyPressed(returnKey));
  EXPECT_EQ(record.actions, 1);
  group->setSelected(true, true);
  EXPECT_TRUE(view.keyPressed(returnKey));
  EXPECT_FALSE(group->isOpen());
  EXPECT_EQ(record.actions, 1);
  // A leaf that keeps the default action does not use the key.
  auto* plain = new PlainItem();
  root->addSubItem(plain);
  plain->setSelected(true, true);
  EXPECT_FALSE(view.keyPressed(returnKey));
  // Other keys as in the framework.
  leaf->setSelected(true, true);
  EXPECT_TRUE(view.keyPressed(KeyPress(KeyPress::downKey)));
  EXPECT_TRUE(plain->isSelected());
}

}  // namespace
}  // namespace juce

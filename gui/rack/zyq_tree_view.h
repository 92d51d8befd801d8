#pragma once
// The product's tree view: the framework's tree view with every row placed at
// the left edge at full width (an item paints its own indentation), no
// connecting lines, no opening or closing on a single click, items told
// whether a click has just selected them, and the Return key on a selected
// leaf handed to the item. GUI thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce {

class ZyqTreeView;

class ZyqTreeViewItem : public TreeViewItem {
 public:
  ZyqTreeViewItem();
  ~ZyqTreeViewItem() override;

  // A single click on the item. justSelected: the view selects one item at a
  // time and the item was not selected before this click (also when it
  // refuses the selection).
  virtual void itemClicked(const MouseEvent& e, bool justSelected);
  // Return on the selected item when it cannot hold sub-items; true when the
  // key was used.
  virtual bool doItemAction();

  // The tree view this item belongs to, as the product's view (null when it
  // belongs to none, or to a plain framework view).
  ZyqTreeView* getOwnerZyqView() const;

 private:
  // The framework's entry: works out justSelected and calls the one above.
  void itemClicked(const MouseEvent& e) final;
  // Remembers the press during which the item became selected.
  void itemSelectionChanged(bool isNowSelected) final;
  // No connecting lines, whatever the item's lines setting.
  void paintHorizontalConnectingLine(Graphics&, const Line<float>&) final {}
  void paintVerticalConnectingLine(Graphics&, const Line<float>&) final {}

 protected:
  // The selection change, for items that want to hear of it.
  virtual void itemSelectionChangedTo(bool /*isNowSelected*/) {}

 private:
  // The time of the mouse press that selected the item; zero when it was
  // selected without a press.
  int64 selectedByPressAt = 0;
};

class ZyqTreeView : public TreeView {
 public:
  explicit ZyqTreeView(const String& componentName = {});
  ~ZyqTreeView() override;

  // Stored for the items, which indent themselves; the view places every row
  // at x = 0. Changing either lays the view out again.
  void setIndentSize(int newIndentSize);
  int getIndentSize() const noexcept { return indentSize; }
  void setGutterWidth(int newGutterWidth);
  int getGutterWidth() const noexcept { return gutterWidth; }

  // The framework's keys, with Return on a selected leaf given to the item.
  bool keyPressed(const KeyPress& key) override;

 private:
  void relayout();

  int indentSize = 5;
  int gutterWidth = 14;
};

}  // namespace juce

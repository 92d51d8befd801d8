#include "gui/rack/zyq_tree_view.h"

namespace juce {

namespace {

// The time of the press the main mouse source is in, or 0 when no button is
// down (a selection made by keys or by code).
int64 CurrentPressTime() {
  const MouseInputSource mouse = Desktop::getInstance().getMainMouseSource();
  if (!mouse.isDragging()) return 0;
  return mouse.getLastMouseDownTime().toMilliseconds();
}

}  // namespace

ZyqTreeViewItem::ZyqTreeViewItem() = default;

ZyqTreeViewItem::~ZyqTreeViewItem() = default;

void ZyqTreeViewItem::itemClicked(const MouseEvent&, bool) {}

bool ZyqTreeViewItem::doItemAction() {
  return false;
}

ZyqTreeView* ZyqTreeViewItem::getOwnerZyqView() const {
  return dynamic_cast<ZyqTreeView*>(getOwnerView());
}

void ZyqTreeViewItem::itemClicked(const MouseEvent& e) {
  bool justSelected = false;
  TreeView* view = getOwnerView();
  if (view != nullptr && !view->isMultiSelectEnabled()) {
    // The view selects the item before it reports the click: the item was
    // unselected before when it is not selected now (it refused), or when
    // this very press selected it.
    const int64 pressTime = e.source.getLastMouseDownTime().toMilliseconds();
    justSelected = !isSelected() || (selectedByPressAt != 0 && selectedByPressAt == pressTime);
  }
  selectedByPressAt = 0;
  itemClicked(e, justSelected);
}

void ZyqTreeViewItem::itemSelectionChanged(bool isNowSelected) {
  selectedByPressAt = isNowSelected ? CurrentPressTime() : 0;
  itemSelectionChangedTo(isNowSelected);
}

ZyqTreeView::ZyqTreeView(const String& componentName) : TreeView(componentName) {
  // The framework's own indentation stays zero: every row starts at x = 0,
  // its open/close button gets a zero-width area and is never hovered.
  TreeView::setIndentSize(0);
}

ZyqTreeView::~ZyqTreeView() = default;

void ZyqTreeView::setIndentSize(int newIndentSize) {
  if (indentSize == newIndentSize) return;
  indentSize = newIndentSize;
  relayout();
}

void ZyqTreeView::setGutterWidth(int newGutterWidth) {
  if (gutterWidth == newGutterWidth) return;
  gutterWidth = newGutterWidth;
  relayout();
}

void ZyqTreeView::relayout() {
  if (TreeViewItem* root = getRootItem()) root->treeHasChanged();
  repaint();
}

bool ZyqTreeView::keyPressed(const KeyPress& key) {
  if (getRootItem() != nullptr && key == KeyPress::returnKey) {
    TreeViewItem* item = getSelectedItem(0);
    if (item == nullptr) return false;
    if (item->mightContainSubItems()) {
      item->setOpen(!item->isOpen());
      return true;
    }
    auto* zyqItem = dynamic_cast<ZyqTreeViewItem*>(item);
    return zyqItem != nullptr && zyqItem->doItemAction();
  }
  return TreeView::keyPressed(key);
}

}  // namespace juce

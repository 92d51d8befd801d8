/*
 * Shows a tree of script-built records as a JUCE tree view and reports clicks, selection changes
 * and drags to one script function. SetRoot turns the records into rows recursively; a row shares
 * ownership of its record and points at the view's look, so the rows must be deleted before the
 * view's members. Text, fonts and colours are copied when a row is built, while sizes and spacing
 * are read from the look at each use, so a new look reaches existing rows only in part. The row
 * handlers report through SendEvent, which takes the script lock, checks that the state is still
 * open and prints errors.
 */
#include "gui/rack/script/quorvane_tree_view.h"

#include <lauxlib.h>
#include <lua.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "gui/controls/font_factory.h"
#include "gui/controls/scrollbar_look.h"
#include "script/lua_bind.h"
#include "script/lua_state.h"
#include "script/toolkit/lua_component.h"

namespace QuorvaneGUI {

namespace lua = zyq::lua;

namespace {

// Deletes a script's tree view when the editor's main component goes.
class DeleteWithMain : public juce::ComponentListener {
 public:
  // Must be created with new, since componentBeingDeleted ends in delete this. The registration
  // with main is what keeps the object reachable until then.
  DeleteWithMain(juce::Component& main, TreeView& view) : view(&view) {
    main.addComponentListener(this);
  }

  void componentBeingDeleted(juce::Component& main) override {
    main.removeComponentListener(this);
    // The safe pointer is null when the view was deleted earlier, and then this does nothing.
    view.deleteAndZero();
    delete this;
  }

 private:
  juce::Component::SafePointer<TreeView> view;
};

using ItemPtr = std::shared_ptr<TreeView::ItemImp>;

// A script number as a colour: reduced modulo 2^32, fractions dropped.
std::uint32_t ColourFromNumber(double value) {
  // NaN and the infinities become 0 here, because fmod of an infinity is NaN and converting NaN to
  // an integer is undefined.
  if (!std::isfinite(value)) return 0;
  double whole = std::fmod(std::trunc(value), 4294967296.0);
  // fmod keeps the sign of its first operand, so negative numbers are shifted up: -1 becomes
  // 4294967295, which is 0xFFFFFFFF.
  if (whole < 0) whole += 4294967296.0;
  return static_cast<std::uint32_t>(whole);
}

// The integer part, limited to the range of int.
int IntFromNumber(double value) {
  // Infinity gives 0 too, not the largest int; only finite values are limited.
  if (!std::isfinite(value)) return 0;
  const double whole = std::trunc(value);
  // The limits are tested before the cast, since casting a double outside int's range is
  // undefined. 3000000000 gives 2147483647, and -2.7 gives -2.
  if (whole <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (whole >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(whole);
}

// The look table's keys and where each goes.
struct IntKey {
  const char* key;
  // A pointer to member, so that one loop in SetLook can fill a different field of the same Look
  // for each entry.
  int TreeView::Look::*field;
};
struct FloatKey {
  const char* key;
  float TreeView::Look::*field;
};
struct ColourKey {
  const char* key;
  std::uint32_t TreeView::Look::*field;
};
struct FontKey {
  const char* key;
  std::string TreeView::Look::*field;
};

// A setting becomes readable from scripts by an entry in the table of its type; SetLook walks all
// four tables. A key that is absent or of the wrong type leaves the default in place.
constexpr IntKey kIntKeys[] = {
    {"itemHeight", &TreeView::Look::itemHeight},
    {"interSectionSpacing", &TreeView::Look::interSectionSpacing},
    {"arrowWidth", &TreeView::Look::arrowWidth},
    {"gutterWidth", &TreeView::Look::gutterWidth},
    {"indentWidth", &TreeView::Look::indentWidth},
    {"scrollBarWidth", &TreeView::Look::scrollBarWidth},
    {"ellipsisCircleDiameter", &TreeView::Look::ellipsisCircleDiameter},
    {"ellipsisCircleDistanceFromRight", &TreeView::Look::ellipsisCircleDistanceFromRight},
};
constexpr FloatKey kFloatKeys[] = {
    {"itemTextFontHeight", &TreeView::Look::itemTextFontHeight},
    {"titleTextFontHeight", &TreeView::Look::titleTextFontHeight},
    {"arrowXOffset", &TreeView::Look::arrowXOffset},
    {"arrowYOffset", &TreeView::Look::arrowYOffset},
};
constexpr ColourKey kColourKeys[] = {
    {"itemTextColor", &TreeView::Look::itemTextColor},
    {"itemTextSelectedColor", &TreeView::Look::itemTextSelectedColor},
    {"titleTextColor", &TreeView::Look::titleTextColor},
    {"titleTextSelectedColor", &TreeView::Look::titleTextSelectedColor},
    {"selectionColor", &TreeView::Look::selectionColor},
    {"backgroundColor", &TreeView::Look::backgroundColor},
    {"scrollBarColor", &TreeView::Look::scrollBarColor},
};
constexpr FontKey kFontKeys[] = {
    {"itemTextFontName", &TreeView::Look::itemTextFontName},
    {"titleTextFontName", &TreeView::Look::titleTextFontName},
};

// The number under key of the table at index, when it is a number.
bool ReadNumber(lua_State* L, int index, const char* key, double& value) {
  lua_getfield(L, index, key);
  // The exact type is tested, as lua_isnumber would also accept a string such as "12". On a
  // mismatch value keeps what it held, so callers must look at the result.
  const bool isNumber = lua_type(L, -1) == LUA_TNUMBER;
  if (isNumber) value = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return isNumber;
}

bool ReadString(lua_State* L, int index, const char* key, std::string& value) {
  lua_getfield(L, index, key);
  const bool isString = lua_type(L, -1) == LUA_TSTRING;
  if (isString) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    // Copied with its length before the pop: embedded zero bytes survive, and the runtime may free
    // the text once it is off the stack.
    value.assign(text, length);
  }
  lua_pop(L, 1);
  return isString;
}

// Depth-first search of the rows for a record's data.
CustomTreeViewItem* FindRowWithData(juce::TreeViewItem* row, const std::string& data) {
  // A null row or a row of another class ends the search of this branch.
  auto* custom = dynamic_cast<CustomTreeViewItem*>(row);
  if (custom == nullptr) return nullptr;
  // A row is tested before its children, so with duplicate data the topmost row wins. Rows inside
  // closed containers are found as well.
  if (custom->GetRecord() != nullptr && custom->GetRecord()->data == data) return custom;
  for (int i = 0; i < row->getNumSubItems(); ++i) {
    if (auto* found = FindRowWithData(row->getSubItem(i), data)) return found;
  }
  return nullptr;
}

// The root has depth 0 and its children depth 1, whether or not the root is shown.
int CountAncestors(const juce::TreeViewItem& row) {
  int depth = 0;
  for (auto* parent = row.getParentItem(); parent != nullptr; parent = parent->getParentItem())
    ++depth;
  return depth;
}

}  // namespace

// ---------------------------------------------------------------------------
// The tree view

TreeView::TreeView() : juce::ZyqTreeView(juce::String()) {
  // Must exist before ApplyLook, which hands it to both scroll bars.
  scrollbarLook = std::make_unique<ScrollbarLook>(0, &look.scrollBarColor);
  ApplyLook(Look());
}

TreeView::~TreeView() {
  // JUCE's tree view does not own its root item, so the rows are taken over here, detached from
  // the view and then deleted while look, which they point at, still exists.
  std::unique_ptr<juce::TreeViewItem> root(getRootItem());
  setRootItem(nullptr);
  root.reset();
  // The scroll bars belong to the base class and outlive scrollbarLook, so they must let go of it
  // before it is deleted.
  getViewport()->getVerticalScrollBar().setLookAndFeel(nullptr);
  getViewport()->getHorizontalScrollBar().setLookAndFeel(nullptr);
  scrollbarLook.reset();
  ReleaseCallback();
}

// Anything but a table leaves the current look unchanged. A table replaces the whole look: reading
// starts from the defaults, so a key left out returns to its default and not to its previous
// value.
void TreeView::SetLook(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE) return;
  index = lua::detail::AbsIndex(L, index);
  Look read;
  double number = 0;
  for (const IntKey& entry : kIntKeys)
    if (ReadNumber(L, index, entry.key, number)) read.*entry.field = IntFromNumber(number);
  for (const FloatKey& entry : kFloatKeys)
    if (ReadNumber(L, index, entry.key, number)) read.*entry.field = static_cast<float>(number);
  for (const ColourKey& entry : kColourKeys)
    if (ReadNumber(L, index, entry.key, number)) read.*entry.field = ColourFromNumber(number);
  for (const FontKey& entry : kFontKeys) ReadString(L, index, entry.key, read.*entry.field);
  // Present means upper case, whatever the value (false included).
  lua_getfield(L, index, "titleIsUpperCase");
  read.titleIsUpperCase = !lua_isnil(L, -1);
  lua_pop(L, 1);
  // Applied only after all keys are read, so the view goes from one complete look to the next.
  ApplyLook(read);
}

void TreeView::ApplyLook(const Look& newLook) {
  // Assigned in place: the rows hold the address of look, which must stay the same for the life of
  // the view.
  look = newLook;
  setColour(juce::TreeView::backgroundColourId, juce::Colour(look.backgroundColor));
  setColour(juce::TreeView::selectedItemBackgroundColourId, juce::Colour(look.selectionColor));
  setGutterWidth(look.gutterWidth);
  setIndentSize(look.indentWidth);
  juce::Viewport* viewport = getViewport();
  viewport->getVerticalScrollBar().setLookAndFeel(scrollbarLook.get());
  viewport->getHorizontalScrollBar().setLookAndFeel(scrollbarLook.get());
  viewport->setScrollBarThickness(look.scrollBarWidth);
}

void TreeView::SetRoot(const ItemPtr& root, bool rootVisible) {
  // Keeps the old rows alive until the view has switched to the new root; only then are they
  // deleted. Selection and open state are not carried over but come from the new records.
  std::unique_ptr<juce::TreeViewItem> old(getRootItem());
  setRootItemVisible(rootVisible);
  // The root counts as the first of its level, so it never gets a spacing band. A null record
  // gives one blank row.
  setRootItem(new CustomTreeViewItem(root, &look, true));
  old.reset();
}

void TreeView::RefreshContents() {
  // Makes JUCE lay out and repaint the existing rows. They are not rebuilt, so a changed record
  // text or a changed list of children shows only after another SetRoot.
  if (juce::TreeViewItem* root = getRootItem()) root->treeHasChanged();
}

void TreeView::SetTreeViewCallback(lua_State* L, int index) {
  // The old function is released first, so passing nil or anything else that is not a function
  // simply clears the callback.
  ReleaseCallback();
  if (lua_type(L, index) != LUA_TFUNCTION) return;
  // The caller may be a coroutine that is collected later, so the main thread is kept for the
  // calls to come.
  lua_State* main = lua::MainThread(L);
  lua_pushvalue(L, index);
  // Moves the copied function to the main thread's stack, where luaL_ref takes it off again; the
  // caller's stack ends as it began.
  if (L != main) lua_xmove(L, main, 1);
  callbackRef = luaL_ref(main, LUA_REGISTRYINDEX);
  callbackState = main;
  callbackStateAlive = zyq::GetLuaStateAliveFlag(main);
  lock = zyq::GetGlobalLuaLock(main);
  if (lock == nullptr) {
    std::fprintf(stderr,
                 "TreeView::SetTreeViewCallback: missing GlobalLuaLock in Lua state. Expect "
                 "unexpected behaviour.\n");
  }
}

void TreeView::ReleaseCallback() {
  // Only while the state is open: a closed state took its references along.
  if (callbackRef >= 0 && callbackStateAlive != nullptr && callbackStateAlive->load()) {
    zyq::ScopedLuaLock hold(lock);
    // Asked again under the lock, because the state may have closed while this thread waited for
    // it.
    if (callbackStateAlive->load()) luaL_unref(callbackState, LUA_REGISTRYINDEX, callbackRef);
  }
  // Cleared even when the state is closed, so a second release does nothing and SendEvent returns
  // at once.
  callbackRef = -1;
  callbackState = nullptr;
  callbackStateAlive.reset();
  lock = nullptr;
}

void TreeView::SendEvent(const char* event, const ItemPtr& record, const std::vector<int>& numbers,
                         const bool* flag) {
  // A cheap exit without the lock when nobody listens; the flag is tested again once the lock is
  // held.
  if (callbackRef < 0 || callbackStateAlive == nullptr || !callbackStateAlive->load()) return;
  // Declared outside the locked block so that the message is printed after the lock has been
  // released.
  std::string failure;
  {
    zyq::ScopedLuaLock hold(lock);
    if (!callbackStateAlive->load()) return;
    lua_State* L = callbackState;
    const int top = lua_gettop(L);
    // The traceback handler sits at top + 1, the index given to ProtectedCall below; nothing may
    // be pushed before it.
    lua_pushcfunction(L, &lua::TracebackHandler);
    lua_rawgeti(L, LUA_REGISTRYINDEX, callbackRef);
    if (lua_type(L, -1) != LUA_TFUNCTION) {
      lua_settop(L, top);
      return;
    }
    lua_pushstring(L, event);
    // Counts the event name and the record. A popup at (12, 40) adds two numbers, so the function
    // is called with four arguments: "PopupMenu", record, 12, 40.
    int arguments = 2;
    // Pushing a record builds a script object; that may fail like any call.
    try {
      lua::Push(L, record);
      for (int number : numbers) {
        lua_pushinteger(L, number);
        ++arguments;
      }
      if (flag != nullptr) {
        lua_pushboolean(L, *flag ? 1 : 0);
        ++arguments;
      }
      if (lua::ProtectedCall(L, arguments, 0, top + 1) != 0) failure = lua::ErrorText(L, -1);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Restores the stack on success and failure alike, removing the handler and any error value;
    // the error text has already been copied into failure.
    lua_settop(L, top);
  }
  // Printed, never raised: the event comes from the framework's mouse and
  // key handling, which has no place for a script error.
  if (!failure.empty())
    std::fprintf(stderr, "QuorvaneTreeView callback (%s) failed: %s\n", event, failure.c_str());
}

std::shared_ptr<TreeView::ItemImp> TreeView::GetSelectedItem() const {
  // With several rows selected only the first is reported. The answer is null when nothing is
  // selected.
  auto* row = dynamic_cast<CustomTreeViewItem*>(getSelectedItem(0));
  return row != nullptr ? row->GetRecord() : nullptr;
}

void TreeView::SelectItemWithData(const std::string& data, bool reveal) {
  // Empty data is refused, as it would match the first record whose data was never set.
  if (data.empty() || getRootItem() == nullptr) return;
  CustomTreeViewItem* match = FindRowWithData(getRootItem(), data);
  if (match == nullptr) return;
  // Deselects every other row first; a row that cannot be selected changes
  // nothing at all.
  match->setSelected(true, true);
  // The parents are opened before scrolling, since a row inside a closed parent is not laid out
  // and has no place to scroll to.
  if (reveal) {
    for (auto* parent = match->getParentItem(); parent != nullptr;
         parent = parent->getParentItem()) {
      if (!parent->isOpen()) parent->setOpen(true);
    }
    scrollToKeepItemVisible(match);
  }
}

// ---------------------------------------------------------------------------
// Rows

CustomTreeViewItem::CustomTreeViewItem(ItemPtr record, const TreeView::Look* look, bool first)
    : record(std::move(record)), look(look), first(first) {
  // Stands in for a null record, so the code below needs no null checks; it must live as long as
  // the reference r.
  const TreeView::ItemImp empty;
  const TreeView::ItemImp& r = this->record != nullptr ? *this->record : empty;
  text = juce::String::fromUTF8(r.text.data(), static_cast<int>(r.text.size()));
  if (r.isTitle) {
    // Only the displayed text changes; the record keeps its own spelling for the script.
    if (look->titleIsUpperCase) text = text.toUpperCase();
    font = *FontFactory::GetFont(look->titleTextFontName, look->titleTextFontHeight, 0);
    normalColour = juce::Colour(look->titleTextColor);
    selectedColour = juce::Colour(look->titleTextSelectedColor);
  } else {
    font = *FontFactory::GetFont(look->itemTextFontName, look->itemTextFontHeight, 0);
    normalColour = juce::Colour(look->itemTextColor);
    selectedColour = juce::Colour(look->itemTextSelectedColor);
  }
  // Children of a record that is not marked as a container are ignored. addSubItem takes ownership
  // of each new row, so deleting the root deletes the whole tree.
  if (r.isContainer) {
    bool firstChild = true;
    for (const ItemPtr& child : r.sub) {
      addSubItem(new CustomTreeViewItem(child, look, firstChild));
      firstChild = false;
    }
    setOpen(r.initialOpen);
  }
  // Not attached to a view yet: no event goes out.
  if (r.initialSelected) setSelected(true, false);
}

TreeView* CustomTreeViewItem::GetTreeView() const {
  // Null until the row belongs to a view, which is why the handlers test it before sending.
  return dynamic_cast<TreeView*>(getOwnerView());
}

int CustomTreeViewItem::SpacingBand() const {
  // Extra space above each section title except the first of its level. With sections A, B and C
  // side by side, A gets none and B and C get interSectionSpacing.
  if (record != nullptr && record->isContainer && record->isTitle && !first)
    return look->interSectionSpacing;
  return 0;
}

bool CustomTreeViewItem::mightContainSubItems() {
  // Decided by the flag and not by the children: an empty container still has an arrow and can be
  // toggled.
  return record != nullptr && record->isContainer;
}

int CustomTreeViewItem::getItemHeight() const {
  // With itemHeight 20 and interSectionSpacing 8, a later section title is 28 high and every other
  // row 20.
  return look->itemHeight + SpacingBand();
}

bool CustomTreeViewItem::canBeSelected() const {
  // Titles cannot be selected, while a row without a record can.
  return record == nullptr || !record->isTitle;
}

void CustomTreeViewItem::paintItem(juce::Graphics& g, int width, int height) {
  const int band = SpacingBand();
  // The text's left edge. At depth 2 with indentWidth 10 and gutterWidth 16 it is 36.
  const int x0 = CountAncestors(*this) * look->indentWidth + look->gutterWidth;
  int textWidth = width - x0;
  const juce::TreeView* view = getOwnerView();
  // A row as wide as the whole view would run under the scroll bar, so its text is shortened by
  // that width.
  if (view != nullptr && width == view->getWidth()) textWidth -= look->scrollBarWidth;

  g.setColour(isSelected() ? selectedColour : normalColour);
  g.setFont(font);
  // Drawn below the band and centred in the rest of the row; the last argument lets JUCE end a
  // text that is too long with an ellipsis.
  g.drawText(text, x0, band, textWidth, height - band, juce::Justification::centredLeft, true);

  if (mightContainSubItems() && view != nullptr) {
    // The arrow's column ends where the text begins, and the offsets shrink it on both sides. With
    // x0 36, arrowWidth 12 and arrowXOffset 2 the arrow covers 26 to 34.
    const float arrowWidth = static_cast<float>(look->arrowWidth);
    const juce::Rectangle<float> area(
        static_cast<float>(x0) - arrowWidth + look->arrowXOffset,
        static_cast<float>(band) + look->arrowYOffset,
        std::max(0.0f, arrowWidth - 2.0f * look->arrowXOffset),
        std::max(0.0f, static_cast<float>(look->itemHeight) - 2.0f * look->arrowYOffset));
    view->getLookAndFeel().drawTreeviewPlusMinusBox(g, area, juce::Colours::transparentBlack,
                                                    isOpen(), false);
  }

  const int diameter = look->ellipsisCircleDiameter;
  if (isSelected() && record != nullptr && record->needsEllipsisCircle && diameter >= 1 &&
      view != nullptr) {
    const juce::Rectangle<int> position = getItemPosition(false);
    const float d = static_cast<float>(diameter);
    // Measured from the row's right edge: width 200, distance 6 and diameter 13 put the circle at
    // 181. The hit box in itemClicked repeats this sum, so both must change together.
    const float left = static_cast<float>(position.getWidth() -
                                          (look->ellipsisCircleDistanceFromRight + diameter));
    const float top = static_cast<float>(position.getHeight() - diameter) / 2.0f;
    // The outline is a thirteenth of the diameter but at least one pixel, so small circles stay
    // visible.
    const float v = std::max(d / 13.0f, 1.0f);
    g.setColour(view->findColour(juce::TreeView::selectedItemBackgroundColourId));
    const float inner = std::max(0.0f, d - 2.0f * v);
    g.fillEllipse(left + v, top + v, inner, inner);
    g.setColour(selectedColour);
    // drawEllipse centres its stroke on the path, so the path is inset by half the stroke and the
    // outer edge spans exactly d.
    const float outline = std::max(0.0f, d - v);
    g.drawEllipse(left + v / 2.0f, top + v / 2.0f, outline, outline, v);
    const float dot = std::max(2.0f * d / 13.0f, 1.0f);
    // Four equal gaps surround the three dots. For d 13, v is 1 and dot is 2, so gap is (13 - 2 -
    // 6) / 4 = 1.25 and the dots start 2.25, 5.5 and 8.75 from the left.
    const float gap = (d - 2.0f * v - 3.0f * dot) / 4.0f;
    const float dotY = top + (d - dot) / 2.0f;
    float dotX = left + v + gap;
    for (int i = 0; i < 3; ++i) {
      g.fillEllipse(dotX, dotY, dot, dot);
      dotX += dot + gap;
    }
  }
}

juce::Point<int> CustomTreeViewItem::MouseDownInContent(const juce::MouseEvent& e) const {
  // The view moves the event's position to the row; the mouse-down position
  // stays in the coordinates of the view's content.
  return e.getMouseDownPosition();
}

bool CustomTreeViewItem::InRowBelowBand(juce::Point<int> contentPosition) const {
  const int band = SpacingBand();
  juce::Rectangle<int> row = getItemPosition(false);
  // The band is empty space and does not react to clicks. Trimming is limited to the row's height
  // so that the rectangle cannot turn negative.
  row = row.withTrimmedTop(std::min(band, row.getHeight()));
  return row.contains(contentPosition);
}

void CustomTreeViewItem::itemClicked(const juce::MouseEvent& e, bool justSelected) {
  // The second click of a double click arrives with a count of 2 and is left to itemDoubleClicked.
  if (e.getNumberOfClicks() != 1) return;
  const juce::Point<int> down = MouseDownInContent(e);
  if (!InRowBelowBand(down)) return;
  TreeView* view = GetTreeView();
  const bool rightButton = e.mods.isRightButtonDown();
  // Handled before the callback test, so containers open and close even when no script function is
  // set.
  if (mightContainSubItems()) {
    if (rightButton) {
      if (view != nullptr) view->SendEvent("PopupMenu", record, {down.x, down.y});
    } else {
      setOpen(!isOpen());
    }
    return;
  }
  if (view == nullptr || !view->HasCallback()) return;
  if (rightButton) {
    view->SendEvent("PopupMenu", record, {down.x, down.y});
    return;
  }
  // The circle is drawn only on a selected row, so the click that selects the row cannot have been
  // aimed at it and counts as a plain click.
  if (justSelected || record == nullptr || !record->needsEllipsisCircle) {
    view->SendEvent("ItemClicked", record);
    return;
  }
  // The ellipsis circle's hit box, two pixels larger than the circle.
  const int diameter = look->ellipsisCircleDiameter;
  juce::Rectangle<int> box(-1, -1, 2, 2);
  if (diameter >= 1) {
    const juce::Rectangle<int> row = getItemPosition(false);
    // With row x 0, width 200, distance 6 and diameter 13, the box starts at 180 and is 15 wide,
    // one pixel beyond the circle on either side. The position is in content coordinates, like the
    // mouse-down point.
    box = juce::Rectangle<int>(
        row.getX() + row.getWidth() - 1 - (look->ellipsisCircleDistanceFromRight + diameter),
        row.getY() - 1 + (row.getHeight() - diameter) / 2, diameter + 2, diameter + 2);
  }
  if (box.contains(down))
    view->SendEvent("PopupMenu", record, {down.x, down.y});
  else
    view->SendEvent("ItemClicked", record);
}

void CustomTreeViewItem::itemDoubleClicked(const juce::MouseEvent& e) {
  // Containers neither toggle (their first click did) nor report.
  if (mightContainSubItems() || !InRowBelowBand(MouseDownInContent(e))) return;
  if (TreeView* view = GetTreeView()) view->SendEvent("DoItemAction", record);
}

bool CustomTreeViewItem::doItemAction() {
  // False tells the caller that a container has no action of its own. Other rows answer true even
  // when no callback is set.
  if (mightContainSubItems()) return false;
  if (TreeView* view = GetTreeView()) view->SendEvent("DoItemAction", record);
  return true;
}

void CustomTreeViewItem::itemSelectionChangedTo(bool isNowSelected) {
  // Sent for deselection too, so moving the selection can cause two events. The empty list means
  // the flag directly follows the record as third argument.
  if (TreeView* view = GetTreeView())
    view->SendEvent("ItemSelectionChanged", record, {}, &isNowSelected);
}

juce::var CustomTreeViewItem::getDragSourceDescription() {
  // JUCE asks for this description when the user starts dragging a row, which makes it the place
  // to report the drag.
  if (TreeView* view = GetTreeView()) view->SendEvent("DragStarted", record);
  // No drag of the view's own.
  return {};
}

// ---------------------------------------------------------------------------
// Script classes

void TreeView::AddLuaBinding(lua_State* L) {
  using Item = TreeView::ItemImp;
  // Records are shared pointers, so scripts and rows can hold the same one; a tree view is passed
  // as a plain pointer. The base class Component must be registered before QuorvaneTreeView
  // extends it.
  lua::Bind(L)
      .beginModule("platformGUI")
      // Reused when the component class is there already.
      .beginClass<juce::Component>("Component")
      .endClass()
      .beginClass<Item>("QuorvaneTreeViewItem")
      .addFactory([]() { return std::make_shared<Item>(); })
      .addProperty("text", &Item::text)
      .addProperty("data", &Item::data)
      .addProperty(
          "isContainer", [](const Item* item) { return item->isContainer; },
          [](Item* item, bool value) { item->isContainer = value; })
      .addProperty(
          "isTitle", [](const Item* item) { return item->isTitle; },
          [](Item* item, bool value) { item->isTitle = value; })
      .addProperty(
          "initialOpen", [](const Item* item) { return item->initialOpen; },
          [](Item* item, bool value) { item->initialOpen = value; })
      .addProperty(
          "initialSelected", [](const Item* item) { return item->initialSelected; },
          [](Item* item, bool value) { item->initialSelected = value; })
      .addProperty(
          "needsEllipsisCircle", [](const Item* item) { return item->needsEllipsisCircle; },
          [](Item* item, bool value) { item->needsEllipsisCircle = value; })
      .addProperty(
          "sub", [](const Item* item) { return item->sub; },
          [](Item* item, std::optional<std::vector<ItemPtr>> sub) {
            // Assigning nil empties the list. The getter returns a copy, so a script that wants to
            // change the children must assign the whole list again.
            item->sub = sub ? std::move(*sub) : std::vector<ItemPtr>();
          })
      .endClass()
      .beginExtendClass<TreeView, juce::Component>("QuorvaneTreeView")
      .addFactory([](lua_State* S, lua::LuaRef look) -> TreeView* {
        auto view = std::make_unique<TreeView>();
        look.Push(S);
        // Without a look table SetLook returns early and the view keeps the defaults set by its
        // constructor.
        view->SetLook(S, -1);
        lua_pop(S, 1);
        // Scripts hold no ownership: an editor's tree views go with its main
        // component.
        if (zyq::LuaComponent* main = zyq::GetMainLuaComponent(S)) new DeleteWithMain(*main, *view);
        return view.release();
      })
      .addFunction("SetRoot", [](TreeView* view, ItemPtr root,
                                 bool rootVisible) { view->SetRoot(root, rootVisible); })
      .addFunction("RefreshContents", [](TreeView* view) { view->RefreshContents(); })
      .addFunction("SetMultiSelectEnabled",
                   [](TreeView* view, bool enabled) { view->setMultiSelectEnabled(enabled); })
      .addFunction("SetTreeViewCallback",
                   [](lua_State* S, TreeView* view, lua::LuaRef callback) {
                     callback.Push(S);
                     // The function is only borrowed from the top of this stack;
                     // SetTreeViewCallback makes its own reference, so the pop below does not lose
                     // it.
                     view->SetTreeViewCallback(S, -1);
                     lua_pop(S, 1);
                   })
      .addFunction("GetSelectedItem", [](TreeView* view) { return view->GetSelectedItem(); })
      .addFunction("SelectItemWithData",
                   [](TreeView* view, std::string data, bool reveal) {
                     view->SelectItemWithData(data, reveal);
                   })
      .addFunction("NewItem", [](TreeView*) { return std::make_shared<Item>(); })
      .endClass()
      .endModule();
}

}  // namespace QuorvaneGUI

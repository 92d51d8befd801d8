#pragma once
// The tree view that scripts fill with item records: rows built from shared
// records, a look read from a script table, and every row event (clicks,
// pop-up menu requests, selection changes, actions, drag starts) reported
// to one script function under the script lock. The script classes are
// platformGUI.QuorvaneTreeViewItem and platformGUI.QuorvaneTreeView. GUI
// thread only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/rack/zyq_tree_view.h"
#include "plugin/services/os_helpers.h"

struct lua_State;

namespace QuorvaneGUI {

class ScrollbarLook;

class TreeView : public juce::ZyqTreeView {
 public:
  // One row's record, shared by scripts and rows.
  struct ItemImp {
    std::string text;
    std::string data;  // the script's key of the row
    bool isContainer = false;
    bool isTitle = false;  // a section title: title font and colours, not selectable
    std::vector<std::shared_ptr<ItemImp>> sub;  // used only by containers
    bool initialOpen = true;
    bool initialSelected = false;
    bool needsEllipsisCircle = false;
  };

  // Colours in ARGB order.
  struct Look {
    int itemHeight = 18;
    int interSectionSpacing = 18;
    std::uint32_t itemTextColor = 0xFFDFDFDF;
    std::uint32_t itemTextSelectedColor = 0xFFFFFFFF;
    std::string itemTextFontName = "Roboto-Droid-Regular.ttf";
    float itemTextFontHeight = 12.0f;
    std::uint32_t titleTextColor = 0xFFDFDFDF;
    std::uint32_t titleTextSelectedColor = 0xFFFFFFFF;
    std::string titleTextFontName = "Roboto-Droid-Medium.ttf";
    bool titleIsUpperCase = true;
    float titleTextFontHeight = 12.0f;
    std::uint32_t selectionColor = 0xFF1F4B6A;
    std::uint32_t backgroundColor = 0xFF3F3F3D;
    float arrowXOffset = 0.5f;
    float arrowYOffset = 0.5f;
    int arrowWidth = 10;
    int gutterWidth = 18;
    int indentWidth = 5;
    int scrollBarWidth = 10;
    int ellipsisCircleDiameter = 14;
    int ellipsisCircleDistanceFromRight = 5;
    std::uint32_t scrollBarColor = 0xFF626060;
  };

  TreeView();
  ~TreeView() override;

  // Reads a look table (the value at index): defaults, then every key of
  // the table with a value of the right type. Not a table: nothing changes.
  void SetLook(lua_State* L, int index);
  void ApplyLook(const Look& newLook);
  const Look& GetLook() const { return look; }

  // Rebuilds every row from the record; the old rows are deleted.
  void SetRoot(const std::shared_ptr<ItemImp>& root, bool rootVisible);
  // Lays the existing rows out again.
  void RefreshContents();
  // The function at index receives every row event; any other value
  // removes it.
  void SetTreeViewCallback(lua_State* L, int index);
  std::shared_ptr<ItemImp> GetSelectedItem() const;
  // Selects the first row, depth first, whose data is exactly data; reveal
  // opens its closed ancestors and scrolls it into view.
  void SelectItemWithData(const std::string& data, bool reveal);

  // Sends an event to the callback: the event name, the record (nil when
  // null) and the further integers or flag. A failing callback is printed.
  void SendEvent(const char* event, const std::shared_ptr<ItemImp>& record,
                 const std::vector<int>& numbers = {}, const bool* flag = nullptr);
  bool HasCallback() const { return callbackRef >= 0; }

  // Registers QuorvaneTreeViewItem and QuorvaneTreeView into platformGUI.
  static void AddLuaBinding(lua_State* L);

 private:
  void ReleaseCallback();

  Look look;
  std::unique_ptr<ScrollbarLook> scrollbarLook;
  // The callback: a registry reference in the state's main thread, kept
  // only while the state is open.
  lua_State* callbackState = nullptr;
  int callbackRef = -1;
  std::shared_ptr<const std::atomic<bool>> callbackStateAlive;
  OSLockHandle lock = nullptr;
};

// One row of a script tree view, built from a record.
class CustomTreeViewItem : public juce::ZyqTreeViewItem {
 public:
  CustomTreeViewItem(std::shared_ptr<TreeView::ItemImp> record, const TreeView::Look* look,
                     bool first);

  const std::shared_ptr<TreeView::ItemImp>& GetRecord() const { return record; }
  const juce::String& GetText() const { return text; }
  // The empty band above a section title that is not the first row.
  int SpacingBand() const;

  bool mightContainSubItems() override;
  int getItemHeight() const override;
  bool canBeSelected() const override;
  void paintItem(juce::Graphics& g, int width, int height) override;
  void paintOpenCloseButton(juce::Graphics&, const juce::Rectangle<float>&, juce::Colour,
                            bool) override {}
  void itemClicked(const juce::MouseEvent& e, bool justSelected) override;
  void itemDoubleClicked(const juce::MouseEvent& e) override;
  bool doItemAction() override;
  juce::var getDragSourceDescription() override;

 protected:
  void itemSelectionChangedTo(bool isNowSelected) override;

 private:
  TreeView* GetTreeView() const;
  // The mouse-down position of a row's event, in the coordinates of the
  // view's content.
  juce::Point<int> MouseDownInContent(const juce::MouseEvent& e) const;
  bool InRowBelowBand(juce::Point<int> contentPosition) const;

  std::shared_ptr<TreeView::ItemImp> record;
  juce::String text;
  const TreeView::Look* look;
  juce::Font font;
  juce::Colour normalColour;
  juce::Colour selectedColour;
  bool first;
};

}  // namespace QuorvaneGUI

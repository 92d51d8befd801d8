// The script tree view: item records and their script class, the look read
// from a table, rows built from records, the events sent to the script's
// function (under the script lock; a failing function is printed), the
// selection and SelectItemWithData.
#include <gtest/gtest.h>

#include <lauxlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/rack/script/quorvane_tree_view.h"
#include "gui/rack/tests/gui/support/mouse_driver.h"
#include "gui/testing/gui_test_support.h"
#include "script/lua_bind.h"
#include "script/lua_state.h"
#include "script/tests/support/lua_eval.h"

namespace QuorvaneGUI {
namespace {

namespace lua = zyq::lua;
using mousetest::Click;
using mousetest::Forget;
using mousetest::TestWindow;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class ScriptTreeViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lock = OSCreateLock();
    L = zyq::CreateLuaState(nullptr, lock);
    zyq::ScopedLuaLock hold(lock);
    zyq::OpenLuaLibraries(L);
    TreeView::AddLuaBinding(L);
  }
  void TearDown() override {
    window.reset();
    {
      zyq::ScopedLuaLock hold(lock);
      for (TreeView* view : made) delete view;
    }
    zyq::DestroyLuaState(L);
    OSDestroyLock(lock);
  }

  std::string Eval(const std::string& chunk) {
    zyq::ScopedLuaLock hold(lock);
    return zyq::testing::EvalToText(L, chunk);
  }
  // Runs chunk, which leaves a tree view in the global tv, and takes it.
  TreeView* MakeView(const std::string& chunk) {
    EXPECT_EQ(Eval(chunk + "\nreturn 'ok'"), "ok");
    zyq::ScopedLuaLock hold(lock);
    lua_getglobal(L, "tv");
    TreeView* view = lua::TestObject<TreeView>(L, -1);
    lua_pop(L, 1);
    if (view != nullptr) made.push_back(view);
    return view;
  }
  // Shows the view in a desktop window, 300 x 200.
  void Show(TreeView& view) {
    view.setBounds(0, 0, 300, 200);
    window = std::make_unique<TestWindow>(view, 300, 200);
    quorvane::guitest::PumpMessages(40);
  }
  // The recorded events, separated by spaces; the record is emptied.
  std::string Events() { return Eval("local t = table.concat(events, ' ') events = {} return t"); }

  // A point in the label band of a row, in the view's coordinates.
  static juce::Point<int> InRow(juce::TreeViewItem* row, int x = 60) {
    auto* custom = static_cast<CustomTreeViewItem*>(row);
    const juce::Rectangle<int> area = row->getItemPosition(true);
    return {x, area.getY() + custom->SpacingBand() + 9};
  }
  static CustomTreeViewItem* Row(juce::TreeViewItem* parent, int index) {
    return static_cast<CustomTreeViewItem*>(parent->getSubItem(index));
  }

  OSLockHandle lock = nullptr;
  lua_State* L = nullptr;
  std::vector<TreeView*> made;
  std::unique_ptr<TestWindow> window;
};

// A tree of two sections, each a container title, with rows; every event is
// recorded as "Event:data[:arguments]".
constexpr const char* kSectionsTree = R"(
  local function item(text, data, container, title)
    local i = platformGUI.QuorvaneTreeViewItem()
    i.text = text i.data = data i.isContainer = container i.isTitle = title
    return i
  end
  root = item('Root', 'root', true, false)
  oscillators = item('Oscillators', 'osc', true, true)
  filters = item('Filters', 'flt', true, true)
  vco = item('Classic VCO', 'vco', false, false)
  vco.needsEllipsisCircle = true
  noise = item('Noise', 'noise', false, false)
  svf = item('SVF', 'svf', false, false)
  oscillators.sub = { vco, noise }
  filters.sub = { svf }
  root.sub = { oscillators, filters }
  tv = platformGUI.QuorvaneTreeView()
  events = {}
  tv:SetTreeViewCallback(function(name, record, a, b)
    local text = name .. ':' .. (record and record.data or 'nil')
    if a ~= nil then text = text .. ':' .. tostring(a) end
    if b ~= nil then text = text .. ',' .. tostring(b) end
    events[#events + 1] = text
  end)
  tv:SetRoot(root, false)
)";

TEST_F(ScriptTreeViewTest, ItemRecordsAndTheirFields) {
  EXPECT_EQ(Eval("local i = platformGUI.QuorvaneTreeViewItem() "
                 "return table.concat({i.text, i.data, tostring(i.isContainer), "
                 "tostring(i.isTitle), tostring(i.initialOpen), tostring(i.initialSelected), "
                 "tostring(i.needsEllipsisCircle), #i.sub}, '|')"),
            "||false|false|true|false|false|0");
  // Text takes numbers; flags take the truth of any value.
  EXPECT_EQ(Eval("local i = platformGUI.QuorvaneTreeViewItem() i.text = 12 i.isTitle = 0 "
                 "i.initialOpen = nil return i.text .. tostring(i.isTitle) .. "
                 "tostring(i.initialOpen)"),
            "12truefalse");
  // The array read from sub is a copy; the records in it are shared.
  EXPECT_EQ(
      Eval("local i = platformGUI.QuorvaneTreeViewItem() "
           "local a, b = platformGUI.QuorvaneTreeViewItem(), platformGUI.QuorvaneTreeViewItem() "
           "i.sub = { a } local s = i.sub s[2] = b s[1].text = 'shared' "
           "return #i.sub .. i.sub[1].text"),
      "1shared");
  EXPECT_EQ(Eval("local i = platformGUI.QuorvaneTreeViewItem() i.sub = { "
                 "platformGUI.QuorvaneTreeViewItem() } "
                 "i.sub = nil return #i.sub"),
            "0");
  EXPECT_NE(Eval("local i = platformGUI.QuorvaneTreeViewItem() i.sub = 5").find("error"),
            std::string::npos);
  EXPECT_NE(Eval("local i = platformGUI.QuorvaneTreeViewItem() i.sub = { 1 } return 'kept'")
                .find("error"),
            std::string::npos);
}

TEST_F(ScriptTreeViewTest, TheLookTableReplacesDefaultsKeyByKey) {
  struct Case {
    const char* look;
    int itemHeight;
    std::uint32_t selection;
    bool upperCase;
    std::string itemFont;
  };
  const Case cases[] = {
      {"", 18, 0xFF1F4B6A, true, "Roboto-Droid-Regular.ttf"},
      {"{ itemHeight = 24 }", 24, 0xFF1F4B6A, false, "Roboto-Droid-Regular.ttf"},
      {"{ itemHeight = '30', titleIsUpperCase = false }", 18, 0xFF1F4B6A, true,
       "Roboto-Droid-Regular.ttf"},
      {"{ selectionColor = 0xFF0000FF, itemTextFontName = 'Other.ttf' }", 18, 0xFF0000FF, false,
       "Other.ttf"},
      {"{ selectionColor = -1, itemHeight = 20.9, itemTextFontName = 7 }", 20, 0xFFFFFFFF, false,
       "Roboto-Droid-Regular.ttf"},
      {"'not a table'", 18, 0xFF1F4B6A, true, "Roboto-Droid-Regular.ttf"},
  };
  for (const Case& c : cases) {
    TreeView* view = MakeView(std::string("tv = platformGUI.QuorvaneTreeView(") + c.look + ")");
    ASSERT_NE(view, nullptr) << c.look;
    const TreeView::Look& look = view->GetLook();
    EXPECT_EQ(look.itemHeight, c.itemHeight) << c.look;
    EXPECT_EQ(look.selectionColor, c.selection) << c.look;
    EXPECT_EQ(look.titleIsUpperCase, c.upperCase) << c.look;
    EXPECT_EQ(look.itemTextFontName, c.itemFont) << c.look;
    EXPECT_EQ(look.interSectionSpacing, 18) << c.look;
    EXPECT_EQ(view->findColour(juce::TreeView::selectedItemBackgroundColourId).getARGB(),
              c.selection)
        << c.look;
    EXPECT_EQ(view->findColour(juce::TreeView::backgroundColourId).getARGB(), 0xFF3F3F3Du);
    EXPECT_EQ(view->getViewport()->getScrollBarThickness(), 10);
    EXPECT_EQ(view->getIndentSize(), 5);
    EXPECT_EQ(view->getGutterWidth(), 18);
  }
}

TEST_F(ScriptTreeViewTest, RowsComeFromTheRecords) {
  TreeView* view = MakeView(std::string(kSectionsTree) +
                            "filters.initialOpen = false svf.initialSelected = true "
                            "tv:SetRoot(root, false)");
  ASSERT_NE(view, nullptr);
  juce::TreeViewItem* root = view->getRootItem();
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(view->isRootItemVisible());
  ASSERT_EQ(root->getNumSubItems(), 2);
  CustomTreeViewItem* oscillators = Row(root, 0);
  CustomTreeViewItem* filters = Row(root, 1);
  // Titles in upper case; the first section title has no band, the next one does.
  EXPECT_EQ(oscillators->GetText(), "OSCILLATORS");
  EXPECT_EQ(oscillators->getItemHeight(), 18);
  EXPECT_EQ(filters->getItemHeight(), 36);
  EXPECT_FALSE(oscillators->canBeSelected());
  EXPECT_TRUE(oscillators->isOpen());
  EXPECT_FALSE(filters->isOpen());
  EXPECT_EQ(Row(oscillators, 0)->GetText(), "Classic VCO");
  // Selected when built, without an event (the row was not attached yet).
  EXPECT_TRUE(Row(filters, 0)->isSelected());
  EXPECT_EQ(Events(), "");
  EXPECT_EQ(Eval("return tv:GetSelectedItem().data"), "svf");

  // Records changed later change nothing until the next SetRoot; the old
  // rows go, the records stay with the script.
  EXPECT_EQ(Eval("vco.text = 'Renamed' return 1"), "1");
  EXPECT_EQ(Row(oscillators, 0)->GetText(), "Classic VCO");
  EXPECT_EQ(Eval("tv:SetRoot(root, true) return vco.text"), "Renamed");
  EXPECT_TRUE(view->isRootItemVisible());
  EXPECT_EQ(Row(Row(view->getRootItem(), 0), 0)->GetText(), "Renamed");
}

TEST_F(ScriptTreeViewTest, ClicksAndKeysSendTheirEvents) {
  TreeView* view = MakeView(kSectionsTree);
  ASSERT_NE(view, nullptr);
  Show(*view);
  juce::TreeViewItem* root = view->getRootItem();
  CustomTreeViewItem* filters = Row(root, 1);
  CustomTreeViewItem* vco = Row(Row(root, 0), 0);
  CustomTreeViewItem* noise = Row(Row(root, 0), 1);

  Forget(*view);
  Click(*view, InRow(noise));
  EXPECT_EQ(Events(), "ItemSelectionChanged:noise:true ItemClicked:noise");

  // A double click on a leaf: its first click, then the action.
  Forget(*view);
  Click(*view, InRow(noise));
  Click(*view, InRow(noise));
  EXPECT_EQ(Events(), "ItemClicked:noise DoItemAction:noise");

  // The ellipsis circle: the first click where it will be drawn selects the
  // row; the second one there asks for the menu at the mouse-down position.
  const juce::Rectangle<int> vcoRow = vco->getItemPosition(false);
  const juce::Point<int> circle(vcoRow.getRight() - 12, vcoRow.getY() + 9);
  Forget(*view);
  Click(*view, circle);
  EXPECT_EQ(Events(),
            "ItemSelectionChanged:noise:false ItemSelectionChanged:vco:true "
            "ItemClicked:vco");
  Forget(*view);
  Click(*view, circle);
  EXPECT_EQ(Events(), "PopupMenu:vco:" + std::to_string(circle.x) + "," + std::to_string(circle.y));
  Forget(*view);
  Click(*view, {60, circle.y});
  EXPECT_EQ(Events(), "ItemClicked:vco");
  // The right button asks for the menu on any row.
  Forget(*view);
  Click(*view, InRow(noise, 70), juce::ModifierKeys::rightButtonModifier);
  EXPECT_EQ(Events(),
            "ItemSelectionChanged:vco:false ItemSelectionChanged:noise:true "
            "PopupMenu:noise:70," +
                std::to_string(noise->getItemPosition(false).getY() + 9));

  // A click in the band above the second title does nothing; a click on
  // its label toggles it, a double click toggles it once.
  ASSERT_TRUE(filters->isOpen());
  Forget(*view);
  Click(*view, {60, filters->getItemPosition(true).getY() + 5});
  EXPECT_TRUE(filters->isOpen());
  Forget(*view);
  Click(*view, InRow(filters));
  EXPECT_FALSE(filters->isOpen());
  Forget(*view);
  Click(*view, InRow(filters));
  Click(*view, InRow(filters));
  EXPECT_TRUE(filters->isOpen());
  EXPECT_EQ(Events(), "");

  // Return on the selected leaf; a drag start.
  EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
  EXPECT_EQ(Events(), "DoItemAction:noise");
  EXPECT_TRUE(noise->getDragSourceDescription().isVoid());
  EXPECT_EQ(Events(), "DragStarted:noise");
}

TEST_F(ScriptTreeViewTest, SelectItemWithDataSelectsRevealsAndReportsUnderTheLock) {
  TreeView* view = MakeView(std::string(kSectionsTree) +
                            "root.initialOpen = false oscillators.initialOpen = false "
                            "filters.initialOpen = false tv:SetRoot(root, true)");
  ASSERT_NE(view, nullptr);
  Show(*view);
  CustomTreeViewItem* oscillators = Row(view->getRootItem(), 0);
  CustomTreeViewItem* noise = Row(oscillators, 1);
  EXPECT_EQ(Eval("tv:SelectItemWithData('', true) return #events"), "0");
  EXPECT_EQ(Eval("tv:SelectItemWithData('noise', false) return #events"), "1");
  EXPECT_TRUE(noise->isSelected());
  EXPECT_FALSE(oscillators->isOpen());
  EXPECT_EQ(Events(), "ItemSelectionChanged:noise:true");
  EXPECT_EQ(Eval("tv:SelectItemWithData('svf', true) return tv:GetSelectedItem().data"), "svf");
  EXPECT_TRUE(view->getRootItem()->isOpen());
  EXPECT_TRUE(Row(view->getRootItem(), 1)->isOpen());
  EXPECT_EQ(Events(), "ItemSelectionChanged:noise:false ItemSelectionChanged:svf:true");
  // A title is found but cannot be selected: nothing changes but its
  // ancestors open.
  EXPECT_EQ(Eval("tv:SelectItemWithData('osc', true) return tv:GetSelectedItem().data"), "svf");
  EXPECT_EQ(Events(), "");
  // No match: nothing.
  EXPECT_EQ(Eval("tv:SelectItemWithData('nothing', true) return tv:GetSelectedItem().data"), "svf");
}

TEST_F(ScriptTreeViewTest, AFailingCallbackIsPrintedAndTheViewGoesOn) {
  TreeView* view = MakeView(std::string(kSectionsTree) +
                            "tv:SetTreeViewCallback(function(name) error('broken ' .. name) end)");
  ASSERT_NE(view, nullptr);
  Show(*view);
  CustomTreeViewItem* noise = Row(Row(view->getRootItem(), 0), 1);
  CaptureStderr();
  Forget(*view);
  Click(*view, InRow(noise));
  const std::string printed = GetCapturedStderr();
  EXPECT_NE(printed.find("broken ItemSelectionChanged"), std::string::npos) << printed;
  EXPECT_NE(printed.find("broken ItemClicked"), std::string::npos) << printed;
  EXPECT_TRUE(noise->isSelected());
  // The lock is free again: another thread's script could take it.
  EXPECT_TRUE(OSTryEnterLock(lock));
  OSLeaveLock(lock);
  // Removing the function stops the events.
  EXPECT_EQ(Eval("tv:SetTreeViewCallback(nil) tv:SelectItemWithData('svf', false) return 1"), "1");
}

TEST_F(ScriptTreeViewTest, EventsHoldTheScriptLock) {
  TreeView* view =
      MakeView(std::string(kSectionsTree) +
               "tv:SetTreeViewCallback(function(name) events[#events + 1] = name end)");
  ASSERT_NE(view, nullptr);
  Show(*view);
  // Another thread holds the lock while the click comes: the event waits.
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::thread other([&] {
    OSEnterLock(lock);
    holding = true;
    while (!release) juce::Thread::sleep(1);
    OSLeaveLock(lock);
  });
  while (!holding) juce::Thread::sleep(1);
  std::atomic<bool> clicked{false};
  std::thread releaser([&] {
    juce::Thread::sleep(100);
    EXPECT_FALSE(clicked.load());
    release = true;
  });
  Forget(*view);
  Click(*view, InRow(Row(Row(view->getRootItem(), 0), 1)));
  clicked = true;
  releaser.join();
  other.join();
  EXPECT_EQ(Events(), "ItemSelectionChanged ItemClicked");
}

TEST_F(ScriptTreeViewTest, WithoutALockInTheStateTheCallbackIsStillCalled) {
  lua_State* bare = zyq::CreateLuaState(nullptr);
  zyq::OpenLuaLibraries(bare);
  TreeView::AddLuaBinding(bare);
  CaptureStderr();
  const std::string result =
      zyq::testing::EvalToText(bare,
                               "tv = platformGUI.QuorvaneTreeView() called = 0 "
                               "tv:SetTreeViewCallback(function() called = called + 1 end) "
                               "local i = tv:NewItem() i.data = 'x' tv:SetRoot(i, true) "
                               "tv:SelectItemWithData('x', false) return called");
  EXPECT_NE(GetCapturedStderr().find("missing GlobalLuaLock in Lua state"), std::string::npos);
  EXPECT_EQ(result, "1");
  lua_getglobal(bare, "tv");
  delete lua::TestObject<TreeView>(bare, -1);
  lua_pop(bare, 1);
  zyq::DestroyLuaState(bare);
}

TEST_F(ScriptTreeViewTest, ATreeViewHandedOutAsAComponentIsATreeView) {
  TreeView* view = MakeView("tv = platformGUI.QuorvaneTreeView()");
  ASSERT_NE(view, nullptr);
  zyq::ScopedLuaLock hold(lock);
  lua::Push(L, static_cast<juce::Component*>(view));
  lua_setglobal(L, "asComponent");
  EXPECT_EQ(zyq::testing::EvalToText(L, "return type(asComponent.SetRoot)"), "function");
  EXPECT_NE(zyq::testing::EvalToText(L,
                                     "platformGUI.QuorvaneTreeView.SetRoot({}, "
                                     "platformGUI.QuorvaneTreeViewItem(), true)")
                .find("error"),
            std::string::npos);
}

}  // namespace
}  // namespace QuorvaneGUI

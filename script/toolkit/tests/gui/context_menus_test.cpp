// Script context menus on a real (headless) display: how items become menu
// entries and numbers, what the open menu looks like and where it opens, and
// how the chosen number (or 0) reaches the script's callback. Menus are
// answered with keys sent to the open menu window, as a user's keys would be.
#include "script/toolkit/context_menus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/testing/gui_test_support.h"
#include "plugin/services/os_helpers.h"
#include "script/lua_state.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/tests/gui/support/script_component.h"

namespace {

using juce::KeyPress;
using quorvane::guitest::Eval;
using quorvane::guitest::MakeScriptComponent;
using quorvane::guitest::PressKey;
using quorvane::guitest::PumpMessages;
using quorvane::guitest::ShowScriptComponent;

// The callback appends each number to chosen, and take() returns the list joined with commas and
// empties it. So "" means no call, "0" one call with 0, and "0,0,0" three calls since the last
// take(). Every id in numbered is 1, so the numbers the tests expect come from an entry's place in
// the table and not from its id.
const char* kScript = R"(
  chosen = {}
  function record(n) chosen[#chosen + 1] = tostring(n) end
  function take() local t = table.concat(chosen, ',') chosen = {} return t end
  font = platformGUI.createFont(1, 0, 12)
  numbered = { {'A', id=1}, {'Sub', id=1, submenu={ {'B', id=1}, {'C', id=1} }}, {'D', id=1} }
)";

// The open menu window at the top of the modal stack (a sub-menu when one is
// open), or null.
juce::Component* OpenMenu() {
  return juce::Component::getCurrentlyModalComponent(0);
}

// The rows of a menu window, top to bottom.
std::vector<juce::Component*> Rows(juce::Component& menu) {
  // The order of a component's children is their z-order, not their place on the screen, hence the
  // sort. It compares y alone, so the result is a true top-to-bottom list only for a menu with a
  // single column.
  std::vector<juce::Component*> rows;
  for (juce::Component* child : menu.getChildren()) {
    if (child->isVisible()) rows.push_back(child);
  }
  std::sort(rows.begin(), rows.end(),
            [](juce::Component* a, juce::Component* b) { return a->getY() < b->getY(); });
  return rows;
}

// A key code with the character it types. Return carries '\r'; the arrow keys and Escape type
// nothing and carry 0.
struct Key {
  int code;
  juce::juce_wchar character;
};
const Key kDown{KeyPress::downKey, 0};
const Key kRight{KeyPress::rightKey, 0};
const Key kReturn{KeyPress::returnKey, '\r'};
const Key kEscape{KeyPress::escapeKey, 0};

// Messages are pumped after each key, so that its effect, such as a sub-menu opening on the right
// arrow, can take place before the next key is sent.
void Press(juce::Component& c, const std::vector<Key>& keys) {
  for (const Key& key : keys) {
    PressKey(c, KeyPress(key.code, {}, key.character));
    PumpMessages(30);
  }
}

// Everything on the screen that belongs to this program, drawn where it is.
juce::Image ScreenShot(juce::Rectangle<int> area) {
  // The image starts out cleared to transparent, so places that no window covers stay transparent.
  juce::Image shot(juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
  juce::Graphics g(shot);
  auto& desktop = juce::Desktop::getInstance();
  // The desktop lists its windows from back to front. Drawing them in rising order puts a menu
  // over the component it covers, and a sub-menu over its parent menu.
  for (int i = 0; i < desktop.getNumComponents(); ++i) {
    juce::Component* window = desktop.getComponent(i);
    if (!window->isVisible()) continue;
    const juce::Rectangle<int> bounds = window->getScreenBounds();
    // The last argument is the ratio of screen size to the window's own size. A component 150 wide
    // that takes up 300 on the screen is drawn at 300 / 150 = 2, so the snapshot has the size that
    // the window has on the screen.
    const juce::Image part = window->createComponentSnapshot(
        window->getLocalBounds(), true, bounds.getWidth() / static_cast<float>(window->getWidth()));
    // Screen positions become image positions by taking off the corner of the area: a window at x
    // = 100 in an area that starts at x = 96 is drawn at x = 4.
    g.drawImageAt(part, bounds.getX() - area.getX(), bounds.getY() - area.getY());
  }
  return shot;
}

// One counter runs through the whole table, and an entry with a sub-menu takes its number after
// the entries inside it: A = 1, B = 2, C = 3, Sub = 4, D = 5. The test opens the same menu again
// and again and reads with take() what reached the callback each time.
TEST(ContextMenu, EntriesAreNumberedDepthFirstAndTheChoiceReachesTheCallback) {
  auto c = ShowScriptComponent(kScript);
  // The "0" returned here is not a choice. The call comes back while the menu is still to be
  // answered, and the chosen number arrives later through record.
  EXPECT_EQ(
      Eval(*c, "return platformGUI.showContextMenu(numbered, record, {font=font, x=10, y=20})"),
      "0");
  PumpMessages(50);
  juce::Component* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Eval(*c, "return take()"), "");  // nothing before a choice

  // Down to Sub, into the sub-menu, down to C: C is entry 3.
  Press(*c, {kDown, kDown, kRight, kDown});
  juce::Component* sub = OpenMenu();
  ASSERT_NE(sub, menu);
  const juce::Rectangle<int> area =
      c->getScreenBounds().getUnion(menu->getScreenBounds()).getUnion(sub->getScreenBounds());
  quorvane::guitest::SaveScreenshot(ScreenShot(area.expanded(4)), "context_menu_open");
  Press(*c, {kReturn});
  PumpMessages(50);
  EXPECT_EQ(OpenMenu(), nullptr);
  EXPECT_EQ(Eval(*c, "return take()"), "3");

  // The other entries: A = 1, Sub = 4 (chosen itself), D = 5.
  const std::vector<std::pair<std::vector<Key>, std::string>> choices = {
      {{kDown, kReturn}, "1"},
      {{kDown, kDown, kReturn}, "4"},
      {{kDown, kDown, kDown, kReturn}, "5"},
      {{kEscape}, "0"},
  };
  // A fresh menu has no row highlighted, so the first Down lands on A. Each pass opens a new menu,
  // which numbers its entries from 1 again, and take() empties the list for the next pass.
  for (const auto& [keys, expected] : choices) {
    Eval(*c, "platformGUI.showContextMenu(numbered, record, {font=font})");
    PumpMessages(50);
    ASSERT_NE(OpenMenu(), nullptr);
    Press(*c, keys);
    PumpMessages(50);
    EXPECT_EQ(Eval(*c, "return take()"), expected);
  }

  // Dismissed from outside (as a click elsewhere does): 0.
  Eval(*c, "platformGUI.showContextMenu(numbered, record, {font=font})");
  PumpMessages(50);
  // The result is true only if a menu was open to be dismissed. The callback runs from the message
  // loop, so messages must be pumped before take() can see its 0.
  EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
  PumpMessages(50);
  EXPECT_EQ(Eval(*c, "return take()"), "0");
}

// Scripts give colours as RGBA numbers while JUCE holds ARGB, so the alpha byte moves from the end
// to the front: 0x102030FF becomes 0xFF102030 and 0xFF0000FF becomes 0xFFFF0000. The number -1 has
// all its bits set and gives opaque white, 0xFFFFFFFF.
TEST(ContextMenu, RowsHaveTheirHeightsAndTheLookItsOptions) {
  auto c = ShowScriptComponent(kScript);
  Eval(*c, R"(platformGUI.showContextMenu(
      { {'Title'}, {'A', id=1}, {'-'}, {'--', spaceHeight=12}, {'-', height=5}, {'B', id=1} },
      record, {font=font, minWidth=150, textColor=0xFF0000FF, backgroundColor=0x102030FF,
               highlightColor=-1, headerTextColor=0x00FF00FF, hasShadow=false}))");
  PumpMessages(50);
  juce::Component* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  std::vector<int> heights;
  for (juce::Component* row : Rows(*menu)) {
    heights.push_back(row->getHeight());
    EXPECT_GE(row->getWidth(), 150);
  }
  // In table order: the title and A are 17 high, a plain '-' has its default of 9, '--' takes its
  // spaceHeight of 12, the second '-' its height of 5, and B is 17 again.
  EXPECT_EQ(heights, (std::vector<int>{17, 17, 9, 12, 5, 17}));
  auto* look = dynamic_cast<zyq::ui::ContextMenuLook*>(&menu->getLookAndFeel());
  ASSERT_NE(look, nullptr);
  EXPECT_EQ(look->findColour(juce::PopupMenu::textColourId).getARGB(), 0xFFFF0000u);
  EXPECT_EQ(look->findColour(juce::PopupMenu::highlightedBackgroundColourId).getARGB(),
            0xFFFFFFFFu);
  EXPECT_EQ(look->findColour(juce::PopupMenu::headerTextColourId).getARGB(), 0xFF00FF00u);
  // JUCE's own background colour is fully transparent; the colour the script asked for is kept in
  // the look's backgroundColor instead. Code that needs the body colour of a menu must read it
  // there.
  EXPECT_EQ(look->findColour(juce::PopupMenu::backgroundColourId).getARGB(), 0u);
  EXPECT_EQ(look->backgroundColor.getARGB(), 0xFF102030u);
  EXPECT_EQ(look->font.getHeight(), 12.0f);
  EXPECT_EQ(look->getMenuWindowFlags(), 0);
  // The look's flags are only a request, so the native window is asked as well whether it was
  // really made without a shadow.
  EXPECT_FALSE(menu->getPeer()->getStyleFlags() & juce::ComponentPeer::windowHasDropShadow);

  // The body colour fills the middle of the menu; the grey outline frames it.
  const juce::Image shot = menu->createComponentSnapshot(menu->getLocalBounds());
  // The rows add up to 77, so with equal borders above and below, a point 10 under the middle lies
  // about 48 below the top of the first row. That is inside the 12-high spacer, which spans 43 to
  // 55. Changing the rows above can move a text or a line under this point.
  EXPECT_EQ(quorvane::guitest::Argb(shot, shot.getWidth() - 10, shot.getHeight() / 2 + 10),
            0xFF102030u);
  juce::PopupMenu::dismissAllActiveMenus();
  PumpMessages(50);
  EXPECT_EQ(Eval(*c, "return take()"), "0");

  // Defaults: the shadow, opaque colours and a 17-pixel font limit.
  Eval(*c, "platformGUI.showContextMenu({ {'A', id=1} }, record, {font=font})");
  PumpMessages(50);
  ASSERT_NE(OpenMenu(), nullptr);
  // The look is fetched again because each menu has to be asked for its own; the pointer from
  // before belongs to a menu that has been closed.
  look = dynamic_cast<zyq::ui::ContextMenuLook*>(&OpenMenu()->getLookAndFeel());
  ASSERT_NE(look, nullptr);
  EXPECT_EQ(look->getMenuWindowFlags(), juce::ComponentPeer::windowHasDropShadow);
  EXPECT_EQ(look->backgroundColor.getARGB(), 0xFF333333u);
  EXPECT_EQ(look->findColour(juce::PopupMenu::textColourId).getARGB(), 0xFFFFFFFFu);
  EXPECT_EQ(look->findColour(juce::PopupMenu::highlightedBackgroundColourId).getARGB(),
            0xFF488C2Au);
  EXPECT_EQ(look->findColour(juce::PopupMenu::headerTextColourId).getARGB(), 0xFFAAAAAAu);
  juce::PopupMenu::dismissAllActiveMenus();
  PumpMessages(50);
}

TEST(ContextMenu, OpensAtTheScaledPointOrAtTheMouse) {
  // A component drawn at twice its size.
  auto c = std::make_unique<zyq::LuaComponent>(nullptr, nullptr, kScript, 150, 100, 2.0f, nullptr,
                                               false, nullptr);
  // Away from the screen's corner, local and screen coordinates differ, so a target that leaves
  // out the component's position fails the checks below.
  c->setTopLeftPosition(100, 80);
  // Active: menus close at once while no window of the program is.
  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(*c));
  EXPECT_FLOAT_EQ(zyq::toolkit::EffectiveScale(*c), 2.0f);
  const juce::Point<int> origin = c->getScreenPosition();

  const juce::PopupMenu::Options options =
      zyq::toolkit::ContextMenuOptions(*c, juce::Point<double>(10.0, 20.0), 2.0f);
  // The script's point is multiplied by the scale and then added to the component's screen
  // position: (10, 20) at scale 2 gives 20 and 40. The target is a strip 1 high, and JUCE opens a
  // menu below its target, which is why the open menu is expected at y + 41 further down.
  EXPECT_EQ(options.getTargetScreenArea(),
            juce::Rectangle<int>(origin.x + 20, origin.y + 40, 80, 1));
  EXPECT_EQ(options.getTargetComponent(), c.get());
  EXPECT_EQ(options.getParentComponent(), nullptr);
  // Rounded half up after scaling.
  EXPECT_EQ(zyq::toolkit::ContextMenuOptions(*c, juce::Point<double>(10.3, 0.2), 2.0f)
                .getTargetScreenArea()
                .getPosition(),
            origin + juce::Point<int>(21, 0));

  // The open menu: its top-left corner at the point, drawn at scale 2.
  Eval(*c, "platformGUI.showContextMenu(numbered, record, {font=font, x=10, y=20})");
  PumpMessages(50);
  juce::Component* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  const juce::Rectangle<int> bounds = menu->getScreenBounds();
  EXPECT_NEAR(bounds.getX(), origin.x + 20, 2);
  EXPECT_NEAR(bounds.getY(), origin.y + 41, 2);
  // The row is still 17 high in the menu's own units. The doubling comes from the window's desktop
  // scale factor, so sizes inside the menu must not be multiplied by the scale as well.
  EXPECT_EQ(Rows(*menu).front()->getHeight(), 17);
  EXPECT_FLOAT_EQ(menu->getDesktopScaleFactor(), 2.0f);
  juce::PopupMenu::dismissAllActiveMenus();
  PumpMessages(50);

  // Every kind of row, drawn at scale 2, with the second entry highlighted.
  Eval(*c, R"(platformGUI.showContextMenu(
      { {'Module'}, {'Duplicate', id=1, checked=true}, {'Delete', id=1, disabled=true}, {'-'},
        {'Colour', id=1, submenu={ {'Red', id=1} }}, {'--', spaceHeight=6}, {'---'},
        {'Help', id=1} },
      record, {font=font, x=10, y=20}))");
  PumpMessages(50);
  menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  Press(*c, {kDown, kDown});
  quorvane::guitest::SaveScreenshot(
      ScreenShot(c->getScreenBounds().getUnion(menu->getScreenBounds()).expanded(4)),
      "context_menu_kinds_scale_2");
  juce::PopupMenu::dismissAllActiveMenus();
  PumpMessages(50);

  // Only x given: at the mouse.
  juce::Desktop::getInstance().getMainMouseSource().setScreenPosition({300.0f, 250.0f});
  PumpMessages(30);
  // The position is read back instead of taken as (300, 250), so the checks compare the menu with
  // where the pointer really is.
  const juce::Point<int> mouse = juce::Desktop::getMousePosition();
  Eval(*c, "platformGUI.showContextMenu(numbered, record, {font=font, x=10})");
  PumpMessages(50);
  menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_NEAR(menu->getScreenBounds().getX(), mouse.x, 2);
  EXPECT_NEAR(menu->getScreenBounds().getY(), mouse.y + 1, 2);
  juce::PopupMenu::dismissAllActiveMenus();
  PumpMessages(50);
  // take() was not called between the three menus of this test, so their answers have piled up:
  // one 0 for each dismissal.
  EXPECT_EQ(Eval(*c, "return take()"), "0,0,0");
}

// Items built into a menu directly (no window), for the kinds of entries.
class MenuItems : public ::testing::Test {
 protected:
  void SetUp() override { c_ = MakeScriptComponent(kScript); }

  // Builds the items the chunk returns; the entries, with sub-menus
  // flattened as "sub[...]".
  juce::PopupMenu Build(const std::string& chunk, bool clickableDisabled = false) {
    // The component shares its Lua state through this lock, so it is held for as long as the stack
    // is in use.
    zyq::ScopedLuaLock hold(c_->luaLock);
    lua_State* L = c_->luaState;
    const int top = lua_gettop(L);
    EXPECT_EQ(luaL_dostring(L, chunk.c_str()), 0) << lua_tostring(L, -1);
    juce::PopupMenu menu;
    // The number for the next entry that can be chosen. It is passed by pointer so that one count
    // can run on through the sub-menus, and it starts at 1 because 0 is the answer of a dismissed
    // menu.
    int counter = 1;
    zyq::toolkit::AddContextMenuItems(L, menu, -1, &counter, juce::Colour(kText),
                                      juce::Colour(kDisabled), juce::Colour(kText),
                                      clickableDisabled);
    // Drops the table that the chunk returned, together with anything left above it, so repeated
    // calls do not grow the stack.
    lua_settop(L, top);
    return menu;
  }

  // The pointers lead into the menu's own items, so the menu must outlive the list and stay
  // unchanged. The iterator does not go into sub-menus: an entry that has one counts once, and its
  // contents are reached through subMenu.
  static std::vector<const juce::PopupMenu::Item*> Entries(const juce::PopupMenu& menu) {
    std::vector<const juce::PopupMenu::Item*> entries;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) entries.push_back(&it.getItem());
    return entries;
  }

  static constexpr uint32_t kText = 0xFFFFFFFFu;
  static constexpr uint32_t kDisabled = 0xFF888888u;
  std::unique_ptr<zyq::LuaComponent> c_;
};

// Ten values become six entries. The first '---' is dropped because nothing stands before it, and
// the pair after '--' leaves one separator. The '-cmd-' item and the bare 42 add nothing. The ids
// 'x' and true only mark their entries as choosable: A gets 1 and the entry with the text 7 gets
// 2.
TEST_F(MenuItems, KindsOfEntries) {
  const juce::PopupMenu menu = Build(R"(return {
      {'---'}, {'Title'}, {'-'}, {'--'}, {'---'}, {'---'}, {'A', id='x'},
      {'-cmd-', commandId=3, label='Cut'}, 42, {7, id=true}})");
  const auto entries = Entries(menu);
  ASSERT_EQ(entries.size(), 6u);  // no leading or doubled separator, no command entry
  EXPECT_NE(dynamic_cast<zyq::ui::CustomHeaderItemComponent*>(entries[0]->customComponent.get()),
            nullptr);
  EXPECT_EQ(entries[0]->customComponent->getName(), "Title");
  EXPECT_NE(dynamic_cast<zyq::ui::CustomSeparatorItemComponent*>(entries[1]->customComponent.get()),
            nullptr);
  EXPECT_NE(dynamic_cast<zyq::ui::CustomSpacerItemComponent*>(entries[2]->customComponent.get()),
            nullptr);
  for (int i = 0; i < 3; ++i) {
    // Headers, separator lines and spacers all carry -1 and take nothing from the counter, which
    // is why A after them is still 1. Not being triggered automatically, they do not end the menu
    // when clicked.
    EXPECT_EQ(entries[i]->itemID, -1);
    EXPECT_FALSE(entries[i]->customComponent->isTriggeredAutomatically());
  }
  EXPECT_TRUE(entries[3]->isSeparator);
  EXPECT_EQ(entries[4]->text, "A");
  EXPECT_EQ(entries[4]->itemID, 1);
  EXPECT_EQ(entries[5]->text, "7");  // a number is text
  EXPECT_EQ(entries[5]->itemID, 2);
  EXPECT_EQ(entries.back()->itemID, 2);
  int w = 0;
  int h = 0;
  // Neither item gives a height, so these are the defaults: 9 for a '-' line and 3 for a '--'
  // space.
  entries[1]->customComponent->getIdealSize(w, h);
  EXPECT_EQ(h, 9);
  entries[2]->customComponent->getIdealSize(w, h);
  EXPECT_EQ(h, 3);
}

// Entries without an id get 0 and use up no number, so Chosen is 4 although Empty stands before
// it. The string 'yes' for disabled and the number 1 for checked have no effect, while true and a
// function returning true do. Empty has no id and nothing in its sub-menu, so it is disabled;
// Chosen has an empty sub-menu too, but its id keeps it enabled.
TEST_F(MenuItems, DisabledCheckedAndSubMenus) {
  const char* items = R"(return {
      {'X', id=1, disabled=true},
      {'T', id=1, checked=function(item) seen = item return item.tag == 'yes' end, tag='yes'},
      {'Plain', id=1, disabled='yes', checked=1},
      {'Empty'  , submenu={ {'---'}, {'---'} }},
      {'Chosen' , id=1, submenu={}},
      {'Full'   , submenu={ {'S', id=1} }},
    })";
  struct Expect {
    const char* text;
    int id;
    bool enabled;
    bool ticked;
  };
  const Expect plain[] = {
      {"X", 1, false, false},     {"T", 2, true, true},       {"Plain", 3, true, false},
      {"Empty", 0, false, false}, {"Chosen", 4, true, false}, {"Full", 0, true, false},
  };
  for (bool clickable : {false, true}) {
    SCOPED_TRACE(clickable ? "disabled entries clickable" : "plain");
    const juce::PopupMenu menu = Build(items, clickable);
    const auto entries = Entries(menu);
    ASSERT_EQ(entries.size(), std::size(plain));
    for (size_t i = 0; i < entries.size(); ++i) {
      const Expect& e = plain[i];
      SCOPED_TRACE(e.text);
      EXPECT_EQ(entries[i]->text, e.text);
      EXPECT_EQ(entries[i]->itemID, e.id);
      EXPECT_EQ(entries[i]->isTicked, e.ticked);
      // The condition of the ?: is the whole of "clickable and has a number". X is therefore
      // enabled in clickable mode, while Empty, with number 0, stays disabled in both modes.
      const bool enabled = clickable && e.id != 0 ? true : e.enabled;
      EXPECT_EQ(entries[i]->isEnabled, enabled);
    }
    // Clickable: the disabled entry keeps its number and shows the disabled
    // colour; the others the text colour.
    EXPECT_EQ(entries[0]->colour.getARGB(), clickable ? kDisabled : 0u);
    EXPECT_EQ(entries[1]->colour.getARGB(), clickable ? kText : 0u);
    EXPECT_EQ(entries[5]->subMenu->getNumItems(), 1);
  }
  EXPECT_EQ(Eval(*c_, "return seen.tag"), "yes");  // the function got the item table
}

TEST_F(MenuItems, AValueThatIsNoTablePrintsALineAndIsSkipped) {
  // Only the building of the menu is captured, and the output is compared as a whole, so a second
  // line or a changed word fails the test.
  testing::internal::CaptureStdout();
  const juce::PopupMenu menu = Build("return { 'loose', {'A', id=1} }");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR : ContextMenu - Value is not a table\n");
  EXPECT_EQ(Entries(menu).size(), 1u);
}

// A raised error comes back from Eval as text that starts with "error: ". Items that are no table
// at all are a different case: nothing is raised and the call returns -1. In every case no menu
// may open and the callback must stay uncalled.
TEST(ContextMenuErrors, BadArgumentsRaiseAndShowNothing) {
  auto c = ShowScriptComponent(kScript);
  const std::pair<const char*, const char*> cases[] = {
      {"return platformGUI.showContextMenu(numbered, record, {x=1})", "error: font is required."},
      {"return platformGUI.showContextMenu({ {id=1} }, record, {font=font})",
       "error: bad argument #1 to 'showContextMenu' (string expected for the text of a menu "
       "item, got nil)"},
      {"return platformGUI.showContextMenu({ {'A', id=1, disabled=function() error('no', 0) end} "
       "}, record, {font=font})",
       "error: no"},
      {"return platformGUI.showContextMenu(numbered, record, {font=font, textColor='red'})",
       "error: bad argument #3 to 'showContextMenu' (number expected for 'textColor', got "
       "string)"},
      {"return platformGUI.showContextMenu(numbered, record, {font=font, minWidth={}})",
       "error: bad argument #3 to 'showContextMenu' (number expected for 'minWidth', got table)"},
      {"return platformGUI.showContextMenu(numbered, record, {font=3})",
       "error: bad argument #3 to 'showContextMenu' (font expected for 'font', got number)"},
      {"return platformGUI.showContextMenu('items', record, {font=font})", "-1"},
  };
  for (const auto& [chunk, expected] : cases) {
    EXPECT_EQ(Eval(*c, chunk), expected) << chunk;
    // A menu opens from the message loop, so without this pause a menu opened by mistake would not
    // be seen by the next check.
    PumpMessages(30);
    EXPECT_EQ(OpenMenu(), nullptr) << chunk;
  }
  PumpMessages(50);
  EXPECT_EQ(Eval(*c, "return take()"), "");  // no callback for any of them

  // Without options: the default look, at the mouse.
  EXPECT_EQ(Eval(*c, "return platformGUI.showContextMenu(numbered, record)"), "0");
  PumpMessages(50);
  ASSERT_NE(OpenMenu(), nullptr);
  auto* look = dynamic_cast<zyq::ui::ContextMenuLook*>(&OpenMenu()->getLookAndFeel());
  ASSERT_NE(look, nullptr);
  // The font is required only when an options table is given, as the {x=1} case shows. With no
  // table at all, JUCE's default font is used.
  EXPECT_EQ(look->font.getHeight(), juce::Font().getHeight());
  juce::PopupMenu::dismissAllActiveMenus();
  PumpMessages(50);
  EXPECT_EQ(Eval(*c, "return take()"), "0");
}

TEST(ContextMenuCallbacks, AMenuWithNothingToShowAnswersZeroAsADismissedOneDoes) {
  auto c = ShowScriptComponent(kScript);
  // No entries at all: an empty table, only toolkit separators (which add
  // nothing to an empty menu), only values that are no item tables.
  const char* const cases[] = {
      "return platformGUI.showContextMenu({}, record, {font=font})",
      "return platformGUI.showContextMenu({ {'---'}, {'---'} }, record, {font=font})",
      "return platformGUI.showContextMenu({ 'loose' }, record)",
  };
  for (const char* chunk : cases) {
    // The 'loose' case prints a line about a value that is not a table. The capture only keeps it
    // out of the test's output, and its text is not checked here.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Eval(*c, chunk), "0") << chunk;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Eval(*c, "return take()"), "") << chunk;  // later, as for a menu
    PumpMessages(50);
    EXPECT_EQ(OpenMenu(), nullptr) << chunk;
    EXPECT_EQ(Eval(*c, "return take()"), "0") << chunk;
  }
}

TEST(ContextMenuCallbacks, AFailingCallbackIsReportedAndAMissingOneIsNoError) {
  auto c = ShowScriptComponent(kScript);
  Eval(*c,
       "platformGUI.showContextMenu(numbered, function(n) error('bad choice ' .. n, 0) end, "
       "{font=font})");
  PumpMessages(50);
  // The capture starts once the menu is open, so it holds only what is printed while the choice is
  // made and handled.
  testing::internal::CaptureStderr();
  Press(*c, {kDown, kReturn});
  PumpMessages(50);
  const std::string printed = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match only at the start, so this is a prefix check and
  // more text may follow the message. The 1 at its end is the number of A, joined on by the
  // callback.
  EXPECT_EQ(printed.rfind("Error in menu callback:\nbad choice 1", 0), 0u) << printed;

  Eval(*c, "platformGUI.showContextMenu(numbered, 'not a function', {font=font})");
  PumpMessages(50);
  ASSERT_NE(OpenMenu(), nullptr);
  Press(*c, {kDown, kReturn});
  EXPECT_EQ(OpenMenu(), nullptr);
}

TEST(ContextMenuCallbacks, NoCallAfterTheComponentIsGoneAndTheReferenceIsReleased) {
  // A component on a state that outlives it (as the plug-in editor's does).
  OSLockHandle lock = OSCreateLock();
  lua_State* L = zyq::CreateLuaState(nullptr, lock);
  zyq::OpenLuaLibraries(L);
  auto c =
      std::make_unique<zyq::LuaComponent>(nullptr, nullptr, kScript, 120, 80, 1.0f, L, false, lock);
  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(*c));
  // The weak table can see the callback without keeping it alive, and the local variable ends with
  // the chunk. After that only the reference held for the open menu keeps the function from being
  // collected.
  Eval(*c, R"(
    weak = setmetatable({}, {__mode = 'v'})
    local callback = function(n) record(n) end
    weak[1] = callback
    platformGUI.showContextMenu(numbered, callback, {font=font}))");
  PumpMessages(50);
  ASSERT_NE(OpenMenu(), nullptr);
  c.reset();
  juce::PopupMenu::dismissAllActiveMenus();
  PumpMessages(100);
  {
    zyq::ScopedLuaLock hold(lock);
    // The full collection has to come first, because a weak entry is cleared only when the
    // collector runs. The result joins both checks: nothing before the bar means that record was
    // never called, and true after it means that the callback is gone.
    ASSERT_EQ(luaL_dostring(L, "collectgarbage() return take() .. '|' .. tostring(weak[1] == nil)"),
              0);
    EXPECT_STREQ(lua_tostring(L, -1), "|true");  // not called, and no longer referenced
    lua_settop(L, 0);
  }
  zyq::DestroyLuaState(L);
  OSDestroyLock(lock);
}

TEST(ContextMenuCallbacks, AMenuOutlivingItsComponentAndStateEndsQuietly) {
  auto c = ShowScriptComponent(kScript);
  Eval(*c, "platformGUI.showContextMenu(numbered, record, {font=font})");
  PumpMessages(50);
  ASSERT_NE(OpenMenu(), nullptr);
  c.reset();  // closes the component's own state and lock
  // The answer of this menu arrives when the Lua state is already closed, so it must not touch the
  // state. There is no script left to ask, and the test can only check that the menu goes away.
  juce::PopupMenu::dismissAllActiveMenus();
  PumpMessages(100);
  EXPECT_EQ(OpenMenu(), nullptr);
}

TEST(ContextMenuAu, InAnAuHostTheMenuOpensInsideTheWindowInOneColumn) {
  OSLockHandle lock = OSCreateLock();
  lua_State* L = zyq::CreateLuaState(nullptr, lock);
  zyq::OpenLuaLibraries(L);
  luaL_dostring(L, "plugInFormat = 'AU'");
  // Setting the global in the state changes nothing by itself. The flag turns true only once a
  // component has been created on that state, so plugInFormat must be set before then.
  EXPECT_FALSE(zyq::toolkit::IsAuPluginFormat());
  {
    auto c = std::make_unique<zyq::LuaComponent>(nullptr, nullptr, kScript, 120, 80, 1.0f, L, false,
                                                 lock);
    EXPECT_TRUE(zyq::toolkit::IsAuPluginFormat());
    juce::Component window;
    // The component is given a parent without being made visible. That parent is what the options
    // must name as the menu's parent component, where outside an AU host they name none.
    window.addChildComponent(*c);
    const juce::PopupMenu::Options options =
        zyq::toolkit::ContextMenuOptions(*c, juce::Point<double>(1.0, 1.0), 1.0f);
    EXPECT_EQ(options.getParentComponent(), &window);
    EXPECT_EQ(options.getMaximumNumColumns(), 1);
    window.removeChildComponent(c.get());
  }
  // The flag belongs to the whole program and not to the component or the state. Left on, it would
  // make menus in later tests open inside their parent window.
  zyq::toolkit::SetAuPluginFormat(false);
  zyq::DestroyLuaState(L);
  OSDestroyLock(lock);
}

}  // namespace

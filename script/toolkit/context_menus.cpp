/*
 * Builds a JUCE popup menu from a Lua table, paints it and reports the chosen number to a Lua
 * function. ShowContextMenu reads the options into a ContextMenuLook, lets AddContextMenuItems
 * fill the menu recursively, and shows it without waiting. One counter runs through the whole
 * recursion, so every numbered entry has its own result. The ContextMenuCallback outlives the Lua
 * call: it shares ownership of the look, holds a registry reference to the function, and checks
 * that the Lua state and the component still exist before calling it.
 */
#include "script/toolkit/context_menus.h"

#include <lauxlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "script/lua_bind.h"
#include "script/lua_state.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/script_errors.h"
#include "script/toolkit/script_objects.h"
#include "script/toolkit/text_editors.h"

namespace zyq::ui {
namespace {

constexpr uint32_t kOutlineGrey = 0xFF808080u;
// Rows and headers cap their font with this: a 17-pixel row allows at most 17 * 0.7692308, about
// 13.08 pixels.
constexpr float kFontToRowHeight = 0.7692308f;  // a row is 1.3 font heights
constexpr int kRowHeight = 17;

}  // namespace

ContextMenuLook::ContextMenuLook() = default;
ContextMenuLook::~ContextMenuLook() = default;

void ContextMenuLook::drawPopupMenuBackground(juce::Graphics& g, int width, int height) {
  // This fills the whole window, including the corners outside the rounded body. ShowContextMenu
  // makes this colour fully transparent so that the corners stay clear.
  g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
  // The inset of 1 leaves room for the outline: a 1-pixel stroke centred on the edge covers 0.5 to
  // 1.5 and is not clipped by the window.
  const juce::Rectangle<float> body(1.0f, 1.0f, static_cast<float>(width - 2),
                                    static_cast<float>(height - 2));
  g.setColour(backgroundColor);
  g.fillRoundedRectangle(body, 5.0f);
  g.setColour(juce::Colour(kOutlineGrey));
  g.drawRoundedRectangle(body, 5.0f, 1.0f);
}

// Paints one row in a fixed order: highlight, then icon or tick, then arrow, text and shortcut.
// Widths and heights are clamped at 0, because a row narrower than its margins would otherwise
// give negative rectangles.
void ContextMenuLook::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area,
                                        bool isSeparator, bool isActive, bool isHighlighted,
                                        bool isTicked, bool hasSubMenu, const juce::String& text,
                                        const juce::String& shortcutKeyText,
                                        const juce::Drawable* icon,
                                        const juce::Colour* textColour) {
  const int x = area.getX();
  const int y = area.getY();
  const int w = area.getWidth();
  const int h = area.getHeight();
  const int hh = std::max(h, 0);
  if (isSeparator) {
    // A dark line with a light line under it, 5 pixels in from both sides.
    const int top = std::min(hh / 2 - 1, hh);
    // In a 10-pixel separator row top is 4, so the dark line lies at y + 4 and the light one at y
    // + 5.
    const int dark = std::min(hh - top, 1);
    g.setColour(juce::Colour(0x33000000u));
    g.fillRect(x + 5, y + top, std::max(w - 10, 0), dark);
    g.setColour(juce::Colour(0x66FFFFFFu));
    g.fillRect(x + 5, y + top + dark, std::max(w - 10, 0), std::min(hh - top - dark, 1));
    return;
  }

  // An entry's own colour replaces the look's text colour, but a highlighted row overrides both
  // below.
  juce::Colour colour =
      textColour != nullptr ? *textColour : findColour(juce::PopupMenu::textColourId);
  const juce::Rectangle<int> row(x + 2, y, std::max(w - 4, 0), hh);
  if (isHighlighted) {
    g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
    g.fillRect(row);
    colour = findColour(juce::PopupMenu::highlightedTextColourId);
  }
  // Dimming comes after the highlight choice, so it applies to whichever colour won. Entries added
  // under disabledItemClickable arrive here as active and are told apart by their colour alone.
  if (!isActive) colour = colour.withMultipliedAlpha(0.3f);
  g.setColour(colour);

  // A local copy: shrinking it for this row leaves the look's font as it was.
  juce::Font itemFont = getPopupMenuFont();
  const float maxHeight = static_cast<float>(h) * kFontToRowHeight;
  if (itemFont.getHeight() > maxHeight) itemFont.setHeight(maxHeight);

  // For a 17-pixel row this is 17 * 5 / 4 = 21 in integer arithmetic. The icon then gets a box 11
  // wide and 7 high starting at x + 7, which ends at x + 18, before the text at x + 20.
  const int iconWidth = std::min(hh * 5 / 4, row.getWidth());
  if (icon != nullptr) {
    icon->drawWithin(g,
                     juce::Rectangle<float>(static_cast<float>(x + 7), static_cast<float>(y + 5),
                                            static_cast<float>(std::max(iconWidth - 10, 0)),
                                            static_cast<float>(std::max(h - 10, 0))),
                     juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                     1.0f);
  } else if (isTicked) {
    // Reached only without an icon: a ticked entry that has an icon shows no tick.
    const juce::Path tick = getTickShape(1.0f);
    const juce::Rectangle<float> box(static_cast<float>(x + 6), static_cast<float>(y + 4), 9.0f,
                                     static_cast<float>(std::max(h - 8, 0)));
    g.fillPath(tick, tick.getTransformToScaleToFit(box, true));
  }

  int arrowWidth = 0;
  if (hasSubMenu) {
    // The arrow is sized from the menu font before the row cap. With an ascent of 12 it reserves 6
    // pixels, starts 9 pixels left of the row's right edge, is 3 wide and reaches 2.7 above and
    // below the middle.
    const float ascent = getPopupMenuFont().getAscent();
    arrowWidth = std::min(static_cast<int>(0.5f * ascent), row.getWidth() - iconWidth);
    const float left = static_cast<float>(row.getRight() - arrowWidth - 3);
    const float middle = static_cast<float>(y + h / 2);
    juce::Path arrow;
    arrow.addTriangle(left, middle - 0.225f * ascent, left, middle + 0.225f * ascent,
                      left + 0.25f * ascent, middle);
    g.fillPath(arrow);
  }

  // An 18-pixel gutter holds ticks and icons; the sub-menu arrow narrows the
  // text on the right.
  const int gutter = std::min(std::max(w - 4, 0), 18);
  // Matches the arrow's left edge: with a 6-pixel arrowWidth the text stops 9 pixels before the
  // row's right edge, exactly where the triangle begins.
  const int textRight = hasSubMenu ? arrowWidth + 3 : 0;
  g.setFont(itemFont);
  g.drawFittedText(text,
                   juce::Rectangle<int>(x + 2 + gutter, y,
                                        std::max(std::max(w - 4, 0) - gutter - textRight, 0), hh),
                   juce::Justification::centredLeft, 1);

  // The shortcut is right-aligned at three quarters of the row's font height, and its box stops
  // short of the arrow's reserved width.
  if (shortcutKeyText.isNotEmpty()) {
    juce::Font shortcutFont = itemFont;
    shortcutFont.setHeight(itemFont.getHeight() * 0.75f);
    shortcutFont.setHorizontalScale(0.95f);
    g.setFont(shortcutFont);
    g.drawText(shortcutKeyText,
               juce::Rectangle<int>(x + 2 + iconWidth, y,
                                    std::max(row.getWidth() - iconWidth - arrowWidth, 0), hh),
               juce::Justification::centredRight, true);
  }
}

juce::Font ContextMenuLook::getPopupMenuFont() {
  return font;
}

// JUCE measures the text first, then the result is adjusted: minWidth only ever widens it, and
// rows that are not separators get the fixed height whatever the font. Separators keep JUCE's
// height.
void ContextMenuLook::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator,
                                                int standardMenuItemHeight, int& idealWidth,
                                                int& idealHeight) {
  juce::LookAndFeel_V4::getIdealPopupMenuItemSize(text, isSeparator, standardMenuItemHeight,
                                                  idealWidth, idealHeight);
  idealWidth = std::max(idealWidth, static_cast<int>(minWidth));
  if (!isSeparator) idealHeight = kRowHeight;
}

int ContextMenuLook::getMenuWindowFlags() {
  return hasShadow ? juce::ComponentPeer::windowHasDropShadow : 0;
}

// JUCE then scales the menu window with the target component, which ContextMenuOptions sets to the
// script's component.
bool ContextMenuLook::shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&) {
  return true;
}

// Passing false to the base turns off JUCE's automatic triggering, which is why a click on the row
// does not end the menu with a result. The spacer and the header do the same.
CustomSeparatorItemComponent::CustomSeparatorItemComponent(int32_t height)
    : juce::PopupMenu::CustomComponent(false), height_(height) {}
CustomSeparatorItemComponent::~CustomSeparatorItemComponent() = default;

void CustomSeparatorItemComponent::paint(juce::Graphics& g) {
  // Integer division: the default height of 9 puts the line at 4, so the stroke covers 3.5 to 4.5.
  const float middle = static_cast<float>(height_ / 2);
  g.setColour(juce::Colour(kOutlineGrey));
  g.drawLine(0.0f, middle, static_cast<float>(getWidth()), middle, 1.0f);
}

void CustomSeparatorItemComponent::getIdealSize(int& idealWidth, int& idealHeight) {
  // Kept tiny so that the other entries decide the menu's width; paint uses the width the row
  // really gets.
  idealWidth = 3;
  idealHeight = height_;
}

CustomSpacerItemComponent::CustomSpacerItemComponent(int32_t height)
    : juce::PopupMenu::CustomComponent(false), height_(height) {}
CustomSpacerItemComponent::~CustomSpacerItemComponent() = default;

void CustomSpacerItemComponent::getIdealSize(int& idealWidth, int& idealHeight) {
  idealWidth = 3;
  idealHeight = height_;
}

CustomHeaderItemComponent::CustomHeaderItemComponent(const juce::String& text)
    : juce::PopupMenu::CustomComponent(false) {
  setName(text);
}
CustomHeaderItemComponent::~CustomHeaderItemComponent() = default;

void CustomHeaderItemComponent::paint(juce::Graphics& g) {
  juce::LookAndFeel& look = getLookAndFeel();
  juce::Font headerFont = look.getPopupMenuFont();
  const float maxHeight = static_cast<float>(getHeight()) * kFontToRowHeight;
  if (headerFont.getHeight() > maxHeight) headerFont.setHeight(maxHeight);
  g.setFont(headerFont.boldened());
  g.setColour(look.findColour(juce::PopupMenu::headerTextColourId));
  g.drawFittedText(getName(),
                   juce::Rectangle<int>(6, 0, getWidth() - 16,
                                        static_cast<int>(static_cast<float>(getHeight()) * 0.8f)),
                   juce::Justification::bottomLeft, 1, 0.0f);
}

// The look measures the plain font while paint draws bold, so a quarter is added to the width.
// Under ContextMenuLook minWidth is already included at that point: a short header with minWidth
// 200 asks for 250.
void CustomHeaderItemComponent::getIdealSize(int& idealWidth, int& idealHeight) {
  getLookAndFeel().getIdealPopupMenuItemSize(getName(), false, -1, idealWidth, idealHeight);
  idealHeight = kRowHeight;
  idealWidth += idealWidth / 4;
}

// Keeps the main thread rather than L, because L may be a coroutine that is collected before the
// menu closes; the registry is common to all threads of a state. Without a component the state's
// global lock is used instead.
ContextMenuCallback::ContextMenuCallback(LuaComponent* component, lua_State* L, int callbackIndex,
                                         std::shared_ptr<ContextMenuLook> look)
    : component_(component),
      luaState_(lua::MainThread(L)),
      luaLock_(component != nullptr ? component->luaLock : GetGlobalLuaLock(L)),
      stateAlive_(GetLuaStateAliveFlag(L)),
      callbackIsFunction_(lua_type(L, callbackIndex) == LUA_TFUNCTION),
      look_(std::move(look)) {
  if (callbackIsFunction_) {
    lua_pushvalue(L, callbackIndex);
    callbackRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
  }
}

// Covers a menu that goes away without modalStateFinished being called; after a normal finish the
// reference is already gone and this does nothing.
ContextMenuCallback::~ContextMenuCallback() {
  ReleaseReference();
}

void ContextMenuCallback::ReleaseReference() {
  if (callbackRef_ == LUA_NOREF) return;
  const int ref = callbackRef_;
  // Cleared before anything else, so that a second call returns at the top and the same reference
  // is never released twice.
  callbackRef_ = LUA_NOREF;
  // A closed state took its references (and perhaps its lock) with it.
  if (stateAlive_ == nullptr || !stateAlive_->load()) return;
  // modalStateFinished already holds this lock when it gets here, so the lock has to be
  // re-entrant.
  ScopedLuaLock hold(luaLock_);
  luaL_unref(luaState_, LUA_REGISTRYINDEX, ref);
}

// Calls the script at most once. The liveness check comes before the lock, since a closed state
// may have taken the lock along, and the reference is released even when the component is gone and
// the call is skipped.
void ContextMenuCallback::modalStateFinished(int result) {
  if (!callbackIsFunction_) return;
  if (stateAlive_ == nullptr || !stateAlive_->load()) {
    // Forgets the reference without touching Lua, so the destructor has nothing left to release.
    callbackRef_ = LUA_NOREF;
    return;
  }
  {
    ScopedLuaLock hold(luaLock_);
    lua_State* L = luaState_;
    // Remembered so that one lua_settop clears the handler and any error text on every path. The
    // traceback handler lands at top + 1, the index handed to ProtectedCall.
    const int top = lua_gettop(L);
    // The component the menu was opened for may be gone by now: its script
    // then no longer expects the answer.
    if (component_ != nullptr) {
      lua_pushcfunction(L, &lua::TracebackHandler);
      lua_rawgeti(L, LUA_REGISTRYINDEX, callbackRef_);
      if (lua_type(L, -1) == LUA_TFUNCTION) {
        lua_pushinteger(L, result);
        if (lua::ProtectedCall(L, 1, 0, top + 1) != 0) {
          // No Lua code is waiting for this call, so there is nothing to raise the error to: it is
          // printed and dropped.
          std::fprintf(stderr, "Error in menu callback:\n%s\n", lua::ErrorText(L, -1).c_str());
          std::fflush(stderr);
        }
      }
    }
    lua_settop(L, top);
    ReleaseReference();
  }
}

}  // namespace zyq::ui

namespace zyq::toolkit {
namespace {

std::atomic<bool> auPluginFormat{false};

// Default colours of the options, as ARGB.
constexpr uint32_t kDefaultBackground = 0xFF333333u;
constexpr uint32_t kDefaultText = 0xFFFFFFFFu;
constexpr uint32_t kDefaultHighlight = 0xFF488C2Au;
constexpr uint32_t kDefaultHighlightText = 0xFFFFFFFFu;
constexpr uint32_t kDefaultHeaderText = 0xFFAAAAAAu;
// Used only with disabledItemClickable. Otherwise a disabled entry is added as inactive and
// drawPopupMenuItem dims its normal colour.
constexpr uint32_t kDefaultDisabledText = 0xFF888888u;

// Rounds towards zero: 2.9 gives 2 and -2.9 gives -2. The clamp comes before the cast because
// converting an out-of-range double is undefined; 1e12 gives 2147483647, while NaN and infinities
// give 0.
int TruncatedInt(double value) {
  if (!std::isfinite(value)) return 0;
  const double t = std::trunc(value);
  return static_cast<int>(std::clamp(t, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                     static_cast<double>(std::numeric_limits<int32_t>::max())));
}

// The number of an option present at the top of the stack; another type
// raises the type error that names the option.
double OptionNumber(lua_State* L, const char* key) {
  // Tests the exact type, so a numeric string such as "12" is refused rather than converted.
  if (lua_type(L, -1) != LUA_TNUMBER) {
    RaiseScriptError(L, "bad argument #3 to 'showContextMenu' (number expected for '%s', got %s)",
                     key, luaL_typename(L, -1));
  }
  return lua_tonumber(L, -1);
}

// "disabled" and "checked": a boolean, or a function of the item table whose
// result is taken as a boolean (its error is raised on); anything else is
// false.
bool ItemFlag(lua_State* L, int item, const char* key) {
  // item has to be an absolute index, because this push would shift a relative one. The call below
  // replaces the function and its argument with one result, so the single pop at the end balances
  // every path.
  lua_getfield(L, item, key);
  bool flag = false;
  const int type = lua_type(L, -1);
  if (type == LUA_TBOOLEAN) {
    flag = lua_toboolean(L, -1) != 0;
  } else if (type == LUA_TFUNCTION) {
    lua_pushvalue(L, item);
    if (lua::ProtectedCall(L, 1, 1, 0) != 0) lua_error(L);
    flag = lua_toboolean(L, -1) != 0;
  }
  lua_pop(L, 1);
  return flag;
}

// A number field of an item when it is a number, else the default.
int ItemHeight(lua_State* L, int item, const char* key, int fallback) {
  lua_getfield(L, item, key);
  const int height = lua_type(L, -1) == LUA_TNUMBER ? TruncatedInt(lua_tonumber(L, -1)) : fallback;
  lua_pop(L, 1);
  return height;
}

}  // namespace

void SetAuPluginFormat(bool isAu) {
  auPluginFormat = isAu;
}

bool IsAuPluginFormat() {
  return auPluginFormat;
}

float EffectiveScale(const juce::Component& component) {
  juce::AffineTransform transform;
  for (const juce::Component* c = &component; c != nullptr; c = c->getParentComponent()) {
    transform = transform.followedBy(c->getTransform());
    if (c->isOnDesktop()) transform = transform.scaled(c->getDesktopScaleFactor());
  }
  // Averages the two diagonal entries. JUCE's default desktop scale is the global scale, so the
  // division takes it out again: a component scaled by 1.5 under a global scale of 2 gives 3.0 / 2
  // = 1.5.
  const float scale = (std::abs(transform.mat00) + std::abs(transform.mat11)) / 2.0f;
  return scale / juce::Desktop::getInstance().getGlobalScaleFactor();
}

juce::PopupMenu::Options ContextMenuOptions(juce::Component& component,
                                            std::optional<juce::Point<double>> point, float scale) {
  juce::Point<int> at;
  if (point.has_value()) {
    // Adding 0.5 before truncating rounds positive values: x = 7 at scale 1.5 gives 10.5 + 0.5, so
    // 11.
    at = component.getScreenPosition() + juce::Point<int>(TruncatedInt(point->x * scale + 0.5),
                                                          TruncatedInt(point->y * scale + 0.5));
  } else {
    at = juce::Desktop::getMousePosition();
  }
  juce::PopupMenu::Options options = juce::PopupMenu::Options()
                                         .withTargetComponent(&component)
                                         .withTargetScreenArea({at.x, at.y, 80, 1});
  if (IsAuPluginFormat()) {
    // The with... calls return changed copies, so the result has to be assigned back.
    options =
        options.withParentComponent(component.getTopLevelComponent()).withMaximumNumColumns(1);
  }
  return options;
}

void AddColouredSubMenu(juce::PopupMenu& menu, const juce::String& text,
                        const juce::PopupMenu& subMenu, bool enabled, bool ticked,
                        juce::Colour colour) {
  AddColouredSubMenu(menu, text, subMenu, 0, enabled, ticked, colour);
}

void AddColouredSubMenu(juce::PopupMenu& menu, const juce::String& text,
                        const juce::PopupMenu& subMenu, int number, bool enabled, bool ticked,
                        juce::Colour colour) {
  juce::PopupMenu::Item item(text);
  item.itemID = number;
  // An entry with neither a number nor any sub-entries offers nothing to choose or open, so it is
  // disabled. A non-zero number keeps it enabled even when its sub-menu is empty.
  item.isEnabled = enabled && (number != 0 || subMenu.getNumItems() > 0);
  // The item owns its own copy, so the caller's sub-menu may be destroyed afterwards.
  item.subMenu = std::make_unique<juce::PopupMenu>(subMenu);
  item.isTicked = ticked;
  item.colour = colour;
  menu.addItem(std::move(item));
}

// Numbers follow the traversal of lua_next. With A, then Sub holding B and C, then D, all having
// an id and visited in that order, A is 1, B 2, C 3, Sub 4 and D 5. The Lua stack is left as it
// was found, which the recursion relies on.
void AddContextMenuItems(lua_State* L, juce::PopupMenu& menu, int itemsIndex, int* counter,
                         juce::Colour textColour, juce::Colour disabledColour,
                         juce::Colour tickedColour, bool clickableDisabled) {
  // Reserved again at each level, because the key, the item and the sub-menu table stay on the
  // stack while a nested level runs.
  luaL_checkstack(L, 8, "menu items nested too deeply");
  // Makes a relative index absolute before anything is pushed: -1 with 5 values on the stack
  // becomes 5.
  itemsIndex = itemsIndex > 0 ? itemsIndex : lua_gettop(L) + itemsIndex + 1;
  // Disabled wins over ticked when an entry is both.
  const auto colourFor = [&](bool disabled, bool ticked) {
    return disabled ? disabledColour : ticked ? tickedColour : textColour;
  };
  lua_pushnil(L);
  while (lua_next(L, itemsIndex) != 0) {
    const int item = lua_gettop(L);
    // A value that is not a table is reported and skipped, and the rest of the menu is still
    // built. Only the value is popped, since lua_next needs the key.
    if (lua_type(L, item) != LUA_TTABLE) {
      std::printf("ERROR : ContextMenu - Value is not a table\n");
      std::fflush(stdout);
      lua_pop(L, 1);
      continue;
    }
    lua_rawgeti(L, item, 1);
    // Numbers pass this test too. lua_tolstring then converts the pushed copy in place, not the
    // value in the script's table.
    if (!lua_isstring(L, -1)) {
      RaiseScriptError(L,
                       "bad argument #1 to 'showContextMenu' (string expected for the text of a "
                       "menu item, got %s)",
                       luaL_typename(L, -1));
    }
    size_t length = 0;
    const char* bytes = lua_tolstring(L, -1, &length);
    // Copied because the bytes are only sure to stay valid while the Lua string is on the stack,
    // and it is popped before the text is compared below.
    const std::string text(bytes, length);
    const juce::String label = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    lua_pop(L, 1);
    lua_getfield(L, item, "id");
    // Only the presence of id counts, so even false makes an entry selectable. Its value is not
    // read: the script gets the counter's number.
    const bool hasId = !lua_isnil(L, -1);
    lua_pop(L, 1);
    // Evaluated for every item table, separators and headers included, so script functions may run
    // here whatever the entry turns out to be.
    const bool disabled = ItemFlag(L, item, "disabled");
    const bool checked = ItemFlag(L, item, "checked");

    lua_getfield(L, item, "submenu");
    // Checked before the special texts, so an item with a sub-menu table is a sub-menu even if its
    // text is "-".
    if (lua_type(L, -1) == LUA_TTABLE) {
      juce::PopupMenu subMenu;
      AddContextMenuItems(L, subMenu, lua_gettop(L), counter, textColour, disabledColour,
                          tickedColour, clickableDisabled);
      // Taken after the recursion, which gives the sub-menu a higher number than its contents.
      // Without an id it stays 0 and uses up no number.
      const int number = hasId ? (*counter)++ : 0;
      if (!clickableDisabled) {
        menu.addSubMenu(label, subMenu, !disabled, juce::Image(), checked, number);
      } else if (hasId) {
        AddColouredSubMenu(menu, label, subMenu, number, true, checked,
                           colourFor(disabled, checked));
      } else {
        AddColouredSubMenu(menu, label, subMenu, true, checked, colourFor(disabled, checked));
      }
      lua_pop(L, 2);  // the sub-menu table and the item
      continue;
    }
    lua_pop(L, 1);

    if (text == "-") {
      // The id -1 keeps these rows apart from 0, the dismissed result, and from the counter's
      // numbers, which ShowContextMenu starts at 1.
      menu.addCustomItem(
          -1, std::make_unique<ui::CustomSeparatorItemComponent>(ItemHeight(L, item, "height", 9)));
    } else if (text == "--") {
      menu.addCustomItem(-1, std::make_unique<ui::CustomSpacerItemComponent>(
                                 ItemHeight(L, item, "spaceHeight", 3)));
    } else if (text == "---") {
      // JUCE's own separator, drawn by the isSeparator branch of drawPopupMenuItem. Unlike the
      // line of "-", adjacent ones merge into one.
      menu.addSeparator();
    } else if (text == "-cmd-") {
      // Application-command entries need a command manager object, which no
      // script can make: such an entry adds nothing.
    } else if (hasId) {
      // Disabled entries use up a number too, so disabling one does not renumber those after it.
      const int number = (*counter)++;
      if (!clickableDisabled) {
        menu.addItem(number, label, !disabled, checked);
      } else {
        // Added as enabled even when disabled is set: the colour shows the state, and a click
        // still reports the number.
        menu.addColouredItem(number, label, colourFor(disabled, checked), true, checked);
      }
    } else {
      // Text without an id becomes a header; its disabled and checked flags have no effect.
      menu.addCustomItem(-1, std::make_unique<ui::CustomHeaderItemComponent>(label));
    }
    // Removes the item and leaves the key on top for the next lua_next.
    lua_pop(L, 1);
  }
}

// Expects the items at stack index 1, the callback at 2 and the options at 3. Options are read
// first, so a bad option raises its error even when the items are not a table.
int ShowContextMenu(lua_State* L) {
  LuaComponent* component = GetLuaComponent(L, true);
  const float scale = EffectiveScale(*component);
  // Shared with the callback, because the menu does not own its look and is still being drawn
  // after this function returns.
  auto look = std::make_shared<ui::ContextMenuLook>();
  look->backgroundColor = juce::Colour(kDefaultBackground);
  look->setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0x00000000u));
  look->setColour(juce::PopupMenu::textColourId, juce::Colour(kDefaultText));
  look->setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(kDefaultHighlight));
  look->setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(kDefaultHighlightText));
  look->setColour(juce::PopupMenu::headerTextColourId, juce::Colour(kDefaultHeaderText));
  juce::Colour disabledColour(kDefaultDisabledText);
  bool clickableDisabled = false;
  std::optional<juce::Point<double>> point;

  if (lua_type(L, 3) == LUA_TTABLE) {
    lua_getfield(L, 3, "hasShadow");
    // Only nil keeps the default. By Lua's rules 0 counts as true, so just false turns the shadow
    // off.
    if (!lua_isnil(L, -1)) look->hasShadow = lua_toboolean(L, -1) != 0;
    lua_getfield(L, 3, "disabledItemClickable");
    clickableDisabled = lua_toboolean(L, -1) != 0;
    lua_pop(L, 2);

    struct ColourOption {
      const char* key;
      int colourId;  // 0: the look's body colour; 1: the disabled-entry colour
    };
    static constexpr ColourOption kColours[] = {
        {"backgroundColor", 0},
        {"textColor", juce::PopupMenu::textColourId},
        {"highlightColor", juce::PopupMenu::highlightedBackgroundColourId},
        {"highlightTextColor", juce::PopupMenu::highlightedTextColourId},
        {"headerTextColor", juce::PopupMenu::headerTextColourId},
        {"disabledTextColor", 1},
    };
    for (const ColourOption& option : kColours) {
      lua_getfield(L, 3, option.key);
      if (!lua_isnil(L, -1)) {
        const juce::Colour colour = ScriptColour(OptionNumber(L, option.key));
        // 0 and 1 are markers local to this table; JUCE's popup colour ids are far larger, so they
        // cannot clash.
        if (option.colourId == 0) {
          look->backgroundColor = colour;
        } else if (option.colourId == 1) {
          disabledColour = colour;
        } else {
          look->setColour(option.colourId, colour);
        }
      }
      lua_pop(L, 1);
    }

    lua_getfield(L, 3, "font");
    // Required only once an options table is given; without one the look keeps its default font.
    if (lua_isnil(L, -1)) RaiseScriptError(L, "font is required.");
    if (!HasMetatable(L, -1, kFontMetatable)) {
      RaiseScriptError(L, "bad argument #3 to 'showContextMenu' (font expected for 'font', got %s)",
                       luaL_typename(L, -1));
    }
    look->font = CheckFont(L, lua_gettop(L)).font;
    lua_pop(L, 1);

    lua_getfield(L, 3, "minWidth");
    // 120.9 becomes 120. A negative width has no effect, since it only enters through std::max.
    if (!lua_isnil(L, -1)) look->minWidth = TruncatedInt(OptionNumber(L, "minWidth"));
    lua_pop(L, 1);

    lua_getfield(L, 3, "x");
    lua_getfield(L, 3, "y");
    // Both must be numbers: with one missing or of another type the point is ignored and the menu
    // opens at the mouse.
    if (lua_type(L, -2) == LUA_TNUMBER && lua_type(L, -1) == LUA_TNUMBER) {
      point = juce::Point<double>(lua_tonumber(L, -2), lua_tonumber(L, -1));
    }
    lua_pop(L, 2);
  }

  // Read after the options so that a textColor given there is included. It is passed as the ticked
  // colour too, so ticked entries look like the others.
  const juce::Colour textColour = look->findColour(juce::PopupMenu::textColourId);
  juce::PopupMenu menu;
  menu.setLookAndFeel(look.get());
  int counter = 1;
  if (lua_type(L, 1) != LUA_TTABLE) {
    lua_pushinteger(L, -1);
    return 1;
  }
  AddContextMenuItems(L, menu, 1, &counter, textColour, disabledColour, textColour,
                      clickableDisabled);

  // Created only after the items are built, because a script error there would leave this function
  // and nothing would own the object.
  auto* callback = new ui::ContextMenuCallback(component, L, 2, look);
  if (menu.getNumItems() == 0) {
    // The toolkit opens no window for an empty menu and would drop the
    // callback unheard: the script hears 0 later, as for a dismissed menu.
    std::shared_ptr<ui::ContextMenuCallback> dismissed(callback);
    juce::MessageManager::callAsync([dismissed] { dismissed->modalStateFinished(0); });
    lua_pushinteger(L, 0);
    return 1;
  }
  const juce::PopupMenu::Options options = ContextMenuOptions(*component, point, scale);
  // JUCE takes ownership of the callback and deletes it once the menu has finished.
  menu.showMenuAsync(options, callback);
  // Says only that the menu was opened; the choice arrives later through the callback.
  lua_pushinteger(L, 0);
  return 1;
}

}  // namespace zyq::toolkit

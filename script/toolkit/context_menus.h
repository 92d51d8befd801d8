// Context menus for scripts: platformGUI.showContextMenu builds a popup menu
// from a nested table of items, styles it from an options table, shows it
// asynchronously at a point of the script's component (or at the mouse) and
// hands the chosen entry's number (0 when dismissed) to the script's callback.
// The menu look is shared with the rack editor's menus, which derive from it.
#pragma once

#include <lauxlib.h>
#include <lua.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "plugin/services/os_helpers.h"

namespace zyq {
class LuaComponent;
}

namespace zyq::ui {

// Popup menus drawn as a rounded dark body with a grey outline, compact
// 17-pixel rows, an engraved separator, a small tick and a sub-menu arrow.
class ContextMenuLook : public juce::LookAndFeel_V4 {
 public:
  ContextMenuLook();
  ~ContextMenuLook() override;

  void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
  void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                         bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                         const juce::String& text, const juce::String& shortcutKeyText,
                         const juce::Drawable* icon, const juce::Colour* textColour) override;
  juce::Font getPopupMenuFont() override;
  void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator,
                                 int standardMenuItemHeight, int& idealWidth,
                                 int& idealHeight) override;
  int getMenuWindowFlags() override;
  bool shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&) override;

  // Font of the menu items.
  juce::Font font;
  // Colour of the rounded menu body.
  juce::Colour backgroundColor{0x00000000u};
  // The menu window has a drop shadow.
  bool hasShadow = true;
  // Minimum item width in pixels.
  int32_t minWidth = 0;
};

// A thin grey line across a row of the given height (clicks choose nothing).
class CustomSeparatorItemComponent : public juce::PopupMenu::CustomComponent {
 public:
  explicit CustomSeparatorItemComponent(int32_t height);
  ~CustomSeparatorItemComponent() override;
  void paint(juce::Graphics& g) override;
  void getIdealSize(int& idealWidth, int& idealHeight) override;

 private:
  int32_t height_;
};

// A blank row of the given height (clicks choose nothing).
class CustomSpacerItemComponent : public juce::PopupMenu::CustomComponent {
 public:
  explicit CustomSpacerItemComponent(int32_t height);
  ~CustomSpacerItemComponent() override;
  void getIdealSize(int& idealWidth, int& idealHeight) override;

 private:
  int32_t height_;
};

// A bold section header; the text is the component's name.
class CustomHeaderItemComponent : public juce::PopupMenu::CustomComponent {
 public:
  explicit CustomHeaderItemComponent(const juce::String& text);
  ~CustomHeaderItemComponent() override;
  void paint(juce::Graphics& g) override;
  void getIdealSize(int& idealWidth, int& idealHeight) override;
};

// Carries the result of a shown menu back to the script. The component is
// watched: when it (or the Lua state) is gone by the time the menu closes,
// the script is not called. The callback's registry reference is released
// only while the state is still open.
class ContextMenuCallback : public juce::ModalComponentManager::Callback {
 public:
  // Refers to the value at callbackIndex of L (taken as the callback only
  // when it is a function). The caller holds the component's Lua lock.
  ContextMenuCallback(LuaComponent* component, lua_State* L, int callbackIndex,
                      std::shared_ptr<ContextMenuLook> look);
  ~ContextMenuCallback() override;
  void modalStateFinished(int result) override;

 private:
  void ReleaseReference();

  juce::Component::SafePointer<LuaComponent> component_;
  lua_State* luaState_ = nullptr;
  OSLockHandle luaLock_ = nullptr;
  std::shared_ptr<const std::atomic<bool>> stateAlive_;
  int callbackRef_ = LUA_NOREF;
  bool callbackIsFunction_ = false;
  std::shared_ptr<ContextMenuLook> look_;
};

}  // namespace zyq::ui

namespace zyq::toolkit {

// platformGUI.showContextMenu(items, callback, options): 0 when the menu was
// shown, -1 when items is not a table.
int ShowContextMenu(lua_State* L);

// Fills menu from the items table at itemsIndex, numbering selectable
// entries from *counter on (depth first: a sub-menu's entries before the
// sub-menu entry).
void AddContextMenuItems(lua_State* L, juce::PopupMenu& menu, int itemsIndex, int* counter,
                         juce::Colour textColour, juce::Colour disabledColour,
                         juce::Colour tickedColour, bool clickableDisabled);

// One sub-menu entry drawn in colour (number 0 in the first form).
void AddColouredSubMenu(juce::PopupMenu& menu, const juce::String& text,
                        const juce::PopupMenu& subMenu, bool enabled, bool ticked,
                        juce::Colour colour);
void AddColouredSubMenu(juce::PopupMenu& menu, const juce::String& text,
                        const juce::PopupMenu& subMenu, int number, bool enabled, bool ticked,
                        juce::Colour colour);

// The scale at which component appears on the screen: the transforms of the
// component and its parents composed (with the desktop scale of the one on
// the desktop), as (|a| + |d|) / 2, divided by the desktop's global scale.
float EffectiveScale(const juce::Component& component);

// Where and how a menu opens for component: at the screen point of the
// component's (x, y) scaled by scale (rounded half up), or at the mouse when
// no point is given; 80 x 1 pixels.
juce::PopupMenu::Options ContextMenuOptions(juce::Component& component,
                                            std::optional<juce::Point<double>> point, float scale);

// The process-wide mark that a script state runs in an AU host: menus then
// open inside the component's window, in one column.
void SetAuPluginFormat(bool isAu);
bool IsAuPluginFormat();

}  // namespace zyq::toolkit

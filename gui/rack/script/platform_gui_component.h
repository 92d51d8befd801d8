#pragma once
// The classes through which the GUI script arranges native components it did
// not make itself (module panels, rack systems, tree views, the toolkit's
// script components): platformGUI.Component, a thin view of any
// juce::Component, and platformGUI.Viewport, a scrolling container a script
// can make. Scripts hold non-owning references to both.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

#include "gui/controls/scrollbar_look.h"

struct lua_State;

namespace Quorvane {

class RackPanel;

// A viewport whose scroll bars draw with the scrollbar look in the thumb
// colour set on them, and which can own the component it shows (a script
// component handed over by SetLuaComponentContents). GUI message thread only.
class CustomViewport : public juce::Viewport {
 public:
  static constexpr int kScrollBarThickness = 10;
  static constexpr uint32_t kBackgroundColour = 0xFF2D2D2D;
  static constexpr uint32_t kThumbColour = 0xFF1F4B6A;

  // Scroll bars 10 pixels thick, background and thumb in the colours above.
  CustomViewport();
  // Deletes the owned contents first.
  ~CustomViewport() override;

  // Both scroll bars, ARGB.
  void SetThumbColour(uint32_t argb);
  void SetScrollBarBackgroundColour(uint32_t argb);
  void SetScrollBarAutoHide(bool autoHide);

  // Deletes the contents it owns, then shows contents (null: nothing) as its
  // viewed component and owns it. Ownership lies with the framework's flag
  // alone: when another component is shown later the framework deletes the
  // old contents once, and the pointer kept here turns null.
  void SetOwnedContents(juce::Component* contents);
  juce::Component* GetOwnedContents() const { return ownedContents.getComponent(); }

 private:
  QuorvaneGUI::ScrollbarLook scrollbarLook;
  juce::Component::SafePointer<juce::Component> ownedContents;
};

// A script colour 0xRRGGBBAA (any number: fractions dropped, reduced modulo
// 2^32) as the framework's 0xAARRGGBB.
uint32_t ScriptColourToArgb(uint32_t rgba);

// Registers platformGUI.Component (for juce::Component) and
// platformGUI.Viewport (extends it; calling it makes a CustomViewport) into
// the state, reusing existing tables. The caller holds the state's lock.
//
// A viewport a script makes belongs to the GUI of the state: it is deleted
// with the state's main script component (the editor closing), or, made
// while the state has none, when the state closes.
void RegisterScriptComponents(lua_State* L);

// The panel pusher of the rack editor (script_panels.h): a panel that is a
// component reaches scripts as a platformGUI.Component (or its most specific
// registered class), any other as a headless handle. Needs the classes above
// registered in the state.
void PushPanelComponent(lua_State* L, RackPanel& panel);

}  // namespace Quorvane

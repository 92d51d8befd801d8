#pragma once
// The panel of the on-screen keyboard ("OnScreenSmallKeyboard"): the octave
// panel with its seven octave lamps, and the strip of 24 keys loaded as a
// sub-panel. The scripts place this panel among their own components; the key
// strip stays horizontally centred on the outermost script component around
// it, even where it then reaches beyond the panel. A click on an octave lamp
// selects that octave (-3 to +3 from left to right) without an undo step.
// Keys held when the strip stops showing (the editor closes, the panel is
// removed or hidden) or the panel goes are let go, so their notes end.
// GUI message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "gui/rack/module_gui.h"

namespace QuorvaneModules {
class OnScreenSmallKeyboardImp;
}

namespace QuorvaneGUI {

class Led;

class OnScreenSmallKeyboardGUI : public ModuleGUI, public juce::ComponentListener {
 public:
  static constexpr const char* kOctavesDefinition = "on-screen-small-keyboard-octaves";
  static constexpr const char* kNotesDefinition = "on-screen-small-keyboard-notes";
  // The component property that every script component sets on itself.
  static constexpr const char* kScriptComponentProperty = "zyq_is_lua_component";

  OnScreenSmallKeyboardGUI(ModuleServiceProvider* provider, Quorvane::Module* module);
  ~OnScreenSmallKeyboardGUI() override;

  // Makes a click on led store octave as the keyboard's octave. The lamp
  // records no undo step.
  static void PrepareOctaveClickHandler(QuorvaneModules::OnScreenSmallKeyboardImp& keyboard,
                                        Led* led, int octave);

  // The key strip, or null when its definition did not load.
  juce::Component* GetKeyStrip() const;
  // Centres the key strip horizontally on the outermost script component
  // that holds the panel, or in the panel when there is none.
  void CentreKeyStrip();

  void resized() override;
  // The scripts move the panel inside the script component when the layout
  // changes: the strip follows the script component's centre.
  void moved() override;
  // The whole panel but its top pixel row belongs to the keys and lamps.
  int GetMargin() override { return 0; }
  // The definitions' placeholders are not used.
  void HandlePlaceholder(SketchControlPlaceholder*, int, int, int, int) override {}
  // The key strip's parent chain changed (the panel moved into another
  // component).
  void componentParentHierarchyChanged(juce::Component& component) override;

  // Lets go of every key of the strip that is held (or still waits for its
  // release tick): the module sees them up at its next block.
  void ReleaseHeldKeys();

 private:
  class StripWatcher;
  std::unique_ptr<StripWatcher> stripWatcher_;
};

}  // namespace QuorvaneGUI

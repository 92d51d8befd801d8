// Helpers of the panel tests: the staged product's panel definitions,
// bitmaps and fonts, mouse gestures on a control, and a picture of a panel.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "gui/controls/font_factory.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/image_factory.h"
#include "gui/controls/sketch_control.h"
#include "gui/rack/module_gui.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI::paneltest {

// Panels load the definitions, bitmaps and fonts of the staged product.
inline void UseStagedPanels() {
  const std::string product = QUORVANE_STAGED_PRODUCT;
  GUIDefinitionLoader::SetDefinitionPath(product + "/Modules");
  ImageFactory::SetImagePath(product + "/Bitmaps");
  FontFactory::SetFontPath(product + "/Fonts");
}

inline juce::MouseEvent MouseAt(juce::Component& c, float x, float y, int clicks = 1) {
  const juce::Point<float> p(x, y);
  const juce::Time now = juce::Time::getCurrentTime();
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p,
                          juce::ModifierKeys::leftButtonModifier,
                          juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                          now, p, now, clicks, false);
}

// A press, upward moves of dy points each (a step of the knob for dy at its
// step length), and the release, as the mouse makes them on the control.
inline void Drag(juce::Component& c, int moves, float dy) {
  const float x = static_cast<float>(c.getWidth()) * 0.5f;
  float y = static_cast<float>(c.getHeight()) * 0.5f;
  c.mouseDown(MouseAt(c, x, y));
  for (int i = 0; i < moves; ++i) {
    y -= dy;
    c.mouseDrag(MouseAt(c, x, y));
  }
  c.mouseUp(MouseAt(c, x, y));
}

inline void DoubleClick(juce::Component& c) {
  const float x = static_cast<float>(c.getWidth()) * 0.5f;
  const float y = static_cast<float>(c.getHeight()) * 0.5f;
  c.mouseDown(MouseAt(c, x, y, 2));
  c.mouseUp(MouseAt(c, x, y, 2));
}

// The panel drawn on its own (it paints its bitmap itself outside a rack),
// its controls fitted to their images as the panel factory fits them, saved
// under name in the build's screenshot folder.
inline juce::Image Screenshot(ModuleGUI& panel, const std::string& name) {
  panel.AdjustControlBounds();
  panel.setVisible(true);
  const juce::Image picture = panel.createComponentSnapshot(panel.getLocalBounds(), true, 2.0f);
  quorvane::guitest::SaveScreenshot(picture, name);
  return picture;
}

}  // namespace QuorvaneGUI::paneltest

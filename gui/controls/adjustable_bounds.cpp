/*
 * Lets a control change its own bounds and later return to the frame it had, by storing that
 * frame's size and the distance the control moved.
 */
#include "gui/controls/adjustable_bounds.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <stdexcept>

namespace QuorvaneGUI {

namespace {

juce::Component& ComponentOf(AdjustableBounds* object) {
  auto* component = dynamic_cast<juce::Component*>(object);
  if (component == nullptr)
    throw std::runtime_error("AdjustableBounds object must be a juce::Component");
  return *component;
}

}  // namespace

void AdjustableBounds::AdjustBounds() {
  if (adjusted) RestoreBounds();
  juce::Component& component = ComponentOf(this);
  const int x = component.getX();
  const int y = component.getY();
  frameWidth = component.getWidth();
  frameHeight = component.getHeight();
  AdjustBoundsImp();
  // An adjustment from x = 100 to x = 90 stores 10. Restoring adds this to the current position,
  // so a move made in between is kept.
  offsetX = x - component.getX();
  offsetY = y - component.getY();
  adjusted = true;
}

void AdjustableBounds::RestoreBounds() {
  juce::Component& component = ComponentOf(this);
  if (!adjusted) return;
  component.setBounds(component.getX() + offsetX, component.getY() + offsetY, frameWidth,
                      frameHeight);
  adjusted = false;
}

}  // namespace QuorvaneGUI

#pragma once
// The buttons of panel definitions: momentary buttons and switches bound by
// their link to a CV input of their module, and an invisible button whose
// drawing the panel supplies.

#include <functional>

#include "gui/controls/momentary_button.h"
#include "gui/controls/sketch_control.h"

namespace QuorvaneGUI {

class SketchMomentaryButton : public MomentaryButton, public SketchControl {
 public:
  SketchMomentaryButton() = default;
  // A button input is momentary; a switch input with at least two allowed
  // values steps through them; any other input steps through the control's
  // own values, or is momentary when it has none.
  void SetupControl(Quorvane::Module* module) override;
};

// A button that draws nothing itself: the panel assigns a paint function,
// which is called with the linked value as last seen on the tick.
class SketchInvisibleMomentaryButton : public MomentaryButton, public SketchControl {
 public:
  using PaintFunction =
      std::function<void(SketchInvisibleMomentaryButton* button, juce::Graphics& g,
                         bool highlighted, bool pressed, float lastValue)>;

  SketchInvisibleMomentaryButton() = default;
  // Binds as SketchMomentaryButton does, then takes the linked value as the
  // last value.
  void SetupControl(Quorvane::Module* module) override;
  // The paint function, or nothing.
  void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
  // The button's own tick, then a repaint when the linked value changed.
  void Tick() override;

  float GetLastValue() const { return lastValue; }

  // Assigned by the panel after loading its definition.
  PaintFunction paintFunction;

 private:
  float lastValue = 0.0f;
};

}  // namespace QuorvaneGUI

#pragma once
// The output panel's side of the knob links between the output section and
// the output effects: the document asks its view to link the output panel's
// effect-amount knob of effect 0 or 1 to a knob of that effect's panel, and
// the rack view hands the request to a panel that offers this interface.

#include <string>

namespace QuorvaneGUI {

class ModuleGUI;

class EffectKnobLinkTarget {
 public:
  virtual ~EffectKnobLinkTarget() = default;
  // Links the own knob of effect (0 or 1) with the knob named knobName on
  // effectPanel, replacing an earlier link of that effect.
  virtual void LinkToKnob(int effect, ModuleGUI* effectPanel, const std::string& knobName) = 0;
};

}  // namespace QuorvaneGUI

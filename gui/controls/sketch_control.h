#pragma once
// The interface of every control that a panel definition creates (knobs,
// jacks, LEDs, level meters, buttons, text displays, placeholders): the names
// the definition loader gives it, and the operations by which the panel
// configures it by name and binds it to its module. An operation a control
// does not offer prints "SketchControl: called unimplemented <operation>".

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvane {
class Module;
}

namespace QuorvaneGUI {

class ValueFormatter;

class SketchControl {
 public:
  SketchControl() = default;
  SketchControl(const SketchControl&) = delete;
  SketchControl& operator=(const SketchControl&) = delete;
  virtual ~SketchControl();

  virtual void SetRange(double minimum, double maximum);
  virtual void SetRange(double minimum, double maximum, double defaultValue);
  virtual void SetInterval(double normal, double fine);
  virtual void SetAudioTaper();
  // One bubble line per non-null formatter.
  virtual void SetupBubble(const ValueFormatter* first, const ValueFormatter* second,
                           const ValueFormatter* third);
  virtual void SetFormatter(const ValueFormatter* formatter);
  // Binds the control to the value or port of the module named by its link.
  virtual void SetupControl(Quorvane::Module* module);

  // Type, colon, link, and ":m" with the mod: used in messages.
  std::string fullName;
  // The module port or value to bind.
  std::string link;
  std::string type;
  // Positions of buttons that step through values.
  std::vector<float> values;
  // Modulation slot of the linked CV input, counted from 1; 0 when absent.
  int32_t mod = 0;
};

// Marks a place on the panel for the panel's own code; no component.
class SketchControlPlaceholder : public SketchControl {};

}  // namespace QuorvaneGUI

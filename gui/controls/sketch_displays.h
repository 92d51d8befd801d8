#pragma once
// The LEDs, level meters and text displays of panel definitions, bound by
// their link to a value of their module.

#include <cstdint>
#include <string>

#include "gui/controls/control_timer.h"
#include "gui/controls/led.h"
#include "gui/controls/mini_level.h"
#include "gui/controls/sketch_control.h"
#include "gui/controls/text.h"

namespace QuorvaneGUI {

class SketchLed : public Led, public SketchControl {
 public:
  SketchLed(int colour, const std::string& prefix, int diameter, bool onImageOnly)
      : Led(colour, prefix, diameter, onImageOnly) {}
  SketchLed(const std::string& imageName, int diameter) : Led(imageName, diameter) {}
  // Links the lamp to the module's LED output named by the link.
  void SetupControl(Quorvane::Module* module) override;
};

class SketchMiniLevel : public MiniLevel, public SketchControl {
 public:
  SketchMiniLevel(int width, int height, uint32_t colour, int mode)
      : MiniLevel(width, height, colour, mode) {}
  // Links the meter to the module's LED output named by the link.
  void SetupControl(Quorvane::Module* module) override;
};

// A text field showing a module value, formatted by its formatter or as
// "%g", refreshed on the panel's tick when the value changed.
class SketchTextDisplay : public SketchControl, public Text, public ControlTimer {
 public:
  // The last shown value before the first refresh: the float with the bits
  // 0xD0AE6AA6.
  static constexpr float kNothingShown = -23409799168.0f;

  SketchTextDisplay();

  // The link names a CV input (its value) or else a CV output.
  void SetupControl(Quorvane::Module* module) override;
  // Replaces the formatter and refreshes at once.
  void SetFormatter(const ValueFormatter* formatter) override;
  void Tick() override;

  float* GetLinkedValue() const { return linkedValue; }

 private:
  void Refresh();

  float lastShownValue = kNothingShown;
  float* linkedValue = nullptr;  // not owned
  const ValueFormatter* formatter = nullptr;
};

class SketchTextDisplayRight : public SketchTextDisplay {
 public:
  SketchTextDisplayRight();
};

class SketchTextDisplayLeft : public SketchTextDisplay {
 public:
  SketchTextDisplayLeft();
};

}  // namespace QuorvaneGUI

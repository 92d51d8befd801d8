#pragma once
// The panels of the four-value module class: the patch's macro knobs
// ("Macros4Small", one unit high), whose gestures are reported to the host
// and which follow host automation, and the voltage source ("Voltage4").
// Both show each knob's 0..10 value as a voltage of -5..+5 V.

#include <array>
#include <cstddef>
#include <string>

#include "gui/controls/update_group.h"
#include "gui/controls/value_formatter.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/panels/automation_reporting.h"

namespace QuorvaneGUI {

class Knob;

// The FormatNumber text (4 digits, 3 decimals) of value - 5, then "V".
class MacroBiVoltsFormatter : public ValueFormatter {
 public:
  constexpr MacroBiVoltsFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 7.0f; }
};

// The one instance, shared by both panels.
extern const MacroBiVoltsFormatter sharedMacroBiVoltsFormatter;

class Macros4SmallGUI : public ModuleGUI, public UpdateGroupMember {
 public:
  static constexpr std::size_t kValueCount = 4;

  Macros4SmallGUI(ModuleServiceProvider* provider, Quorvane::Module* module);
  ~Macros4SmallGUI() override;

  // Moves each knob to its module value, without reporting the move: host
  // automation turns the knobs.
  void Tick() override;
  void GroupValueChanged(UpdateGroupMember* source) override;
  void GroupBegin(UpdateGroupMember* source) override;
  void GroupEnd(UpdateGroupMember* source) override;

  // The knob of "inValue" + (index + 1), or null when the definition has none.
  Knob* GetValueKnob(std::size_t index) const { return valueKnobs.at(index); }

 private:
  void Report(UpdateGroupMember* source, AutomationEvent event);

  std::array<Knob*, kValueCount> valueKnobs{};
};

class Voltage4GUI : public ModuleGUI {
 public:
  Voltage4GUI(ModuleServiceProvider* provider, Quorvane::Module* module);
  ~Voltage4GUI() override;
};

}  // namespace QuorvaneGUI

#pragma once
// The panels of the two 8-step sequencers. Both make the sequence-length
// knob stop at the eight lengths. The gate + CV panel shows each step's CV in
// the units of the chosen output range (volts, or note names when the module
// quantises), shows the range as text, and gives each step knob the previous
// step's value as its double-click default, so a double click copies the
// previous step. GUI message thread only.

#include <array>
#include <memory>
#include <string>

#include "gui/controls/value_formatter.h"
#include "gui/rack/module_gui.h"

namespace juce {
class Label;
}

namespace QuorvaneGUI {

class Knob;

// The length knob: 10/7 per step on its 0..10 range (8 positions), turning
// through 210 degrees.
void SetupSequenceLengthKnob(GUIDefinitionLoader& panel);

class GateSequencer8GUI : public ModuleGUI {
 public:
  GateSequencer8GUI(ModuleServiceProvider* provider, Quorvane::Module* module);
};

class GateCVSequencer8GUI : public ModuleGUI {
 public:
  static constexpr int kSteps = 8;
  static constexpr uint32_t kRangeTextColour = 0xffd2dae0u;
  static constexpr const char* kRangeFont = "Roboto-Droid-Medium.ttf";

  // A step knob's value (0..10 across the module's CV range) as volts, or as
  // the nearest note when the module quantises.
  class CVStepFormatter : public ValueFormatter {
   public:
    std::string Format(double value) const override;
    float DisplayWidth() const override { return 7.0f; }

    const GateCVSequencer8GUI* panel = nullptr;
  };

  GateCVSequencer8GUI(ModuleServiceProvider* provider, Quorvane::Module* module);
  ~GateCVSequencer8GUI() override;

  // The first placeholder becomes the range text.
  void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int width,
                         int height) override;

  // Each step's double-click default becomes the previous step's value (step
  // 1 takes step 8's); only when all eight step knobs exist.
  void UpdateStepDefaults();
  // Shows the range's start and end as text, in volts or as notes.
  void UpdateRangeText();

  juce::Label* GetRangeLabel() const { return rangeLabel.get(); }
  Knob* GetStepKnob(int index) const { return stepKnobs[static_cast<size_t>(index)]; }
  const CVStepFormatter& GetStepFormatter() const { return stepFormatter; }

 private:
  std::array<Knob*, kSteps> stepKnobs{};
  std::unique_ptr<juce::Label> rangeLabel;
  const float* rangeStart = nullptr;
  const float* rangeWidth = nullptr;
  const float* quantize = nullptr;
  CVStepFormatter stepFormatter;
};

}  // namespace QuorvaneGUI

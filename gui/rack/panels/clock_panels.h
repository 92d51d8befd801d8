#pragma once
// The panels of the two clock modules. Both show the tempo in beats per
// minute and the clock division as a note value. The master clock panel has a
// layout for the standalone program (its own transport) and one for plug-ins
// (following the host); its tempo, play, swing and division controls are
// host-automatable: their edits reach the host and host changes of tempo and
// swing move the knobs. The user clock panel draws its play button itself.
// GUI message thread only.

#include <string>

#include "gui/controls/update_group.h"
#include "gui/controls/value_formatter.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/panels/automation_reporting.h"

namespace juce {
class Graphics;
}

namespace QuorvaneGUI {

class Knob;
class MomentaryButton;
class SketchInvisibleMomentaryButton;

// The tempo voltage as beats per minute: 0 V is 60 BPM, 1 V a doubling.
class ClockBPMFormatter : public ValueFormatter {
 public:
  constexpr ClockBPMFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 3.0f; }
};

// The division index as a note value: "1/4", "1/4T", "1/8" .. "1/32"; "?"
// for any other value.
class DivFormatter : public ValueFormatter {
 public:
  constexpr DivFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 5.0f; }
};

extern const ClockBPMFormatter sharedClockBPMFormatter;
extern const DivFormatter sharedDivFormatter;

class MasterClockGUI : public ModuleGUI, public UpdateGroupMember {
 public:
  static constexpr const char* kStandaloneDefinition = "master-clock-standalone";
  static constexpr const char* kPlugInDefinition = "master-clock-plug-in";

  MasterClockGUI(ModuleServiceProvider* provider, Quorvane::Module* module);

  // Moves the tempo and swing knobs to module values changed elsewhere
  // (host automation), without reporting the move.
  void Tick() override;
  void GroupValueChanged(UpdateGroupMember* source) override;
  void GroupBegin(UpdateGroupMember* source) override;
  void GroupEnd(UpdateGroupMember* source) override;

  Knob* GetTempoKnob() const { return tempoKnob; }
  MomentaryButton* GetPlayButton() const { return playButton; }
  Knob* GetSwingKnob() const { return swingKnob; }
  MomentaryButton* GetDivButton() const { return divButton; }

 private:
  void Report(UpdateGroupMember* source, AutomationEvent event);

  Knob* tempoKnob = nullptr;
  MomentaryButton* playButton = nullptr;
  Knob* swingKnob = nullptr;
  MomentaryButton* divButton = nullptr;
};

class ClockGUI : public ModuleGUI {
 public:
  ClockGUI(ModuleServiceProvider* provider, Quorvane::Module* module);
};

// The user clock's play button: a play arrow while stopped, a stop square
// while running (value 2 or more), in white.
void PaintPlayButton(SketchInvisibleMomentaryButton* button, juce::Graphics& g, bool highlighted,
                     bool pressed, float value);

}  // namespace QuorvaneGUI

#pragma once
// The two oscillator panels. Their pitch is the sum of three knobs:
// "inFrequency" (1 V an octave, 0 V = 261.62558 Hz), "inFrequencyFine" (1/60 V
// per volt, so 5 V is a semitone) and "inFrequencyHertz" (hertz added to the
// frequency). The bubbles of those knobs show the pitch the three give
// together, in hertz, as a note and as a ratio to 261.62558 Hz, through three
// formatters each panel owns. GUI message thread only.

#include <string>

#include "gui/controls/value_formatter.h"
#include "gui/rack/module_gui.h"

namespace Quorvane {
class Module;
}

namespace QuorvaneGUI {

class ModuleServiceProvider;

// What the three tuning displays share: pointers to the module's user values
// of the three tuning knobs (null when absent).
class UnifiedTuningDisplay : public ValueFormatter {
 public:
  static constexpr float kReferenceHertz = 261.62558f;
  static constexpr float kFineFactor = 1.0f / 60.0f;
  static constexpr float kReciprocalReference = 0.003822256f;
  static constexpr double kReciprocalReferenceExact = 0.00382225643297141;
  // Shown by the hertz and note displays when the three knobs add up to no
  // positive frequency (the hertz offset pulls it to 0 Hz or below).
  static constexpr const char* kNoPitchText = kNoNumberText;

  // Takes the three user values from the module (null: none).
  void SetValues(Quorvane::Module* module);
  void SetValues(float* frequency, float* fine, float* hertz);
  bool HasValues() const { return frequency != nullptr && fine != nullptr && hertz != nullptr; }

 protected:
  // The pitch in volts the three knobs give together; false when their sum
  // is no positive, finite frequency. Requires HasValues.
  bool UnifiedPitch(float& volts) const;

  float* frequency = nullptr;
  float* fine = nullptr;
  float* hertz = nullptr;
};

// The combined pitch in hertz (falls back to the knob value without module
// values).
class UnifiedTuningHertzDisplay : public UnifiedTuningDisplay {
 public:
  std::string Format(double value) const override;
  float DisplayWidth() const override;
};

// The combined pitch as a note.
class UnifiedTuningNoteDisplay : public UnifiedTuningDisplay {
 public:
  std::string Format(double value) const override;
  float DisplayWidth() const override;
};

// The combined frequency over 261.62558 Hz, two decimals and ":1"; "N/A"
// without module values. The knob value is never used.
class UnifiedTuningRatioDisplay : public UnifiedTuningDisplay {
 public:
  static constexpr const char* kNoValuesText = "N/A";
  std::string Format(double value) const override;
  float DisplayWidth() const override;
};

// The panels' shared part: the three displays and the tuning knobs' bubbles.
class TuningPanel : public ModuleGUI {
 public:
  const UnifiedTuningHertzDisplay& GetHertzDisplay() const { return hertzDisplay; }
  const UnifiedTuningNoteDisplay& GetNoteDisplay() const { return noteDisplay; }
  const UnifiedTuningRatioDisplay& GetRatioDisplay() const { return ratioDisplay; }

 protected:
  // Loads the definition, sets the help page (both the name) and configures
  // the three tuning knobs.
  TuningPanel(ModuleServiceProvider* provider, Quorvane::Module* module, int width,
              const std::string& name);

  UnifiedTuningHertzDisplay hertzDisplay;
  UnifiedTuningNoteDisplay noteDisplay;
  UnifiedTuningRatioDisplay ratioDisplay;
};

// "CompactVCO": the tuning knobs, wave shape and sub FM.
class CompactVCOGUI : public TuningPanel {
 public:
  CompactVCOGUI(ModuleServiceProvider* provider, Quorvane::Module* module);
};

// "ClassicVCO": the tuning knobs, FM amount and pulse width.
class ClassicVCOGUI : public TuningPanel {
 public:
  ClassicVCOGUI(ModuleServiceProvider* provider, Quorvane::Module* module);
};

}  // namespace QuorvaneGUI

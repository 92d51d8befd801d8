/*
 * Builds the panels of two oscillators and the texts in their tuning knobs' bubbles. The displays
 * keep pointers to the module's three tuning values and read them again on each Format call, so a
 * bubble on one knob also follows the other two. The shared base constructor loads the definition,
 * gives the displays their pointers and then attaches them to the bubbles; the derived
 * constructors add bubbles for their own knobs. Hertz and note texts go through a combined pitch
 * in volts, the ratio is worked out in hertz.
 */
#include "gui/rack/panels/oscillator_panels.h"

#include <cmath>

#include "engine/module.h"
#include "engine/module_factory.h"
#include "gui/rack/panels/panel_registration.h"

namespace QuorvaneGUI {

void UnifiedTuningDisplay::SetValues(Quorvane::Module* module) {
  if (module == nullptr) {
    SetValues(nullptr, nullptr, nullptr);
    return;
  }
  SetValues(module->GetCVInputValue("inFrequency"), module->GetCVInputValue("inFrequencyFine"),
            module->GetCVInputValue("inFrequencyHertz"));
}

void UnifiedTuningDisplay::SetValues(float* frequencyValue, float* fineValue, float* hertzValue) {
  frequency = frequencyValue;
  fine = fineValue;
  hertz = hertzValue;
}

bool UnifiedTuningDisplay::UnifiedPitch(float& volts) const {
  // With the fine knob at 5 V this adds 5/60 = 1/12 V, which is one semitone.
  volts = Quorvane::LoadSharedValue(frequency) + Quorvane::LoadSharedValue(fine) * kFineFactor;
  const float h = Quorvane::LoadSharedValue(hertz);
  // A hertz offset cannot be added in volts, so the pitch goes to hertz and back. At 0 V an offset
  // of 261.62558 Hz gives 523.25116 Hz, twice the reference, and log2 returns 1 V. Without an
  // offset the volts skip this rounding.
  if (h != 0.0f) {
    const float sum = std::exp2(volts) * kReferenceHertz + h;
    // At or below 0 Hz the logarithm is no pitch (NaN or minus infinity).
    if (!(sum > 0.0f) || !std::isfinite(sum)) return false;
    volts = std::log2(sum * kReciprocalReference);
  }
  return std::isfinite(volts);
}

std::string UnifiedTuningHertzDisplay::Format(double value) const {
  // The knob's own value counts only while a pointer is missing; otherwise the three values
  // replace it.
  if (!HasValues()) return sharedHertzFormatter.Format(value);
  float volts = 0.0f;
  if (!UnifiedPitch(volts)) return kNoPitchText;
  return sharedHertzFormatter.Format(volts);
}

float UnifiedTuningHertzDisplay::DisplayWidth() const {
  return sharedHertzFormatter.DisplayWidth();
}

std::string UnifiedTuningNoteDisplay::Format(double value) const {
  if (!HasValues()) return sharedNoteFormatter.Format(value);
  float volts = 0.0f;
  if (!UnifiedPitch(volts)) return kNoPitchText;
  return sharedNoteFormatter.Format(volts);
}

float UnifiedTuningNoteDisplay::DisplayWidth() const {
  return sharedNoteFormatter.DisplayWidth();
}

std::string UnifiedTuningRatioDisplay::Format(double) const {
  if (!HasValues()) return kNoValuesText;
  const float volts =
      Quorvane::LoadSharedValue(frequency) + Quorvane::LoadSharedValue(fine) * kFineFactor;
  // There is no logarithm here, so a sum of 0 Hz or below still gives a number. At 1 V with no
  // offset the text is the ratio 2 and ":1".
  const double ratio =
      (std::exp2(static_cast<double>(volts)) * static_cast<double>(kReferenceHertz) +
       static_cast<double>(Quorvane::LoadSharedValue(hertz))) *
      kReciprocalReferenceExact;
  return sharedPlainFormatter2.Format(ratio) + ":1";
}

float UnifiedTuningRatioDisplay::DisplayWidth() const {
  // The extra 2 makes room for the ":1" that Format appends.
  return sharedPlainFormatter2.DisplayWidth() + 2.0f;
}

TuningPanel::TuningPanel(ModuleServiceProvider* provider, Quorvane::Module* module, int width,
                         const std::string& name)
    : ModuleGUI(provider, module, width, false) {
  LoadGUIDefinition(name, false);
  SetOnlineHelpPage(name);
  hertzDisplay.SetValues(module);
  noteDisplay.SetValues(module);
  ratioDisplay.SetValues(module);
  // A semitone a step, a cent in fine mode.
  SetInterval("inFrequency", 1.0 / 12.0, 1.0 / 1200.0);
  SetupBubble("inFrequency", &hertzDisplay, &noteDisplay, &ratioDisplay);
  SetupBubble("inFrequencyFine", &sharedCents5VPerSemitoneFormatter, &hertzDisplay, &ratioDisplay);
  // This bubble shows the knob's own offset, not the combined pitch.
  SetupBubble("inFrequencyHertz", &sharedLinearHertzFine, nullptr, nullptr);
}

CompactVCOGUI::CompactVCOGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : TuningPanel(provider, module, 100, "compact-vco") {
  SetupBubble("inWaveshape", &sharedPercent10VFormatter, nullptr, nullptr);
  SetupBubble("inSubFM", &sharedPercent10VFormatter, nullptr, nullptr);
}

ClassicVCOGUI::ClassicVCOGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : TuningPanel(provider, module, 160, "classic-vco") {
  SetupBubble("inFMAmount", &sharedPercent10VFormatter, nullptr, nullptr);
  SetupBubble("inPulseWidth", &sharedPercent10VFormatter, nullptr, nullptr);
}

void RegisterOscillatorPanels() {
  Quorvane::ModuleFactory::RegisterModuleGUI<CompactVCOGUI>("CompactVCO");
  Quorvane::ModuleFactory::RegisterModuleGUI<ClassicVCOGUI>("ClassicVCO");
}

}  // namespace QuorvaneGUI

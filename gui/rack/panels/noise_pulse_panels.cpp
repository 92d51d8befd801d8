/*
 * Sets up the noise and pulse panels and turns their logarithmic knob values into text. The
 * frequency formatter shifts the value by its offset and leaves the rest to the shared hertz
 * formatter, so one knob can show two frequencies. The pulse formatter reads the module's switch
 * whenever it formats, so its unit follows the current setting.
 */
#include "gui/rack/panels/noise_pulse_panels.h"

#include <cmath>

#include "engine/module.h"
#include "engine/module_factory.h"
#include "gui/rack/panels/panel_registration.h"

namespace QuorvaneGUI {

std::string NoiseSourceGUI::CustomFreqFormatter::Format(double value) const {
  // Adding octaves multiplies the frequency: where the audio text reads 2000 Hz, the CV offset
  // makes it 100 Hz.
  return prefix + sharedHertzFormatter.Format(value + offset);
}

bool NoiseSourceGUI::CustomFreqFormatter::CanParse() const {
  return sharedHertzFormatter.CanParse();
}

double NoiseSourceGUI::CustomFreqFormatter::Parse(const std::string& text) const {
  // Reverses the shift in Format: 100 Hz entered for the CV output gives the knob value at which
  // the audio output has 2000 Hz.
  return sharedHertzFormatter.Parse(text) - offset;
}

float NoiseSourceGUI::CustomFreqFormatter::DisplayWidth() const {
  // Makes room for the prefix, counting one unit per character: 7 for "Audio: ".
  return sharedHertzFormatter.DisplayWidth() + static_cast<float>(prefix.size());
}

NoiseSourceGUI::NoiseSourceGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 100, false) {
  LoadGUIDefinition("noise", false);
  SetOnlineHelpPage("noise");
  SetupBubble("inDensity", &sharedPercent10VFormatter, nullptr, nullptr);
  SetupBubble("inLowpassFreq", &audioFrequencyFormatter, &cvFrequencyFormatter, nullptr);
  SetupBubble("inLowpassQ", &sharedResonanceFormatter, nullptr, nullptr);
  SetupBubble("inHighpassFreq", &audioFrequencyFormatter, &cvFrequencyFormatter, nullptr);
  SetupBubble("inHighpassQ", &sharedResonanceFormatter, nullptr, nullptr);
  SetupBubble("inOutputLevel", &sharedDecibelsExpFormatter, nullptr, nullptr);
}

NoiseSourceGUI::~NoiseSourceGUI() = default;

std::string PulseTimeDisplay::Format(double value) const {
  // A value of 10 gives 1024 microseconds, shown from 1.024 ms, or from 0.1024 s with the switch
  // on.
  const double microseconds = static_cast<double>(std::exp2(static_cast<float>(value)));
  // The module lengthens the pulse a hundredfold while the switch is on.
  if (x100 == nullptr || Quorvane::LoadSharedValue(x100) <= 2.0f)
    return FormatNumber(microseconds * 0.001, 3, 2) + " ms";
  // The factor joins the hundredfold length and the step from microseconds to seconds: 100 /
  // 1000000.
  return FormatNumber(microseconds * 0.0001, 3, 3) + " s";
}

PulseGUI::PulseGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 160, false) {
  LoadGUIDefinition("pulse", false);
  SetOnlineHelpPage("pulse");
  // Without a module the pointer stays null and the display keeps to milliseconds.
  if (module != nullptr) pulseLengthFormatter.SetX100(module->GetCVInputValue("inX100"));
  SetupBubble("inPulseLength", &pulseLengthFormatter, nullptr, nullptr);
  SetupBubble("inCutoff", &sharedHertzFormatter, nullptr, nullptr);
  SetupBubble("inAmplitude", &sharedVoltsFormatter, nullptr, nullptr);
  SetupBubble("inFilterGain", &sharedDecibelsExpFormatter, nullptr, nullptr);
}

PulseGUI::~PulseGUI() = default;

void RegisterNoiseAndPulsePanels() {
  Quorvane::ModuleFactory::RegisterModuleGUI<NoiseSourceGUI>("NoiseSource");
  Quorvane::ModuleFactory::RegisterModuleGUI<PulseGUI>("Pulse");
}

}  // namespace QuorvaneGUI

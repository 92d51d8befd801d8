/*
 * Supplies the table of expected panel properties and the fixtures that panel tests build on. A
 * test first calls one of the two folder set-ups, which also registers the panels, then makes a
 * module with ScopedModule and hands it to CreatePanel. The resulting panel can be held against
 * its PanelRow, with BubbleText turning the formatters of a row into the text expected for a
 * value. The data folders are set through static calls, so the choice applies to the whole process
 * and not to one test.
 */
#include "gui/rack/panels/tests/gui/support/panel_table.h"

#include <filesystem>

#include "engine/module.h"
#include "engine/module_factory.h"
#include "engine/synth_state.h"
#include "gui/controls/font_factory.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/image_factory.h"
#include "gui/rack/panels/clock_panels.h"
#include "gui/rack/panels/keyboard_panel.h"
#include "gui/rack/panels/level_panel.h"
#include "gui/rack/panels/macro_panels.h"
#include "gui/rack/panels/noise_pulse_panels.h"
#include "gui/rack/panels/oscillator_panels.h"
#include "gui/rack/panels/output_panels.h"
#include "gui/rack/panels/panel_registration.h"
#include "gui/rack/panels/patch_info_panel.h"
#include "gui/rack/panels/plain_panels.h"
#include "gui/rack/panels/sarvel_panel.h"
#include "gui/rack/panels/sequencer_panels.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI::paneltest {

namespace {

// Values for PanelRow::oneUnit, so that a row reads as a panel height instead of a bare true or
// false.
constexpr bool kOne = true;
constexpr bool kTall = false;

// Short names for the shared formatters, to keep the rows below readable. Only addresses are taken
// here and no formatter is called during static initialisation. The bubbles copy these pointers
// and own nothing.
const ValueFormatter* const Volts = &sharedVoltsFormatter;
const ValueFormatter* const Seconds = &sharedSecondsFormatter;
const ValueFormatter* const SecMs = &sharedSecondsAndMillisFormatter;
const ValueFormatter* const Pct5 = &sharedPercent5VFormatter;
const ValueFormatter* const Pct10 = &sharedPercent10VFormatter;
const ValueFormatter* const dB5 = &sharedDecibelsLin5VFormatter;
const ValueFormatter* const dB10 = &sharedDecibelsLin10VFormatter;
const ValueFormatter* const dB5inv = &sharedDecibelsLin5VWithPolarityInversionFormatter;
const ValueFormatter* const dBexp = &sharedDecibelsExpFormatter;
const ValueFormatter* const Hz = &sharedHertzFormatter;
const ValueFormatter* const LowHz = &sharedLowHertzFormatter;
const ValueFormatter* const HzFine = &sharedLinearHertzFine;
const ValueFormatter* const BPM = &sharedBPMFormatter;
const ValueFormatter* const Cents = &sharedCents5VPerSemitoneFormatter;
const ValueFormatter* const Tuning = &sharedStandardTuning5VPerSemitoneFormatter;
const ValueFormatter* const Reso = &sharedResonanceFormatter;
const ValueFormatter* const Note = &sharedNoteFormatter;
const ValueFormatter* const Mix = &sharedMixMiddle100Formatter;
const ValueFormatter* const Balance = &sharedBalanceMiddle100InvertedFormatter;
const ValueFormatter* const MacroVolts = &sharedMacroBiVoltsFormatter;

// Builds bubbles for controls whose names differ only in a number counted from 1: base "inVolume"
// with count 5 gives "inVolume1" to "inVolume5". Each bubble gets its own copy of the formatter
// list, and a count of 0 gives an empty result.
std::vector<Bubble> Numbered(const std::string& base, int count,
                             std::vector<const ValueFormatter*> formatters) {
  std::vector<Bubble> bubbles;
  for (int i = 1; i <= count; ++i) bubbles.push_back({base + std::to_string(i), formatters});
  return bubbles;
}

// Takes a by value, so the caller's list stays as it was and the copy is extended. The bubbles of
// a come first, then those of b, each in their old order.
std::vector<Bubble> Join(std::vector<Bubble> a, const std::vector<Bubble>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Used by both the VCA and the DualVCA row, so an edit changes what is expected of both panels.
// The part before the colon belongs to the stored control name. The order of formatters matters:
// {Pct5, dB5} means the percent line stands above the decibel line.
const std::vector<Bubble> kVCABubbles = {{"1x-knob-light-grey:inAmplitude1", {Pct5, dB5}},
                                         {"1x-knob-light-grey:inAmplitude2", {Pct5, dB5}},
                                         {"inBias", {Volts}}};
// Shared by the AudioDelay and DualAudioDelay rows.
const std::vector<Bubble> kDelayBubbles = {{"inDelayTime", {SecMs}},
                                           {"inFeedbackAmount", {Pct10, dB10}}};
// Six bubbles: "inVolume1" to "inVolume5" with two lines each, then "inOutputLevel" with one. Both
// five-channel mixer rows use this list, the polarizing one included.
const std::vector<Bubble> kMixer5Bubbles =
    Join(Numbered("inVolume", 5, {Pct5, dB5inv}), {{"inOutputLevel", {dBexp}}});

}  // namespace

// The type, definition and manual page of a row are independent strings and need not match:
// "Mixer5" has the definition "full-mix-5" but the page "mix-5", and "DualVCA" shares the page
// "vca" with "VCA". An empty bubble list says only that no shared formatter is expected, since a
// panel may still have bubbles with formatters of its own. A new row needs the header of its panel
// class included above, because typeid requires the complete class.
const std::vector<PanelRow>& PanelTable() {
  // Built once, on the first call, and then shared by later callers. That call copies the bubble
  // lists defined above, so it must not come from the static initialiser of another source file,
  // where those lists might not be constructed yet.
  static const std::vector<PanelRow> rows = {
      // Plain panels.
      {"ADSR",
       typeid(ADSRGUI),
       "adsr",
       120,
       kTall,
       "adsr",
       {{"inAttack", {Seconds}},
        {"inDecay", {Seconds}},
        {"inRelease", {Seconds}},
        {"inSustain", {Volts}}}},
      {"LFO",
       typeid(LFOGUI),
       "lfo",
       100,
       kTall,
       "lfo",
       {{"inFrequency", {LowHz, BPM}},
        {"inPulseWidth", {Pct10}},
        {"inPhase", {Pct10}},
        {"inRandom", {Pct10}}}},
      {"VCA", typeid(VCAGUI), "vca", 80, kTall, "vca", kVCABubbles},
      {"DualVCA", typeid(DualVCAGUI), "dual-vca", 80, kTall, "vca", kVCABubbles},
      {"SVF",
       typeid(StateVariableFilterGUI),
       "state-variable-filter",
       160,
       kTall,
       "state-variable-filter",
       {{"inCutoff", {Hz, Note}},
        {"inQ", {Reso}},
        {"inSelfModulation", {Pct10}},
        {"inLPHPMix", {Mix}},
        {"inAudioInAttenuator", {Pct10, dB10}},
        {"inFMAmount", {Pct10, dB10}}}},
      {"Mixer5", typeid(Mixer5GUI<false, false>), "full-mix-5", 100, kTall, "mix-5",
       kMixer5Bubbles},
      {"PolarizingMixer5", typeid(Mixer5GUI<true, true>), "polarizing-mix-5", 120, kTall,
       "polarizing-mix-5", kMixer5Bubbles},
      {"MiniMixer", typeid(MiniMixerGUI), "mix-8", 50, kTall, "mix-8",
       Numbered("inVolume", 8, {Pct5, dB5})},
      {"DualMixer",
       typeid(DualMixerGUI),
       "dual-mix-3",
       50,
       kTall,
       "dual-mix",
       {{"inVolume1_1", {Pct5, dB5}},
        {"inVolume2_1", {Pct5, dB5}},
        {"inVolume3_1", {Pct5, dB5}},
        {"inVolume1_2", {Pct5, dB5}},
        {"inVolume2_2", {Pct5, dB5}},
        {"inVolume3_2", {Pct5, dB5}}}},
      {"Quantizer",
       typeid(QuantizerGUI),
       "quantizer",
       60,
       kTall,
       "quantizer",
       {{"inFineTune", {Cents, Tuning}}}},
      {"AudioDelay", typeid(AudioDelayGUI), "audio-delay", 60, kTall, "delay", kDelayBubbles},
      {"DualAudioDelay", typeid(DualAudioDelayGUI), "dual-audio-delay", 60, kTall, "delay",
       kDelayBubbles},
      {"SampleAndHold",
       typeid(SampleAndHoldGUI),
       "sample-and-hold",
       60,
       kTall,
       "sample-and-hold",
       {}},
      {"MasterMidiToCV", typeid(MasterMidiToCVGUI), "keyboard-1u", 222, kOne, "keyboard", {}},
      {"SlewLimiter",
       typeid(SlewLimiterGUI),
       "slew-limiter",
       60,
       kTall,
       "slew-limiter",
       {{"inRate", {SecMs}}, {"inUpDown", {Balance}}}},
      {"Portamento",
       typeid(PortamentoGUI),
       "portamento",
       50,
       kTall,
       "glide",
       {{"inRate", {SecMs}}}},
      {"MultiLogic", typeid(MultiLogicGUI), "logic", 50, kTall, "logic", {}},
      {"MultiInverter", typeid(MultiInverterGUI), "inverter", 50, kTall, "inverter", {}},
      {"Bias", typeid(BiasGUI), "bias", 50, kTall, "bias", {}},
      {"Scale", typeid(ScaleGUI), "scale", 50, kTall, "scale", {}},
      // Macro and voltage panels.
      {"Macros4Small", typeid(Macros4SmallGUI), "macros-4-1u", 0, kOne, "macros",
       Numbered("inValue", 4, {MacroVolts, Volts})},
      {"Voltage4", typeid(Voltage4GUI), "voltage-4", 60, kTall, "voltage-source",
       Numbered("inValue", 4, {MacroVolts, Volts})},
      // Noise and pulse panels (their frequency and length bubbles use
      // formatters of their own).
      {"NoiseSource",
       typeid(NoiseSourceGUI),
       "noise",
       100,
       kTall,
       "noise",
       {{"inDensity", {Pct10}},
        {"inLowpassQ", {Reso}},
        {"inHighpassQ", {Reso}},
        {"inOutputLevel", {dBexp}}}},
      {"Pulse",
       typeid(PulseGUI),
       "pulse",
       160,
       kTall,
       "pulse",
       {{"inCutoff", {Hz}}, {"inAmplitude", {Volts}}, {"inFilterGain", {dBexp}}}},
      // Output section, clock and sequencer panels (the gate + CV panel's
      // step bubbles use a formatter of its own; the master clock shows its
      // plug-in layout outside the standalone program).
      {"StereoAudioOut",
       typeid(StereoAudioOutGUI),
       "stereo-output",
       70,
       kOne,
       "output",
       {{"inGain", {dB5}}}},
      {"OutputEffectDelay",
       typeid(OutputEffectDelayGUI),
       "output-effect-delay",
       60,
       kTall,
       "effects",
       {}},
      {"OutputEffectReverb",
       typeid(OutputEffectReverbGUI),
       "output-effect-reverb",
       60,
       kTall,
       "effects",
       {}},
      {"MasterClock",
       typeid(MasterClockGUI),
       "master-clock-plug-in",
       240,
       kOne,
       "master-clock",
       {{"inSwing", {Pct5}}}},
      {"Clock", typeid(ClockGUI), "clock", 160, kTall, "clock", {{"inSwing", {Pct5}}}},
      {"GateSequencer8",
       typeid(GateSequencer8GUI),
       "gate-sequencer",
       140,
       kTall,
       "gate-sequencer",
       {}},
      {"GateCVSequencer8",
       typeid(GateCVSequencer8GUI),
       "gate-cv-sequencer",
       140,
       kTall,
       "gate-cv-sequencer",
       {{"inCVRangeStart", {Volts}}, {"inCVRangeWidth", {Volts}}}},
      // The level meter, the Sarvel filter and the oscillators (the tuning
      // bubbles of "inFrequency" and "inFrequencyFine" use the panels' own
      // displays).
      {"Level", typeid(LevelGUI), "level", 50, kTall, "level", {}},
      {"SarvelFilter",
       typeid(SarvelFilterGUI),
       "sarvel-filter",
       105,
       kTall,
       "sarvel-filter",
       {{"inCutoff", {Hz, Note}},
        {"inResonator", {Pct10}},
        {"inOutputGain", {dBexp}},
        {"inQ", {Reso}}}},
      {"CompactVCO",
       typeid(CompactVCOGUI),
       "compact-vco",
       100,
       kTall,
       "compact-vco",
       {{"inFrequencyHertz", {HzFine}}, {"inWaveshape", {Pct10}}, {"inSubFM", {Pct10}}}},
      {"ClassicVCO",
       typeid(ClassicVCOGUI),
       "classic-vco",
       160,
       kTall,
       "classic-vco",
       {{"inFrequencyHertz", {HzFine}}, {"inFMAmount", {Pct10}}, {"inPulseWidth", {Pct10}}}},
      // The on-screen keyboard (no manual page) and the patch info panels.
      {"OnScreenSmallKeyboard",
       typeid(OnScreenSmallKeyboardGUI),
       "on-screen-small-keyboard-octaves",
       222,
       kOne,
       "",
       {}},
      {"PatchInfo", typeid(PatchInfoGUI), "patch-info", 60, kTall, "patch-info", {}},
      // Rows of further panel families follow here.
  };
  return rows;
}

std::string StagedProduct() {
  return QUORVANE_STAGED_PRODUCT;
}

// Call this before creating a panel, so that its definition, images and fonts are looked up in the
// staged product.
void UseStagedProduct() {
  // A filesystem path lets the / operator insert the separator; string() then turns each result
  // back into the text the setters are given.
  const std::filesystem::path product = StagedProduct();
  GUIDefinitionLoader::SetDefinitionPath((product / "Modules").string());
  ImageFactory::SetImagePath((product / "Bitmaps").string());
  FontFactory::SetFontPath((product / "Fonts").string());
  RegisterModulePanels();
}

// The font folder is not touched here, so a font path set earlier in the process stays in force.
void UseEmptyDataFolders(const std::string& name) {
  const std::filesystem::path folder = quorvane::guitest::TestFolder(name);
  GUIDefinitionLoader::SetDefinitionPath(folder.string());
  ImageFactory::SetImagePath(folder.string());
  // Registering here as well means a test needs only one of the two set-ups. A process that uses
  // both runs the registration more than once.
  RegisterModulePanels();
}

// Keeps whatever the factory returns, null included, so Get() can be null and a test should check
// it before use. The graph is held by reference and must outlive this object.
ScopedModule::ScopedModule(const std::string& type, Quorvane::SynthState& graph)
    : graph(graph), module(Quorvane::ModuleFactory::GetInstance().CreateModule(type, graph)) {}

ScopedModule::~ScopedModule() {
  if (module == nullptr) return;
  // The graph has to let go of the module first: Release gives up this object's reference, after
  // which the pointer may no longer be valid to pass on. A panel declared after its ScopedModule
  // is destroyed before this runs, so it does not outlast the module.
  graph.RemoveModule(module);
  module->Release();
}

// Gives back the base class pointer without checking which panel class was made; comparing it with
// panelClass is left to the caller. If the factory returns null, the result is an empty
// unique_ptr.
std::unique_ptr<ModuleGUI> CreatePanel(const std::string& type, ModuleServiceProvider* provider,
                                       Quorvane::Module* module) {
  return std::unique_ptr<ModuleGUI>(
      Quorvane::ModuleFactory::GetInstance().CreateModuleGUI(type, provider, module));
}

// Passes the same unscaled value to each formatter in list order. Two formatters that give "A" and
// "B" yield "A", a newline and "B", while an empty list yields an empty string.
std::string BubbleText(const std::vector<const ValueFormatter*>& formatters, double value) {
  std::string text;
  for (const ValueFormatter* formatter : formatters) {
    // The separator goes in front of a further line, not after each one, so a bubble with a single
    // formatter has no newline added.
    if (!text.empty()) text += "\n";
    text += formatter->Format(value);
  }
  return text;
}

}  // namespace QuorvaneGUI::paneltest

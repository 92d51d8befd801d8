/*
 * Sets up the module panels that need no behaviour of their own. Their constructors follow one
 * pattern: give the base a width and a height kind, load a definition by name, set the help page,
 * and attach shared formatters to the controls whose bubbles should show a readable value. Helpers
 * hold the bubble setup that several panels have in common. The registration function at the end
 * ties the classes to module type names. The panels keep no state here, and the formatters are
 * shared objects that they do not own.
 */
#include "gui/rack/panels/plain_panels.h"

#include <cstddef>

#include "engine/module_factory.h"
#include "gui/controls/value_formatter.h"
#include "gui/rack/panels/panel_registration.h"

namespace QuorvaneGUI {

namespace {

// Names for the base constructor's last argument, which is a bare bool and would be hard to read
// in the calls below.
constexpr bool kOneUnit = true;
constexpr bool kTall = false;

// Bubbles of numbered controls base + 1 .. base + count.
void SetupNumberedBubbles(ModuleGUI& panel, const char* base, std::size_t count,
                          const ValueFormatter* first, const ValueFormatter* second) {
  // With base "inVolume" and count 5, i runs from 0 to 4 for the controls "inVolume1" to
  // "inVolume5". A count of 0 sets up nothing.
  for (std::size_t i = 0; i < count; ++i) panel.SetupBubble(base, i, first, second, nullptr);
}

// The two VCA panels configure the same controls.
void SetupVCABubbles(ModuleGUI& panel) {
  // These two names carry a prefix before the colon, unlike the bare names used for the other
  // controls. Both VCA definitions are addressed with the same strings, so a rename has to be made
  // in both.
  for (const char* amplitude :
       {"1x-knob-light-grey:inAmplitude1", "1x-knob-light-grey:inAmplitude2"}) {
    // The bubble gives the same amplitude twice, in percent and in decibels.
    panel.SetupBubble(amplitude, &sharedPercent5VFormatter, &sharedDecibelsLin5VFormatter, nullptr);
  }
  panel.SetupBubble("inBias", &sharedVoltsFormatter, nullptr, nullptr);
}

// The two delay panels configure the same controls.
void SetupDelayBubbles(ModuleGUI& panel) {
  // A change here reaches the single and the dual delay panel alike.
  panel.SetupBubble("inDelayTime", &sharedSecondsAndMillisFormatter, nullptr, nullptr);
  panel.SetupBubble("inFeedbackAmount", &sharedPercent10VFormatter, &sharedDecibelsLin10VFormatter,
                    nullptr);
}

}  // namespace

ADSRGUI::ADSRGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 120, kTall) {
  LoadGUIDefinition("adsr", false);
  SetOnlineHelpPage("adsr");
  // Attack, decay and release are times and share one formatter; sustain is a level and is shown
  // in volts below.
  for (const char* time : {"inAttack", "inDecay", "inRelease"})
    SetupBubble(time, &sharedSecondsFormatter, nullptr, nullptr);
  SetupBubble("inSustain", &sharedVoltsFormatter, nullptr, nullptr);
}
// Defaulted here, outside the class, so that the destructor is compiled in this one place.
ADSRGUI::~ADSRGUI() = default;

LFOGUI::LFOGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 100, kTall) {
  LoadGUIDefinition("lfo", false);
  SetOnlineHelpPage("lfo");
  // The rate can be read in two ways, as a frequency or as a tempo.
  SetupBubble("inFrequency", &sharedLowHertzFormatter, &sharedBPMFormatter, nullptr);
  for (const char* share : {"inPulseWidth", "inPhase", "inRandom"})
    SetupBubble(share, &sharedPercent10VFormatter, nullptr, nullptr);
}
LFOGUI::~LFOGUI() = default;

VCAGUI::VCAGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 80, kTall) {
  LoadGUIDefinition("vca", false);
  SetOnlineHelpPage("vca");
  // Runs after the definition is loaded, as the bubbles are set up for controls by name.
  SetupVCABubbles(*this);
}
VCAGUI::~VCAGUI() = default;

DualVCAGUI::DualVCAGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 80, kTall) {
  LoadGUIDefinition("dual-vca", false);
  // Shares its help page with the single VCA, though the definition is its own.
  SetOnlineHelpPage("vca");
  SetupVCABubbles(*this);
}
DualVCAGUI::~DualVCAGUI() = default;

StateVariableFilterGUI::StateVariableFilterGUI(ModuleServiceProvider* provider,
                                               Quorvane::Module* module)
    : ModuleGUI(provider, module, 160, kTall) {
  LoadGUIDefinition("state-variable-filter", false);
  SetOnlineHelpPage("state-variable-filter");
  // The cutoff is shown as a frequency and also as the note at that pitch.
  SetupBubble("inCutoff", &sharedHertzFormatter, &sharedNoteFormatter, nullptr);
  SetupBubble("inQ", &sharedResonanceFormatter, nullptr, nullptr);
  SetupBubble("inSelfModulation", &sharedPercent10VFormatter, nullptr, nullptr);
  SetupBubble("inLPHPMix", &sharedMixMiddle100Formatter, nullptr, nullptr);
  // The two amounts get a decibel text besides the percent one, which the self modulation above
  // does without.
  for (const char* amount : {"inAudioInAttenuator", "inFMAmount"})
    SetupBubble(amount, &sharedPercent10VFormatter, &sharedDecibelsLin10VFormatter, nullptr);
}
StateVariableFilterGUI::~StateVariableFilterGUI() = default;

// Polarizing picks the width (120 or 100), the definition and the help page at compile time. The
// control names below are the same for both variants, so both definitions have to use them.
template <bool Polarizing, bool PolarityInversion>
Mixer5GUI<Polarizing, PolarityInversion>::Mixer5GUI(ModuleServiceProvider* provider,
                                                    Quorvane::Module* module)
    : ModuleGUI(provider, module, Polarizing ? 120 : 100, kTall) {
  LoadGUIDefinition(Polarizing ? "polarizing-mix-5" : "full-mix-5", false);
  SetOnlineHelpPage(Polarizing ? "polarizing-mix-5" : "mix-5");
  // Both variants use the decibel formatter that knows polarity inversion, not the plain one of
  // the two other mixers.
  SetupNumberedBubbles(*this, "inVolume", 5, &sharedPercent5VFormatter,
                       &sharedDecibelsLin5VWithPolarityInversionFormatter);
  // The output level has an exponential decibel formatter, where the channel volumes above use a
  // linear one; the two are not interchangeable.
  SetupBubble("inOutputLevel", &sharedDecibelsExpFormatter, nullptr, nullptr);
}
template <bool Polarizing, bool PolarityInversion>
Mixer5GUI<Polarizing, PolarityInversion>::~Mixer5GUI() = default;

// The constructor and destructor templates are defined in this file, so other files can link only
// to the combinations instantiated here. A further variant needs its own line here and a
// registration below.
template class Mixer5GUI<false, false>;
template class Mixer5GUI<true, true>;

MiniMixerGUI::MiniMixerGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 50, kTall) {
  LoadGUIDefinition("mix-8", false);
  SetOnlineHelpPage("mix-8");
  // Eight channels, "inVolume1" to "inVolume8"; the count has to agree with the "mix-8"
  // definition.
  SetupNumberedBubbles(*this, "inVolume", 8, &sharedPercent5VFormatter,
                       &sharedDecibelsLin5VFormatter);
}
MiniMixerGUI::~MiniMixerGUI() = default;

DualMixerGUI::DualMixerGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 50, kTall) {
  LoadGUIDefinition("dual-mix-3", false);
  SetOnlineHelpPage("dual-mix");
  // Named channel first, mixer second: "inVolume2_1" is channel 2 of mixer 1.
  for (const char* volume :
       {"inVolume1_1", "inVolume2_1", "inVolume3_1", "inVolume1_2", "inVolume2_2", "inVolume3_2"}) {
    SetupBubble(volume, &sharedPercent5VFormatter, &sharedDecibelsLin5VFormatter, nullptr);
  }
}
DualMixerGUI::~DualMixerGUI() = default;

QuantizerGUI::QuantizerGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 60, kTall) {
  LoadGUIDefinition("quantizer", false);
  SetOnlineHelpPage("quantizer");
  // At 5 V a semitone, 2.5 V of fine tuning stands for 50 cents. The second text gives the same
  // setting as a standard tuning.
  SetupBubble("inFineTune", &sharedCents5VPerSemitoneFormatter,
              &sharedStandardTuning5VPerSemitoneFormatter, nullptr);
}
QuantizerGUI::~QuantizerGUI() = default;

AudioDelayGUI::AudioDelayGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 60, kTall) {
  LoadGUIDefinition("audio-delay", false);
  SetOnlineHelpPage("delay");
  // The same bubbles as in the dual delay panel; the two classes differ in the definition they
  // load.
  SetupDelayBubbles(*this);
}
AudioDelayGUI::~AudioDelayGUI() = default;

DualAudioDelayGUI::DualAudioDelayGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 60, kTall) {
  LoadGUIDefinition("dual-audio-delay", false);
  SetOnlineHelpPage("delay");
  SetupDelayBubbles(*this);
}
DualAudioDelayGUI::~DualAudioDelayGUI() = default;

// No formatter is attached to the controls of this panel.
SampleAndHoldGUI::SampleAndHoldGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 60, kTall) {
  LoadGUIDefinition("sample-and-hold", false);
  SetOnlineHelpPage("sample-and-hold");
}
SampleAndHoldGUI::~SampleAndHoldGUI() = default;

// The one panel in this file that passes kOneUnit, and by far the widest at 222.
MasterMidiToCVGUI::MasterMidiToCVGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 222, kOneUnit) {
  LoadGUIDefinition("keyboard-1u", false);
  SetOnlineHelpPage("keyboard");
}
MasterMidiToCVGUI::~MasterMidiToCVGUI() = default;

SlewLimiterGUI::SlewLimiterGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 60, kTall) {
  LoadGUIDefinition("slew-limiter", false);
  SetOnlineHelpPage("slew-limiter");
  SetupBubble("inRate", &sharedSecondsAndMillisFormatter, nullptr, nullptr);
  // The inverted form of the balance formatter is used for this knob; the plain one would swap the
  // two sides in the text.
  SetupBubble("inUpDown", &sharedBalanceMiddle100InvertedFormatter, nullptr, nullptr);
}
SlewLimiterGUI::~SlewLimiterGUI() = default;

PortamentoGUI::PortamentoGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 50, kTall) {
  LoadGUIDefinition("portamento", false);
  // The help page goes by another name than the definition, so the two strings are not to be made
  // equal.
  SetOnlineHelpPage("glide");
  SetupBubble("inRate", &sharedSecondsAndMillisFormatter, nullptr, nullptr);
}
PortamentoGUI::~PortamentoGUI() = default;

// This panel and the three after it load a definition and set a help page of the same name, with
// no bubbles.
MultiLogicGUI::MultiLogicGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 50, kTall) {
  LoadGUIDefinition("logic", false);
  SetOnlineHelpPage("logic");
}
MultiLogicGUI::~MultiLogicGUI() = default;

MultiInverterGUI::MultiInverterGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 50, kTall) {
  LoadGUIDefinition("inverter", false);
  SetOnlineHelpPage("inverter");
}
MultiInverterGUI::~MultiInverterGUI() = default;

BiasGUI::BiasGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 50, kTall) {
  LoadGUIDefinition("bias", false);
  SetOnlineHelpPage("bias");
}
BiasGUI::~BiasGUI() = default;

ScaleGUI::ScaleGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 50, kTall) {
  LoadGUIDefinition("scale", false);
  SetOnlineHelpPage("scale");
}
ScaleGUI::~ScaleGUI() = default;

// The strings are the module type names under which the panels are registered, so they have to
// match the engine's names exactly. They are separate from the class names and the definition
// names. A new panel of this kind needs a line here.
void RegisterPlainPanels() {
  using Quorvane::ModuleFactory;
  ModuleFactory::RegisterModuleGUI<ADSRGUI>("ADSR");
  ModuleFactory::RegisterModuleGUI<LFOGUI>("LFO");
  ModuleFactory::RegisterModuleGUI<VCAGUI>("VCA");
  ModuleFactory::RegisterModuleGUI<DualVCAGUI>("DualVCA");
  // Registered under the short name "SVF", while the definition and the help page use
  // "state-variable-filter".
  ModuleFactory::RegisterModuleGUI<StateVariableFilterGUI>("SVF");
  // One class template serves two module types; the arguments here must be among the combinations
  // instantiated above.
  ModuleFactory::RegisterModuleGUI<Mixer5GUI<false, false>>("Mixer5");
  ModuleFactory::RegisterModuleGUI<Mixer5GUI<true, true>>("PolarizingMixer5");
  ModuleFactory::RegisterModuleGUI<MiniMixerGUI>("MiniMixer");
  ModuleFactory::RegisterModuleGUI<DualMixerGUI>("DualMixer");
  ModuleFactory::RegisterModuleGUI<QuantizerGUI>("Quantizer");
  ModuleFactory::RegisterModuleGUI<AudioDelayGUI>("AudioDelay");
  ModuleFactory::RegisterModuleGUI<DualAudioDelayGUI>("DualAudioDelay");
  ModuleFactory::RegisterModuleGUI<SampleAndHoldGUI>("SampleAndHold");
  ModuleFactory::RegisterModuleGUI<MasterMidiToCVGUI>("MasterMidiToCV");
  ModuleFactory::RegisterModuleGUI<SlewLimiterGUI>("SlewLimiter");
  ModuleFactory::RegisterModuleGUI<PortamentoGUI>("Portamento");
  ModuleFactory::RegisterModuleGUI<MultiLogicGUI>("MultiLogic");
  ModuleFactory::RegisterModuleGUI<MultiInverterGUI>("MultiInverter");
  ModuleFactory::RegisterModuleGUI<BiasGUI>("Bias");
  ModuleFactory::RegisterModuleGUI<ScaleGUI>("Scale");
}

}  // namespace QuorvaneGUI

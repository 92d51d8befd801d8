#pragma once
// The plain module panels: each loads its panel definition, names its page of
// the online manual and gives some knobs value bubbles; nothing more. Built
// only by the module registry's panel creators (panel_registration.h).

#include "gui/rack/module_gui.h"

namespace QuorvaneGUI {

// Declares a plain panel class: constructor (provider, module) and destructor.
#define QUORVANE_PLAIN_PANEL(Name)                                   \
  class Name : public ModuleGUI {                                    \
   public:                                                           \
    Name(ModuleServiceProvider* provider, Quorvane::Module* module); \
    ~Name() override;                                                \
  }

QUORVANE_PLAIN_PANEL(ADSRGUI);
QUORVANE_PLAIN_PANEL(LFOGUI);
QUORVANE_PLAIN_PANEL(VCAGUI);
QUORVANE_PLAIN_PANEL(DualVCAGUI);
QUORVANE_PLAIN_PANEL(StateVariableFilterGUI);
QUORVANE_PLAIN_PANEL(MiniMixerGUI);
QUORVANE_PLAIN_PANEL(DualMixerGUI);
QUORVANE_PLAIN_PANEL(QuantizerGUI);
QUORVANE_PLAIN_PANEL(AudioDelayGUI);
QUORVANE_PLAIN_PANEL(DualAudioDelayGUI);
QUORVANE_PLAIN_PANEL(SampleAndHoldGUI);
QUORVANE_PLAIN_PANEL(MasterMidiToCVGUI);
QUORVANE_PLAIN_PANEL(SlewLimiterGUI);
QUORVANE_PLAIN_PANEL(PortamentoGUI);
QUORVANE_PLAIN_PANEL(MultiLogicGUI);
QUORVANE_PLAIN_PANEL(MultiInverterGUI);
QUORVANE_PLAIN_PANEL(BiasGUI);
QUORVANE_PLAIN_PANEL(ScaleGUI);

#undef QUORVANE_PLAIN_PANEL

// The five-channel mixers: <false, false> serves "Mixer5", <true, true>
// "PolarizingMixer5" (polarizing channels, and its own definition and page).
template <bool Polarizing, bool PolarityInversion>
class Mixer5GUI : public ModuleGUI {
 public:
  Mixer5GUI(ModuleServiceProvider* provider, Quorvane::Module* module);
  ~Mixer5GUI() override;
};

extern template class Mixer5GUI<false, false>;
extern template class Mixer5GUI<true, true>;

}  // namespace QuorvaneGUI

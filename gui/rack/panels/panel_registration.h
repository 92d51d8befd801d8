#pragma once

namespace QuorvaneGUI {

// Installs the panel library's support in the process-wide module registry
// (control fitting, preview images) and registers the panel class of every
// module type with it. Runs its registrations once per process, however often it is
// called; call it before the first patch is shown.
void RegisterModulePanels();

// One registration function per panel family source file; only
// RegisterModulePanels calls them.
void RegisterPlainPanels();
void RegisterMacroPanels();
void RegisterNoiseAndPulsePanels();
void RegisterOutputPanels();
void RegisterClockPanels();
void RegisterSequencerPanels();
void RegisterLevelPanels();
void RegisterSarvelPanels();
void RegisterOscillatorPanels();
void RegisterKeyboardPanels();
void RegisterPatchInfoPanels();

}  // namespace QuorvaneGUI

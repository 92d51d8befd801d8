#pragma once

namespace QuorvaneGUI {

// Registers the panel class of every module type with the process-wide module
// registry. Runs its registrations once per process, however often it is
// called; call it before the first patch is shown.
void RegisterModulePanels();

// One registration function per panel family source file; only
// RegisterModulePanels calls them.
void RegisterPlainPanels();

}  // namespace QuorvaneGUI

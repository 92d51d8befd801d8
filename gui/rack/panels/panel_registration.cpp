/*
 * Installs the panel support and then registers the panel families, once per process even when
 * several threads call it together.
 */
#include "gui/rack/panels/panel_registration.h"

#include <mutex>

#include "engine/module_factory.h"
#include "gui/rack/panels/module_panel_support.h"

namespace QuorvaneGUI {

void RegisterModulePanels() {
  static std::once_flag once;
  std::call_once(once, [] {
    {
      // The inner braces release this lock before the families below register their panels.
      Quorvane::ModuleFactory::ScopedLock lock;
      Quorvane::ModuleFactory::GetInstance().SetPanelSupport(&ModulePanelSupport::Instance());
    }
    // One line per panel family.
    RegisterPlainPanels();
    RegisterMacroPanels();
    RegisterNoiseAndPulsePanels();
    RegisterOutputPanels();
    RegisterClockPanels();
    RegisterSequencerPanels();
    RegisterLevelPanels();
    RegisterSarvelPanels();
    RegisterOscillatorPanels();
    RegisterKeyboardPanels();
    RegisterPatchInfoPanels();
  });
}

}  // namespace QuorvaneGUI

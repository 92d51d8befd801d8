#include "gui/rack/panels/panel_registration.h"

#include <mutex>

namespace QuorvaneGUI {

void RegisterModulePanels() {
  static std::once_flag once;
  std::call_once(once, [] {
    // One line per panel family.
    RegisterPlainPanels();
  });
}

}  // namespace QuorvaneGUI

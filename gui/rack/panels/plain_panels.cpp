#include "gui/rack/panels/panel_registration.h"

namespace QuorvaneGUI {

// The panels whose whole behaviour is their definition, help page and control
// configuration.
void RegisterPlainPanels() {}

}  // namespace QuorvaneGUI

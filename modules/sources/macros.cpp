/*
 * Declares one front for two registered types that differ only in their registration strings, so a
 * change to its controls reaches both.
 */
#include "modules/sources/macros.h"

#include <string>

#include "engine/module_factory.h"

namespace QuorvaneModules {

void Macros4::DeclareControls() {
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string number = std::to_string(i + 1);
    // The default of 5 puts the unipolar output at 5 V and the bipolar one at 0 V.
    DeclareCVInputKnobWithDefault("Voltage " + number, imp_.inValue[i], 0.0f, 10.0f, 5.0f);
    DeclareCVOutput("Out Bi " + number, imp_.outValueBi[i]);
    DeclareCVOutput("Out Uni " + number, imp_.outValueUni[i]);
  }
}

void RegisterMacros4SmallType() {
  Quorvane::ModuleFactory::RegisterModuleType<Macros4>("Macros4Small", "Macros 4", "Macros 4",
                                                       "_INTERNAL_", {}, 1);
}

void RegisterVoltage4Type() {
  Quorvane::ModuleFactory::RegisterModuleType<Macros4>(
      "Voltage4", "Voltage Source", "Voltage Source", "Quorvane", {"CV Generators"}, 1);
}

}  // namespace QuorvaneModules

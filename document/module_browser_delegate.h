#pragma once

#include <cstdint>
#include <string>

#include "engine/module.h"

namespace Quorvane {
class ModuleFactory;
}

namespace QuorvaneGUI {

// How the module browser creates the module the user picks. The browser
// calls CreateModule with rack -1, position -1 and no stored values.
class ModuleBrowserDelegate {
 public:
  virtual ~ModuleBrowserDelegate() = default;
  virtual Quorvane::ModuleFactory& GetModuleFactory() = 0;
  virtual Quorvane::Module* CreateModule(const std::string& typeName, int64_t rack,
                                         int64_t position,
                                         const Quorvane::Module::UserValues* storedValues,
                                         int32_t* result) = 0;
};

}  // namespace QuorvaneGUI

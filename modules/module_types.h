#pragma once
// Registration of every module type of the library with the module type
// registry, in the registry's documented order.

namespace Quorvane {

// Registers every module type once, in order; later calls do nothing. Call it
// at start-up, before the first module is created.
void RegisterAllModuleTypes();

}  // namespace Quorvane

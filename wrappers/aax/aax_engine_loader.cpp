#include "wrappers/aax/aax_engine_loader.h"

EngineLibraryLoader& AaxEngineLoader() {
  // Its destruction at exit leaves the engine library loaded.
  static EngineLibraryLoader loader("Quorvane RK-3", "Quorvane RK-3 Shared.bin");
  return loader;
}

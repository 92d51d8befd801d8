#include "wrappers/vst3/vst3_engine_loader.h"

EngineLibraryLoader& Vst3EngineLoader() {
  // Its destruction at exit leaves the engine library loaded.
  static EngineLibraryLoader loader("Quorvane RK-3", "Quorvane RK-3 Shared.bin");
  return loader;
}

// The one engine-library loader of the AAX plug-in: "Quorvane RK-3 Shared.bin"
// from the product's bin64 folder, loaded once per process.
#pragma once

#include "wrappers/loader/engine_library_loader.h"

EngineLibraryLoader& AaxEngineLoader();

#pragma once
// The module types that draw from a random generator: the LFO (its "Random"
// levels), the noise source and the sample and hold (with no signal patched).
// They seed it from the secure random source; a test restarts it from a seed
// of its own, so that what it renders is the same on every run.

#include <cstdint>

#include "engine/module.h"
#include "modules/processors/sample_and_hold.h"
#include "modules/sources/lfo.h"
#include "modules/sources/noise.h"

namespace module_test {

// Restarts the random generator of the module from seed; false for a module
// of a type that has none.
inline bool SeedRandomGenerator(Quorvane::Module& module, std::uint32_t seed) {
  nd4::ModuleBase* dsp = module.GetDSP();
  if (auto* lfo = dynamic_cast<QuorvaneModules::LFOImp*>(dsp)) {
    lfo->SeedRandomGenerator(seed);
  } else if (auto* noise = dynamic_cast<QuorvaneModules::NoiseSourceImp*>(dsp)) {
    noise->SeedRandomGenerator(seed);
  } else if (auto* sampleAndHold = dynamic_cast<QuorvaneModules::SampleAndHoldImp*>(dsp)) {
    sampleAndHold->SeedRandomGenerator(seed);
  } else {
    return false;
  }
  return true;
}

}  // namespace module_test

#pragma once
// Sample and hold: takes a sample of its signal input on each rise of the
// hold input through 2 V (re-armed only below 1.9 V) or on a press of "Trig",
// and holds it until the next one. With no signal connected it samples
// uniform random voltages from -5 to +5 V instead.

#include <cstdint>
#include <random>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"

namespace QuorvaneModules {

class SampleAndHoldImp : public nd4::Module<SampleAndHoldImp> {
 public:
  // The generator is seeded from the secure random source.
  explicit SampleAndHoldImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);
  // Runs the block process unless the module is idle (button up, LED dark,
  // both inputs unconnected).
  void ProcessSecondBlock(std::uint64_t n);

  // Restarts the generator from a fixed seed (tests).
  void SeedRandomGenerator(std::uint32_t seed) { random.seed(seed); }

  nd4::InputBuffer inSignal{this, "inSignal"};
  nd4::InputBuffer inHold{this, "inHold"};
  nd4::InputVar inManualHold{this, "inManualHold", 0.0f};
  nd4::OutputBuffer outSignal{this, "outSignal", 0.0f};
  nd4::OutputLed outTrigLed{this, "outTrigLed"};

  float heldValue = 0.0f;
  bool armed = true;  // the hold input may trigger only while armed
  std::mt19937 random;
};

class SampleAndHold : public Quorvane::ModuleWrapper<SampleAndHoldImp> {
 public:
  explicit SampleAndHold(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

void RegisterSampleAndHoldType();

}  // namespace QuorvaneModules

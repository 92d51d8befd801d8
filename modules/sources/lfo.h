#pragma once
// Low-frequency oscillator at control rate: one value per internal block for
// the sine, triangle and rectangle outputs and a start-of-cycle pulse. A pulse
// width skews all three shapes, a phase offset shifts the cycle, a reset edge
// restarts it, and "Random" gives every cycle random top and bottom levels
// that join continuously from cycle to cycle.

#include <cstdint>
#include <random>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"
#include "modules/dsp/last_result.h"

namespace QuorvaneModules {

class LFOImp : public nd4::Module<LFOImp> {
 public:
  // The generator is seeded from the secure random source.
  explicit LFOImp(float sampleRate);

  // The block step with all outputs.
  void ProcessBlock(std::uint64_t n) { Step(n, true); }
  // The same step without the sine, triangle and rectangle outputs and LEDs.
  void ProcessSecondBlock(std::uint64_t n) { Step(n, false); }

  // Restarts the generator from a fixed seed (tests).
  void SeedRandomGenerator(std::uint32_t seed) { random.seed(seed); }

  nd4::InputVar inFrequency{this, "inFrequency", 0.0f};
  nd4::InputVar inPulseWidth{this, "inPulseWidth", 5.0f};
  nd4::InputVar inPhase{this, "inPhase", 0.0f};
  nd4::InputVar inRandom{this, "inRandom", 0.0f};
  nd4::InputVar inAmplitude{this, "inAmplitude", 10.0f};
  nd4::InputVar inReset{this, "inReset", 0.0f};
  nd4::OutputVar outSine{this, "outSine", 5.0f};
  nd4::OutputVar outTriangle{this, "outTriangle", 5.0f};
  nd4::OutputVar outRectangle{this, "outRectangle", 5.0f};
  nd4::OutputVar outStartOfCycle{this, "outStartOfCycle", 0.0f};
  nd4::OutputLed outSineLed{this, "outSineLed"};
  nd4::OutputLed outTriangleLed{this, "outTriangleLed"};
  nd4::OutputLed outRectangleLed{this, "outRectangleLed"};
  nd4::OutputLed outStartOfCycleLed{this, "outStartOfCycleLed"};

  float phase = 0.0f;  // cycle position in [0, 1)
  bool startOfCyclePending = true;
  bool phaseResetPending = true;
  bool firstRun = true;  // the very first block keeps the phase at 0
  std::mt19937 random;
  // Levels of the current cycle: at its start, its middle and its end.
  float top = 1.0f;
  float bottom = 1.0f;
  float nextTop = 1.0f;

 private:
  void Step(std::uint64_t n, bool writeOutputs);
  // One generator output r scaled to r x 2^-31 x amount.
  float RandomOffset(float amount);

  CachedExp2 rateOfFrequency_;  // 2^frequency, kept while the knob stays put
};

class LFO : public Quorvane::ModuleWrapper<LFOImp> {
 public:
  explicit LFO(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

void RegisterLFOType();

}  // namespace QuorvaneModules

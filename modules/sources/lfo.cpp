#include "modules/sources/lfo.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/module_factory.h"
#include "modules/dsp/read_once.h"
#include "modules/dsp/rising_edge.h"
#include "modules/dsp/voltages.h"
#include "plugin/services/os_helpers.h"

namespace QuorvaneModules {
namespace {

constexpr float kMinRate = 1e-10f;
// Neither part of the rectangle is shorter than this.
constexpr float kMinRectanglePart = 0.002f;  // seconds
constexpr float kTwoPi = 6.2831855f;
constexpr float kTwoToMinus31 = 4.656612873077393e-10f;

float Clamp(float x, float lo, float hi) {
  return std::max(std::min(x, hi), lo);
}

// Fractional part in [0, 1); 0 for values that have none (not finite).
float FractionalPart(float x) {
  if (!std::isfinite(x)) return 0.0f;
  const float fraction = x - std::floor(x);
  return fraction < 1.0f ? fraction : 0.0f;
}

// fmod(x, period) for period 1 or 2: a value already within [0, period)
// stays as it is, and one within [1, 2) of period 1 loses 1.0 exactly.
float Remainder(float x, float period) {
  if (x >= 0.0f && x < period) return x;
  if (period == 1.0f && x >= 1.0f && x < 2.0f) return x - 1.0f;
  return std::fmod(x, period);
}

// Folds x into [0, 1] by reflection at 0 and 1 (a triangle of period 2).
float Fold(float x) {
  const float folded = Remainder(std::fabs(x), 2.0f);
  return folded > 1.0f ? 2.0f - folded : folded;
}

// Position within the cycle skewed so that the middle (the bottom of the
// shapes) falls at the pulse width: 0.5 x phase / width before it, then the
// second half over the rest of the cycle.
float Warp(float phase, float width) {
  if (phase < width) return 0.5f * phase / width;
  return 0.5f + 0.5f * (phase - width) / (1.0f - width);
}

// Subtracts whole cycles; true when there was at least one.
bool Wrap(float& phase) {
  bool wrapped = false;
  while (phase >= 1.0f) {
    phase -= 1.0f;
    wrapped = true;
  }
  return wrapped;
}

}  // namespace

LFOImp::LFOImp(float sampleRate) : Module(sampleRate), random(OSSecureRandom32()) {}

float LFOImp::RandomOffset(float amount) {
  return static_cast<float>(random()) * kTwoToMinus31 * amount;
}

void LFOImp::Step(std::uint64_t n, bool writeOutputs) {
  // 1. Controls.
  const float blockRate = sampleRate / static_cast<float>(n);
  const float requestedRate = rateOfFrequency_(ReadOnce(inFrequency));
  // A rate that is not a number counts as the minimum.
  const float rate =
      requestedRate >= kMinRate ? std::min(requestedRate, 0.5f * blockRate) : kMinRate;

  const float phaseValue = inPhase.Read();
  const float offset = FractionalPart(phaseValue * 0.1f);
  // A phase knob that kept its bits had the same offset in the last block.
  const bool phaseKept =
      std::bit_cast<std::uint32_t>(inPhase.lastValue) == std::bit_cast<std::uint32_t>(phaseValue);
  const float previousOffset = phaseKept ? offset : FractionalPart(RampStart(inPhase) * 0.1f);
  inPhase.Commit(phaseValue);

  const float randomAmount = Clamp(ReadOnce(inRandom) * 0.1f, 0.0f, 1.0f);
  const float width = Fold(ReadOnce(inPulseWidth) * 0.1f);

  const bool resetEdge = RisingEdge(inReset);

  // 2. Start of a new run: new levels, pulse and phase reset pending.
  if (firstBlock || resetEdge) {
    firstBlock = false;
    startOfCyclePending = true;
    phaseResetPending = true;
    top = 1.0f - RandomOffset(randomAmount);
    bottom = RandomOffset(randomAmount) - 1.0f;
    nextTop = 1.0f - RandomOffset(randomAmount);
  }

  // 3. Phase offset.
  if (firstRun) {
    firstRun = false;
    phaseResetPending = false;
  } else if (phaseResetPending) {
    phaseResetPending = false;
    phase = offset;
  } else if (offset != previousOffset) {
    phase += offset - previousOffset;
    if (phase < 0.0f) phase += 1.0f;
  }
  bool wrapped = Wrap(phase);

  // 4. Skewed positions of the shapes and of the rectangle.
  const float warped = width == 0.5f ? phase : Warp(phase, width);
  float rectangleWidth = width;
  if (width / rate < kMinRectanglePart) {
    rectangleWidth = kMinRectanglePart * rate;
  } else if ((1.0f - width) / rate < kMinRectanglePart) {
    rectangleWidth = 1.0f - kMinRectanglePart * rate;
  }
  const float rectanglePosition = width == 0.5f ? phase : Warp(phase, rectangleWidth);

  // 5. Cycle position before the advance.
  const float before = Remainder(phase + 1.0f - offset, 1.0f);

  // 6. Start-of-cycle pulse.
  outStartOfCycle.value = GateVolts(startOfCyclePending);
  outStartOfCycleLed.Update(outStartOfCycle.value);
  startOfCyclePending = false;

  // 7. Advance; passing the offset point starts a cycle in the next block.
  phase += rate / blockRate;
  wrapped = Wrap(phase) || wrapped;
  const float after = Remainder(1.0f - offset + phase, 1.0f);
  if (after < before) startOfCyclePending = true;

  // 8. Shapes.
  if (writeOutputs) {
    const float scale = 5.0f * Clamp(ReadOnce(inAmplitude) * 0.1f, -2.0f, 2.0f);
    const float lower = bottom;
    const float upper = warped < 0.5f ? top : nextTop;
    const float sineShape = std::cos(kTwoPi * warped);
    const float triangleShape = warped > 0.5f ? 4.0f * warped - 3.0f : 1.0f - 4.0f * warped;
    outSine.value = scale * (lower + (upper - lower) * (1.0f + sineShape) / 2.0f);
    outTriangle.value = scale * (lower + (upper - lower) * (1.0f + triangleShape) / 2.0f);
    outRectangle.value = rectanglePosition < 0.5f ? scale * top : scale * bottom;
  }

  // 9. A new cycle continues from the end level of the last one.
  if (wrapped) {
    top = nextTop;
    bottom = RandomOffset(randomAmount) - 1.0f;
    nextTop = 1.0f - RandomOffset(randomAmount);
  }

  // 10. LEDs.
  if (writeOutputs) {
    outSineLed.Update(outSine.value + 5.0f);
    outTriangleLed.Update(outTriangle.value + 5.0f);
    outRectangleLed.Update(outRectangle.value + 5.0f);
  }
}

void LFO::DeclareControls() {
  DeclareCVInputKnobWithDefault("Freq", imp_.inFrequency, -5.0f, 5.0f, 0.0f);
  DeclareCVInputKnobWithDefault("PW", imp_.inPulseWidth, 0.0f, 10.0f, 5.0f);
  DeclareCVInputKnobWithDefault("Phase", imp_.inPhase, 0.0f, 10.0f, 0.0f);
  DeclareCVInputKnobWithDefault("Random", imp_.inRandom, 0.0f, 10.0f, 0.0f);
  DeclareCVInput("Amp", imp_.inAmplitude);
  DeclareCVInput("Reset", imp_.inReset);
  DeclareCVOutput("Sine", imp_.outSine);
  DeclareLedOutput("Sine", imp_.outSineLed);
  DeclareCVOutput("Tri", imp_.outTriangle);
  DeclareLedOutput("Tri", imp_.outTriangleLed);
  DeclareCVOutput("Rect", imp_.outRectangle);
  DeclareLedOutput("Rect", imp_.outRectangleLed);
  DeclareCVOutput("SOC", imp_.outStartOfCycle);
  DeclareLedOutput("SOC", imp_.outStartOfCycleLed);
}

void RegisterLFOType() {
  Quorvane::ModuleFactory::RegisterModuleType<LFO>("LFO", "LFO", "LFO", "Quorvane",
                                                   {"CV Generators"}, 1);
}

}  // namespace QuorvaneModules

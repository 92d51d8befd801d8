#pragma once
// A control ramped across one block as the DSP classes write it:
// start + t x (end - start) / n for sample t of a block of n samples.
// When the ends are equal every sample gets the same value, worked out once
// instead of with a division per sample. That value is bit for bit the one
// the formula gives: (t x 0) / n is a zero with the sign of end - start.
//
// FillAccumulatedRamp writes the other form, the one a sample loop gets by
// adding the step to a running value.

#include <cstdint>

#include "modules/dsp/plus_zero.h"
#include "modules/dsp/simd.h"

namespace QuorvaneModules {

class BlockRamp {
 public:
  BlockRamp(float start, float end, float blockLength)
      : start_(start),
        slope_(end - start),
        blockLength_(blockLength),
        steady_(slope_ == 0.0f),
        steadyValue_(PlusZero(start, slope_)) {}

  float At(float t) const { return steady_ ? steadyValue_ : start_ + t * slope_ / blockLength_; }
  bool IsSteady() const { return steady_; }

 private:
  float start_;
  float slope_;
  float blockLength_;
  bool steady_;
  float steadyValue_;
};

// The n values start, start + step, (start + step) + step, ... as a sample
// loop accumulates them. A still ramp (step +0 or -0) gives start + step for
// every sample after the first: adding the zero again changes nothing.
inline void FillAccumulatedRamp(float* values, float start, float step, std::uint64_t n) {
  if (n == 0) return;
  if (step == 0.0f) {
    values[0] = start;
    const float still = start + step;
    std::uint64_t i = 1;
    const Float4 stills = Float4::Broadcast(still);
    for (; i + 4 <= n; i += 4) stills.Store(values + i);
    for (; i < n; ++i) values[i] = still;
    return;
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    values[i] = start;
    start += step;
  }
}

}  // namespace QuorvaneModules

#pragma once
// Sums with a zero that look like dead code and are not: removing one changes
// the bits of the output.
// - x + 0 is x except for -0, which becomes +0 (adding +0 turns -0 into +0);
// - x + 0 * neighbour is x while the neighbour is finite, and NaN when it is
//   NaN or infinite (0 x NaN and 0 x inf are NaN): the sum carries a
//   non-finite neighbour on. It turns -0 into +0 too, unless the neighbour is
//   negative (0 x a negative number is -0).
// Without -ffast-math the compiler may drop neither.

#include "modules/dsp/simd.h"

namespace QuorvaneModules {

inline float PlusZero(float x) {
  return x + 0.0f;
}

inline Float4 PlusZero(Float4 x) {
  return x + Float4::Zero();
}

inline float PlusZero(float x, float neighbour) {
  return x + 0.0f * neighbour;
}

}  // namespace QuorvaneModules

#pragma once
// Sums with a zero that look like dead code and are not. Removing one changes
// output bits:
// - x + 0 is x except for -0, which becomes +0 (a silent -0 input comes out
//   as +0, as the reference sound does);
// - x + 0 * neighbour is x while the neighbour is finite, and NaN when it is
//   NaN or infinite (0 x inf is NaN): the sum carries a non-finite neighbour
//   on the way the reference does. It also turns -0 into +0 unless the
//   neighbour's sign makes the product -0 too.
// The compiler keeps them: without -ffast-math it may not drop either.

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

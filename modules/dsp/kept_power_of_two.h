#pragma once
// 2^exponent for a control that rarely moves: worked out only when the
// exponent differs (bit for bit) from the last one, so a DSP pays no libm
// call per block while it stands still. The value is the one std::exp2 gives
// for the exponent (in float, or in double for Real = double).

#include <bit>
#include <cmath>
#include <cstdint>

namespace QuorvaneModules {

template <class Real>
class KeptPowerOfTwo {
 public:
  Real operator()(float exponent) {
    if (std::bit_cast<std::uint32_t>(exponent) != std::bit_cast<std::uint32_t>(exponent_)) {
      exponent_ = exponent;
      value_ = std::exp2(static_cast<Real>(exponent));
    }
    return value_;
  }

 private:
  float exponent_ = 0.0f;
  Real value_ = 1;  // 2^0
};

}  // namespace QuorvaneModules

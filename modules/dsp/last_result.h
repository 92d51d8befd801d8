#pragma once
// A function of one float that keeps its last argument and result: most
// control inputs keep their value from block to block, so the libm call
// (exp2, log, ...) is only made when the argument's bits changed. The result
// is the function's own for every argument, not a number included.

#include <bit>
#include <cmath>
#include <cstdint>

namespace QuorvaneModules {

template <class Function>
class LastResult {
 public:
  LastResult() : result_(Function{}(0.0f)) {}

  float operator()(float x) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    if (bits != argumentBits_) {
      result_ = Function{}(x);
      argumentBits_ = bits;
    }
    return result_;
  }

 private:
  std::uint32_t argumentBits_ = 0;  // +0
  float result_;
};

struct Exp2Function {
  float operator()(float x) const { return std::exp2(x); }
};
struct ExpFunction {
  float operator()(float x) const { return std::exp(x); }
};
struct LogFunction {
  float operator()(float x) const { return std::log(x); }
};
struct Log2Function {
  float operator()(float x) const { return std::log2(x); }
};

using CachedExp2 = LastResult<Exp2Function>;
using CachedExp = LastResult<ExpFunction>;
using CachedLog = LastResult<LogFunction>;
using CachedLog2 = LastResult<Log2Function>;

}  // namespace QuorvaneModules

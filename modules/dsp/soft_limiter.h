#pragma once
// A soft limiter: with threshold T, a value x above T becomes 2T - T*T/x and
// a value below -T becomes -2T - T*T/x, continuous with slope 1 at the
// threshold and tending to plus or minus 2T. The filter modules limit their
// band-pass integrators with it (the excess beyond the threshold drives a clip
// LED), the delays what enters their lines.

#include "modules/dsp/simd.h"

namespace QuorvaneModules {

class SoftLimiter {
 public:
  explicit constexpr SoftLimiter(float threshold)
      : upper_(threshold),
        lower_(-threshold),
        square_(threshold * threshold),
        ceiling_(2.0f * threshold) {}

  // The limited value; the excess of x beyond the threshold is added to excess.
  float Apply(float x, float& excess) const {
    if (x > upper_) {
      excess += x - upper_;
      return square_ / (0.0f - x) + ceiling_;
    }
    if (x < lower_) {
      excess += lower_ - x;
      return square_ / (0.0f - x) - ceiling_;
    }
    return x;
  }

  float Apply(float x) const {
    if (x > upper_) return square_ / (0.0f - x) + ceiling_;
    if (x < lower_) return square_ / (0.0f - x) - ceiling_;
    return x;
  }

 private:
  float upper_;
  float lower_;
  float square_;   // T*T
  float ceiling_;  // 2T
};

// SoftLimiter::Apply on four values, the same bits on each: four values within
// the threshold (or not a number) pass as they are; otherwise both bends are
// worked out and the one that applies is chosen.
class SoftLimiterLanes {
 public:
  explicit SoftLimiterLanes(float threshold)
      : upper_(Float4::Broadcast(threshold)),
        lower_(Float4::Broadcast(-threshold)),
        square_(Float4::Broadcast(threshold * threshold)),
        ceiling_(Float4::Broadcast(2.0f * threshold)) {}

  Float4 Apply(Float4 x) const {
    const Float4 above = Greater(x, upper_);
    const Float4 below = Less(x, lower_);
    const Float4 outside = above | below;
    if (!AnyLane(outside)) return x;
    const Float4 bend = square_ / (Float4::Zero() - x);
    const Float4 limited = (above & (bend + ceiling_)) | (below & (bend - ceiling_));
    return limited | AndNot(outside, x);
  }

 private:
  Float4 upper_;
  Float4 lower_;
  Float4 square_;
  Float4 ceiling_;
};

}  // namespace QuorvaneModules

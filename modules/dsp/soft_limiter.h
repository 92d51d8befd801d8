#pragma once
// A soft limiter: with threshold T, a value x above T becomes 2T - T*T/x and
// a value below -T becomes -2T - T*T/x, continuous with slope 1 at the
// threshold and tending to plus or minus 2T. The filter modules limit their
// band-pass integrators with it (the excess beyond the threshold drives a clip
// LED), the delays what enters their lines.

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

}  // namespace QuorvaneModules

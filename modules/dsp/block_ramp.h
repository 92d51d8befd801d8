#pragma once
// A control ramped across one block as the DSP classes write it:
// start + t x (end - start) / n for sample t of a block of n samples.
// When the ends are equal every sample gets the same value, worked out once
// instead of with a division per sample. That value is bit for bit the one
// the formula gives: (t x 0) / n is a zero with the sign of end - start.

namespace QuorvaneModules {

class BlockRamp {
 public:
  BlockRamp(float start, float end, float blockLength)
      : start_(start),
        slope_(end - start),
        blockLength_(blockLength),
        steady_(slope_ == 0.0f),
        steadyValue_(start + slope_ * 0.0f) {}

  float At(float t) const { return steady_ ? steadyValue_ : start_ + t * slope_ / blockLength_; }
  bool IsSteady() const { return steady_; }

 private:
  float start_;
  float slope_;
  float blockLength_;
  bool steady_;
  float steadyValue_;
};

}  // namespace QuorvaneModules

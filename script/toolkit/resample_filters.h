// Separable resampling: the filter kernels scripts name ("lanczos4", "mitchell",
// ...) and a streaming one-channel resampler that reduces or enlarges an image
// row by row with clamped edges.
#pragma once

#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace zyq::toolkit {

// One filter kernel: weight(t) is 0 for |t| >= support.
struct ResampleFilter {
  std::string_view name;
  double support;
  double (*weight)(double t);
};

// All kernels, in the order of their names: "box", "tent", "bell", "b-spline",
// "mitchell", "lanczos3", "blackman", "lanczos4", "lanczos6", "lanczos12",
// "kaiser", "gaussian", "catmullrom", "quadratic_interp", "quadratic_approx",
// "quadratic_mix".
std::span<const ResampleFilter> ResampleFilters();

// The kernel of that name, or null for a name that is not in the list.
const ResampleFilter* FindResampleFilter(std::string_view name);

// The weights that make one axis of length dst from one of length src: for
// every destination sample the source indices (clamped to the edges) and their
// weights, which sum to 1. A reduction widens the kernel by src / dst.
struct ResampleWeights {
  struct Tap {
    int source;
    float weight;
  };
  struct Sample {
    int firstSource;  // lowest and highest source index used
    int lastSource;
    std::vector<Tap> taps;
  };
  std::vector<Sample> samples;
};
ResampleWeights ComputeResampleWeights(int src, int dst, const ResampleFilter& filter);

// Resamples one channel of a srcWidth x srcHeight image to dstWidth x
// dstHeight. Source rows go in from the top with PutLine; finished destination
// rows come out with GetLine as soon as the rows they need are in. Only the
// source rows still needed are kept. Results are limited to 0..1.
class Resampler {
 public:
  struct Weights {
    ResampleWeights horizontal;
    ResampleWeights vertical;
  };

  Resampler(int srcWidth, int srcHeight, int dstWidth, int dstHeight, const ResampleFilter& filter);
  // Uses the weights of another resampler of the same sizes (so that the
  // channels of one image share them).
  Resampler(int srcWidth, int srcHeight, int dstWidth, int dstHeight,
            std::shared_ptr<const Weights> weights);

  // Takes the next source row (srcWidth values). False once every source row
  // has been given.
  bool PutLine(const float* row);
  // The next finished destination row (dstWidth values, valid until the next
  // call), or null when it still needs source rows (or all rows are out).
  const float* GetLine();

  const std::shared_ptr<const Weights>& SharedWeights() const { return weights_; }

 private:
  int srcWidth_, srcHeight_, dstWidth_, dstHeight_;
  std::shared_ptr<const Weights> weights_;
  int rowsIn_ = 0;                       // source rows given so far
  int rowsOut_ = 0;                      // destination rows handed out
  int firstKept_ = 0;                    // source index of kept_[0]
  std::deque<std::vector<float>> kept_;  // horizontally resampled source rows
  std::vector<int> firstNeeded_;
  std::vector<float> out_;
};

}  // namespace zyq::toolkit

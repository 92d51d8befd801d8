#pragma once
// Feeding the audio inputs of a DSP object in tests, the way the block
// evaluation does: a buffer as if from a connected producer, or a per-block
// constant as from a CV output.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/nd4_ports.h"

namespace utility_test {

// An ownerless buffer that an audio input reads, as from a connected producer.
struct SourceBuffer {
  nd4::OutputBuffer buffer{nullptr, {}, 0.0f};

  void Set(const std::vector<float>& samples) {
    std::copy(samples.begin(), samples.end(), buffer.samples);
    buffer.MarkWritten(static_cast<std::int64_t>(samples.size()));
  }
  void Feed(nd4::InputBuffer& input) { input.sourceBuffer = &buffer; }
};

// A CV value handed to an audio input as a per-block constant.
struct BlockConstant {
  float value = 0.0f;

  void Feed(nd4::InputBuffer& input) {
    input.data = &value;
    input.carriesBlockConstant = true;
  }
};

// Samples 0, 5, 0, 5, ... (a square wave at half the sample rate).
inline std::vector<float> Square(std::uint64_t n) {
  std::vector<float> samples(n);
  for (std::uint64_t i = 0; i < n; ++i) samples[i] = i % 2 == 0 ? 0.0f : 5.0f;
  return samples;
}

// Marks every sample of out so that tests see which ones a block wrote.
inline void Poison(nd4::OutputBuffer& out, float marker = -123.0f) {
  std::fill(std::begin(out.samples), std::end(out.samples), marker);
  out.zeroCount = 0;
}

}  // namespace utility_test

#pragma once
// The internal block size: the number of samples the module graph computes
// at a time. The engine and every patch document take it from here, so a
// document built at the engine's rate always has the engine's block size.

#include <cmath>
#include <cstdint>

namespace Quorvane {

// Samples per internal block never exceed this: FIFOs, scratch buffers and
// audio ports hold this many samples.
inline constexpr std::uint64_t kMaxBlockSize = 256;

// floor(sample rate x 0.0005), with the constant 0.0005 in single precision
// widened to double (22 at 44100 Hz, 24 at 48000 Hz). Rates that would give
// fewer than 1 or more than kMaxBlockSize samples (below 2000 Hz, above
// 512000 Hz, or not a number) are clamped into 1..kMaxBlockSize, so such a
// rate can never stall block processing or overrun a buffer.
inline std::uint64_t BlockSizeForSampleRate(double sampleRate) {
  const double samples = std::floor(sampleRate * static_cast<double>(0.0005f));
  if (!(samples >= 1.0))  // also catches NaN
    return 1;
  if (samples >= static_cast<double>(kMaxBlockSize)) return kMaxBlockSize;
  return static_cast<std::uint64_t>(samples);
}

// The rates the engine supports: those whose block size needs no clamping,
// from 2000 Hz up to where a block would pass kMaxBlockSize samples (just
// below 514000 Hz). Zero, negative, infinite and NaN rates are not.
inline bool IsSupportedSampleRate(double sampleRate) {
  const double samples = std::floor(sampleRate * static_cast<double>(0.0005f));
  return samples >= 1.0 && samples <= static_cast<double>(kMaxBlockSize);
}

}  // namespace Quorvane

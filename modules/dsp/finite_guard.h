#pragma once
// Guards against samples and states that are not finite (NaN or infinity).
// A DSP with feedback checks its state once per block with these, off its
// sample loop: finite signals pass bit for bit, and a non-finite value is
// replaced by 0 before it can circulate for good. The checks are plain bit
// tests, four samples at a time where there are four.

#include <bit>
#include <cstdint>
#include <initializer_list>

#include "modules/dsp/simd.h"

namespace QuorvaneModules {

inline bool IsFiniteSample(float value) {
  return (std::bit_cast<std::uint32_t>(value) & 0x7f800000u) != 0x7f800000u;
}

// True when every one of the count samples is finite. Four or more go in
// vectors of four, the last vector ending at the last sample (it may look at
// some samples twice).
inline bool AllFinite(const float* samples, std::uint64_t count) {
  if (count >= 4) {
    const Int4 exponent = Int4::Broadcast(0x7f800000);
    const auto flagsOf = [&](std::uint64_t at) {
      return Equal(Int4::LoadBits(samples + at) & exponent, exponent);
    };
    Int4 flags = flagsOf(count - 4);
    Int4 more = Int4::Zero();
    std::uint64_t i = 0;
    for (; i + 8 <= count; i += 8) {
      flags = flags | flagsOf(i);
      more = more | flagsOf(i + 4);
    }
    if (i + 4 <= count) flags = flags | flagsOf(i);
    return !AnyLane(flags | more);
  }
  std::uint32_t nonFinite = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    nonFinite |= static_cast<std::uint32_t>(
        (std::bit_cast<std::uint32_t>(samples[i]) & 0x7f800000u) == 0x7f800000u);
  }
  return nonFinite == 0;
}

// True when every value of a DSP's state is finite.
inline bool AllFinite(std::initializer_list<float> values) {
  return AllFinite(values.begin(), values.size());
}

// Replaces every non-finite sample by 0; true when one was replaced.
inline bool ZeroNonFinite(float* samples, std::uint64_t count) {
  if (AllFinite(samples, count)) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!IsFiniteSample(samples[i])) samples[i] = 0.0f;
  }
  return true;
}

// The same for count samples of a ring buffer (length mask + 1, a power of
// two) from position start on, wrapping at the end.
inline bool ZeroNonFiniteInRing(float* ring, std::uint64_t mask, std::uint64_t start,
                                std::uint64_t count) {
  if (count > mask + 1) count = mask + 1;
  start &= mask;
  const std::uint64_t first = count < mask + 1 - start ? count : mask + 1 - start;
  const bool replacedFirst = ZeroNonFinite(ring + start, first);
  const bool replacedRest = ZeroNonFinite(ring, count - first);
  return replacedFirst || replacedRest;
}

// Input samples for a DSP that takes non-finite input as silence: samples
// itself when all of them are finite, otherwise a copy in scratch (room for
// count samples) with every non-finite sample as 0.
inline const float* FiniteOrZeroed(const float* samples, std::uint64_t count, float* scratch) {
  if (AllFinite(samples, count)) return samples;
  for (std::uint64_t i = 0; i < count; ++i)
    scratch[i] = IsFiniteSample(samples[i]) ? samples[i] : 0.0f;
  return scratch;
}

}  // namespace QuorvaneModules

#pragma once
// What an effect with lines (a delay, a reverb) may leave out: a block whose
// input is inaudible, at a wet level of 0, while the lines hold nothing
// audible and their loop loses gain, changes nothing anyone hears. Its output
// is the dry signal, and what it would have written into the lines is
// inaudible too and dies away in them, so the effect may pass the dry signal
// and leave the lines as they are.
//
// Inaudible is a magnitude of at most kInaudibleLevel. The host receives 0.04
// of a volt, and the output effects' wet paths gain at most a few times, so a
// line sample of 1e-10 V reaches it near 1e-11 of full scale (about
// -210 dBFS), far under the noise floor of 24-bit audio (-138 dBFS). What a
// left-out block's input (at most 1e-10 V a sample) would have added to the
// lines fades there like the rest; only a loop that keeps its gain could heap
// it up, and such a loop is never left out. The lines' own 1e-22 guards
// against subnormal numbers stay far below the level.

#include <cmath>
#include <cstdint>

#include "modules/dsp/simd.h"

namespace QuorvaneModules {

inline constexpr float kInaudibleLevel = 1e-10f;

inline bool IsInaudible(float value) {
  return std::fabs(value) <= kInaudibleLevel;
}

// True when none of the count samples is audible (NaN is). Stops at the first
// audible group of four, so a block of sound costs little.
inline bool AllInaudible(const float* samples, std::uint64_t count) {
  std::uint64_t i = 0;
  const Float4 level = Float4::Broadcast(kInaudibleLevel);
  const Float4 magnitudeBits = Int4::Broadcast(0x7fffffff).FromBits();
  for (; i + 4 <= count; i += 4) {
    const Float4 magnitude = Float4::Load(samples + i) & magnitudeBits;
    if (!AllLanes(LessEqual(magnitude, level))) return false;
  }
  for (; i < count; ++i) {
    if (!IsInaudible(samples[i])) return false;
  }
  return true;
}

// AllInaudible for a stereo input (each side count samples, 1 for a block
// constant). A sound usually shows in its first samples: these are looked at
// first.
inline bool AllInaudible(const float* left, std::uint64_t leftCount, const float* right,
                         std::uint64_t rightCount) {
  if (!IsInaudible(left[0]) || !IsInaudible(right[0])) return false;
  return AllInaudible(left, leftCount) && AllInaudible(right, rightCount);
}

// The same for count samples of a ring buffer (length mask + 1, a power of
// two) from position start on, wrapping at the end.
inline bool AllInaudibleInRing(const float* ring, std::uint64_t mask, std::uint64_t start,
                               std::uint64_t count) {
  if (count > mask + 1) count = mask + 1;
  start &= mask;
  const std::uint64_t first = count < mask + 1 - start ? count : mask + 1 - start;
  return AllInaudible(ring + start, first) && AllInaudible(ring, count - first);
}

// Whether an effect's lines hold anything audible, from what its blocks
// wrote: they hold nothing audible once every slot of a ring was last
// written by a block whose input, writes and filter states were all
// inaudible, and for as long as every block since was such a block or was
// left out.
class InaudibleLines {
 public:
  // All lines and filter states are zero.
  void Cleared() {
    quiet_ = true;
    inaudibleSamples_ = 0;
  }
  // The positions jumped: slots written before may not be rewritten within
  // a ring's length any more.
  void PositionsMoved() { inaudibleSamples_ = 0; }
  // After a block of n samples that ran; ringSamples is how many samples it
  // takes the writes to pass every slot.
  void Ran(bool blockInaudible, std::uint64_t n, std::uint64_t ringSamples) {
    if (!blockInaudible) {
      quiet_ = false;
      inaudibleSamples_ = 0;
      return;
    }
    inaudibleSamples_ = inaudibleSamples_ + n < ringSamples ? inaudibleSamples_ + n : ringSamples;
    if (inaudibleSamples_ >= ringSamples) quiet_ = true;
  }
  bool Quiet() const { return quiet_; }

 private:
  bool quiet_ = true;
  std::uint64_t inaudibleSamples_ = 0;
};

}  // namespace QuorvaneModules

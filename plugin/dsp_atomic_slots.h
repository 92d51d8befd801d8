// The number slots that the synth controller shares with scripts; every
// access is atomic because the audio thread, the idle thread and scripts use
// them at once. Indices are 0-based.
#pragma once

#include <array>
#include <atomic>

inline constexpr int kDSPAtomicSlotCount = 151;
using DSPAtomicSlots = std::array<std::atomic<float>, kDSPAtomicSlotCount>;

// Output levels (129 left, 130 right), clip indicators (131, 132) and the slow
// levels of the legacy meter (142, 143).
inline constexpr int kSlotOutputLevel = 129;
inline constexpr int kSlotClipIndicator = 131;
inline constexpr int kSlotSlowOutputLevel = 142;

// The number slots that the synth controller shares with scripts; every
// access is atomic because the audio thread, the idle thread and scripts use
// them at once. Indices are 0-based; engine/special_requests.h names them.
#pragma once

#include <array>
#include <atomic>

#include "engine/special_requests.h"

using DSPAtomicSlots = std::array<std::atomic<float>, kDSPAtomicSlotCount>;

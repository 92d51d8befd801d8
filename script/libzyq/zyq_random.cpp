/*
 * Fills buffers from a 32-bit state that persists between calls, so splitting one request into
 * several does not change the byte sequence.
 */
#include "script/libzyq/zyq_random.h"

#include <chrono>

namespace zyq {

void ZyqRandom::GenerateBlock(CryptoPP::byte* output, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    // Seed 1 steps to 279470273, whose low byte is 193.
    state_ = static_cast<std::uint32_t>((std::uint64_t{state_} * 279470273u) % 4294967291u);
    output[i] = static_cast<CryptoPP::byte>(state_ & 0xFF);
  }
}

std::uint32_t ClockSeed() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(milliseconds));
}

}  // namespace zyq

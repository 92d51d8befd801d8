// A small multiplicative congruential generator (state := state * 279470273
// mod 2^32 - 5, one byte per step). Predictable from a 32-bit seed: it is
// kept for reproducible test data only and must never produce keys,
// nonces or anything else that has to be secret.
#pragma once

#include <crypto++/cryptlib.h>

#include <cstdint>

namespace zyq {

class ZyqRandom : public CryptoPP::RandomNumberGenerator {
 public:
  explicit ZyqRandom(std::uint32_t seed) : state_(seed) {}

  void GenerateBlock(CryptoPP::byte* output, size_t size) override;
  std::uint32_t State() const { return state_; }

 private:
  std::uint32_t state_;
};

// The seed the generator takes when a caller gives none: a steady-clock
// reading in milliseconds, its low 32 bits.
std::uint32_t ClockSeed();

}  // namespace zyq

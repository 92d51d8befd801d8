#pragma once
// One 32-bit seed from the operating system's secure random source, for the
// random generators that modules own. Called by constructors only, never on
// the audio thread.

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace QuorvaneModules {

inline std::uint32_t SecureRandomSeed() {
  std::uint32_t seed = 0;
  ssize_t got = -1;
  do {
    got = getrandom(&seed, sizeof seed, 0);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof seed)) return seed;
  // A kernel without getrandom: the library's non-deterministic source.
  std::random_device device;
  return static_cast<std::uint32_t>(device());
}

}  // namespace QuorvaneModules

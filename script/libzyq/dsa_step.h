// How a failing step of the crypto table's DSA functions becomes a result
// code: running out of memory is code 4, any other library failure the
// code of that step (3 for key generation, 6 for signing).
#pragma once

#include <exception>
#include <new>
#include <optional>

namespace zyq {

inline constexpr int kDsaNoMemory = 4;

// Runs the step: nullopt when it succeeded, else its result code.
template <class Step>
std::optional<int> DsaStepFailure(Step&& step, int failureCode) {
  try {
    step();
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return kDsaNoMemory;
  } catch (const std::exception&) {
    return failureCode;
  }
}

}  // namespace zyq

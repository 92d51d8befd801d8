#pragma once
// Reads a CV input once for the whole block, without a ramp: the value read
// becomes the input's last value for the next block.

#include "engine/nd4_ports.h"

namespace QuorvaneModules {

inline float ReadOnce(nd4::InputVar& input) {
  const float value = input.Read();
  input.Commit(value);
  return value;
}

}  // namespace QuorvaneModules

#pragma once
// Reading a CV input once per block. The value read is committed as the
// input's last value for the next block; until then the last block's value
// tells where a ramp starts and whether the input moved.

#include "engine/nd4_ports.h"

namespace QuorvaneModules {

// Reads an input once for the whole block, without a ramp.
inline float ReadOnce(nd4::InputVar& input) {
  const float value = input.Read();
  input.Commit(value);
  return value;
}

// Where this block's ramp of an input starts: the last block's value, or the
// current one when the input counts as changed (first block, reset, new
// rate). Call before the block's value is committed.
inline float RampStart(const nd4::InputVar& input) {
  return input.HasChanged() ? input.Read() : input.lastValue;
}

// True when the input's value differs from the last block's (not a number
// always differs) or the input counts as changed. Call before the block's
// value is committed.
inline bool ChangedSinceLastBlock(const nd4::InputVar& input) {
  return input.HasChanged() || input.Read() != input.lastValue;
}

}  // namespace QuorvaneModules

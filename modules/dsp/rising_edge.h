#pragma once
// The rising edge of a gate or trigger input, seen once per block: the block
// value is high (2 V or more) and the previous block's was not. A value that
// is not a number counts as low, so a high value after one is an edge.

#include "engine/nd4_ports.h"
#include "modules/dsp/read_once.h"
#include "modules/dsp/voltages.h"

namespace QuorvaneModules {

constexpr bool IsRisingEdge(float previous, float current) {
  return IsGateHigh(current) && !IsGateHigh(previous);
}

// Reads the input once (see ReadOnce) and tells whether it rose.
inline bool RisingEdge(nd4::InputVar& input) {
  const float previous = input.lastValue;
  return IsRisingEdge(previous, ReadOnce(input));
}

}  // namespace QuorvaneModules

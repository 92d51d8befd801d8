#pragma once
// The graph fixture of the module type tests, and what they read of MIDI
// ports.

#include <cstdint>
#include <tuple>
#include <vector>

#include "engine/nd4_ports.h"
#include "engine/tests/support/graph_harness.h"

namespace module_test {

using ModuleHarness = test_support::GraphHarness;

// (status, data 1, data 2) of every event a reader of port takes in this block.
using Event = std::tuple<int, int, int>;
inline std::vector<Event> EventsOf(const nd4::OutputMidi& port) {
  const nd4::OutputMidi& stream = *port.streamPointer;
  std::vector<Event> events;
  for (std::int64_t i = 0; i < stream.count; ++i) {
    events.emplace_back(stream.events[i].Status(), stream.events[i].Data1(),
                        stream.events[i].Data2());
  }
  return events;
}

}  // namespace module_test

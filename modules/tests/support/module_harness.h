#pragma once
// A graph at 44100 Hz with 22-sample blocks for the tests of module types:
// modules are built by their creators and added as the registry does, the
// creator's reference is dropped as the patch document does, and blocks run
// as the engine runs them.

#include <cstdint>
#include <tuple>
#include <vector>

#include "engine/module_wrapper.h"
#include "engine/nd4_ports.h"
#include "engine/synth_state.h"

namespace module_test {

class ModuleHarness {
 public:
  explicit ModuleHarness(std::uint64_t blockSize = 22)
      : state(new Quorvane::SynthState(44100.0f, blockSize)) {}
  ~ModuleHarness() { state->Release(); }
  ModuleHarness(const ModuleHarness&) = delete;
  ModuleHarness& operator=(const ModuleHarness&) = delete;

  template <class Front>
  Front& Add() {
    auto* module = static_cast<Front*>(Quorvane::CreateModuleOf<Front>(*state));
    state->AddModule(module);
    module->Release();
    return *module;
  }

  // Sinks first, then every module of the evaluation list not yet run.
  void RunBlock() {
    ++state->runId;
    for (Quorvane::Module* sink : state->sinks) Quorvane::Module::Process(sink);
    for (auto* record = state->evaluationList; record != nullptr; record = record->next) {
      if (record->module->GetRunId() != state->runId) Quorvane::Module::Process(record->module);
    }
  }

  Quorvane::SynthState* state;
};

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

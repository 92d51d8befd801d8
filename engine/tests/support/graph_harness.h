#pragma once
// The one graph fixture of the engine and module tests: a running graph,
// modules added as the registry adds them with the creator's reference
// dropped as the patch document drops it (the graph holds the only
// references), and blocks evaluated as the engine evaluates them.

#include <cstdint>
#include <string>

#include "engine/module.h"
#include "engine/module_factory.h"
#include "engine/module_wrapper.h"
#include "engine/synth_state.h"

namespace test_support {

// Writes a user value the way a panel holding its address could, past
// StoreSharedValue (which refuses the non-finite values such tests write),
// and counts the store as StoreSharedValue does, so that the engine looks.
inline void StoreRaw(float* address, float value) {
  *address = value;
  Quorvane::userValueStores.fetch_add(1, std::memory_order_release);
}

class GraphHarness {
 public:
  explicit GraphHarness(std::uint64_t blockSize = 22, float sampleRate = 44100.0f)
      : state(new Quorvane::SynthState(sampleRate, blockSize)) {}
  // A test that releases the graph itself sets state to null.
  ~GraphHarness() {
    if (state != nullptr) state->Release();
  }
  GraphHarness(const GraphHarness&) = delete;
  GraphHarness& operator=(const GraphHarness&) = delete;

  // A module of the front class Front, built by its creator.
  template <class Front>
  Front& Add() {
    auto* module = static_cast<Front*>(Quorvane::CreateModuleOf<Front>(*state));
    state->AddModule(module);
    module->Release();
    return *module;
  }

  // A module of a registered type, created through the registry; null, with
  // the registry's message, for an unknown type.
  Quorvane::Module* Create(const std::string& typeId) {
    Quorvane::Module* module = Quorvane::ModuleFactory::GetInstance().CreateModule(typeId, *state);
    if (module != nullptr) module->Release();
    return module;
  }

  void RunBlock() { state->EvaluateBlock(); }
  void RunBlocks(int count) {
    for (int i = 0; i < count; ++i) RunBlock();
  }

  Quorvane::SynthState* state;
};

}  // namespace test_support

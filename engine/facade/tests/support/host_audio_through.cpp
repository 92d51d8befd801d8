/*
 * Passes host audio from input buffers to output buffers inside a module graph. The input call and
 * the output request store only pointers, and ProcessBlock copies through them later, so the
 * buffers have to stay valid until the block has run. AddHostAudioThrough registers the type,
 * creates the module in the running document and removes the internal output module.
 */
#include "engine/facade/tests/support/host_audio_through.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "document/document.h"
#include "engine/module_factory.h"
#include "engine/module_interfaces.h"
#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"

namespace QuorvaneTest {

namespace {

constexpr const char* kTypeName = "TestHostAudioThrough";

class HostAudioThroughImp : public nd4::Module<HostAudioThroughImp> {
 public:
  explicit HostAudioThroughImp(float sampleRate) : Module(sampleRate) {}

  // A destination without a matching input gets silence: one input and two destinations copy the
  // first channel and zero the second. With no destinations nothing is written.
  void ProcessBlock(uint64_t n) {
    for (uint64_t channel = 0; channel < destinationCount_; ++channel) {
      if (channel < inputCount_)
        std::copy_n(inputs_[channel], n, destinations_[channel]);
      else
        std::fill_n(destinations_[channel], n, 0.0f);
    }
  }

  int64_t SpecialRequest(const char* key, double value, void* data) override {
    if (std::strcmp(key, "io.setOutputBuffers") != 0) return 0;
    // Cleared before the checks, so a refused request leaves no old pointers in use.
    destinationCount_ = 0;
    // The range keeps the truncated count within the two slots, so 2.9 becomes 2, and the negated
    // form also refuses NaN.
    if (data == nullptr || !(value >= 1.0 && value < 3.0)) return 0;
    destinationCount_ = static_cast<uint64_t>(value);
    std::copy_n(static_cast<float* const*>(data), destinationCount_, destinations_);
    return 1;
  }

  void SetHostInputs(const float* const* buffers, uint64_t count) {
    inputCount_ = std::min<uint64_t>(count, 2);
    std::copy_n(buffers, inputCount_, inputs_);
  }

 private:
  const float* inputs_[2] = {};
  uint64_t inputCount_ = 0;
  float* destinations_[2] = {};
  uint64_t destinationCount_ = 0;
};

class HostAudioThrough : public Quorvane::ModuleWrapper<HostAudioThroughImp>,
                         public Quorvane::AudioInputModule {
 public:
  explicit HostAudioThrough(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override {}
  void SetHostInputs(const float* const* buffers, uint64_t count) override {
    imp_.SetHostInputs(buffers, count);
  }
};

void RegisterOnce() {
  Quorvane::ModuleFactory::ScopedLock lock;
  Quorvane::ModuleFactory& registry = Quorvane::ModuleFactory::GetInstance();
  // Checked under the lock, so repeated calls register the type once.
  if (!registry.HasModuleType(kTypeName))
    Quorvane::ModuleFactory::RegisterModuleType<HostAudioThrough>(registry, kTypeName, "Through",
                                                                  "Through", "_INTERNAL_", {}, 1);
}

}  // namespace

Quorvane::Module* AddHostAudioThrough(Quorvane::Synth& synth) {
  RegisterOnce();
  Quorvane::Document* document = synth.GetRunningDocument();
  Quorvane::SynthState& graph = document->GetSynthState();
  Quorvane::Module* module = Quorvane::ModuleFactory::GetInstance().CreateModule(kTypeName, graph);
  graph.RemoveModule(document->GetInternalOutputModule());
  module->Release();  // the graph holds its own references
  return module;
}

}  // namespace QuorvaneTest

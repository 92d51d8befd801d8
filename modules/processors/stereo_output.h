#pragma once
// The patch's way out: the user's stereo Output module ("StereoAudioOut") and
// the hidden sink that writes the graph's sound into the host's output buffers
// ("InternalStereoAudioOut").

#include <cstdint>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"

namespace QuorvaneModules {

// Stereo amplifier: both sides scaled by 0.2 x "inGain", limited to 0..10,
// ramped linearly across each block. A missing side copies the other.
class StereoAudioOutImp : public nd4::Module<StereoAudioOutImp> {
 public:
  explicit StereoAudioOutImp(float sampleRate) : Module(sampleRate) {}

  void ProcessBlock(std::uint64_t n);

  nd4::InputBuffer inAudioLeft{this, "inAudioLeft"};
  nd4::InputBuffer inAudioRight{this, "inAudioRight"};
  nd4::OutputBuffer outAudioLeft{this, "outAudioLeft", 0.0f};
  nd4::OutputBuffer outAudioRight{this, "outAudioRight", 0.0f};
  nd4::InputVar inGain{this, "inGain", 5.0f};
  // Not read by the DSP: the patch document makes each one setting with an
  // output effect's amount (the delay's wet level, the reverb's).
  nd4::InputVar inEffectAmount1{this, "inEffectAmount1", 0.0f};
  nd4::InputVar inEffectAmount2{this, "inEffectAmount2", 0.0f};
};

// The graph's sink towards the host. The engine hands it the host output
// buffers before each block ("io.setOutputBuffers"); it writes its inputs
// into them scaled by 0.04. A missing side copies the other.
class InternalStereoAudioOutImp : public nd4::Module<InternalStereoAudioOutImp> {
 public:
  static constexpr float kOutputScale = 0.04f;

  explicit InternalStereoAudioOutImp(float sampleRate) : Module(sampleRate) {}

  void ProcessBlock(std::uint64_t n);
  // "io.setOutputBuffers": value = the number of outputs, data = an array of
  // that many float buffers. Answers 1 for one or two outputs; otherwise 0 and
  // nothing is written until the next request.
  std::int64_t SpecialRequest(const char* key, double value, void* data) override;

  nd4::InputBuffer inAudioLeft{this, "inAudioLeft"};
  nd4::InputBuffer inAudioRight{this, "inAudioRight"};

 private:
  // destination = source x kOutputScale for n samples, each non-finite one 0.
  static void WriteScaled(const float* source, float* destination, std::uint64_t n);

  float* leftDestination_ = nullptr;
  float* rightDestination_ = nullptr;
};

class StereoAudioOut : public Quorvane::ModuleWrapper<StereoAudioOutImp> {
 public:
  explicit StereoAudioOut(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

class InternalStereoAudioOut : public Quorvane::ModuleWrapper<InternalStereoAudioOutImp> {
 public:
  explicit InternalStereoAudioOut(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

// Registration of the types, each under the registry lock.
void RegisterStereoAudioOutType();
void RegisterInternalStereoAudioOutType();

}  // namespace QuorvaneModules

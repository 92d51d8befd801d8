#include "modules/processors/stereo_output.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/module_factory.h"
#include "modules/dsp/finite_guard.h"
#include "modules/dsp/simd.h"

namespace QuorvaneModules {

namespace {

struct StereoSources {
  const float* left;
  const float* right;
};

// A side whose input is unconnected plays the other side.
StereoSources ChooseSources(const nd4::InputBuffer& left, const nd4::InputBuffer& right) {
  const float* leftSamples = left.Samples();
  const float* rightSamples = right.Samples();
  return {left.IsUnconnected() ? rightSamples : leftSamples,
          right.IsUnconnected() ? leftSamples : rightSamples};
}

std::uint64_t ClampBlock(std::uint64_t n) {
  return std::min<std::uint64_t>(n, static_cast<std::uint64_t>(nd4::kMaxBlockSize));
}

}  // namespace

void StereoAudioOutImp::ProcessBlock(std::uint64_t n) {
  n = ClampBlock(n);
  const StereoSources sources = ChooseSources(inAudioLeft, inAudioRight);
  const auto count = static_cast<std::int64_t>(n);
  outAudioLeft.MarkWritten(count);
  outAudioRight.MarkWritten(count);

  const auto ramp = inGain.ReadRamp();
  if (n == 0) return;
  // Plain copies: a lambda may not capture a structured binding (clang 14).
  const float start = ramp.start;
  const float step = (ramp.end - start) / static_cast<float>(n);
  const auto gainAt = [&](std::uint64_t i) {
    const float g = start + static_cast<float>(i) * step;
    return std::max(std::min(0.2f * g, 10.0f), 0.0f);
  };

  if (step == 0.0f && std::bit_cast<std::uint32_t>(step) == 0u) {
    // A gain knob at rest: start + i x (+0) is start + 0 for every sample, so
    // the first sample's gain is every sample's.
    const float gain = gainAt(0);
    std::uint64_t i = 0;
    // Four samples of a side at a time, the left side's stored before the
    // right side's are read, as one sample at a time does.
    const Float4 gains = Float4::Broadcast(gain);
    for (; i + 4 <= n; i += 4) {
      (Float4::Load(sources.left + i) * gains).Store(outAudioLeft.samples + i);
      (Float4::Load(sources.right + i) * gains).Store(outAudioRight.samples + i);
    }
    for (; i < n; ++i) {
      outAudioLeft.samples[i] = sources.left[i] * gain;
      outAudioRight.samples[i] = sources.right[i] * gain;
    }
    return;
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    const float gain = gainAt(i);
    outAudioLeft.samples[i] = sources.left[i] * gain;
    outAudioRight.samples[i] = sources.right[i] * gain;
  }
}

std::int64_t InternalStereoAudioOutImp::SpecialRequest(const char* key, double value, void* data) {
  if (key == nullptr || std::strcmp(key, "io.setOutputBuffers") != 0) return 0;
  leftDestination_ = nullptr;
  rightDestination_ = nullptr;
  // The count truncated to an integer must be 1 or 2; the range test also
  // refuses NaN and values whose conversion would be undefined.
  if (data == nullptr || !(value >= 1.0 && value < 3.0)) return 0;
  float* const* buffers = static_cast<float* const*>(data);
  leftDestination_ = buffers[0];
  if (value >= 2.0) rightDestination_ = buffers[1];
  return 1;
}

void InternalStereoAudioOutImp::ProcessBlock(std::uint64_t n) {
  n = ClampBlock(n);
  const StereoSources sources = ChooseSources(inAudioLeft, inAudioRight);
  // A sample that is not finite never reaches the host: it becomes 0.
  if (leftDestination_ != nullptr) WriteScaled(sources.left, leftDestination_, n);
  if (rightDestination_ != nullptr) WriteScaled(sources.right, rightDestination_, n);
}

void InternalStereoAudioOutImp::WriteScaled(const float* source, float* destination,
                                            std::uint64_t n) {
  std::uint64_t i = 0;
  bool nonFinite = false;
  // The samples are looked at as they are written.
  const Float4 scale = Float4::Broadcast(kOutputScale);
  const Int4 exponent = Int4::Broadcast(0x7f800000);
  Int4 flags = Int4::Zero();
  for (; i + 4 <= n; i += 4) {
    const Float4 scaled = Float4::Load(source + i) * scale;
    scaled.Store(destination + i);
    flags = flags | Equal(Int4::BitsOf(scaled) & exponent, exponent);
  }
  nonFinite = AnyLane(flags);
  for (; i < n; ++i) {
    destination[i] = source[i] * kOutputScale;
    nonFinite = nonFinite || !IsFiniteSample(destination[i]);
  }
  if (nonFinite) ZeroNonFinite(destination, n);
}

void StereoAudioOut::DeclareControls() {
  DeclareCVInputSquareKnob("Volume", imp_.inGain, 0.0f, 20.0f, 5.0f);
  DeclareCVInputKnob("FX 1", imp_.inEffectAmount1, 0.0f, 10.0f);
  DeclareCVInputKnob("FX 2", imp_.inEffectAmount2, 0.0f, 10.0f);
  DeclareAudioInput("Left", imp_.inAudioLeft);
  DeclareAudioInput("Right", imp_.inAudioRight);
  DeclareAudioOutput("Left", imp_.outAudioLeft);
  DeclareAudioOutput("Right", imp_.outAudioRight);
}

void InternalStereoAudioOut::DeclareControls() {
  DeclareAudioInput("Left", imp_.inAudioLeft);
  DeclareAudioInput("Right", imp_.inAudioRight);
}

void RegisterStereoAudioOutType() {
  Quorvane::ModuleFactory::RegisterModuleType<StereoAudioOut>("StereoAudioOut", "Output", "Output",
                                                              "_INTERNAL_", {}, 1);
}

void RegisterInternalStereoAudioOutType() {
  Quorvane::ModuleFactory::RegisterModuleType<InternalStereoAudioOut>(
      "InternalStereoAudioOut", "", "", "_INTERNAL_", {"_SPECIAL_"}, 1);
}

}  // namespace QuorvaneModules

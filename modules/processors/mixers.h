#pragma once
// Mixers for audio and control voltages: N channels, each an audio input with
// a volume (0.2 gain per volt, 5 V is unity), summed and scaled by an output
// level of 2^volts. "Mix 5" and "Mix 8" take unipolar volumes; "Polarizing
// Mix 5" takes bipolar volumes and puts each channel's contribution on a
// channel output of its own; "Dual Mix" runs two three-channel mixers side by
// side under suffixed port names ("inVolume1_2").
//
// When only CV inputs read the mixer's outputs, it computes one value per
// block from the first sample of each input instead of a whole block.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"
#include "modules/dsp/kept_power_of_two.h"

namespace QuorvaneModules {

// kBipolar: volumes may invert a channel (gains -100 to 100 instead of 0 to
// 100). kChannelOutputs: each channel's contribution is written to
// "outSignal" + k. The polarizing mixer sets both, the others neither.
template <std::uint64_t N, bool kBipolar, bool kChannelOutputs>
class MixerImp : public nd4::Module<MixerImp<N, kBipolar, kChannelOutputs>> {
 public:
  explicit MixerImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);

  nd4::InputVarArray<N> inVolume{this, "inVolume", 5.0f};
  nd4::InputBufferArray<N> inSignal{this, "inSignal"};
  nd4::OutputBufferArray<N> outSignal{this, "outSignal", 0.0f};
  nd4::OutputBuffer outMix{this, "outMix", 0.0f};
  nd4::InputVar inOutputLevel{this, "inOutputLevel", 0.0f};

 private:
  bool AllOutputsReadAsConstants() const;
  void ProcessConstant();
  void ProcessBuffers(std::uint64_t n);
  // 2^level, the output level's factor, kept for the last level seen.
  KeptPowerOfTwo<float> levelFactor_;
};

extern template class MixerImp<5, false, false>;
extern template class MixerImp<5, true, true>;
extern template class MixerImp<8, false, false>;
extern template class MixerImp<3, false, false>;

// M independent mixers of N channels. The sub-mixers' ports are published as
// ports of this class under their names followed by "_" and the mixer number.
template <std::uint64_t M, std::uint64_t N>
class MultiMixerImp : public nd4::Module<MultiMixerImp<M, N>> {
 public:
  using SubMixer = MixerImp<N, false, false>;

  explicit MultiMixerImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);
  // Sub-mixers follow the composite's rate and resets.
  void OnSampleRateChanged() override;
  void OnReset() override;

  std::array<SubMixer, M> mixers;

 private:
  template <std::size_t... K>
  MultiMixerImp(float sampleRate, std::index_sequence<K...>);
};

extern template class MultiMixerImp<2, 3>;

// Front of "Mixer5" (both flags false) and "PolarizingMixer5" (both true).
template <bool kBipolar, bool kChannelOutputs>
class Mixer5 : public Quorvane::ModuleWrapper<MixerImp<5, kBipolar, kChannelOutputs>> {
 public:
  explicit Mixer5(Quorvane::SynthState& synthState)
      : Quorvane::ModuleWrapper<MixerImp<5, kBipolar, kChannelOutputs>>(synthState) {}
  void DeclareControls() override;
};

extern template class Mixer5<false, false>;
extern template class Mixer5<true, true>;

class MiniMixer : public Quorvane::ModuleWrapper<MixerImp<8, false, false>> {
 public:
  explicit MiniMixer(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

class DualMixer : public Quorvane::ModuleWrapper<MultiMixerImp<2, 3>> {
 public:
  explicit DualMixer(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

void RegisterMixer5Type();
void RegisterPolarizingMixer5Type();
void RegisterMiniMixerType();
void RegisterDualMixerType();

}  // namespace QuorvaneModules

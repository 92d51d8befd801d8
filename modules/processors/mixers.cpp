/*
 * Mixes several input channels into one output, scaling each channel by its volume and the sum by
 * an output level. Each block, ProcessBlock either works out one value per output or runs the
 * sample loops, depending on how the outputs are read. In the sample loops, AddChannelOf picks a
 * specialised AddChannel for each channel, and a stack buffer collects the sum before the level is
 * applied. A composite class runs several such mixers and keeps their sample rate and resets in
 * step with its own. The wrapper classes at the end name the ports and controls, and the Register
 * functions enter them in the module factory.
 */
#include "modules/processors/mixers.h"

#include <algorithm>
#include <string>

#include "engine/module_factory.h"
#include "modules/dsp/plus_zero.h"
#include "modules/dsp/read_once.h"
#include "modules/dsp/simd.h"

namespace QuorvaneModules {
namespace {

constexpr float kGainPerVolt = 0.2f;
// Reached at 500 V, since 0.2 x 500 = 100; a larger volume gains nothing more.
constexpr float kMaxGain = 100.0f;
// Each channel's contribution is limited to plus or minus this.
constexpr float kMaxContribution = 100.0f;

// The operand order matters for NaN: both comparisons are false, so a NaN x comes back as NaN and
// is not turned into a limit.
float Clamp(float x, float lo, float hi) {
  return std::max(std::min(x, hi), lo);
}

// One channel's contribution y = Clamp(x * gain, -100, 100) for samples 0 to
// n - 1, written (kFirst: as y + 0) or added into mix, and into channel
// (kChannel). The gain is gainStart + i x step (kRamped) or steadyGain; x is a
// buffer, or its first sample for every i (kConstant). Four samples at a
// time: the same operations on each sample as one at a time (Min(hi, v) and
// Max(lo, v) pick their operands as std::min(v, hi) and std::max(v, lo) do,
// NaN and signed zeros included), so the same bits.
template <bool kFirst, bool kConstant, bool kRamped, bool kChannel>
void AddChannel(float* mix, float* channel, const float* x, float gainStart, float step,
                float steadyGain, std::uint64_t n) {
  const auto gainAt = [&](std::uint64_t i) {
    // i is below 256: through a 32-bit integer it converts to the same float.
    if constexpr (kRamped)
      return gainStart + static_cast<float>(static_cast<std::int32_t>(i)) * step;
    return steadyGain;
  };
  std::uint64_t i = 0;
  const Float4 hi = Float4::Broadcast(kMaxContribution);
  const Float4 lo = Float4::Broadcast(-kMaxContribution);
  // Read in every variant, so x must point to at least one sample even where kConstant is false.
  const Float4 constantX = Float4::Broadcast(x[0]);
  const Float4 start = Float4::Broadcast(gainStart);
  const Float4 steps = Float4::Broadcast(step);
  const Float4 steady = Float4::Broadcast(steadyGain);
  // Sample numbers of the next four lanes, shared with fourFrom by reference.
  Int4 index = Int4::Lanes(0, 1, 2, 3);
  const Int4 indexStep = Int4::Broadcast(4);
  const auto fourFrom = [&](std::uint64_t at) {
    const Float4 xs = kConstant ? constantX : Float4::Load(x + at);
    Float4 gains = steady;
    if constexpr (kRamped) gains = start + index.ToFloat() * steps;
    // Advances after the gains are taken, so calls must come in order from at = 0: the second call
    // sees 4, 5, 6, 7. Skipping or repeating a call would shift the ramp against the samples.
    index = index + indexStep;
    const Float4 y = Max(lo, Min(hi, xs * gains));
    if constexpr (kFirst)
      PlusZero(y).Store(mix + at);
    else
      (Float4::Load(mix + at) + y).Store(mix + at);
    if constexpr (kChannel) y.Store(channel + at);
  };
  // Eight samples per step where there are eight.
  for (; i + 8 <= n; i += 8) {
    fourFrom(i);
    fourFrom(i + 4);
  }
  // At most seven samples remain, so one group of four is enough. With n = 15, the loop above does
  // 0 to 7, this does 8 to 11 and the loop below does 12 to 14.
  if (i + 4 <= n) {
    fourFrom(i);
    i += 4;
  }
  for (; i < n; ++i) {
    const float y =
        Clamp((kConstant ? x[0] : x[i]) * gainAt(i), -kMaxContribution, kMaxContribution);
    if constexpr (kFirst)
      mix[i] = PlusZero(y);
    else
      mix[i] += y;
    if constexpr (kChannel) channel[i] = y;
  }
}

// Turns the run-time facts, a constant input and a moving gain, into template flags once per
// block, so the sample loops need not test them.
template <bool kFirst, bool kChannel>
void AddChannelOf(float* mix, float* channel, const float* x, bool constant, float gainStart,
                  float step, std::uint64_t n) {
  // A volume that does not move gives every sample gainStart + 0.
  const float steadyGain = PlusZero(gainStart);
  // Also true for a step of -0. A NaN step is unequal to 0 and takes a ramped variant.
  if (step == 0.0f) {
    if (constant)
      AddChannel<kFirst, true, false, kChannel>(mix, channel, x, gainStart, step, steadyGain, n);
    else
      AddChannel<kFirst, false, false, kChannel>(mix, channel, x, gainStart, step, steadyGain, n);
  } else if (constant) {
    AddChannel<kFirst, true, true, kChannel>(mix, channel, x, gainStart, step, steadyGain, n);
  } else {
    AddChannel<kFirst, false, true, kChannel>(mix, channel, x, gainStart, step, steadyGain, n);
  }
}

}  // namespace

template <std::uint64_t N, bool kBipolar, bool kChannelOutputs>
MixerImp<N, kBipolar, kChannelOutputs>::MixerImp(float sampleRate)
    : nd4::Module<MixerImp>(sampleRate) {
  // Both paths handle an input that holds a single value for the block: ProcessConstant reads
  // sample 0 only, and ProcessBuffers passes carriesBlockConstant on to the loops.
  for (nd4::InputBuffer& input : inSignal) input.acceptsBlockConstant = true;
  for (nd4::OutputBuffer& output : outSignal) output.mayDeliverBlockConstant = true;
  outMix.mayDeliverBlockConstant = true;
}

// One output read sample by sample is enough to need whole buffers. The channel outputs count only
// where kChannelOutputs is set, as otherwise they are not written.
template <std::uint64_t N, bool kBipolar, bool kChannelOutputs>
bool MixerImp<N, kBipolar, kChannelOutputs>::AllOutputsReadAsConstants() const {
  if (!outMix.IsReadAsConstant()) return false;
  if constexpr (kChannelOutputs) {
    for (const nd4::OutputBuffer& output : outSignal) {
      if (!output.IsReadAsConstant()) return false;
    }
  }
  return true;
}

template <std::uint64_t N, bool kBipolar, bool kChannelOutputs>
void MixerImp<N, kBipolar, kChannelOutputs>::ProcessBlock(std::uint64_t n) {
  this->firstBlock = false;
  if (AllOutputsReadAsConstants()) {
    ProcessConstant();
  } else {
    ProcessBuffers(n);
  }
}

// For example, a volume of 5 V gives gain 1, so an input of 2 contributes 2; with the other
// channels at 0 and a level of 1 V (factor 2), the mix is 4.
template <std::uint64_t N, bool kBipolar, bool kChannelOutputs>
void MixerImp<N, kBipolar, kChannelOutputs>::ProcessConstant() {
  // With unipolar volumes a negative voltage mutes the channel; it does not invert it.
  constexpr float kMinGain = kBipolar ? -kMaxGain : 0.0f;
  float sum = 0.0f;
  for (std::size_t k = 0; k < N; ++k) {
    // An unconnected input reads the shared silent buffer, so u is 0.
    const float u = inSignal[k].Samples()[0];
    const float gain = Clamp(kGainPerVolt * ReadOnce(inVolume[k]), kMinGain, kMaxGain);
    const float y = Clamp(gain * u, -kMaxContribution, kMaxContribution);
    // The channel output carries the contribution before the output level, which scales the mix
    // alone.
    if constexpr (kChannelOutputs) outSignal[k].WriteConstant(y);
    sum += y;
  }
  outMix.WriteConstant(levelFactor_(ReadOnce(inOutputLevel)) * sum);
}

// Needs n from 1 to kMaxBlockSize: the ramp steps divide by n, and mix holds one block.
template <std::uint64_t N, bool kBipolar, bool kChannelOutputs>
void MixerImp<N, kBipolar, kChannelOutputs>::ProcessBuffers(std::uint64_t n) {
  constexpr float kMinGain = kBipolar ? -kMaxGain : 0.0f;
  const auto length = static_cast<std::int64_t>(n);
  const float perSample = 1.0f / static_cast<float>(n);

  float mix[nd4::kMaxBlockSize];
  // The first channel that adds to the mix writes it: 0 + y is y + 0.
  bool mixStarted = false;

  for (std::size_t k = 0; k < N; ++k) {
    // The ramp ends are kept for every channel, also for the skipped ones.
    const auto [volumeStart, volumeEnd] = inVolume[k].ReadRamp();
    const nd4::InputBuffer& input = inSignal[k];
    nd4::OutputBuffer& channelOutput = outSignal[k];

    // A skipped channel leaves mixStarted alone, so the next active channel still does the first
    // write.
    if (input.IsUnconnected() || input.IsSilent(length)) {
      if constexpr (kChannelOutputs) channelOutput.Silence(nd4::kMaxBlockSize);
      continue;
    }
    // Limiting the two ends keeps the whole straight ramp in range. A unipolar volume going from
    // -5 V to 5 V ramps from gain 0 to 1 over the full block.
    const float gainStart = Clamp(kGainPerVolt * volumeStart, kMinGain, kMaxGain);
    const float gainEnd = Clamp(kGainPerVolt * volumeEnd, kMinGain, kMaxGain);
    // The last sample stops one step short of gainEnd: from 0 to 1 over four samples the gains are
    // 0, 0.25, 0.5 and 0.75.
    const float step = (gainEnd - gainStart) * perSample;
    // Both tests are needed: a fade-in also starts at 0 but has a step.
    if (gainStart == 0.0f && step == 0.0f) {
      if constexpr (kChannelOutputs) channelOutput.Silence(nd4::kMaxBlockSize);
      continue;
    }

    const float* x = input.Samples();
    // Null is fine here, because AddChannel touches channel only when kChannel is set.
    float* channel = kChannelOutputs ? channelOutput.samples : nullptr;
    if (mixStarted)
      AddChannelOf<false, kChannelOutputs>(mix, channel, x, input.carriesBlockConstant, gainStart,
                                           step, n);
    else
      AddChannelOf<true, kChannelOutputs>(mix, channel, x, input.carriesBlockConstant, gainStart,
                                          step, n);
    mixStarted = true;
    if constexpr (kChannelOutputs) channelOutput.MarkWritten(length);
  }

  // With every channel skipped, mix is still uninitialised, yet the level stage below reads it.
  if (!mixStarted) std::fill(mix, mix + n, 0.0f);

  const auto [levelStart, levelEnd] = inOutputLevel.ReadRamp();
  const float levelFactorStart = levelFactor_(levelStart);
  // The ramp is linear in the factor, not in volts: from 0 V to 1 V it passes 1.5 halfway, where
  // 2^0.5 would be about 1.41.
  const float levelFactorStep = (levelFactor_(levelEnd) - levelFactorStart) / static_cast<float>(n);
  if (levelFactorStep == 0.0f) {
    // A still level: every sample's factor is levelFactorStart + 0.
    const float factor = PlusZero(levelFactorStart);
    std::uint64_t i = 0;
    const Float4 factors = Float4::Broadcast(factor);
    for (; i + 4 <= n; i += 4) (Float4::Load(mix + i) * factors).Store(outMix.samples + i);
    for (; i < n; ++i) outMix.samples[i] = mix[i] * factor;
  } else {
    for (std::uint64_t i = 0; i < n; ++i) {
      outMix.samples[i] = mix[i] * (levelFactorStart + static_cast<float>(i) * levelFactorStep);
    }
  }
  outMix.MarkWritten(length);
}

// The member definitions live in this source file and the header declares these instantiations
// extern, so a new combination needs a line in both places to link.
template class MixerImp<5, false, false>;
template class MixerImp<5, true, true>;
template class MixerImp<8, false, false>;
template class MixerImp<3, false, false>;

template <std::uint64_t M, std::uint64_t N>
MultiMixerImp<M, N>::MultiMixerImp(float sampleRate)
    : MultiMixerImp(sampleRate, std::make_index_sequence<M>{}) {}

// The index pack serves only to repeat the constructor argument M times; void(K) discards the
// index, so every sub-mixer receives the same sampleRate.
template <std::uint64_t M, std::uint64_t N>
template <std::size_t... K>
MultiMixerImp<M, N>::MultiMixerImp(float sampleRate, std::index_sequence<K...>)
    // Braced initialisation builds the sub-mixers in place, in order.
    : nd4::Module<MultiMixerImp>(sampleRate), mixers{{SubMixer((void(K), sampleRate))...}} {
  if (this->IsIORegistryComplete()) return;
  for (std::size_t m = 0; m < M; ++m) {
    if (mixers[m].sampleRate != sampleRate) {
      // The hook takes no argument, so the new rate must be stored before it is called; the reset
      // follows once the rate is in place.
      mixers[m].sampleRate = sampleRate;
      mixers[m].OnSampleRateChanged();
      mixers[m].Reset();
    }
    this->PublishPortsOf(mixers[m], "_" + std::to_string(m + 1));
  }
}

template <std::uint64_t M, std::uint64_t N>
void MultiMixerImp<M, N>::ProcessBlock(std::uint64_t n) {
  this->firstBlock = false;
  // Each sub-mixer checks its own outputs, so one may deliver constants while another fills
  // buffers in the same block.
  for (SubMixer& mixer : mixers) mixer.ProcessBlock(n);
}

template <std::uint64_t M, std::uint64_t N>
void MultiMixerImp<M, N>::OnSampleRateChanged() {
  for (SubMixer& mixer : mixers) {
    // A sub-mixer already at this rate is left alone and is not reset.
    if (mixer.sampleRate != this->sampleRate) {
      mixer.sampleRate = this->sampleRate;
      mixer.OnSampleRateChanged();
      mixer.Reset();
    }
  }
}

template <std::uint64_t M, std::uint64_t N>
void MultiMixerImp<M, N>::OnReset() {
  for (SubMixer& mixer : mixers) mixer.Reset();
}

template class MultiMixerImp<2, 3>;

namespace {

// Prints k as given; callers pass k + 1 so that names start at 1.
std::string Numbered(const char* base, std::size_t k) {
  return base + std::to_string(k);
}

}  // namespace

template <bool kBipolar, bool kChannelOutputs>
void Mixer5<kBipolar, kChannelOutputs>::DeclareControls() {
  auto& imp = this->imp_;
  // The count must match the 5 in this wrapper's MixerImp.
  for (std::size_t k = 0; k < 5; ++k) {
    // In gain terms, -5 to 5 V spans -1 to 1, and 0 to 10 V spans 0 to 2 with 5 V at unity.
    if constexpr (kBipolar) {
      this->DeclareCVInputSquareKnob(Numbered("Vol", k + 1), imp.inVolume[k], -5.0f, 5.0f, 0.0f);
    } else {
      this->DeclareCVInputSquareKnob(Numbered("Vol", k + 1), imp.inVolume[k], 0.0f, 10.0f, 5.0f);
    }
    this->DeclareAudioInput(Numbered("In", k + 1), imp.inSignal[k]);
    if constexpr (kChannelOutputs) {
      this->DeclareAudioOutput(Numbered("Out", k + 1), imp.outSignal[k]);
    }
  }
  // As factors, -2 to 2 V is 0.25 to 4, and 0 V leaves the mix unchanged.
  this->DeclareCVInputKnobWithDefault("Level", imp.inOutputLevel, -2.0f, 2.0f, 0.0f);
  this->DeclareAudioOutput("Mix", imp.outMix);
}

template class Mixer5<false, false>;
template class Mixer5<true, true>;

// Declares no control for inOutputLevel, which is constructed with 0, a factor of 1.
void MiniMixer::DeclareControls() {
  for (std::size_t k = 0; k < 8; ++k) {
    DeclareCVInputSquareKnob(Numbered("Vol", k + 1), imp_.inVolume[k], 0.0f, 10.0f, 5.0f);
    DeclareAudioInput(Numbered("In", k + 1), imp_.inSignal[k]);
  }
  DeclareAudioOutput("Mix", imp_.outMix);
}

void DualMixer::DeclareControls() {
  for (std::size_t m = 0; m < 2; ++m) {
    // The same numbering as the suffix the composite publishes its ports under: "Vol1_2" belongs
    // to mixers[1].inVolume[0].
    const std::string suffix = "_" + std::to_string(m + 1);
    auto& mixer = imp_.mixers[m];
    for (std::size_t k = 0; k < 3; ++k) {
      DeclareCVInputSquareKnob(Numbered("Vol", k + 1) + suffix, mixer.inVolume[k], 0.0f, 10.0f,
                               5.0f);
      DeclareAudioInput(Numbered("In", k + 1) + suffix, mixer.inSignal[k]);
    }
    DeclareAudioOutput("Mix" + suffix, mixer.outMix);
  }
}

namespace {

// Holds what the mixer types share; niceName fills two of the factory's arguments, so both always
// agree.
template <class Front>
void RegisterMixerType(const char* typeId, const char* niceName) {
  Quorvane::ModuleFactory::RegisterModuleType<Front>(typeId, niceName, niceName, "Quorvane",
                                                     {"Mixers"}, 1);
}

}  // namespace

void RegisterMixer5Type() {
  RegisterMixerType<Mixer5<false, false>>("Mixer5", "Mix 5");
}

void RegisterPolarizingMixer5Type() {
  RegisterMixerType<Mixer5<true, true>>("PolarizingMixer5", "Polarizing Mix 5");
}

void RegisterMiniMixerType() {
  RegisterMixerType<MiniMixer>("MiniMixer", "Mix 8");
}

void RegisterDualMixerType() {
  RegisterMixerType<DualMixer>("DualMixer", "Dual Mix");
}

}  // namespace QuorvaneModules

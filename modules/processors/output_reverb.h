#pragma once
// The stereo reverb of the fixed output path ("OutputEffectReverb"): a
// feedback delay network of four lines, each an all-pass diffuser followed by
// a plain delay, with damped, high-passed feedback through an orthogonal
// mixing matrix and two early-reflection taps. All lengths are primes.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"
#include "modules/dsp/inaudible.h"

namespace QuorvaneModules {

// The largest prime not above n, from a table of every prime from 2 to
// 199999. Below 2 gives 2; above 199999 gives 199999 with a warning on stderr.
std::int32_t TryToFindFirstPrimeBelowOrEqual(std::int32_t n);

class StandardReverbImp : public nd4::Module<StandardReverbImp> {
 public:
  static constexpr int kLines = 4;

  explicit StandardReverbImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);
  void OnSampleRateChanged() override;
  void OnReset() override;

  // The network as the last block derived it.
  float SizeFactor() const { return sizeFactor_; }
  std::uint32_t BufferLength() const { return mask_ + 1; }
  std::int32_t EarlyTapLength(int tap) const { return earlyLengths_[tap]; }
  std::int32_t LineLength(int line) const { return lineLengths_[line]; }
  std::int32_t AllpassLength(int line) const { return allpassLengths_[line]; }
  float LoopGain(int line) const { return loopGains_[line]; }
  float DampingA(int line) const { return dampingA_[line]; }
  float DampingB(int line) const { return dampingB_[line]; }
  float HighPassCoefficient() const { return highPass_; }
  float AllpassCoefficient() const { return allpass_; }
  // The buffers and filters hold nothing audible: a block with inaudible
  // input at a wet level of 0 is left out while the network decays.
  bool NetworkQuiet() const { return inaudibleNetwork_.Quiet(); }

  nd4::InputVar inMix{this, "inMix", 5.0f};
  nd4::InputVar inSize{this, "inSize", 0.0f};
  nd4::InputVar inDiffusion{this, "inDiffusion", 6.290323f};
  nd4::InputVar inDecay{this, "inDecay", 3.8968291f};
  nd4::InputVar inHighFreqDecayRatio{this, "inHighFreqDecayRatio", 3.0103f};
  nd4::InputVar inLowFreqCutoff{this, "inLowFreqCutoff", -2.3875036f};
  nd4::InputBuffer inAudioLeft{this, "inAudioLeft"};
  nd4::InputBuffer inAudioRight{this, "inAudioRight"};
  nd4::OutputBuffer outAudioLeft{this, "outAudioLeft", 0.0f};
  nd4::OutputBuffer outAudioRight{this, "outAudioRight", 0.0f};

 private:
  using LineArray = std::array<std::vector<float>, kLines>;
  template <class T>
  using PerLine = std::array<T, kLines>;

  // Sizes the five buffers for the present rate and fills them with zeros.
  void SizeBuffers();
  void ClearBuffers();
  // Lengths and positions for the present "inSize"; clears the filter states.
  void DeriveSizes();
  void DeriveDecay();
  void DeriveHighPass();
  // The block's input (whole blocks of samples, finite) and its wet ramp.
  struct StageInput {
    const float* left;
    const float* right;
    float wetStart;
    float wetStep;
  };
  // Whether a block can run in stages (RunInStages; otherwise it runs one
  // sample at a time) and how, for the present lengths and buffer size.
  void DeriveStages();
  void RunInStages(const StageInput& in, std::uint64_t n);
  // After a block that ran from the given positions: whether the network
  // now holds anything audible (the block's input was inaudible when
  // inputInaudible).
  void TrackInaudibleNetwork(bool inputInaudible, const PerLine<std::uint32_t>& lineWrite,
                             const PerLine<std::uint32_t>& allpassPos, std::uint64_t n);
  // The loop gain of every line is below 1 at every frequency: what enters
  // the network dies away.
  bool NetworkDecays() const;
  // After a block: no sample the block wrote and no filter state stays
  // non-finite (the positions are those the block started from).
  void KeepStateFinite(const PerLine<std::uint32_t>& lineWrite,
                       const PerLine<std::uint32_t>& allpassPos, std::uint64_t n);

  std::vector<float> early_;  // interleaved left/right input pairs
  LineArray lines_;
  std::uint32_t mask_ = 0;
  // A block has written to the buffers since they were last zeroed.
  bool written_ = false;
  InaudibleLines inaudibleNetwork_;
  bool networkDecays_ = false;

  float sizeFactor_ = 1.0f;
  std::array<std::int32_t, 2> earlyLengths_{};
  PerLine<std::int32_t> lineLengths_{};
  PerLine<std::int32_t> allpassLengths_{};

  std::uint32_t earlyWrite_ = 0;
  std::uint32_t earlyTap1_ = 0;
  std::uint32_t earlyTap2_ = 0;
  PerLine<std::uint32_t> lineWrite_{};
  PerLine<std::uint32_t> allpassPos_{};
  std::uint32_t lineRead_ = 0;
  // Samples before a position reaches the end of its buffer, counted down by
  // RunInStages (0: to be worked out from the positions).
  std::uint64_t samplesBeforeWrap_ = 0;

  bool runsInStages_ = false;
  // Every all-pass can take four samples at a time.
  bool fourAtATime_ = false;
  // The longest run whose line reads see none of its writes.
  std::uint64_t longestRun_ = 1;

  float highPass_ = 0.0f;
  float allpass_ = 0.0f;
  PerLine<float> previousLineOut_{};
  PerLine<float> highPassOut_{};
  PerLine<float> loopGains_{};
  PerLine<float> dampingA_{};
  PerLine<float> dampingB_{};
  PerLine<float> feedback_{};
};

// The module: decay, high-frequency damping and wet level as knobs; room
// size, diffusion and low cut fixed. Starts dry only.
class OutputEffectReverbModule : public Quorvane::ModuleWrapper<StandardReverbImp> {
 public:
  explicit OutputEffectReverbModule(Quorvane::SynthState& synthState);
  void DeclareControls() override;
};

void RegisterOutputEffectReverbType();

}  // namespace QuorvaneModules

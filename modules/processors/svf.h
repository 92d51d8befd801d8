#pragma once
// State variable filter ("SVF"): a resonant two-pole state variable filter in
// trapezoidal (zero-delay feedback) form, followed by a non-resonant two-pole
// stage for a four-pole low-pass. Exponential cutoff at 1 V per octave,
// smoothed exponential FM whose depth shrinks as the cutoff rises, cutoff
// modulation by its own low-pass ("Growl"), soft-limited band-pass
// integrators with a clip LED, a low-pass/high-pass crossfade on the main
// output and, at the top of the resonance range, self-oscillation with a
// start-up kick and a level regulator.

#include <cstdint>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"
#include "modules/dsp/last_result.h"
#include "modules/dsp/soft_limiter.h"
#include "plugin/services/level_follower.h"

namespace QuorvaneModules {

class StateVariableFilterImp final : public nd4::Module<StateVariableFilterImp> {
 public:
  explicit StateVariableFilterImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);
  // Clears the integrators and lets the clip LED decay as in a quiet block.
  void ProcessSecondBlock(std::uint64_t n);
  void OnSampleRateChanged() override;
  void OnReset() override;

  // Depth of the exponential FM for a cutoff CV and an "FM" amount: full
  // (1 octave per volt at amount 10) up to 3 V of cutoff, then 0.4.
  static float FmDepth(float cutoff, float fmAmount);
  // The clip LED's target for the excess accumulated over a block of n samples.
  static float ClipLedTarget(float accumulatedExcess, std::uint64_t n);

  nd4::InputVar inCutoff{this, "inCutoff", 1.0f};
  nd4::InputVar inQ{this, "inQ", 1.0f};
  nd4::InputVar inLPHPMix{this, "inLPHPMix", 0.0f};
  nd4::InputVar inBPMix{this, "inBPMix", 0.0f};  // not shown: stays 0
  nd4::InputVar inSelfModulation{this, "inSelfModulation", 0.0f};
  nd4::InputVar inFMAmount{this, "inFMAmount", 0.0f};
  nd4::InputVar inAudioInAttenuator{this, "inAudioInAttenuator", 10.0f};
  nd4::OutputLed outFilterClip{this, "outFilterClip"};
  nd4::InputBuffer inAudio{this, "inAudio"};
  nd4::InputBuffer inFM{this, "inFM"};
  nd4::OutputBuffer outAudio{this, "outAudio", 0.0f};
  nd4::OutputBuffer outLowpass{this, "outLowpass", 0.0f};
  nd4::OutputBuffer outHighpass{this, "outHighpass", 0.0f};
  nd4::OutputBuffer outBandpass{this, "outBandpass", 0.0f};
  nd4::OutputBuffer outNotch{this, "outNotch", 0.0f};  // computed, not shown

  SoftLimiter limiter{10.0f};
  float clipAccumulator = 0.0f;  // excess of the last block

  float g0 = 0.0f;             // prewarped coefficient of the unmodulated cutoff
  float k = 0.0f;              // damping of the resonant stage
  float s1 = 0.0f, s2 = 0.0f;  // integrators of the resonant stage
  float s3 = 0.0f, s4 = 0.0f;  // integrators of the second stage
  float lpPrev = 0.0f;         // resonant low-pass of the previous sample
  float bpPrev = 0.0f;         // band-pass of the previous sample
  float phase = 0.0f;          // start-up sine, 0 to 1
  float gMax = 0.0f;           // largest coefficient (10.8 kHz)

  float fmPole = 0.0f;  // 10 kHz smoother of the FM input
  float fmGain = 1.0f;
  float fmState = 0.0f;

  float feedbackPole = 0.0f;  // pole of the regulator, as last set
  float feedbackGain = 0.0f;  // band-pass feedback of the regulator

  LevelFollower levelFollower;  // mean square of the band-pass, 0.01 s

 private:
  // Regulator poles for the present rate: 0.1 Hz, 1 Hz and 3 Hz.
  float slowPole_ = 0.0f;
  float fastPole_ = 0.0f;
  float decayPole_ = 0.0f;
  CachedExp2 octaves_;  // 2^cutoff, kept while the cutoff stays put
};

class StateVariableFilter : public Quorvane::ModuleWrapper<StateVariableFilterImp> {
 public:
  explicit StateVariableFilter(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

void RegisterSVFType();

}  // namespace QuorvaneModules

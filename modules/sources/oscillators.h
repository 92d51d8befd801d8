#pragma once
// Audio-rate oscillators: the Compact VCO (a saw that morphs through a
// narrowing pulse to a square, with internal sub-harmonic FM) and the Classic
// VCO (sine, triangle, saw, rectangle and sub outputs, linear FM, hard sync).
//
// Every waveform is built by a core that removes aliasing from steps and
// corners with polynomial residuals written into a three-sample correction
// line, so every output lags its ideal waveform by two samples.

#include <array>
#include <cstdint>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"
#include "modules/dsp/last_result.h"

namespace QuorvaneModules {

// Lowest and highest oscillator frequency in hertz.
inline constexpr float kMinOscillatorHz = 1e-6f;
inline constexpr float kMaxOscillatorHz = 13000.0f;
// The frequency of 0 V (middle C).
inline constexpr float kZeroVoltHz = 261.62558f;

// Wraps a phase into [0, 1). A phase that is not finite (a runaway FM input)
// restarts at 0; the cost does not depend on the size of the phase.
double WrapPhaseAnywhere(double phase);
// Inline for the per-sample loops: a phase already inside (0, 1) stays as it is.
inline double WrapPhase(double phase) {
  return phase > 0.0 && phase < 1.0 ? phase : WrapPhaseAnywhere(phase);
}

// One sample of a waveform core: the phase at the start of the sample, the
// increment over it and, with a hard sync, the part of the sample interval
// that had passed at the sync.
struct CoreStep {
  double phase = 0.0;
  double increment = 0.0;
  bool sync = false;
  double syncFraction = 0.0;
};

// The three-sample correction line of a core: y2 collects the current
// sample, y1 the previous one, y0 is emitted next.
struct CorrectionLine {
  float y0 = 0.0f;
  float y1 = 0.0f;
  float y2 = 0.0f;

  float Front() const { return y0; }
  void Shift() {
    y0 = y1;
    y1 = y2;
    y2 = 0.0f;
  }
  void Clear() { y0 = y1 = y2 = 0.0f; }
};

// Rectangle: -1 below the threshold, +1 from it to the wrap. A new width is
// latched at the start of each cycle.
struct PulseCore : CorrectionLine {
  void Step(const CoreStep& step, double width);
  double latchedThreshold = -1.0;  // -1: not latched yet
};

// Rising sawtooth, -1 to +1.
struct SawCore : CorrectionLine {
  void Step(const CoreStep& step);
};

// Triangle: +1 at the wrap, -1 at the half cycle.
struct TriangleCore : CorrectionLine {
  void Step(const CoreStep& step);
};

// Cosine of the phase.
struct SineCore : CorrectionLine {
  void Step(const CoreStep& step);
};

class CompactOscillatorImp : public nd4::Module<CompactOscillatorImp> {
 public:
  explicit CompactOscillatorImp(float sampleRate) : Module(sampleRate) {}

  void ProcessBlock(std::uint64_t n);
  void OnReset() override;

  nd4::InputVar inFrequency{this, "inFrequency", 0.0f};
  nd4::InputVar inWaveshape{this, "inWaveshape", 0.0f};
  nd4::InputVar inSubFM{this, "inSubFM", 0.0f};
  nd4::InputVar inReset{this, "inReset", 0.0f};
  nd4::InputVar inModularPitch{this, "inModularPitch", 0.0f};
  nd4::InputVar inFrequencyFine{this, "inFrequencyFine", 0.0f};
  nd4::InputVar inFrequencyHertz{this, "inFrequencyHertz", 0.0f};
  nd4::OutputBuffer outAudio{this, "outAudio", 0.0f};

  // Phases in cycles: the carrier and the modulators at 1/2 and 3/4 of its
  // frequency.
  double phase = 0.0;
  double halfPhase = 0.0;
  double threeQuarterPhase = 0.0;
  // Modulator depths of the previous block, the start of this block's ramp.
  double halfDepth = 0.0;
  double threeQuarterDepth = 0.0;
  PulseCore pulse;
  SawCore saw;

 private:
  // Whether the output was computed in the last block: nobody reading it
  // leaves it silent, and its cores start from rest when a reader arrives.
  bool computed_ = true;
  CachedExp2 octaves_;  // 2^pitch, kept while the pitch stays put
  // What the frequency and rate give, kept while both stay put.
  struct FrequencyTerms {
    double hz = -1.0;  // none yet
    float rate = 0.0f;
    double ratio = 0.0;
    float cap = 0.0f;           // limit of the sub FM depth
    double edgeFraction = 0.0;  // min(hz / 22050, 0.5)
  };
  FrequencyTerms terms_;
};

class ClassicOscillatorImp : public nd4::Module<ClassicOscillatorImp> {
 public:
  explicit ClassicOscillatorImp(float sampleRate) : Module(sampleRate) {}

  void ProcessBlock(std::uint64_t n);
  void OnReset() override;

  nd4::InputVar inFrequency{this, "inFrequency", 0.0f};
  nd4::InputVar inPulseWidth{this, "inPulseWidth", 5.0f};
  nd4::InputVar inFMAmount{this, "inFMAmount", 0.0f};
  nd4::InputVar inModularPitch{this, "inModularPitch", 0.0f};
  nd4::InputVar inFrequencyFine{this, "inFrequencyFine", 0.0f};
  nd4::InputVar inFrequencyHertz{this, "inFrequencyHertz", 0.0f};
  nd4::InputBuffer inHardSync{this, "inHardSync"};
  nd4::InputBuffer inFM{this, "inFM"};
  nd4::OutputBuffer outSine{this, "outSine", 0.0f};
  nd4::OutputBuffer outTri{this, "outTri", 0.0f};
  nd4::OutputBuffer outSaw{this, "outSaw", 0.0f};
  nd4::OutputBuffer outRect{this, "outRect", 0.0f};
  nd4::OutputBuffer outSub{this, "outSub", 0.0f};

  double phase = 0.0;
  double subPhase = 0.0;
  float previousSyncSample = 0.0f;
  PulseCore rect;
  TriangleCore triangle;
  SineCore sine;
  SawCore saw;
  PulseCore sub;

 private:
  // Whether each output (sine, triangle, saw, rectangle, sub) was computed in
  // the last block: an output nobody reads is left silent, and its core
  // starts from rest when a reader arrives.
  std::array<bool, 5> computed_{true, true, true, true, true};
  CachedExp2 octaves_;  // 2^pitch, kept while the pitch stays put
  // What the frequency and rate give, kept while both stay put.
  struct FrequencyTerms {
    float hz = -1.0f;  // none yet
    float rate = 0.0f;
    double ratio = 0.0;
    double fmMax = 0.0;  // largest FM amount
    float edge = 0.0f;   // shortest part of a rectangle cycle
  };
  FrequencyTerms terms_;
};

class CompactVCO : public Quorvane::ModuleWrapper<CompactOscillatorImp> {
 public:
  explicit CompactVCO(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

class ClassicVCO : public Quorvane::ModuleWrapper<ClassicOscillatorImp> {
 public:
  explicit ClassicVCO(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
  // Version 1 stored the FM amount at 0.5 per volt, version 2 at 0.1 per volt:
  // the stored "inFMAmount" value and its modulation amounts are scaled by 0.2.
  UserValues UpgradeUserValues(const UserValues& snapshot) override;
};

void RegisterCompactVCOType();
void RegisterClassicVCOType();

}  // namespace QuorvaneModules

#include "modules/processors/svf.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>

#include "engine/module_factory.h"
#include "modules/dsp/finite_guard.h"
#include "modules/dsp/plus_zero.h"
#include "modules/dsp/read_once.h"

namespace QuorvaneModules {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kMiddleC = 261.62558f;              // Hz at 0 V
constexpr float kMaxCutoffArgument = 67858.40625f;  // 2 pi x 10800 Hz
constexpr float kDenormalGuard = 1e-22f;
constexpr float kLevelDenormalGuard = 1e-23f;
constexpr float kLevelSeconds = 0.01f;
constexpr float kSelfOscillation = 7.0f;  // "Q" from which the filter oscillates
constexpr float kFeedbackCutOff = 0.00005f;

// x limited to lo..hi; not a number gives lo.
float Limit(float x, float lo, float hi) {
  return x >= lo ? (x <= hi ? x : hi) : lo;
}

// Pole of a one-pole smoother at hz, given with 2 pi x hz: none above 0.45 x rate.
float OnePole(float hz, float twoPiHz, float rate) {
  return 0.45f * rate >= hz ? std::exp(-twoPiHz / rate) : 0.0f;
}

using Ramp = nd4::InputVar::Ramp;

// Reads an input whose change triggers a coefficient update; true when it
// changed since the last block (a set change marker counts as the first block).
bool ReadChanged(nd4::InputVar& input, float& current) {
  current = input.Read();
  const bool changed = !input.HasChanged() && current != input.lastValue;
  input.Commit(current);
  return changed;
}

// The resonant and the second stage's coefficients at stage gain J (tan of
// the cutoff) and damping k: multiplying by the scales stands for dividing
// by the stages' denominators.
struct StageCoefficients {
  float J;
  float jPlusK;
  float hpScale;  // 1 / (1 + Jk + J^2)
  float jPlusOne;
  float secondScale;  // J / (1 + J + J^2)

  static StageCoefficients For(float J, float k) {
    return {J, J + k, 1.0f / (1.0f + J * k + J * J), J + 1.0f, J / (1.0f + J + J * J)};
  }
};

// Squared gains of the low-/high-pass blend (low-pass at 0, both at full
// gain at 0.5, high-pass at 1) and the band-pass share, step samples into
// the block.
struct MixGains {
  float low;
  float high;
  float bandPass;

  static MixGains At(float mixStart, float mixStep, float bpStart, float bpStep, float step) {
    const float y = Limit((mixStart + step * mixStep) * 0.1f, 0.0f, 1.0f);
    const float highGain = y >= 0.5f ? 1.0f : 2.0f * y;
    const float lowGain = y >= 0.5f ? 2.0f - 2.0f * y : 1.0f;
    return {lowGain * lowGain, highGain * highGain, Limit(bpStart + step * bpStep, 0.0f, 1.0f)};
  }
};

// Which outputs a block writes.
enum OutputBit : unsigned { kMain = 1, kLow = 2, kHigh = 4, kBand = 8, kNotch = 16 };

// A block without FM, growl, self-oscillation or regulator feedback (the
// usual case): what the plain loop needs.
struct PlainBlock {
  const float* in;
  const float* fm;
  bool fmResting;  // a silent FM input on a smoother that stays where it is
  bool steadyInputGain;
  float inputGain;  // (gain start + 0) x 0.1, when the gain is steady
  float gainStart;
  float gainStep;
  StageCoefficients c;
  bool steadyMix;
  MixGains steadyGains;
  float mixStart;
  float mixStep;
  float bpStart;
  float bpStep;
};

// The filter loop for a plain block writing the outputs in Outputs: the
// general loop's operations per sample with the regulator's zeros (x = input
// + 0 + 0 x band-pass) and the steady coefficients, the state in locals.
template <unsigned Outputs>
void RunPlain(StateVariableFilterImp& f, const PlainBlock& p, std::uint64_t n) {
  const StageCoefficients c = p.c;
  const float J = c.J;
  const SoftLimiter limiter = f.limiter;
  const float fmPole = f.fmPole;
  const float fmGain = f.fmGain;
  const float k = f.k;
  const float levelCoefficient = f.levelFollower.coefficient;
  const float levelCoefficientMinus1 = f.levelFollower.coefficientMinus1;
  float fmState = f.fmState;
  float s1 = f.s1, s2 = f.s2, s3 = f.s3, s4 = f.s4;
  float lp = f.lpPrev;
  float bpPrev = f.bpPrev;
  float level = f.levelFollower.state;
  float clip = f.clipAccumulator;
  float* const mainOut = f.outAudio.samples;
  float* const lowOut = f.outLowpass.samples;
  float* const highOut = f.outHighpass.samples;
  float* const bandOut = f.outBandpass.samples;
  float* const notchOut = f.outNotch.samples;
  for (std::uint64_t i = 0; i < n; ++i) {
    const float step = static_cast<float>(i);
    if (!p.fmResting) fmState = fmPole * fmState + fmGain * p.fm[i] + kDenormalGuard;
    const float input = p.steadyInputGain ? p.inputGain * p.in[i]
                                          : (p.gainStart + step * p.gainStep) * 0.1f * p.in[i];
    const float x = PlusZero(PlusZero(input), bpPrev);

    const float hp = (x - c.jPlusK * s1 - s2) * c.hpScale;
    const float t1 = J * hp;
    const float bp = limiter.Apply(s1 + t1, clip);
    s1 = bp + t1;
    const float t2 = J * bp;
    lp = s2 + t2 + kDenormalGuard;
    s2 = lp + t2;

    const float t3 = (lp - c.jPlusOne * s3 - s4) * c.secondScale;
    const float bp2 = limiter.Apply(s3 + t3, clip);
    s3 = bp2 + t3;
    const float t4 = J * bp2;
    const float lp2 = s4 + t4;
    s4 = lp2 + t4;

    if constexpr ((Outputs & kMain) != 0) {
      const MixGains gains = p.steadyMix
                                 ? p.steadyGains
                                 : MixGains::At(p.mixStart, p.mixStep, p.bpStart, p.bpStep, step);
      const float lowHigh = gains.high * hp + gains.low * lp;
      mainOut[i] = lowHigh + (bp - lowHigh) * gains.bandPass;
    }
    if constexpr ((Outputs & kLow) != 0) lowOut[i] = lp2;
    if constexpr ((Outputs & kHigh) != 0) highOut[i] = hp;
    if constexpr ((Outputs & kBand) != 0) bandOut[i] = bp;
    if constexpr ((Outputs & kNotch) != 0) notchOut[i] = x - k * bp;

    bpPrev = bp;
    level = bp * bp * levelCoefficient + kLevelDenormalGuard - level * levelCoefficientMinus1;
  }
  f.fmState = fmState;
  f.s1 = s1;
  f.s2 = s2;
  f.s3 = s3;
  f.s4 = s4;
  f.lpPrev = lp;
  f.bpPrev = bpPrev;
  f.levelFollower.state = level;
  f.clipAccumulator = clip;
}

// One loop per set of wanted outputs: one loop testing the wanted outputs
// every sample ran 2 % more instructions on the bench's one-voice case (v1).
using PlainRun = void (*)(StateVariableFilterImp&, const PlainBlock&, std::uint64_t);
template <unsigned... Outputs>
constexpr std::array<PlainRun, sizeof...(Outputs)> PlainRuns(
    std::integer_sequence<unsigned, Outputs...>) {
  return {&RunPlain<Outputs>...};
}
constexpr auto kPlainRuns = PlainRuns(std::make_integer_sequence<unsigned, 32>{});

}  // namespace

StateVariableFilterImp::StateVariableFilterImp(float sampleRate) : Module(sampleRate) {
  OnSampleRateChanged();
}

float StateVariableFilterImp::FmDepth(float cutoff, float fmAmount) {
  const float headroom = 5.0f - cutoff;
  const float perVolt = headroom < 2.0f ? 0.4f : std::min(headroom, 5.0f) * 0.2f;
  return perVolt * std::max(fmAmount * 0.1f, 0.0f);
}

float StateVariableFilterImp::ClipLedTarget(float accumulatedExcess, std::uint64_t n) {
  const float average = accumulatedExcess / static_cast<float>(n);
  return average > 0.0f ? std::min(average * 3.0f + 2.0f, 10.0f) : 0.0f;
}

void StateVariableFilterImp::OnSampleRateChanged() {
  const float rate = sampleRate;
  gMax = std::tan(kMaxCutoffArgument / rate);
  fmPole = OnePole(10000.0f, 62831.855f, rate);
  fmGain = 1.0f - fmPole;
  slowPole_ = OnePole(0.1f, 0.62831855f, rate);
  fastPole_ = OnePole(1.0f, 6.2831855f, rate);
  decayPole_ = OnePole(3.0f, 18.849556f, rate);
  feedbackPole = fastPole_;
  levelFollower.Init(rate, kLevelSeconds);
}

void StateVariableFilterImp::OnReset() {
  fmState = 0.0f;
  feedbackGain = 0.0f;
  s1 = s2 = s3 = s4 = 0.0f;
  lpPrev = 0.0f;
  bpPrev = 0.0f;
  levelFollower.Init(sampleRate, kLevelSeconds);
  // The start-up sine keeps its phase.
}

void StateVariableFilterImp::ProcessSecondBlock(std::uint64_t /*n*/) {
  s1 = s2 = s3 = s4 = 0.0f;
  outFilterClip.Update(0.0f);
}

void StateVariableFilterImp::ProcessBlock(std::uint64_t n) {
  clipAccumulator = 0.0f;
  float cutoff = 0.0f;
  float resonance = 0.0f;
  const bool cutoffChanged = ReadChanged(inCutoff, cutoff);
  const bool resonanceChanged = ReadChanged(inQ, resonance);
  const bool first = firstBlock;
  firstBlock = false;

  const Ramp mix = inLPHPMix.ReadRamp();
  const Ramp bpMix = inBPMix.ReadRamp();
  const float growlAmount = ReadOnce(inSelfModulation);
  const float fmAmount = ReadOnce(inFMAmount);
  const Ramp attenuator = inAudioInAttenuator.ReadRamp();

  const float rate = sampleRate;
  const float hz = Limit(kMiddleC * octaves_(cutoff), 0.1f, 0.495f * rate);
  const float u = Limit(resonance, -5.0f, kSelfOscillation);
  const bool oscillating = u >= kSelfOscillation;

  // The damping follows the resonance alone, the coefficient the cutoff.
  if (first || resonanceChanged) {
    const float exponent = u > 5.0f ? (u - 5.0f) * (u - 5.0f) + u : u;
    k = oscillating ? 0.0f : 1.0f / std::exp2(exponent);
  }
  if (first || cutoffChanged) g0 = std::tan(kPi * std::min(hz / rate, 0.49f));

  const float depth = FmDepth(cutoff, fmAmount);
  const float growl = growlAmount * 0.05f;
  const float blockLength = static_cast<float>(n);
  const float gainStart = Limit(attenuator.start, 0.0f, 10.0f);
  const float gainStep = (Limit(attenuator.end, 0.0f, 10.0f) - gainStart) / blockLength;
  const float mixStep = (mix.end - mix.start) / blockLength;
  const float bpMixStep = (bpMix.end - bpMix.start) / blockLength;

  // Without FM and growl the cutoff factor 2^exponent is exactly 1 all
  // block long: the stage coefficients are worked out once.
  const bool steadyCutoff = depth == 0.0f && growl == 0.0f;
  const StageCoefficients steady = StageCoefficients::For(std::min(g0, gMax), k);
  const float phaseStep = hz / rate;
  // Steady mix controls: every sample's gains are those of the first.
  const bool steadyMix = mixStep == 0.0f && bpMixStep == 0.0f;
  const MixGains steadyGains = MixGains::At(mix.start, mixStep, bpMix.start, bpMixStep, 0.0f);

  const float* in = inAudio.Samples();
  const float* fm = inFM.Samples();
  const float levelCoefficient = levelFollower.coefficient;
  const float levelCoefficientMinus1 = levelFollower.coefficientMinus1;
  // Outputs nobody reads are not written (each sample of every output comes
  // from the filter's state alone, so one that gains a reader is complete
  // from its first block).
  const bool wantMain = IsOutputWanted(outAudio);
  const bool wantLowpass = IsOutputWanted(outLowpass);
  const bool wantHighpass = IsOutputWanted(outHighpass);
  const bool wantBandpass = IsOutputWanted(outBandpass);
  const bool wantNotch = IsOutputWanted(outNotch);

  // A plain block runs a loop of its own; the general loop below covers the rest.
  const bool plainBlock = steadyCutoff && !oscillating && !(feedbackGain > kFeedbackCutOff);
  if (plainBlock) {
    // The FM smoother is left alone when a step would leave it as it is.
    const float restingFm = PlusZero(fmPole * fmState, fmGain) + kDenormalGuard;
    const float inputGain = PlusZero(gainStart, gainStep) * 0.1f;
    const PlainBlock plain{
        in,
        fm,
        inFM.IsSilent(static_cast<std::int64_t>(n)) &&
            std::bit_cast<std::uint32_t>(restingFm) == std::bit_cast<std::uint32_t>(fmState),
        gainStep == 0.0f,
        inputGain,
        gainStart,
        gainStep,
        steady,
        steadyMix,
        steadyGains,
        mix.start,
        mixStep,
        bpMix.start,
        bpMixStep};
    const unsigned outputs = (wantMain ? kMain : 0u) | (wantLowpass ? kLow : 0u) |
                             (wantHighpass ? kHigh : 0u) | (wantBandpass ? kBand : 0u) |
                             (wantNotch ? kNotch : 0u);
    kPlainRuns[outputs](*this, plain, n);
  }
  for (std::uint64_t i = 0; i < (plainBlock ? 0 : n); ++i) {
    const float step = static_cast<float>(i);
    fmState = fmPole * fmState + fmGain * fm[i] + kDenormalGuard;
    float w = 1.0f;
    StageCoefficients c = steady;
    if (!steadyCutoff) {
      // 2^0 is exactly 1: no exp2 while the exponent is a zero.
      const float exponent = depth * fmState + lpPrev * growl;
      if (exponent != 0.0f) w = std::exp2(exponent);
      c = StageCoefficients::For(std::min(g0 * w, gMax), k);
    }
    const float J = c.J;
    const float input = (gainStart + step * gainStep) * 0.1f * in[i];

    // The regulator: feedback gain N and extra input E.
    const float level = levelFollower.state;
    float extra = 0.0f;
    float feedback = 0.0f;
    if (oscillating) {
      if (level < 0.05f) {
        // Start-up: a small sine at the cutoff plus a kick from the band-pass.
        extra = 0.005f * std::sin(kTwoPi * phase) + 0.1f * bpPrev;
        phase += steadyCutoff ? phaseStep : w * hz / rate;
        // Wrapped in one step: a huge FM input must not stall the loop.
        if (!std::isfinite(phase)) {
          phase = 0.0f;
        } else if (phase > 1.0f) {
          phase -= std::floor(phase);
        }
        feedbackGain = feedbackGain * feedbackPole + kDenormalGuard;
      } else {
        float rise = 0.0f;
        if (level < 1.0f) {
          feedbackPole = slowPole_;
          rise = 1.0f - feedbackPole;
        } else {
          feedbackPole = fastPole_;
          rise = (1.0f - feedbackPole) * (level < 5.0f ? 0.05f : 0.0005f);
        }
        feedbackGain = rise + kDenormalGuard + feedbackPole * feedbackGain;
        // The band-pass feedback enters twice here: once as E and once below.
        extra = feedbackGain * bpPrev;
      }
      feedback = feedbackGain;
    } else if (feedbackGain > kFeedbackCutOff) {
      feedbackPole = decayPole_;
      feedbackGain = feedbackGain * feedbackPole + kDenormalGuard;
      feedback = feedbackGain;
      if (!(feedbackGain > kFeedbackCutOff)) feedbackGain = 0.0f;
    }
    const float x = input + extra + feedback * bpPrev;

    // Resonant stage.
    const float hp = (x - c.jPlusK * s1 - s2) * c.hpScale;
    const float t1 = J * hp;
    const float bp = limiter.Apply(s1 + t1, clipAccumulator);
    s1 = bp + t1;
    const float t2 = J * bp;
    const float lp = s2 + t2 + kDenormalGuard;
    s2 = lp + t2;

    // Second stage, damping 1.
    const float t3 = (lp - c.jPlusOne * s3 - s4) * c.secondScale;
    const float bp2 = limiter.Apply(s3 + t3, clipAccumulator);
    s3 = bp2 + t3;
    const float t4 = J * bp2;
    const float lp2 = s4 + t4;
    s4 = lp2 + t4;

    if (wantMain) {
      // Main: low-pass at 0, both at full gain at 0.5, high-pass at 1.
      const MixGains gains =
          steadyMix ? steadyGains : MixGains::At(mix.start, mixStep, bpMix.start, bpMixStep, step);
      const float lowHigh = gains.high * hp + gains.low * lp;
      outAudio.samples[i] = lowHigh + (bp - lowHigh) * gains.bandPass;
    }
    if (wantLowpass) outLowpass.samples[i] = lp2;
    if (wantHighpass) outHighpass.samples[i] = hp;
    if (wantBandpass) outBandpass.samples[i] = bp;
    if (wantNotch) outNotch.samples[i] = x - k * bp;

    lpPrev = lp;
    bpPrev = bp;
    levelFollower.state = bp * bp * levelCoefficient + kLevelDenormalGuard -
                          levelFollower.state * levelCoefficientMinus1;
  }

  // A filter whose state is no longer finite restarts from rest, as a reset
  // leaves it.
  if (!AllFinite({fmState, feedbackGain, s1, s2, s3, s4, lpPrev, bpPrev, levelFollower.state})) {
    OnReset();
  }

  const auto length = static_cast<std::int64_t>(n);
  for (nd4::OutputBuffer* out : {&outAudio, &outLowpass, &outHighpass, &outBandpass, &outNotch}) {
    if (IsOutputWanted(*out)) {
      out->MarkWritten(length);
    } else {
      out->Silence(length);
    }
  }
  outFilterClip.Update(ClipLedTarget(clipAccumulator, n));
}

void StateVariableFilter::DeclareControls() {
  DeclareCVInputKnob("Cutoff", imp_.inCutoff, -4.0f, 6.0f);
  DeclareCVInputKnobWithDefault("Q", imp_.inQ, -3.0f, 7.0f, -0.5f);
  DeclareCVInputKnobWithDefault("LP/HP", imp_.inLPHPMix, 0.0f, 10.0f, 5.0f);
  DeclareCVInputKnob("Growl", imp_.inSelfModulation, 0.0f, 10.0f);
  DeclareCVInputSquareKnob("FM", imp_.inFMAmount, 0.0f, 10.0f, 0.0f);
  DeclareCVInputSquareKnob("In", imp_.inAudioInAttenuator, 0.0f, 10.0f, 10.0f);
  DeclareAudioOutput("LP", imp_.outLowpass);
  DeclareAudioOutput("HP", imp_.outHighpass);
  DeclareAudioOutput("BP", imp_.outBandpass);
  DeclareAudioOutput("Main", imp_.outAudio);
  DeclareAudioInput("In", imp_.inAudio);
  DeclareAudioInput("FM", imp_.inFM);
  DeclareLedOutput("Out Clip", imp_.outFilterClip);
}

void RegisterSVFType() {
  Quorvane::ModuleFactory::RegisterModuleType<StateVariableFilter>(
      "SVF", "State Variable Filter", "State Variable Filter", "Quorvane", {"Filters"}, 1);
}

}  // namespace QuorvaneModules

#include "modules/sources/oscillators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "engine/module_factory.h"
#include "modules/dsp/block_ramp.h"
#include "modules/dsp/read_once.h"
#include "modules/dsp/rising_edge.h"

namespace QuorvaneModules {
namespace {

// 2 pi as the per-sample sine arguments use it.
constexpr double kTwoPi = 6.2831854820251465;
constexpr float kTwoPiSingle = 6.2831855f;
// 1/22050 in single precision: no part of a rectangle cycle is shorter.
constexpr float kInverseEdgeHz = 4.5351473e-05f;
constexpr float kFineOctavesPerVolt = 0.016666668f;  // 1/60

double Squared(double x) {
  return x * x;
}
double Cubed(double x) {
  return x * x * x;
}
// x - floor(x); the phases of the cores mostly lie between 0 and 2, where the
// floor is known without calling it.
double Fraction(double x) {
  if (x > 0.0 && x < 1.0) return x;
  if (x >= 1.0 && x < 2.0) return x - 1.0;
  return x - std::floor(x);
}
float FractionSingle(double x) {
  return static_cast<float>(Fraction(x));
}

// Limits a frequency to the oscillator range; a value that is not a number
// gives the lowest frequency.
template <class T>
T LimitFrequency(T hz) {
  if (!(hz >= static_cast<T>(kMinOscillatorHz))) return static_cast<T>(kMinOscillatorHz);
  return hz > static_cast<T>(kMaxOscillatorHz) ? static_cast<T>(kMaxOscillatorHz) : hz;
}

float PitchVolts(const nd4::InputVar& coarse, const nd4::InputVar& pitch,
                 const nd4::InputVar& fine) {
  return coarse.Read() + pitch.Read() + fine.Read() * kFineOctavesPerVolt;
}

// Reflects x at 0 and 1 into [0, 1]. Values far outside are first reduced by
// whole periods (exactly), so the reflection loop runs a few times at most.
float FoldIntoUnit(float x) {
  if (!std::isfinite(x)) return 0.0f;
  if (std::fabs(x) > 8.0f) x = std::fmod(x, 2.0f);
  if (x > 1.0f) x = 2.0f - x;
  x = std::fabs(x);
  while (x > 1.0f) x = std::fabs(2.0f - x);
  return x;
}

// Reflects x at 0.05 and 0.95 into [0.05, 0.95], reducing far values first.
float FoldPulseWidth(float x) {
  if (!std::isfinite(x)) return 0.5f;
  if (std::fabs(x) > 8.0f) x = 0.05f + std::fmod(x - 0.05f, 1.8f);
  for (int i = 0; i < 64 && (x > 0.95f || x < 0.05f); ++i) {
    x = x > 0.95f ? 1.9f - x : 0.1f - x;
  }
  return std::clamp(x, 0.05f, 0.95f);
}

// A sample of an audio input; an input carrying a per-block constant has one.
float SampleAt(const nd4::InputBuffer& input, const float* samples, std::uint64_t i) {
  return input.carriesBlockConstant ? samples[0] : samples[i];
}

// Where the wrap falls within a sample, when the phase passes 1.
struct Wrap {
  bool happened;
  double fraction;  // part of the sample before the wrap
};

Wrap FindWrap(double a, double b) {
  if (a + b > 1.0) return {true, (1.0 - a) / b};
  return {false, 0.0};
}

// What the cores need about one sample without a hard sync, worked out once
// for all the cores that share a phase.
struct FreeStep {
  double a;  // phase at the start of the sample
  double b;  // increment over it
  double k;  // a + b
  Wrap wrap;
  float r;  // fractional part of k in single precision
};

FreeStep MakeFreeStep(double a, double b) {
  const double k = a + b;
  return {a, b, k, FindWrap(a, b), FractionSingle(k)};
}

// The latched threshold in single precision, as a double for the phase
// comparisons and as the float itself for the comparison with r (the same
// order, without a conversion per sample).
struct LatchedThreshold {
  explicit LatchedThreshold(double threshold)
      : single(static_cast<float>(threshold)), m(static_cast<double>(single)) {}
  float single;
  double m;
};

// A free rectangle step with the latched threshold kept by the caller across
// samples (it only changes when a new width latches).
[[gnu::always_inline]] inline void PulseFreeLatched(PulseCore& core, const FreeStep& s,
                                                    double width, LatchedThreshold& latched) {
  if (core.latchedThreshold < 0.0 || s.wrap.happened) {
    core.latchedThreshold = width;
    latched = LatchedThreshold(width);
  }
  const double m = latched.m;
  if (s.wrap.happened) {
    core.y2 += static_cast<float>(Squared(s.wrap.fraction));
    core.y1 -= static_cast<float>(Squared(1.0 - s.wrap.fraction));
  }
  if (s.a < m && m < s.k) {
    const double p = (m - s.a) / s.b;
    core.y2 -= static_cast<float>(Squared(p));
    core.y1 += static_cast<float>(Squared(1.0 - p));
  }
  core.y2 += (s.r < latched.single || s.r == 1.0f) ? -1.0f : 1.0f;
}

[[gnu::always_inline]] inline void PulseFree(PulseCore& core, const FreeStep& s, double width) {
  LatchedThreshold latched(core.latchedThreshold);
  PulseFreeLatched(core, s, width, latched);
}

void SawFree(SawCore& core, const FreeStep& s) {
  if (s.wrap.happened) {
    core.y2 += static_cast<float>(Squared(s.wrap.fraction));
    core.y1 -= static_cast<float>(Squared(1.0 - s.wrap.fraction));
  }
  core.y2 += 2.0f * s.r - 1.0f;
}

float TriangleAt(float phase) {
  return phase < 0.5f ? 1.0f - 4.0f * phase : 4.0f * phase - 3.0f;
}
float TriangleAt(double phase) {
  return static_cast<float>(phase < 0.5 ? 1.0 - 4.0 * phase : 4.0 * phase - 3.0);
}

[[gnu::always_inline]] inline void TriangleFree(TriangleCore& core, const FreeStep& s) {
  // Corner residuals for the slope change at the wrap (down) or the half cycle (up).
  if (s.wrap.happened) {
    const float gDown = static_cast<float>(-4.0 * s.b) * 0.33333334f;
    core.y2 += static_cast<float>(gDown * Cubed(s.wrap.fraction));
    core.y1 += static_cast<float>(gDown * Cubed(1.0 - s.wrap.fraction));
  } else if (s.a < 0.5 && 0.5 < s.k) {
    const double h = (0.5 - s.a) / s.b;
    const float gUp = static_cast<float>(4.0 * s.b) * 0.33333334f;
    core.y2 += static_cast<float>(gUp * Cubed(h));
    core.y1 += static_cast<float>(gUp * Cubed(1.0 - h));
  }
  core.y2 += TriangleAt(s.r);
}

void SineFree(SineCore& core, const FreeStep& s) {
  core.y2 += std::cos(s.r * kTwoPiSingle);
}

// The Classic VCO's cores, in the order of its outputs: sine, triangle, saw,
// rectangle, sub.
struct ClassicCores {
  SineCore sine;
  TriangleCore triangle;
  SawCore saw;
  PulseCore rect;
  PulseCore sub;
};

// The phases of a Classic VCO block without sync or FM: the main phase
// advances by the ratio every sample, the sub octave's by half of it.
struct FreePhases {
  double main;
  double sub;
};

FreePhases AdvanceFreePhases(FreePhases p, double ratio) {
  return {WrapPhase(p.main + ratio), WrapPhase(p.sub + ratio * 0.5)};
}

// One core over a Classic VCO block without sync or FM: step advances the
// core by a sample from the phases at its start. The phases move alongside,
// the same in every run; the phases at the end of the block are returned.
template <class Core, class Step>
FreePhases RunFreeCore(Core& core, FreePhases phases, double ratio, float* out, std::uint64_t n,
                       Step step) {
  Core c = core;
  for (std::uint64_t i = 0; i < n; ++i) {
    step(c, phases);
    out[i] = 5.0f * c.Front();
    c.Shift();
    phases = AdvanceFreePhases(phases, ratio);
  }
  core = c;
  return phases;
}

// A Classic VCO block without sync or FM: the general loop's free-running
// steps with every increment the ratio, one run over the block per wanted
// core (the cores do not depend on each other).
FreePhases RunClassicFree(ClassicCores& cores, FreePhases phases, double ratio, float rectWidth,
                          const std::array<bool, 5>& wanted, float* const* out, std::uint64_t n) {
  const double subInc = ratio * 0.5;
  const auto onMain = [ratio](const FreePhases& p) { return MakeFreeStep(p.main, ratio); };
  const auto onSub = [subInc](const FreePhases& p) { return MakeFreeStep(p.sub, subInc); };
  std::optional<FreePhases> end;
  const auto run = [&](auto& core, float* samples, auto step) {
    end = RunFreeCore(core, phases, ratio, samples, n, step);
  };
  if (wanted[0])
    run(cores.sine, out[0], [&](SineCore& c, const FreePhases& p) { SineFree(c, onMain(p)); });
  if (wanted[1])
    run(cores.triangle, out[1],
        [&](TriangleCore& c, const FreePhases& p) { TriangleFree(c, onMain(p)); });
  if (wanted[2])
    run(cores.saw, out[2], [&](SawCore& c, const FreePhases& p) { SawFree(c, onMain(p)); });
  if (wanted[3])
    run(cores.rect, out[3],
        [&](PulseCore& c, const FreePhases& p) { PulseFree(c, onMain(p), rectWidth); });
  if (wanted[4])
    run(cores.sub, out[4], [&](PulseCore& c, const FreePhases& p) { PulseFree(c, onSub(p), 0.5); });
  if (end) return *end;
  for (std::uint64_t i = 0; i < n; ++i) phases = AdvanceFreePhases(phases, ratio);
  return phases;
}

}  // namespace

double WrapPhaseAnywhere(double phase) {
  if (!std::isfinite(phase)) return 0.0;
  phase -= std::floor(phase);
  return phase < 1.0 ? phase : 0.0;
}

// Step residuals below are for a step of -2 (from +1 to -1) at fraction t of
// the sample; the opposite step subtracts them.
void PulseCore::Step(const CoreStep& step, double width) {
  if (!step.sync) {
    PulseFree(*this, MakeFreeStep(step.phase, step.increment), width);
    return;
  }
  const double a = step.phase;
  const double b = step.increment;
  const double k = a + b;
  const Wrap wrap = FindWrap(a, b);
  if (latchedThreshold < 0.0 || wrap.happened) latchedThreshold = width;
  const double m = width;
  const bool crossing = a < m && m < k;
  const double p = crossing ? (m - a) / b : 0.0;

  const double d = step.syncFraction;
  if (m > a) {
    // Low part: a rise before the sync falls again at the sync.
    if (crossing && p < d) {
      y2 += static_cast<float>(Squared(d) - Squared(p));
      y1 += static_cast<float>(Squared(1.0 - p) - Squared(1.0 - d));
    }
  } else if (wrap.happened) {
    y2 += static_cast<float>(Squared(wrap.fraction));
    y1 -= static_cast<float>(Squared(1.0 - wrap.fraction));
  } else {
    y2 += static_cast<float>(Squared(d));
    y1 -= static_cast<float>(Squared(1.0 - d));
  }
  y2 += -1.0f;
}

void SawCore::Step(const CoreStep& step) {
  if (!step.sync) {
    SawFree(*this, MakeFreeStep(step.phase, step.increment));
    return;
  }
  const double a = step.phase;
  const double b = step.increment;
  const Wrap wrap = FindWrap(a, b);

  const double d = step.syncFraction;
  if (wrap.happened && wrap.fraction < d) {
    y2 += static_cast<float>(Squared(wrap.fraction));
    y1 -= static_cast<float>(Squared(1.0 - wrap.fraction));
  }
  const double phaseAtSync = Fraction(a + d * b);
  const float h = static_cast<float>(2.0 * phaseAtSync - 1.0);
  if (h != -1.0f) {
    const float o = -0.5f * h - 0.5f;
    y2 -= static_cast<float>(Squared(d) * o);
    y1 += static_cast<float>(Squared(1.0 - d) * o);
  }
  y2 += static_cast<float>(2.0 * (1.0 - d) * b - 1.0);
}

void TriangleCore::Step(const CoreStep& step) {
  if (!step.sync) {
    TriangleFree(*this, MakeFreeStep(step.phase, step.increment));
    return;
  }
  const double a = step.phase;
  const double b = step.increment;
  const double k = a + b;
  const Wrap wrap = FindWrap(a, b);
  const bool halfCrossing = !wrap.happened && a < 0.5 && 0.5 < k;
  const double h = halfCrossing ? (0.5 - a) / b : 0.0;
  // Corner residuals for the slope change at the wrap (down) and the half cycle (up).
  const float gDown = static_cast<float>(-4.0 * b) * 0.33333334f;
  const float gUp = static_cast<float>(4.0 * b) * 0.33333334f;
  const auto addWrapCorner = [&] {
    y2 += static_cast<float>(gDown * Cubed(wrap.fraction));
    y1 += static_cast<float>(gDown * Cubed(1.0 - wrap.fraction));
  };
  const auto addHalfCorner = [&] {
    y2 += static_cast<float>(gUp * Cubed(h));
    y1 += static_cast<float>(gUp * Cubed(1.0 - h));
  };

  const double d = step.syncFraction;
  if (wrap.happened && wrap.fraction < d) {
    addWrapCorner();
  } else if (halfCrossing && h < d) {
    addHalfCorner();
  }
  const double phaseAtSync = Fraction(a + d * b);
  if (phaseAtSync > 0.5) {
    y2 += static_cast<float>(gDown * Cubed(d));
    y1 += static_cast<float>(gDown * Cubed(1.0 - d));
  }
  const float valueAtSync = TriangleAt(phaseAtSync);
  if (valueAtSync != 1.0f) {
    const float o = 0.5f - 0.5f * valueAtSync;
    y2 -= static_cast<float>(Squared(d) * o);
    y1 += static_cast<float>(Squared(1.0 - d) * o);
  }
  y2 += TriangleAt((1.0 - d) * b);
}

void SineCore::Step(const CoreStep& step) {
  if (!step.sync) {
    SineFree(*this, MakeFreeStep(step.phase, step.increment));
    return;
  }
  const double a = step.phase;
  const double b = step.increment;

  const double d = step.syncFraction;
  const double phaseAtSync = Fraction(a + d * b);
  const double phaseAfter = (1.0 - d) * b;
  if (phaseAtSync > 0.5) {
    const double l = std::sin(kTwoPi * phaseAtSync);
    const double s = std::sin(kTwoPi * phaseAfter);
    if (!(l * s >= 0.0)) {
      const float g = static_cast<float>(l - s) * 0.33333334f;
      y2 += static_cast<float>(Cubed(d) * g);
      y1 += static_cast<float>(Cubed(1.0 - d) * g);
    }
  }
  const float valueAtSync = static_cast<float>(std::cos(kTwoPi * phaseAtSync));
  if (valueAtSync != 1.0f) {
    const float o = 0.5f - 0.5f * valueAtSync;
    y2 -= static_cast<float>(Squared(d) * o);
    y1 += static_cast<float>(Squared(1.0 - d) * o);
  }
  y2 += static_cast<float>(std::cos(kTwoPi * phaseAfter));
}

// ---------------------------------------------------------------------------

void CompactOscillatorImp::ProcessBlock(std::uint64_t n) {
  const bool first = firstBlock;
  if (first) {
    firstBlock = false;
    phase = halfPhase = threeQuarterPhase = 0.0;
  }

  const float volts = PitchVolts(inFrequency, inModularPitch, inFrequencyFine);
  const double hz = LimitFrequency(static_cast<double>(kZeroVoltHz * octaves_(volts)) +
                                   static_cast<double>(inFrequencyHertz.Read()));
  if (!(hz == terms_.hz && sampleRate == terms_.rate)) {
    terms_.hz = hz;
    terms_.rate = sampleRate;
    terms_.ratio = std::min(hz / sampleRate, 0.49);
    terms_.cap = static_cast<float>(std::clamp(11025.0 / (terms_.ratio * sampleRate), 0.0, 1.0));
    terms_.edgeFraction = std::min(hz * (1.0 / 22050.0), 0.5);
  }
  const double ratio = terms_.ratio;

  if (RisingEdge(inReset)) {
    phase = halfPhase = threeQuarterPhase = 0.0;
  }

  const float shape = FoldIntoUnit(inWaveshape.Read() * 0.1f);
  const float subFM = FoldIntoUnit(inSubFM.Read() * 0.1f);

  // Sub FM: up to half way only the half-frequency modulator, then the
  // three-quarter one joins; their sum stays below 11025 Hz / frequency.
  const float c2 = std::min(std::max(2.0f * subFM, 0.0f), 1.0f);
  const float u = (c2 * c2 + c2) / 2.0f;
  const float c3 = std::min(std::max(2.0f * subFM - 1.0f, 0.0f), 1.0f) * 0.5f;
  float newHalfDepth = u - c3;
  float newThreeQuarterDepth = c3;
  const float cap = terms_.cap;
  if (u > cap) {
    newHalfDepth *= cap / u;
    newThreeQuarterDepth *= cap / u;
  }
  const float startHalfDepth = first ? newHalfDepth : static_cast<float>(halfDepth);
  const float startThreeQuarterDepth =
      first ? newThreeQuarterDepth : static_cast<float>(threeQuarterDepth);
  halfDepth = newHalfDepth;
  threeQuarterDepth = newThreeQuarterDepth;

  const double highFraction =
      std::max(terms_.edgeFraction, static_cast<double>(0.05f + 0.45f * shape));
  const double pulseWidth = static_cast<float>(1.0 - highFraction);
  const float sawWeight = 0.5f * (1.0f - shape) * (1.0f - shape) + 0.5f * (1.0f - shape);

  // An output no cable leaves from stays silent; when it gains one, its
  // cores start again from rest on the running phase.
  const bool wanted = IsOutputWanted(outAudio);
  const bool restart = wanted && !computed_;
  computed_ = wanted;
  if (!wanted) {
    outAudio.Silence(static_cast<std::int64_t>(n));
    return;
  }
  if (restart) {
    pulse.Clear();
    saw.Clear();
  }

  const float blockLength = static_cast<float>(n);
  const BlockRamp halfDepthRamp(startHalfDepth, newHalfDepth, blockLength);
  const BlockRamp threeQuarterDepthRamp(startThreeQuarterDepth, newThreeQuarterDepth, blockLength);
  // Both depths at 0 all block: every increment is ratio x 1.0.
  const bool unmodulated = halfDepthRamp.IsSteady() && halfDepthRamp.At(0.0f) == 0.0f &&
                           threeQuarterDepthRamp.IsSteady() &&
                           threeQuarterDepthRamp.At(0.0f) == 0.0f;
  // The oscillator's state in locals for the block: the compiler need not
  // assume that the output stores change it.
  PulseCore pulseCore = pulse;
  SawCore sawCore = saw;
  double phaseNow = phase;
  double halfPhaseNow = halfPhase;
  double threeQuarterPhaseNow = threeQuarterPhase;
  float* const out = outAudio.samples;
  const auto run = [&]<bool kModulated>() {
    LatchedThreshold latched(pulseCore.latchedThreshold);
    for (std::uint64_t i = 0; i < n; ++i) {
      double inc = ratio;
      if constexpr (kModulated) {
        const float t = static_cast<float>(i);
        const float dh = halfDepthRamp.At(t);
        const float dq = threeQuarterDepthRamp.At(t);
        // A modulator at depth 0 adds a zero to 1.0, which leaves it 1.0: its
        // sine is only computed when it has a depth.
        double modulation = 1.0;
        if (dh != 0.0f) modulation += dh * std::sin(kTwoPi * halfPhaseNow);
        if (dq != 0.0f) modulation += dq * std::sin(kTwoPi * threeQuarterPhaseNow);
        inc = ratio * modulation;
      }
      const FreeStep step = MakeFreeStep(phaseNow, inc);
      PulseFreeLatched(pulseCore, step, pulseWidth, latched);
      SawFree(sawCore, step);
      const float p = pulseCore.Front();
      const float s = sawCore.Front();
      out[i] = 5.0f * (p + sawWeight * (s - p));
      pulseCore.Shift();
      sawCore.Shift();
      phaseNow = WrapPhase(phaseNow + inc);
      halfPhaseNow = WrapPhase(halfPhaseNow + 0.5 * ratio);
      threeQuarterPhaseNow = WrapPhase(threeQuarterPhaseNow + 0.75 * ratio);
    }
  };
  if (unmodulated) {
    run.operator()<false>();
  } else {
    run.operator()<true>();
  }
  pulse = pulseCore;
  saw = sawCore;
  phase = phaseNow;
  halfPhase = halfPhaseNow;
  threeQuarterPhase = threeQuarterPhaseNow;
  outAudio.MarkWritten(static_cast<std::int64_t>(n));
}

void CompactOscillatorImp::OnReset() {
  phase = halfPhase = threeQuarterPhase = 0.0;
  pulse.Clear();
  saw.Clear();
}

void ClassicOscillatorImp::ProcessBlock(std::uint64_t n) {
  // Only the outputs that some input reads are computed; the others stay
  // silent. A core that starts again starts from rest, on the shared phase.
  nd4::OutputBuffer* const outputs[5] = {&outSine, &outTri, &outSaw, &outRect, &outSub};
  CorrectionLine* const cores[5] = {&sine, &triangle, &saw, &rect, &sub};
  std::array<bool, 5> wanted{};
  for (std::size_t k = 0; k < 5; ++k) {
    wanted[k] = IsOutputWanted(*outputs[k]);
    if (wanted[k]) {
      if (!computed_[k]) cores[k]->Clear();
      outputs[k]->MarkWritten(static_cast<std::int64_t>(n));
    } else {
      outputs[k]->Silence(static_cast<std::int64_t>(n));
    }
    computed_[k] = wanted[k];
  }
  const bool wantSine = wanted[0], wantTriangle = wanted[1], wantSaw = wanted[2],
             wantRect = wanted[3], wantSub = wanted[4];
  if (firstBlock) {
    firstBlock = false;
    phase = 0.0;
  }

  const float volts = PitchVolts(inFrequency, inModularPitch, inFrequencyFine);
  const float hz = LimitFrequency(kZeroVoltHz * octaves_(volts) + inFrequencyHertz.Read());
  if (!(hz == terms_.hz && sampleRate == terms_.rate)) {
    terms_.hz = hz;
    terms_.rate = sampleRate;
    terms_.ratio = std::min(static_cast<double>(hz) / sampleRate, 0.49);
    // FM depth: never so deep that a +5 V modulator drives the frequency
    // above min(22050 Hz, 0.49 x rate).
    terms_.fmMax = (std::min(22050.0 / sampleRate, 0.49) - terms_.ratio) / (5.0 * terms_.ratio);
    terms_.edge = std::min(hz * kInverseEdgeHz, 0.5f);
  }
  const double ratio = terms_.ratio;

  const float pulseWidth = FoldPulseWidth(inPulseWidth.Read() * 0.1f);

  // FM depth: 0.1 per volt, ramped over the block, at most fmMax.
  const double fmMax = terms_.fmMax;
  const auto limitAmount = [fmMax](float volts) {
    const float amount = std::min(static_cast<double>(volts * 0.1f), fmMax);
    return amount > 0.0f ? amount : 0.0f;
  };
  const float newAmountVolts = inFMAmount.Read();
  const float startAmountVolts = RampStart(inFMAmount);
  inFMAmount.Commit(newAmountVolts);
  const float startAmount = limitAmount(startAmountVolts);
  const float newAmount = limitAmount(newAmountVolts);

  if (n == 0) return;

  const float edge = terms_.edge;
  const float rectWidth = pulseWidth < edge ? edge : std::min(1.0f - edge, pulseWidth);

  const float* syncSamples = inHardSync.Samples();
  const float* fmSamples = inFM.Samples();
  // Silent sync and FM inputs: no sync, and every increment is the ratio
  // itself (ratio + amount x ratio x 0, the amount never negative).
  const auto length = static_cast<std::int64_t>(n);
  if (inHardSync.IsSilent(length) && inFM.IsSilent(length)) {
    ClassicCores cores{sine, triangle, saw, rect, sub};
    float* const out[5] = {outSine.samples, outTri.samples, outSaw.samples, outRect.samples,
                           outSub.samples};
    const FreePhases end =
        RunClassicFree(cores, {phase, subPhase}, ratio, rectWidth, wanted, out, n);
    phase = end.main;
    subPhase = end.sub;
    sine = cores.sine;
    triangle = cores.triangle;
    saw = cores.saw;
    rect = cores.rect;
    sub = cores.sub;
    previousSyncSample = SampleAt(inHardSync, syncSamples, n - 1);
    return;
  }

  const BlockRamp amountRamp(startAmount, newAmount, static_cast<float>(n));
  // The oscillator's state in locals for the block: the compiler need not
  // assume that the output stores change it.
  PulseCore rectCore = rect;
  SawCore sawCore = saw;
  TriangleCore triangleCore = triangle;
  SineCore sineCore = sine;
  PulseCore subCore = sub;
  double phaseNow = phase;
  double subPhaseNow = subPhase;
  float previousSync = previousSyncSample;
  float* const rectOut = outRect.samples;
  float* const sawOut = outSaw.samples;
  float* const triangleOut = outTri.samples;
  float* const sineOut = outSine.samples;
  float* const subOut = outSub.samples;
  for (std::uint64_t i = 0; i < n; ++i) {
    bool sync = false;
    double fraction = 0.0;
    const float x = SampleAt(inHardSync, syncSamples, i);
    if (previousSync < 0.2f && x >= 0.2f) {
      sync = true;
      const float d = (0.2f - previousSync) / (x - previousSync);
      fraction = d >= 0.0f ? std::min(d, 1.0f) : 0.0f;  // also when not a number
    }
    previousSync = x;
    const float amount = amountRamp.At(static_cast<float>(i));
    const double inc = ratio + amount * ratio * SampleAt(inFM, fmSamples, i);

    if (sync) {
      const CoreStep mainStep{phaseNow, inc, sync, fraction};
      if (wantRect) rectCore.Step(mainStep, rectWidth);
      if (wantSaw) sawCore.Step(mainStep);
      if (wantTriangle) triangleCore.Step(mainStep);
      if (wantSine) sineCore.Step(mainStep);
      if (wantSub) subCore.Step(CoreStep{subPhaseNow, inc * 0.5, sync, fraction}, 0.5);
    } else {
      // The four cores on the main phase share one look at the sample.
      const FreeStep mainStep = MakeFreeStep(phaseNow, inc);
      if (wantRect) PulseFree(rectCore, mainStep, rectWidth);
      if (wantSaw) SawFree(sawCore, mainStep);
      if (wantTriangle) TriangleFree(triangleCore, mainStep);
      if (wantSine) SineFree(sineCore, mainStep);
      if (wantSub) PulseFree(subCore, MakeFreeStep(subPhaseNow, inc * 0.5), 0.5);
    }
    if (wantRect) {
      rectOut[i] = 5.0f * rectCore.Front();
      rectCore.Shift();
    }
    if (wantSaw) {
      sawOut[i] = 5.0f * sawCore.Front();
      sawCore.Shift();
    }
    if (wantTriangle) {
      triangleOut[i] = 5.0f * triangleCore.Front();
      triangleCore.Shift();
    }
    if (wantSine) {
      sineOut[i] = 5.0f * sineCore.Front();
      sineCore.Shift();
    }
    if (wantSub) {
      subOut[i] = 5.0f * subCore.Front();
      subCore.Shift();
    }

    if (sync) {
      const double restarted = inc * (1.0 - fraction);
      phaseNow = WrapPhase(restarted);
      subPhaseNow = WrapPhase(restarted * 0.5);
    } else {
      phaseNow = WrapPhase(phaseNow + inc);
      subPhaseNow = WrapPhase(subPhaseNow + inc * 0.5);
    }
  }
  rect = rectCore;
  saw = sawCore;
  triangle = triangleCore;
  sine = sineCore;
  sub = subCore;
  phase = phaseNow;
  subPhase = subPhaseNow;
  previousSyncSample = previousSync;
}

void ClassicOscillatorImp::OnReset() {
  phase = subPhase = 0.0;
  previousSyncSample = 0.0f;
  rect.Clear();
  triangle.Clear();
  sine.Clear();
  saw.Clear();
  sub.Clear();
}

// ---------------------------------------------------------------------------

void CompactVCO::DeclareControls() {
  DeclareCVInputKnobWithDefault("Freq", imp_.inFrequency, -5.0f, 5.0f, 0.0f);
  DeclareCVInputKnobWithDefault("Fine", imp_.inFrequencyFine, -5.0f, 5.0f, 0.0f);
  DeclareCVInputKnobWithDefault("Hertz", imp_.inFrequencyHertz, -5.0f, 5.0f, 0.0f);
  DeclareCVInput("Pitch", imp_.inModularPitch);
  DeclareCVInputKnob("Shape", imp_.inWaveshape, 0.0f, 10.0f);
  DeclareCVInputKnob("Sub FM", imp_.inSubFM, 0.0f, 10.0f);
  DeclareCVInput("Reset", imp_.inReset);
  DeclareAudioOutput("Out", imp_.outAudio);
}

void ClassicVCO::DeclareControls() {
  DeclareCVInputKnobWithDefault("Freq", imp_.inFrequency, -5.0f, 5.0f, 0.0f);
  DeclareCVInputKnobWithDefault("Fine", imp_.inFrequencyFine, -5.0f, 5.0f, 0.0f);
  DeclareCVInputKnobWithDefault("Hertz", imp_.inFrequencyHertz, -5.0f, 5.0f, 0.0f);
  DeclareCVInputKnobWithDefault("PW", imp_.inPulseWidth, 0.5f, 9.5f, 5.0f);
  DeclareCVInputKnobWithDefault("FM Amount", imp_.inFMAmount, 0.0f, 10.0f, 0.0f);
  DeclareCVInput("Pitch", imp_.inModularPitch);
  DeclareAudioInput("Hard Sync", imp_.inHardSync);
  DeclareAudioInput("FM", imp_.inFM);
  DeclareAudioOutput("Sine", imp_.outSine);
  DeclareAudioOutput("Tri", imp_.outTri);
  DeclareAudioOutput("Rect", imp_.outRect);
  DeclareAudioOutput("Saw", imp_.outSaw);
  DeclareAudioOutput("Sub", imp_.outSub);
}

Quorvane::Module::UserValues ClassicVCO::UpgradeUserValues(const UserValues& snapshot) {
  UserValues upgraded = snapshot;
  if (upgraded.version <= 1) {
    upgraded.version = 2;
    const auto fmAmount = upgraded.cvInputValues.find("inFMAmount");
    if (fmAmount != upgraded.cvInputValues.end()) {
      for (float& value : fmAmount->second) value *= 0.2f;
    }
  }
  return upgraded;
}

void RegisterCompactVCOType() {
  Quorvane::ModuleFactory::RegisterModuleType<CompactVCO>(
      "CompactVCO", "Compact VCO", "Compact VCO", "Quorvane", {"Audio Generators"}, 1);
}

void RegisterClassicVCOType() {
  Quorvane::ModuleFactory::RegisterModuleType<ClassicVCO>(
      "ClassicVCO", "Classic VCO", "Classic VCO", "Quorvane", {"Audio Generators"}, 2);
}

}  // namespace QuorvaneModules

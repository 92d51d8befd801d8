#include "modules/sources/oscillators.h"

#include <algorithm>
#include <cmath>

#include "engine/module_factory.h"

namespace QuorvaneModules {
namespace {

// 2 pi as the per-sample sine arguments use it.
constexpr double kTwoPi = 6.2831854820251465;
constexpr float kTwoPiSingle = 6.2831855f;
// 1/22050 in single precision: no part of a rectangle cycle is shorter.
constexpr float kInverseEdgeHz = 4.5351473e-05f;
constexpr float kFineOctavesPerVolt = 0.016666668f;  // 1/60

double Squared(double x) { return x * x; }
double Cubed(double x) { return x * x * x; }
double Fraction(double x) { return x - std::floor(x); }
float FractionSingle(double x) { return static_cast<float>(Fraction(x)); }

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

}  // namespace

double WrapPhase(double phase) {
  if (!std::isfinite(phase)) return 0.0;
  phase -= std::floor(phase);
  return phase < 1.0 ? phase : 0.0;
}

// Step residuals below are for a step of -2 (from +1 to -1) at fraction t of
// the sample; the opposite step subtracts them.
void PulseCore::Step(const CoreStep& step, double width) {
  const double a = step.phase;
  const double b = step.increment;
  const double k = a + b;
  const Wrap wrap = FindWrap(a, b);
  if (latchedThreshold < 0.0 || wrap.happened) latchedThreshold = width;
  const double m = step.sync ? width : static_cast<double>(static_cast<float>(latchedThreshold));
  const bool crossing = a < m && m < k;
  const double p = crossing ? (m - a) / b : 0.0;

  if (!step.sync) {
    const float r = FractionSingle(k);
    if (wrap.happened) {
      y2 += static_cast<float>(Squared(wrap.fraction));
      y1 -= static_cast<float>(Squared(1.0 - wrap.fraction));
    }
    if (crossing) {
      y2 -= static_cast<float>(Squared(p));
      y1 += static_cast<float>(Squared(1.0 - p));
    }
    y2 += (r < m || r == 1.0f) ? -1.0f : 1.0f;
    return;
  }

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
  const double a = step.phase;
  const double b = step.increment;
  const Wrap wrap = FindWrap(a, b);

  if (!step.sync) {
    const float r = FractionSingle(a + b);
    if (wrap.happened) {
      y2 += static_cast<float>(Squared(wrap.fraction));
      y1 -= static_cast<float>(Squared(1.0 - wrap.fraction));
    }
    y2 += 2.0f * r - 1.0f;
    return;
  }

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

namespace {
float TriangleAt(float phase) { return phase < 0.5f ? 1.0f - 4.0f * phase : 4.0f * phase - 3.0f; }
float TriangleAt(double phase) {
  return static_cast<float>(phase < 0.5 ? 1.0 - 4.0 * phase : 4.0 * phase - 3.0);
}
}  // namespace

void TriangleCore::Step(const CoreStep& step) {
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

  if (!step.sync) {
    if (wrap.happened) {
      addWrapCorner();
    } else if (halfCrossing) {
      addHalfCorner();
    }
    y2 += TriangleAt(FractionSingle(k));
    return;
  }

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
  const double a = step.phase;
  const double b = step.increment;

  if (!step.sync) {
    y2 += std::cos(FractionSingle(a + b) * kTwoPiSingle);
    return;
  }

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
  const double hz = LimitFrequency(
      static_cast<double>(kZeroVoltHz * std::exp2(volts)) +
      static_cast<double>(inFrequencyHertz.Read()));
  const double ratio = std::min(hz / sampleRate, 0.49);

  const float resetValue = inReset.Read();
  if (inReset.lastValue < 2.0f && resetValue >= 2.0f) {
    phase = halfPhase = threeQuarterPhase = 0.0;
  }
  inReset.Commit(resetValue);

  const float shape = FoldIntoUnit(inWaveshape.Read() * 0.1f);
  const float subFM = FoldIntoUnit(inSubFM.Read() * 0.1f);

  // Sub FM: up to half way only the half-frequency modulator, then the
  // three-quarter one joins; their sum stays below 11025 Hz / frequency.
  const float c2 = std::min(std::max(2.0f * subFM, 0.0f), 1.0f);
  const float u = (c2 * c2 + c2) / 2.0f;
  const float c3 = std::min(std::max(2.0f * subFM - 1.0f, 0.0f), 1.0f) * 0.5f;
  float newHalfDepth = u - c3;
  float newThreeQuarterDepth = c3;
  const float cap = static_cast<float>(std::clamp(11025.0 / (ratio * sampleRate), 0.0, 1.0));
  if (u > cap) {
    newHalfDepth *= cap / u;
    newThreeQuarterDepth *= cap / u;
  }
  const float startHalfDepth = first ? newHalfDepth : static_cast<float>(halfDepth);
  const float startThreeQuarterDepth =
      first ? newThreeQuarterDepth : static_cast<float>(threeQuarterDepth);
  halfDepth = newHalfDepth;
  threeQuarterDepth = newThreeQuarterDepth;

  const double highFraction = std::max(std::min(hz * (1.0 / 22050.0), 0.5),
                                       static_cast<double>(0.05f + 0.45f * shape));
  const double pulseWidth = static_cast<float>(1.0 - highFraction);
  const float sawWeight = 0.5f * (1.0f - shape) * (1.0f - shape) + 0.5f * (1.0f - shape);

  const float blockLength = static_cast<float>(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i);
    const float dh = startHalfDepth + t * (newHalfDepth - startHalfDepth) / blockLength;
    const float dq =
        startThreeQuarterDepth + t * (newThreeQuarterDepth - startThreeQuarterDepth) / blockLength;
    const double inc = ratio * (1.0 + dh * std::sin(kTwoPi * halfPhase) +
                                dq * std::sin(kTwoPi * threeQuarterPhase));
    const CoreStep step{phase, inc};
    pulse.Step(step, pulseWidth);
    saw.Step(step);
    const float p = pulse.Front();
    const float s = saw.Front();
    outAudio.samples[i] = 5.0f * (p + sawWeight * (s - p));
    pulse.Shift();
    saw.Shift();
    phase = WrapPhase(phase + inc);
    halfPhase = WrapPhase(halfPhase + 0.5 * ratio);
    threeQuarterPhase = WrapPhase(threeQuarterPhase + 0.75 * ratio);
  }
  outAudio.MarkWritten(static_cast<std::int64_t>(n));
}

void CompactOscillatorImp::OnReset() {
  phase = halfPhase = threeQuarterPhase = 0.0;
  pulse.Clear();
  saw.Clear();
}

void ClassicOscillatorImp::ProcessBlock(std::uint64_t n) {
  for (nd4::OutputBuffer* out : {&outSine, &outTri, &outSaw, &outRect, &outSub}) {
    out->MarkWritten(static_cast<std::int64_t>(n));
  }
  if (firstBlock) {
    firstBlock = false;
    phase = 0.0;
  }

  const float volts = PitchVolts(inFrequency, inModularPitch, inFrequencyFine);
  const float hz = LimitFrequency(kZeroVoltHz * std::exp2(volts) + inFrequencyHertz.Read());
  const double ratio = std::min(static_cast<double>(hz) / sampleRate, 0.49);

  const float pulseWidth = FoldPulseWidth(inPulseWidth.Read() * 0.1f);

  // FM depth: 0.1 per volt, ramped over the block, never so deep that a +5 V
  // modulator drives the frequency above min(22050 Hz, 0.49 x rate).
  const double fmMax = (std::min(22050.0 / sampleRate, 0.49) - ratio) / (5.0 * ratio);
  const auto limitAmount = [fmMax](float volts) {
    const float amount = std::min(static_cast<double>(volts * 0.1f), fmMax);
    return amount > 0.0f ? amount : 0.0f;
  };
  const float newAmountVolts = inFMAmount.Read();
  const float startAmountVolts = inFMAmount.HasChanged() ? newAmountVolts : inFMAmount.lastValue;
  inFMAmount.Commit(newAmountVolts);
  const float startAmount = limitAmount(startAmountVolts);
  const float newAmount = limitAmount(newAmountVolts);

  if (n == 0) return;

  const float edge = std::min(hz * kInverseEdgeHz, 0.5f);
  const float rectWidth = pulseWidth < edge ? edge : std::min(1.0f - edge, pulseWidth);

  const float* syncSamples = inHardSync.Samples();
  const float* fmSamples = inFM.Samples();
  const float blockLength = static_cast<float>(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const float x = SampleAt(inHardSync, syncSamples, i);
    bool sync = false;
    double fraction = 0.0;
    if (previousSyncSample < 0.2f && x >= 0.2f) {
      sync = true;
      const float d = (0.2f - previousSyncSample) / (x - previousSyncSample);
      fraction = d >= 0.0f ? std::min(d, 1.0f) : 0.0f;  // also when not a number
    }
    previousSyncSample = x;

    const float amount = startAmount + static_cast<float>(i) * (newAmount - startAmount) / blockLength;
    const double inc = ratio + amount * ratio * SampleAt(inFM, fmSamples, i);

    const CoreStep mainStep{phase, inc, sync, fraction};
    rect.Step(mainStep, rectWidth);
    outRect.samples[i] = 5.0f * rect.Front();
    rect.Shift();
    saw.Step(mainStep);
    outSaw.samples[i] = 5.0f * saw.Front();
    saw.Shift();
    triangle.Step(mainStep);
    outTri.samples[i] = 5.0f * triangle.Front();
    triangle.Shift();
    sine.Step(mainStep);
    outSine.samples[i] = 5.0f * sine.Front();
    sine.Shift();
    sub.Step(CoreStep{subPhase, inc * 0.5, sync, fraction}, 0.5);
    outSub.samples[i] = 5.0f * sub.Front();
    sub.Shift();

    if (sync) {
      const double restarted = inc * (1.0 - fraction);
      phase = WrapPhase(restarted);
      subPhase = WrapPhase(restarted * 0.5);
    } else {
      phase = WrapPhase(phase + inc);
      subPhase = WrapPhase(subPhase + inc * 0.5);
    }
  }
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
  Quorvane::ModuleFactory::ScopedLock lock;
  Quorvane::ModuleFactory::RegisterModuleType<CompactVCO>(
      Quorvane::ModuleFactory::GetInstance(), "CompactVCO", "Compact VCO", "Compact VCO",
      "Quorvane", {"Audio Generators"}, 1);
}

void RegisterClassicVCOType() {
  Quorvane::ModuleFactory::ScopedLock lock;
  Quorvane::ModuleFactory::RegisterModuleType<ClassicVCO>(
      Quorvane::ModuleFactory::GetInstance(), "ClassicVCO", "Classic VCO", "Classic VCO",
      "Quorvane", {"Audio Generators"}, 2);
}

}  // namespace QuorvaneModules

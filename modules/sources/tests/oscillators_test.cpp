#include "modules/sources/oscillators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "engine/module_factory.h"
#include "engine/synth_state.h"
#include "engine/tests/support/graph_harness.h"

namespace {

using QuorvaneModules::ClassicOscillatorImp;
using QuorvaneModules::CompactOscillatorImp;

constexpr float kRate = 44100.0f;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Volts on "Freq" that give hz (no other pitch input).
float VoltsFor(double hz) {
  return static_cast<float>(std::log2(hz / 261.62558));
}

// An ownerless audio buffer that an input reads, as a connected producer would.
struct TestSource {
  nd4::OutputBuffer buffer{nullptr, {}, 0.0f};
  void Fill(float value, std::int64_t n = nd4::kMaxBlockSize) {
    std::fill(buffer.samples, buffer.samples + n, value);
    buffer.MarkWritten(n);
  }
  void ConnectTo(nd4::InputBuffer& input) { input.sourceBuffer = &buffer; }
};

// The frequency the oscillator runs at: the phase increment of its first
// sample, times the rate.
template <class Dsp>
double RunningHz(Dsp& dsp) {
  dsp.ProcessBlock(1);
  return dsp.phase * dsp.sampleRate;
}

template <class Dsp>
void CheckPitchLaw() {
  struct Case {
    float freq, pitch, fine, hertz;
    double expectedHz;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 261.62558},  {-5, 0, 0, 0, 261.62558 / 32},
      {1, 0, 0, 0, 523.25116},  {1, -2, 0, 0, 130.81279},  // "Pitch" adds to "Freq"
      {0, 0, 5, 0, 277.18263},                             // "Fine" +5 V is one semitone
      {0, 0, 0, 5, 266.62558},                             // "Hertz" adds after the exponential
      {0, 0, 0, -5, 256.62558}, {5, 5, 0, 0, 13000.0},     // upper limit
      {-5, -5, 0, -5, 1e-6},                               // negative sum held at the lower limit
      {0, 50, 0, 0, 13000.0},
  };
  for (const Case& c : cases) {
    Dsp dsp(kRate);
    dsp.inFrequency.value = c.freq;
    dsp.inModularPitch.value = c.pitch;
    dsp.inFrequencyFine.value = c.fine;
    dsp.inFrequencyHertz.value = c.hertz;
    EXPECT_NEAR(RunningHz(dsp), c.expectedHz, c.expectedHz * 2e-6)
        << c.freq << " " << c.pitch << " " << c.fine << " " << c.hertz;
  }
  // A held pitch keeps its frequency across a change of rate, and a new
  // pitch at the same rate takes its own.
  Dsp held(kRate);
  held.inFrequency.value = 1.0f;
  EXPECT_NEAR(RunningHz(held), 523.25116, 523.25116 * 2e-6);
  held.SetSampleRate(96000.0f);
  EXPECT_NEAR(RunningHz(held), 523.25116, 523.25116 * 2e-6);
  held.inFrequency.value = 0.0f;
  held.Reset();
  EXPECT_NEAR(RunningHz(held), 261.62558, 261.62558 * 2e-6);
  // The increment never exceeds 0.49 cycles per sample.
  Dsp slow(20000.0f);
  slow.inFrequency.value = 5.0f;
  slow.inModularPitch.value = 5.0f;
  EXPECT_DOUBLE_EQ(RunningHz(slow) / 20000.0, 0.49);
}

TEST(OscillatorPitch, CompactFollowsThePitchLawAndLimits) {
  CheckPitchLaw<CompactOscillatorImp>();
}
TEST(OscillatorPitch, ClassicFollowsThePitchLawAndLimits) {
  CheckPitchLaw<ClassicOscillatorImp>();
}

TEST(OscillatorPitch, SineOutputRunsAtTheSetFrequency) {
  ClassicOscillatorImp dsp(kRate);
  dsp.inFrequency.value = VoltsFor(440.0);
  int risingZeroCrossings = 0;
  float previous = 0.0f;
  for (int block = 0; block < 2000; ++block) {  // 44000 samples
    dsp.ProcessBlock(22);
    for (int i = 0; i < 22; ++i) {
      const float x = dsp.outSine.samples[i];
      if (previous < 0.0f && x >= 0.0f) ++risingZeroCrossings;
      previous = x;
    }
  }
  EXPECT_NEAR(risingZeroCrossings, 440.0 * 44000 / 44100, 1.0);
}

TEST(OscillatorLag, FirstSamplesAreZeroAndOutputsLagByTwoSamples) {
  const double hz = 100.0;
  ClassicOscillatorImp classic(kRate);
  CompactOscillatorImp compact(kRate);
  classic.inFrequency.value = compact.inFrequency.value = VoltsFor(hz);
  for (int run = 0; run < 2; ++run) {  // after construction, then after a reset
    classic.ProcessBlock(22);
    compact.ProcessBlock(22);
    const double b = classic.phase / 22.0;  // no wrap within the first block at 100 Hz
    for (nd4::OutputBuffer* out : {&classic.outSine, &classic.outTri, &classic.outSaw,
                                   &classic.outRect, &classic.outSub, &compact.outAudio}) {
      EXPECT_EQ(out->samples[0], 0.0f);
      EXPECT_EQ(out->samples[1], 0.0f);
      EXPECT_EQ(out->length, 22);
      EXPECT_EQ(out->zeroCount, 0);
    }
    // Sample j shows the waveform computed for sample j - 2, whose phase at
    // its end is (j - 1) x increment.
    for (int j = 2; j < 22; ++j) {
      const double p = (j - 1) * b;
      EXPECT_NEAR(classic.outSaw.samples[j], 5.0 * (2.0 * p - 1.0), 1e-4) << j;
      EXPECT_NEAR(classic.outSine.samples[j], 5.0 * std::cos(2.0 * std::numbers::pi * p), 1e-4);
      EXPECT_NEAR(classic.outTri.samples[j], 5.0 * (1.0 - 4.0 * p), 1e-4);
      EXPECT_EQ(classic.outRect.samples[j], -5.0f);
      EXPECT_EQ(classic.outSub.samples[j], -5.0f);
      EXPECT_NEAR(compact.outAudio.samples[j], 5.0 * (2.0 * p - 1.0), 1e-4);
    }
    for (int block = 0; block < 10; ++block) {
      classic.ProcessBlock(22);
      compact.ProcessBlock(22);
    }
    classic.Reset();
    compact.Reset();
  }
}

// ---------------------------------------------------------------------------
// Spectral check of the anti-aliasing residuals: a 3730 Hz saw and square at
// 44.1 kHz (over 4410 samples, harmonic m falls on bin 373 m) against naive
// waveforms of the same frequency. Everything outside the bins around the harmonics below
// Nyquist is aliasing.

// Power of every DFT bin from 0 to n/2 of a Hann-windowed signal.
std::vector<double> PowerSpectrum(const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> twiddle(n);
  for (std::size_t i = 0; i < n; ++i) {
    twiddle[i] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(i) / n);
  }
  std::vector<double> windowed(n);
  for (std::size_t i = 0; i < n; ++i) {
    windowed[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
  }
  std::vector<double> power(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    std::complex<double> sum;
    for (std::size_t i = 0; i < n; ++i) sum += windowed[i] * twiddle[(k * i) % n];
    power[k] = std::norm(sum);
  }
  return power;
}

// Power outside the harmonics (and DC) relative to the power on them.
double AliasingToSignalRatio(const std::vector<double>& x, std::size_t fundamentalBin) {
  const std::vector<double> power = PowerSpectrum(x);
  double harmonic = 0.0;
  double alias = 0.0;
  for (std::size_t k = 0; k < power.size(); ++k) {
    const std::size_t nearest = (k + fundamentalBin / 2) / fundamentalBin * fundamentalBin;
    const std::size_t distance = k > nearest ? k - nearest : nearest - k;
    (distance <= 3 ? harmonic : alias) += power[k];
  }
  return alias / harmonic;
}

TEST(OscillatorAntiAliasing, HighSawAndSquareAliasFarLessThanNaiveOnes) {
  constexpr std::size_t kSamples = 4410;
  constexpr std::size_t kFundamentalBin = 373;
  const double hz = 44100.0 * kFundamentalBin / kSamples;  // 3730 Hz

  ClassicOscillatorImp classic(kRate);
  CompactOscillatorImp compact(kRate);  // "Shape" 0: a pure saw
  classic.inFrequency.value = compact.inFrequency.value = VoltsFor(hz);
  std::vector<double> classicSaw;
  std::vector<double> classicSquare;
  std::vector<double> compactSaw;
  for (int block = 0; block < 300; ++block) {
    classic.ProcessBlock(21);
    compact.ProcessBlock(21);
    for (int i = 0; i < 21; ++i) {
      if (block >= 10 && classicSaw.size() < kSamples) {
        classicSaw.push_back(classic.outSaw.samples[i]);
        classicSquare.push_back(classic.outRect.samples[i]);
        compactSaw.push_back(compact.outAudio.samples[i]);
      }
    }
  }
  std::vector<double> naiveSaw(kSamples);
  std::vector<double> naiveSquare(kSamples);
  const double increment = hz / 44100.0;
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double phase = std::fmod(0.123 + i * increment, 1.0);
    naiveSaw[i] = 5.0 * (2.0 * phase - 1.0);
    naiveSquare[i] = phase < 0.5 ? -5.0 : 5.0;
  }

  const double naiveSawRatio = AliasingToSignalRatio(naiveSaw, kFundamentalBin);
  const double naiveSquareRatio = AliasingToSignalRatio(naiveSquare, kFundamentalBin);
  const double classicSawRatio = AliasingToSignalRatio(classicSaw, kFundamentalBin);
  const double compactSawRatio = AliasingToSignalRatio(compactSaw, kFundamentalBin);
  const double classicSquareRatio = AliasingToSignalRatio(classicSquare, kFundamentalBin);
  // The naive waveforms alias heavily at this pitch (-9 dB and -11 dB relative to
  // their harmonics); the corrected ones must stay at least 10 dB below them
  // (measured: 14 dB below for the saw, 17 dB for the square; a residual of
  // the wrong sign ends up above the naive waveform).
  EXPECT_GT(naiveSawRatio, 0.1);
  EXPECT_GT(naiveSquareRatio, 0.05);
  const double margin = std::pow(10.0, -10.0 / 10.0);
  EXPECT_LT(classicSawRatio, naiveSawRatio * margin) << classicSawRatio << " vs " << naiveSawRatio;
  EXPECT_LT(compactSawRatio, naiveSawRatio * margin) << compactSawRatio << " vs " << naiveSawRatio;
  EXPECT_LT(classicSquareRatio, naiveSquareRatio * margin)
      << classicSquareRatio << " vs " << naiveSquareRatio;
}

// ---------------------------------------------------------------------------

TEST(ClassicOscillator, FMAmountScalesLinearFMAndIsLimited) {
  TestSource fm;
  struct Case {
    float freq, amount, fmVolts;
    double expectedRatioFactor;  // increment / unmodulated increment
  };
  const double r13k = 13000.0 / 44100.0;
  const Case cases[] = {
      {0, 10, 1, 2.0},  // 0.1 per volt: 10 V gives depth 1, +1 V doubles
      {0, 5, 1, 1.5},
      {0, 10, -1, 0.0},  // the increment may reach 0
      {0, -5, 1, 1.0},   // a negative amount gives no FM
      {0, 0, 5, 1.0},
      // At 13000 Hz a +5 V modulator may raise the increment only to 0.49.
      {VoltsFor(13000.0), 10, 5, 0.49 / r13k},
  };
  for (const Case& c : cases) {
    ClassicOscillatorImp dsp(kRate);
    fm.Fill(c.fmVolts);
    fm.ConnectTo(dsp.inFM);
    dsp.inFrequency.value = c.freq;
    dsp.inFMAmount.value = c.amount;
    const double unmodulated = std::min(261.62558 * std::exp2(c.freq), 13000.0) / 44100.0;
    dsp.ProcessBlock(1);
    EXPECT_NEAR(dsp.phase, unmodulated * c.expectedRatioFactor, 1e-6)
        << c.amount << " " << c.fmVolts;
  }
}

TEST(ClassicOscillator, FMAmountRampsAcrossTheBlockAfterAChange) {
  TestSource fm;
  fm.Fill(1.0f);
  ClassicOscillatorImp dsp(kRate);
  fm.ConnectTo(dsp.inFM);
  dsp.ProcessBlock(4);  // amount 0
  const double r = dsp.phase / 4.0;
  dsp.inFMAmount.value = 10.0f;
  const double before = dsp.phase;
  dsp.ProcessBlock(4);
  // Amounts 0, 0.25, 0.5, 0.75 of depth 1 on a +1 V modulator.
  EXPECT_NEAR(dsp.phase - before, 4.0 * r + 1.5 * r, 1e-9);
  const double settled = dsp.phase;
  dsp.ProcessBlock(4);
  EXPECT_NEAR(dsp.phase - settled, 8.0 * r, 1e-9);
}

TEST(ClassicOscillator, HardSyncOnRisingCrossingsOfTwoTenthsOnly) {
  struct Case {
    std::vector<float> input;
    double expectedPhaseInIncrements;  // main phase after the block
  };
  const Case cases[] = {
      {{0.0f, 1.0f}, 0.8},                     // d = 0.2
      {{0.0f, 1.0f, 1.0f, 1.0f}, 2.8},         // staying high syncs once
      {{0.0f, 0.19f, 0.1f, 0.19f}, 4.0},       // never reaches 0.2
      {{0.0f, 1.0f, 0.0f, 0.1f, 0.5f}, 0.75},  // second sync with d = 0.25
  };
  for (const Case& c : cases) {
    TestSource sync;
    ClassicOscillatorImp dsp(kRate);
    sync.ConnectTo(dsp.inHardSync);
    std::copy(c.input.begin(), c.input.end(), sync.buffer.samples);
    sync.buffer.MarkWritten(static_cast<std::int64_t>(c.input.size()));
    dsp.ProcessBlock(c.input.size());
    const double inc = 261.62558 / 44100.0;
    EXPECT_NEAR(dsp.phase, c.expectedPhaseInIncrements * inc, 1e-7) << c.input.size();
    EXPECT_NEAR(dsp.subPhase, 0.5 * c.expectedPhaseInIncrements * inc, 1e-7);
  }
}

TEST(ClassicOscillator, PulseWidthFoldsAndWidensAtHighPitch) {
  struct Case {
    float pw;
    double hz;
    double expectedThreshold;  // the low part of the rectangle's cycle
  };
  const Case cases[] = {
      {5.0f, 100, 0.5},     {9.5f, 100, 0.95},
      {0.5f, 100, 0.05},    {12.0f, 100, 0.7},   // reflected at 9.5 V
      {-1.0f, 100, 0.2},                         // reflected at 0.5 V
      {9.5f, 12000, 0.5},   {0.5f, 11025, 0.5},  // square from 11025 Hz up
      {9.5f, 5512.5, 0.75},                      // no part shorter than 1/22050 s
  };
  for (const Case& c : cases) {
    ClassicOscillatorImp dsp(kRate);
    dsp.inFrequency.value = VoltsFor(c.hz);
    dsp.inPulseWidth.value = c.pw;
    int low = 0;
    constexpr int kBlocks = 2005;
    for (int block = 0; block < kBlocks; ++block) {
      dsp.ProcessBlock(22);
      for (int i = 0; i < 22; ++i) low += dsp.outRect.samples[i] < 0.0f ? 1 : 0;
    }
    EXPECT_NEAR(dsp.rect.latchedThreshold, c.expectedThreshold, 1e-5) << c.pw << " V " << c.hz;
    if (c.hz <= 100) {  // slow enough to count the duty cycle
      EXPECT_NEAR(static_cast<double>(low) / (kBlocks * 22), c.expectedThreshold, 0.01) << c.pw;
    }
  }
}

// ---------------------------------------------------------------------------

TEST(CompactOscillator, ShapeMorphsFromSawToSquareAndFolds) {
  const auto render = [](float shape) {
    CompactOscillatorImp dsp(kRate);
    dsp.inFrequency.value = VoltsFor(300.0);
    dsp.inWaveshape.value = shape;
    std::vector<float> out;
    for (int block = 0; block < 20; ++block) {
      dsp.ProcessBlock(22);
      out.insert(out.end(), dsp.outAudio.samples, dsp.outAudio.samples + 22);
    }
    return out;
  };
  const auto classic = [](float pw, bool saw) {
    ClassicOscillatorImp dsp(kRate);
    dsp.inFrequency.value = VoltsFor(300.0);
    dsp.inPulseWidth.value = pw;
    std::vector<float> out;
    for (int block = 0; block < 20; ++block) {
      dsp.ProcessBlock(22);
      const nd4::OutputBuffer& o = saw ? dsp.outSaw : dsp.outRect;
      out.insert(out.end(), o.samples, o.samples + 22);
    }
    return out;
  };
  const std::vector<float> saw = classic(5.0f, true);
  const std::vector<float> square = classic(5.0f, false);
  const std::vector<float> shape0 = render(0.0f);
  const std::vector<float> shape10 = render(10.0f);
  for (std::size_t i = 0; i < saw.size(); ++i) {
    ASSERT_NEAR(shape0[i], saw[i], 1e-5) << i;
    ASSERT_NEAR(shape10[i], square[i], 1e-5) << i;
  }
  // Reflection at 0 and 10 V (equal up to the rounding of V x 0.1).
  const std::pair<float, float> folds[] = {{12.0f, 8.0f}, {-2.0f, 2.0f}, {23.0f, 3.0f}};
  for (const auto& [outside, inside] : folds) {
    const std::vector<float> a = render(outside);
    const std::vector<float> b = render(inside);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-4) << outside << " " << i;
  }
  EXPECT_GT(std::fabs(render(5.0f)[30] - shape0[30]), 0.5f);
}

TEST(CompactOscillator, SubFMDepthsAndTheirLimit) {
  struct Case {
    float subFM;
    double hz;
    double half, threeQuarter;
  };
  const double cap = 11025.0 / 13000.0;
  const Case cases[] = {
      {0.0f, 261.6, 0.0, 0.0},
      {2.5f, 261.6, 0.375, 0.0},
      {5.0f, 261.6, 1.0, 0.0},
      {10.0f, 261.6, 0.5, 0.5},
      {15.0f, 261.6, 1.0, 0.0},  // reflected at 10 V
      {10.0f, 13000, 0.5 * cap, 0.5 * cap},
  };
  for (const Case& c : cases) {
    CompactOscillatorImp dsp(kRate);
    dsp.inFrequency.value = VoltsFor(c.hz);
    dsp.inSubFM.value = c.subFM;
    dsp.ProcessBlock(22);
    EXPECT_NEAR(dsp.halfDepth, c.half, 1e-6) << c.subFM << " V " << c.hz;
    EXPECT_NEAR(dsp.threeQuarterDepth, c.threeQuarter, 1e-6) << c.subFM << " V " << c.hz;
  }
}

TEST(CompactOscillator, SubFMModulatesTheCarrierIncrement) {
  CompactOscillatorImp plain(kRate);
  CompactOscillatorImp modulated(kRate);
  plain.inFrequency.value = modulated.inFrequency.value = VoltsFor(1000.0);
  modulated.inSubFM.value = 5.0f;
  plain.ProcessBlock(22);
  modulated.ProcessBlock(22);
  // inc = ratio x (1 + sin(2 pi x half phase)): the modulator starts at phase
  // 0 and advances by ratio / 2 per sample.
  const double ratio = 1000.0 / 44100.0;
  double phase = 0.0;
  double half = 0.0;
  for (int i = 0; i < 22; ++i) {
    phase += ratio * (1.0 + std::sin(2.0 * std::numbers::pi * half));
    half += 0.5 * ratio;
  }
  EXPECT_NEAR(plain.phase, std::fmod(22 * ratio, 1.0), 1e-9);
  EXPECT_NEAR(modulated.phase, std::fmod(phase, 1.0), 1e-6);
}

TEST(CompactOscillator, ResetEdgeRestartsThePhasesOnce) {
  CompactOscillatorImp dsp(kRate);
  dsp.inSubFM.value = 10.0f;
  dsp.ProcessBlock(22);
  dsp.ProcessBlock(22);
  const double twoBlocks = dsp.phase;
  dsp.inReset.value = 5.0f;
  dsp.ProcessBlock(22);
  EXPECT_NEAR(dsp.halfPhase, 22 * 0.5 * 261.62558 / 44100.0, 1e-9);  // restarted
  EXPECT_NEAR(dsp.threeQuarterPhase, 22 * 0.75 * 261.62558 / 44100.0, 1e-9);
  EXPECT_LT(dsp.phase, twoBlocks);
  dsp.ProcessBlock(22);  // still high: no second restart
  EXPECT_NEAR(dsp.halfPhase, 44 * 0.5 * 261.62558 / 44100.0, 1e-9);
}

// ---------------------------------------------------------------------------
// Phase wrapping under extreme FM: wrap by floor, non-finite phases restart.

double WrapByRepeatedSteps(double phase) {
  while (phase >= 1.0) phase -= 1.0;
  while (phase < 0.0) phase += 1.0;
  return phase;
}

TEST(OscillatorPhase, WrapMatchesStepwiseWrappingAndSurvivesRunaways) {
  for (int i = -3000; i <= 3000; ++i) {
    const double phase = i * 0.0009765625 + i * 1e-7;  // a spread of values within +-3
    const double expected = WrapByRepeatedSteps(phase);
    EXPECT_EQ(QuorvaneModules::WrapPhase(phase), expected < 1.0 ? expected : 0.0) << phase;
  }
  for (double runaway : {1e300, -1e300, 4503599627370497.5, kInf, -kInf, kNaN}) {
    const double wrapped = QuorvaneModules::WrapPhase(runaway);
    EXPECT_GE(wrapped, 0.0) << runaway;
    EXPECT_LT(wrapped, 1.0) << runaway;
  }
  EXPECT_EQ(QuorvaneModules::WrapPhase(kInf), 0.0);
  EXPECT_EQ(QuorvaneModules::WrapPhase(kNaN), 0.0);
}

TEST(OscillatorPhase, HugeOrBrokenInputsNeitherHangNorStickTheOscillator) {
  TestSource fm;
  ClassicOscillatorImp classic(kRate);
  fm.ConnectTo(classic.inFM);
  classic.inFMAmount.value = 10.0f;
  CompactOscillatorImp compact(kRate);
  for (float bad : {1e6f, -1e6f, 1e30f, std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
    fm.Fill(bad);
    classic.inPulseWidth.value = bad;
    compact.inWaveshape.value = bad;
    compact.inSubFM.value = bad;
    compact.inModularPitch.value = bad;
    classic.ProcessBlock(22);
    compact.ProcessBlock(22);
    EXPECT_TRUE(classic.phase >= 0.0 && classic.phase < 1.0) << bad;
    EXPECT_TRUE(compact.phase >= 0.0 && compact.phase < 1.0) << bad;
  }
  // Back to normal inputs, the outputs are clean again after the two-sample lag.
  fm.Fill(0.0f);
  classic.inPulseWidth.value = 5.0f;
  compact.inWaveshape.value = compact.inSubFM.value = compact.inModularPitch.value = 0.0f;
  classic.ProcessBlock(22);
  compact.ProcessBlock(22);
  for (int i = 3; i < 22; ++i) {
    for (const nd4::OutputBuffer* out : {&classic.outSine, &classic.outTri, &classic.outSaw,
                                         &classic.outRect, &classic.outSub, &compact.outAudio}) {
      EXPECT_TRUE(std::isfinite(out->samples[i]));
      EXPECT_LE(std::fabs(out->samples[i]), 6.0f);
    }
  }
}

// ---------------------------------------------------------------------------
// Fronts, registration and the stored-value upgrade.

class OscillatorModules : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    QuorvaneModules::RegisterCompactVCOType();
    QuorvaneModules::RegisterClassicVCOType();
  }
  void TearDown() override {
    for (Quorvane::Module* module : modules_) module->Release();
  }
  Quorvane::Module* Create(const std::string& type) {
    Quorvane::Module* module = Quorvane::ModuleFactory::GetInstance().CreateModule(type, *graph_);
    if (module != nullptr) modules_.push_back(module);
    return module;
  }
  void RunBlock() { harness_.RunBlock(); }

  test_support::GraphHarness harness_{22, kRate};
  Quorvane::SynthState* graph_ = harness_.state;
  std::vector<Quorvane::Module*> modules_;
};

TEST_F(OscillatorModules, FrontsDeclareTheirPorts) {
  struct Knob {
    const char* type;
    const char* port;
    const char* label;
    std::int32_t kind;
    float min, max;
    bool hasDefault;
    float userValue;
  };
  const float unbounded = std::numeric_limits<float>::max();
  const Knob knobs[] = {
      {"CompactVCO", "inFrequency", "Freq", 4, -5, 5, true, 0},
      {"CompactVCO", "inFrequencyFine", "Fine", 4, -5, 5, true, 0},
      {"CompactVCO", "inFrequencyHertz", "Hertz", 4, -5, 5, true, 0},
      {"CompactVCO", "inModularPitch", "Pitch", 0, -unbounded, unbounded, false, 0},
      {"CompactVCO", "inWaveshape", "Shape", 4, 0, 10, false, 0},
      {"CompactVCO", "inSubFM", "Sub FM", 4, 0, 10, false, 0},
      {"CompactVCO", "inReset", "Reset", 0, -unbounded, unbounded, false, 0},
      {"ClassicVCO", "inFrequency", "Freq", 4, -5, 5, true, 0},
      {"ClassicVCO", "inPulseWidth", "PW", 4, 0.5f, 9.5f, true, 5},
      {"ClassicVCO", "inFMAmount", "FM Amount", 4, 0, 10, true, 0},
      {"ClassicVCO", "inModularPitch", "Pitch", 0, -unbounded, unbounded, false, 0},
  };
  for (const Knob& k : knobs) {
    Quorvane::Module* module = Create(k.type);
    const Quorvane::VarInputDesc* desc = module->GetCVInputDesc(k.port);
    ASSERT_NE(desc, nullptr) << k.type << " " << k.port;
    EXPECT_EQ(desc->displayName, k.label);
    EXPECT_EQ(desc->kind, k.kind) << k.port;
    EXPECT_EQ(desc->minimum, k.min) << k.port;
    EXPECT_EQ(desc->maximum, k.max) << k.port;
    EXPECT_EQ(desc->hasDefault, k.hasDefault) << k.port;
    EXPECT_EQ(desc->userValue, k.userValue) << k.port;
  }
  Quorvane::Module* compact = Create("CompactVCO");
  Quorvane::Module* classic = Create("ClassicVCO");
  EXPECT_TRUE(compact->HasAudioOutput("outAudio"));
  EXPECT_TRUE(classic->HasAudioInput("inHardSync"));
  EXPECT_TRUE(classic->HasAudioInput("inFM"));
  for (const char* out : {"outSine", "outTri", "outRect", "outSaw", "outSub"}) {
    EXPECT_TRUE(classic->HasAudioOutput(out)) << out;
  }
  EXPECT_EQ(compact->GetUserValues().cvInputValues.size(), 7u);
  EXPECT_EQ(classic->GetUserValues().cvInputValues.size(), 6u);
}

TEST_F(OscillatorModules, VersionOneClassicVCOLoadsWithTheFMAmountScaled) {
  Quorvane::Module* module = Create("ClassicVCO");
  Quorvane::Module::UserValues old;
  old.version = 1;
  old.cvInputValues["inFMAmount"] = {10.0f, 5.0f, 2.5f, 1.0f, -5.0f};
  old.cvInputValues["inFrequency"] = {1.5f, 5.0f, 5.0f, 5.0f, 5.0f};
  EXPECT_EQ(module->LoadUserValues(old), Quorvane::Module::kLoadGood);
  EXPECT_FLOAT_EQ(*module->GetCVInputValue("inFMAmount"), 2.0f);
  const float expectedAmounts[] = {1.0f, 0.5f, 0.2f, -1.0f};
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_FLOAT_EQ(*module->GetCVInputModulationAmount("inFMAmount", slot), expectedAmounts[slot]);
  }
  EXPECT_FLOAT_EQ(*module->GetCVInputValue("inFrequency"), 1.5f);

  Quorvane::Module::UserValues current = old;
  current.version = 2;
  EXPECT_EQ(module->UpgradeUserValues(current), current);
  EXPECT_EQ(module->LoadUserValues(current), Quorvane::Module::kLoadGood);
  EXPECT_FLOAT_EQ(*module->GetCVInputValue("inFMAmount"), 10.0f);
}

TEST_F(OscillatorModules, KnobsAndCablesDriveTheOscillatorInAGraph) {
  Quorvane::Module* compact = Create("CompactVCO");
  Quorvane::Module* classic = Create("ClassicVCO");
  Quorvane::StoreSharedValue(classic->GetCVInputValue("inFrequency"),
                             1.0f);  // taken without glide in the first block
  Quorvane::StoreSharedValue(classic->GetCVInputValue("inFMAmount"), 10.0f);
  graph_->Connect(compact, "outAudio", classic, "inFM", 0);
  RunBlock();
  auto& classicImp = static_cast<QuorvaneModules::ClassicVCO*>(classic)->GetImp();
  auto& compactImp = static_cast<QuorvaneModules::CompactVCO*>(compact)->GetImp();
  // Compact output (saw, lagging 2 samples) modulates the Classic at depth 1.
  const double ratio = 2.0 * 261.62558 / 44100.0;
  double expected = 0.0;
  for (int i = 0; i < 22; ++i) expected += ratio * (1.0 + compactImp.outAudio.samples[i]);
  EXPECT_NEAR(classicImp.phase, QuorvaneModules::WrapPhase(expected), 1e-6);
  EXPECT_EQ(compactImp.outAudio.samples[0], 0.0f);
  EXPECT_NE(compactImp.outAudio.samples[5], 0.0f);
}

// Silent sync and FM inputs let the oscillator run free; it gives bit for
// bit what it gives for inputs that carry zeros, and a sync input that rises
// from the silent block onto its threshold syncs in its first sample.
TEST(ClassicOscillator, SilentSyncAndFMRunAsInputsCarryingZeros) {
  ClassicOscillatorImp free(kRate), zeros(kRate);
  TestSource freeSync, freeFM, zeroSync, zeroFM;
  freeSync.ConnectTo(free.inHardSync);
  freeFM.ConnectTo(free.inFM);
  zeroSync.ConnectTo(zeros.inHardSync);
  zeroFM.ConnectTo(zeros.inFM);
  for (ClassicOscillatorImp* dsp : {&free, &zeros}) {
    dsp->inFrequency.value = VoltsFor(1234.5);
    dsp->inFMAmount.value = 3.0f;
  }
  // Sync high, then silent (zeros carried), then high again: each block is
  // 37 samples.
  const float syncLevels[] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f};
  const float fmLevels[] = {0.7f, 0.0f, 0.0f, -0.3f, 0.0f, 0.0f};
  constexpr std::int64_t kLength = 37;
  for (std::size_t block = 0; block < std::size(syncLevels); ++block) {
    for (TestSource* source : {&freeSync, &zeroSync}) source->Fill(syncLevels[block], kLength);
    for (TestSource* source : {&freeFM, &zeroFM}) source->Fill(fmLevels[block], kLength);
    if (syncLevels[block] == 0.0f) freeSync.buffer.Silence(kLength);
    if (fmLevels[block] == 0.0f) freeFM.buffer.Silence(kLength);
    ASSERT_EQ(free.inHardSync.IsSilent(kLength), syncLevels[block] == 0.0f);
    ASSERT_FALSE(zeros.inHardSync.IsSilent(kLength));
    free.ProcessBlock(kLength);
    zeros.ProcessBlock(kLength);
    const nd4::OutputBuffer* freeOuts[] = {&free.outSine, &free.outTri, &free.outSaw, &free.outRect,
                                           &free.outSub};
    const nd4::OutputBuffer* zeroOuts[] = {&zeros.outSine, &zeros.outTri, &zeros.outSaw,
                                           &zeros.outRect, &zeros.outSub};
    for (int k = 0; k < 5; ++k) {
      EXPECT_TRUE(
          std::equal(freeOuts[k]->samples, freeOuts[k]->samples + kLength, zeroOuts[k]->samples))
          << "block " << block << " output " << k;
    }
    EXPECT_EQ(free.phase, zeros.phase) << block;
    EXPECT_EQ(free.subPhase, zeros.subPhase) << block;
  }
  // The last block synced in its first sample: the phase restarted there.
  const double ratio = 1234.5 / kRate;
  EXPECT_NEAR(free.phase, std::fmod(ratio * (1.0 - 0.4) + 36.0 * ratio, 1.0), 1e-6);
}

// Every set of read outputs of a free-running Classic VCO gives, on each of
// them, the bits of an oscillator computing all five; the others stay silent.
TEST(ClassicOscillator, EverySetOfReadOutputsMatchesTheFullOscillator) {
  constexpr std::int64_t kLength = 37;
  for (unsigned set = 0; set < 32; ++set) {
    ClassicOscillatorImp some(kRate), all(kRate);
    for (ClassicOscillatorImp* dsp : {&some, &all}) {
      dsp->inFrequency.value = VoltsFor(2345.6);
      dsp->inPulseWidth.value = 3.0f;
    }
    nd4::OutputBuffer* const someOuts[] = {&some.outSine, &some.outTri, &some.outSaw, &some.outRect,
                                           &some.outSub};
    const nd4::OutputBuffer* const allOuts[] = {&all.outSine, &all.outTri, &all.outSaw,
                                                &all.outRect, &all.outSub};
    some.outputCablesCounted = true;
    for (unsigned k = 0; k < 5; ++k) someOuts[k]->cableCount = (set >> k) & 1u;
    for (int block = 0; block < 6; ++block) {
      some.ProcessBlock(kLength);
      all.ProcessBlock(kLength);
      for (unsigned k = 0; k < 5; ++k) {
        if (((set >> k) & 1u) != 0) {
          EXPECT_TRUE(
              std::equal(someOuts[k]->samples, someOuts[k]->samples + kLength, allOuts[k]->samples))
              << "set " << set << " block " << block << " output " << k;
        } else {
          EXPECT_TRUE(someOuts[k]->IsSilent(kLength)) << "set " << set << " output " << k;
        }
      }
    }
    EXPECT_EQ(some.phase, all.phase) << set;
    EXPECT_EQ(some.subPhase, all.subPhase) << set;
  }
}

}  // namespace

namespace {

// In a graph the Classic VCO computes only the outputs that a cable leaves
// from; an output that gains its first cable is computed in the next block,
// its core starting from rest on the running phase.
TEST(ClassicOscillatorInGraph, ComputesOnlyTheOutputsThatCablesLeaveFrom) {
  test_support::GraphHarness harness;
  Quorvane::Module* vco = &harness.Add<QuorvaneModules::ClassicVCO>();
  Quorvane::Module* reader = &harness.Add<QuorvaneModules::ClassicVCO>();
  auto& dsp = static_cast<ClassicOscillatorImp&>(*vco->GetDSP());
  harness.state->Connect(vco, "outSaw", reader, "inFM", 0);
  // The same oscillator on its own computes every output.
  ClassicOscillatorImp alone(kRate);
  harness.RunBlocks(3);
  for (int block = 0; block < 3; ++block) alone.ProcessBlock(22);

  EXPECT_TRUE(std::equal(dsp.outSaw.samples, dsp.outSaw.samples + 22, alone.outSaw.samples));
  for (nd4::OutputBuffer* unread : {&dsp.outSine, &dsp.outTri, &dsp.outRect, &dsp.outSub}) {
    EXPECT_TRUE(unread->IsSilent(22));
    EXPECT_EQ(unread->length, 22);
  }

  // A CV input reading the sine counts as a reader too.
  harness.state->Connect(vco, "outSine", reader, "inPulseWidth", 1);
  harness.RunBlock();
  alone.ProcessBlock(22);
  EXPECT_FALSE(dsp.outSine.IsSilent(22));
  EXPECT_EQ(dsp.outSine.samples[0], 0.0f);  // the core's two-sample lag, from rest
  EXPECT_EQ(dsp.outSine.samples[1], 0.0f);
  for (int i = 2; i < 22; ++i) EXPECT_EQ(dsp.outSine.samples[i], alone.outSine.samples[i]) << i;
  EXPECT_TRUE(dsp.outTri.IsSilent(22));

  // Without its cable the output is silent again from the next block.
  harness.state->Disconnect(vco, "outSine", reader, "inPulseWidth", 1);
  harness.RunBlock();
  EXPECT_TRUE(dsp.outSine.IsSilent(22));
  EXPECT_FALSE(dsp.outSaw.IsSilent(22));
}

}  // namespace

namespace {

// In a graph the Compact VCO computes its output only while a cable leaves
// from it; until then the oscillator stands still, and it starts from rest
// with the block in which the cable arrives.
TEST(CompactOscillatorInGraph, ComputesItsOutputOnlyWhenACableLeavesFromIt) {
  test_support::GraphHarness harness;
  Quorvane::Module* vco = &harness.Add<QuorvaneModules::CompactVCO>();
  Quorvane::Module* reader = &harness.Add<QuorvaneModules::ClassicVCO>();
  auto& dsp = static_cast<CompactOscillatorImp&>(*vco->GetDSP());
  harness.RunBlocks(3);
  EXPECT_TRUE(dsp.outAudio.IsSilent(22));
  EXPECT_EQ(dsp.outAudio.length, 22);

  harness.state->Connect(vco, "outAudio", reader, "inFM", 0);
  harness.RunBlocks(2);
  CompactOscillatorImp alone(kRate);
  alone.ProcessBlock(22);
  alone.ProcessBlock(22);
  EXPECT_FALSE(dsp.outAudio.IsSilent(22));
  EXPECT_TRUE(std::equal(dsp.outAudio.samples, dsp.outAudio.samples + 22, alone.outAudio.samples));

  harness.state->Disconnect(vco, "outAudio", reader, "inFM", 0);
  harness.RunBlock();
  EXPECT_TRUE(dsp.outAudio.IsSilent(22));
}

}  // namespace

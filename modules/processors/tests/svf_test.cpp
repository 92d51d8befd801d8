/*
 * Checks a state variable filter, first as a bare StateVariableFilterImp and then as a module in a
 * graph, against coefficients, ideal responses and single-sample results worked out here. The
 * signal tests build a Filter, set its knobs and hand a signal to Feed, which runs it block by
 * block and gathers the outputs in a Recording to be measured. Filter state carries over from one
 * Feed call to the next, and the decay tests rely on that. Other tests write internal fields just
 * before Process, so they depend on the order in which Process updates and uses those fields.
 */
#include "modules/processors/svf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "engine/module_factory.h"
#include "modules/processors/vca.h"
#include "modules/tests/support/module_harness.h"
#include "modules/tests/support/tone_magnitude.h"

namespace QuorvaneModules {
namespace {

using filter_test::Sine;
using filter_test::ToneMagnitude;

constexpr std::uint64_t kBlock = 22;
constexpr float kPi = 3.1415927f;
constexpr double kMiddleC = 261.62558;

struct Recording {
  std::vector<float> main, lowpass, highpass, bandpass, notch;
  std::vector<float> led;   // one value per block
  std::vector<float> clip;  // the block's accumulated excess
};

// Feeds in (and fm, when given) through the filter in blocks of 22 samples.
Recording Feed(StateVariableFilterImp& svf, std::vector<float> in, std::vector<float> fm = {}) {
  // Without FM the input still gets a buffer of zeros as long as the audio, so both pointers can
  // advance together through the whole run.
  if (fm.empty()) fm.assign(in.size(), 0.0f);
  Recording out;
  for (std::size_t start = 0; start < in.size(); start += kBlock) {
    // The last block takes what is left: 44100 samples make 2004 full blocks and one of 12.
    const std::uint64_t n = std::min<std::uint64_t>(kBlock, in.size() - start);
    svf.inAudio.data = in.data() + start;
    svf.inFM.data = fm.data() + start;
    svf.Process(n);
    // Each Process call writes the same output buffers again, so the n samples of a block are
    // copied out before the next one runs.
    auto append = [n](std::vector<float>& to, const nd4::OutputBuffer& from) {
      to.insert(to.end(), from.samples, from.samples + n);
    };
    append(out.main, svf.outAudio);
    append(out.lowpass, svf.outLowpass);
    append(out.highpass, svf.outHighpass);
    append(out.bandpass, svf.outBandpass);
    append(out.notch, svf.outNotch);
    out.led.push_back(svf.outFilterClip.value);
    out.clip.push_back(svf.clipAccumulator);
  }
  // The pointers lead into this function's own vectors, which end with the call, so the filter
  // must not keep them.
  svf.inAudio.data = nullptr;
  svf.inFM.data = nullptr;
  return out;
}

// Takes the largest magnitude in [begin, end), with end no greater than the signal's size. An
// empty range gives 0.
float PeakOf(const std::vector<float>& signal, std::size_t begin, std::size_t end) {
  float peak = 0.0f;
  for (std::size_t i = begin; i < end; ++i) peak = std::max(peak, std::fabs(signal[i]));
  return peak;
}

// A filter with the knobs of a plain test: no resonance, low-pass on Main,
// unity input gain.
struct Filter {
  explicit Filter(float rate, float cutoff = 2.0f, float q = 0.0f) : svf(rate) {
    svf.inCutoff.value = cutoff;
    svf.inQ.value = q;
  }
  StateVariableFilterImp svf;
};

// --- coefficients -----------------------------------------------------------

TEST(SvfCoefficients, CutoffAndResonanceLaws) {
  // The cutoff doubles per volt from 261.63 Hz, and k is 2^-Q up to Q 5. Above that k falls
  // faster: at Q 6 it is 1/128, half of 2^-6, and at Q 7 it is exactly 0. In the last case 16744
  // Hz exceeds 0.495 x 22050 = 10915 Hz, so the cutoff stops there and the tangent is taken at
  // 0.49.
  struct Case {
    float rate;
    float cutoff;
    float q;
    float expectedHzOverRate;  // before the 0.49 limit of the prewarp
    float expectedK;
  };
  const Case cases[] = {
      {44100.0f, 0.0f, 0.0f, 261.62558f / 44100.0f, 1.0f},
      {44100.0f, 6.0f, 5.0f, 261.62558f * 64.0f / 44100.0f, 1.0f / 32.0f},  // 16744 Hz
      {44100.0f, -20.0f, 6.0f, 0.1f / 44100.0f, 1.0f / 128.0f},             // stops at 0.1 Hz
      {44100.0f, 1.0f, 7.0f, 523.25116f / 44100.0f, 0.0f},
      {44100.0f, 1.0f, 30.0f, 523.25116f / 44100.0f, 0.0f},   // Q limited to 7
      {44100.0f, 1.0f, -8.0f, 523.25116f / 44100.0f, 32.0f},  // Q limited to -5
      {22050.0f, 6.0f, 0.0f, 0.495f, 1.0f},                   // 0.495 x rate, prewarp at 0.49
  };
  for (const Case& c : cases) {
    Filter filter(c.rate, c.cutoff, c.q);
    filter.svf.Process(kBlock);
    const float expectedG0 = std::tan(kPi * std::min(c.expectedHzOverRate, 0.49f));
    EXPECT_NEAR(filter.svf.g0, expectedG0, expectedG0 * 2e-6f) << c.cutoff << " " << c.q;
    EXPECT_FLOAT_EQ(filter.svf.k, c.expectedK) << c.cutoff << " " << c.q;
    EXPECT_NEAR(filter.svf.gMax, std::tan(2.0 * std::numbers::pi * 10800.0 / c.rate), 1e-3);
  }
}

// Writes marker values into g0 and k that no knob setting here would give. A marker that is still
// there after Process shows that the coefficient was not worked out again.
TEST(SvfCoefficients, RecomputedOnlyWhenCutoffOrQChange) {
  Filter filter(44100.0f, 0.0f, 0.0f);
  filter.svf.Process(kBlock);
  const float g0 = filter.svf.g0;
  // Stale values survive blocks without a change.
  filter.svf.g0 = 0.123f;
  filter.svf.k = 0.456f;
  // The mix is a knob that neither coefficient depends on, so moving it must leave both markers
  // alone.
  filter.svf.inLPHPMix.value = 3.0f;
  filter.svf.Process(kBlock);
  EXPECT_EQ(filter.svf.g0, 0.123f);
  EXPECT_EQ(filter.svf.k, 0.456f);
  // The damping follows the resonance alone...
  filter.svf.inQ.value = 1.0f;
  filter.svf.Process(kBlock);
  EXPECT_EQ(filter.svf.g0, 0.123f);
  EXPECT_FLOAT_EQ(filter.svf.k, 0.5f);
  // ... and the coefficient the cutoff alone.
  filter.svf.k = 0.456f;
  filter.svf.inCutoff.value = 1.0f;
  filter.svf.Process(kBlock);
  EXPECT_NEAR(filter.svf.g0, std::tan(kPi * 523.25116f / 44100.0f), 2e-6f);
  EXPECT_EQ(filter.svf.k, 0.456f);
  // Going back to the first cutoff must give exactly the first g0, with no trace of the values in
  // between.
  filter.svf.inCutoff.value = 0.0f;
  filter.svf.Process(kBlock);
  EXPECT_EQ(filter.svf.g0, g0);
}

// --- frequency responses ----------------------------------------------------

using Complex = std::complex<double>;

// The ideal responses of the filter's analog prototype under the bilinear
// transform prewarped at the cutoff (exact at the cutoff itself).
struct IdealResponse {
  // The frequency is expressed relative to the cutoff after prewarping, so omega is 1 at the
  // cutoff. There s * s + 1 vanishes and the two-pole low-pass has magnitude 1/k, which is 8 at Q
  // 3.
  IdealResponse(double hz, double cutoffHz, double rate, double k) {
    const double omega =
        std::tan(std::numbers::pi * hz / rate) / std::tan(std::numbers::pi * cutoffHz / rate);
    const Complex s(0.0, omega);
    lowpass2 = 1.0 / (s * s + k * s + 1.0);
    highpass = s * s * lowpass2;
    bandpass = s * lowpass2;
    // The second pair of poles has a fixed damping of 1, whatever k is, so resonance shapes only
    // the first pair.
    lowpass4 = lowpass2 / (s * s + s + 1.0);
  }
  Complex lowpass2, highpass, bandpass, lowpass4;
};

// Measured magnitudes lie within 0.2% (0.02 dB) of the ideal, or 0.001 of
// the input amplitude where the ideal is near a zero.
void ExpectMagnitude(const std::vector<float>& signal, double hz, double rate, Complex ideal,
                     const std::string& what) {
  // The first quarter of a second, 12000 samples at 48000 Hz, is left out so that the start-up
  // transient does not count in the magnitude.
  const std::size_t settle = static_cast<std::size_t>(rate / 4);
  const double measured = ToneMagnitude(signal, hz, rate, settle, signal.size());
  EXPECT_NEAR(measured, std::abs(ideal), 0.002 * std::abs(ideal) + 0.001) << what;
}

// Compares steady sine responses an octave below the cutoff, at it and an octave above, with and
// without resonance. Each combination gets a new Filter, so no ringing is carried from one to the
// next.
TEST(SvfResponse, MagnitudesMatchTheIdealTwoAndFourPoleResponses) {
  const double rate = 48000.0;
  const float cutoff = 2.0f;
  const double cutoffHz = kMiddleC * 4.0;
  for (const float q : {0.0f, 3.0f}) {
    const double k = std::exp2(-q);
    for (const double ratio : {0.5, 1.0, 2.0}) {
      const double hz = cutoffHz * ratio;
      const IdealResponse ideal(hz, cutoffHz, rate, k);
      for (const float mix : {0.0f, 5.0f, 10.0f}) {
        Filter filter(static_cast<float>(rate), cutoff, q);
        filter.svf.inLPHPMix.value = mix;
        const Recording out = Feed(filter.svf, Sine(1.0, hz, rate, static_cast<std::size_t>(rate)));
        const std::string at = "Q " + std::to_string(q) + " f/fc " + std::to_string(ratio) +
                               " mix " + std::to_string(mix);
        // Main: two-pole low-pass at 0 V, both at full gain at 5 V, high-pass at 10 V.
        const Complex main = mix == 0.0f   ? ideal.lowpass2
                             : mix == 5.0f ? ideal.lowpass2 + ideal.highpass
                                           : ideal.highpass;
        // At mix 5 the expected Main is the same sum as the notch. At the cutoff that sum is 0,
        // and only the absolute part of the tolerance, 0.001, leaves any room.
        ExpectMagnitude(out.main, hz, rate, main, "Main " + at);
        // The mix has no part in the expected values of the other outputs, so they are compared
        // once, in the run at mix 0.
        if (mix != 0.0f) continue;
        ExpectMagnitude(out.lowpass, hz, rate, ideal.lowpass4, "LP " + at);
        ExpectMagnitude(out.highpass, hz, rate, ideal.highpass, "HP " + at);
        ExpectMagnitude(out.bandpass, hz, rate, ideal.bandpass, "BP " + at);
        ExpectMagnitude(out.notch, hz, rate, ideal.lowpass2 + ideal.highpass, "notch " + at);
      }
    }
  }
}

TEST(SvfResponse, InputKnobScalesTheInputAndZeroSilencesIt) {
  const double rate = 44100.0;
  const double hz = kMiddleC * 4.0;
  const auto input = Sine(1.0, hz, rate, 22050);
  Filter unity(44100.0f);
  Filter half(44100.0f);
  half.svf.inAudioInAttenuator.value = 5.0f;
  // Measuring only the second half of each run keeps the onset out of both magnitudes. The knob at
  // 5 of 10 must then give half the level.
  const double full = ToneMagnitude(Feed(unity.svf, input).main, hz, rate, 11025, 22050);
  EXPECT_NEAR(ToneMagnitude(Feed(half.svf, input).main, hz, rate, 11025, 22050), full / 2,
              full * 1e-4);

  // The filter still rings from the previous run when the knob goes to 0. The peak is therefore
  // taken from the second half, by which time the ringing at k = 1 has died away.
  half.svf.inAudioInAttenuator.value = 0.0f;
  const Recording silent = Feed(half.svf, input);
  EXPECT_LT(PeakOf(silent.main, 11025, 22050), 1e-6f);
}

// --- FM -------------------------------------------------------------------

TEST(SvfFm, DepthShrinksAboveThreeVolts) {
  struct Case {
    float cutoff, amount, depth;
  };
  // Between 0 and 3 V the depths lie on 1 - 0.2 x cutoff: 2.5 V gives 0.5 and 3 V gives 0.4.
  // Outside that span they stay at 1 below and 0.4 above. The amount scales the depth by a tenth
  // per volt, and a negative amount counts as 0.
  const Case cases[] = {{0.0f, 10.0f, 1.0f}, {-4.0f, 10.0f, 1.0f}, {2.5f, 10.0f, 0.5f},
                        {3.0f, 10.0f, 0.4f}, {3.5f, 10.0f, 0.4f},  {6.0f, 10.0f, 0.4f},
                        {0.0f, 5.0f, 0.5f},  {0.0f, -3.0f, 0.0f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(StateVariableFilterImp::FmDepth(c.cutoff, c.amount), c.depth)
        << c.cutoff << " " << c.amount;
  }
}

// With +1 V at the FM input, the coefficient is the unmodulated one times the
// FM factor: the two-pole low-pass peaks (1/k = 1 at Q 0) where the
// prewarped frequency equals that coefficient.
TEST(SvfFm, OneVoltMultipliesTheCoefficientByTheDepthFactor) {
  struct Case {
    float cutoff, amount;
    double factor;
  };
  const Case cases[] = {{0.0f, 10.0f, 2.0},
                        {3.0f, 10.0f, std::exp2(0.4)},
                        {0.0f, 5.0f, std::exp2(0.5)},
                        {0.0f, 0.0f, 1.0}};
  const double rate = 44100.0;
  for (const Case& c : cases) {
    const double g0 = std::tan(std::numbers::pi * kMiddleC * std::exp2(c.cutoff) / rate);
    // Inverts the prewarping to find the tone whose tangent equals the modulated coefficient. With
    // cutoff 0 and factor 2 this is about 523.07 Hz, slightly under the 523.25 Hz of a true
    // octave, because the factor multiplies the tangent and not the frequency.
    const double hz = std::atan(g0 * c.factor) * rate / std::numbers::pi;
    Filter filter(static_cast<float>(rate), c.cutoff);
    filter.svf.inFMAmount.value = c.amount;
    const auto n = static_cast<std::size_t>(rate);
    const Recording out = Feed(filter.svf, Sine(1.0, hz, rate, n), std::vector<float>(n, 1.0f));
    // Around this point the low-pass magnitude drops by about 1% for each 1% of frequency, so a
    // tolerance of 0.005 notices a coefficient that is off by about half a percent.
    EXPECT_NEAR(ToneMagnitude(out.main, hz, rate, n / 2, n), 1.0, 0.005)
        << c.cutoff << " " << c.amount;
  }
}

TEST(SvfFm, HugeOrInfiniteFmDuringStartUpKeepsThePhaseInRange) {
  // Two to the power 100 still fits in a float, while two to the power 1e30 overflows to infinity,
  // so the values cover a huge finite factor, an overflowing one and an infinite input.
  for (const float fm : {100.0f, 1e30f, std::numeric_limits<float>::infinity()}) {
    // Q 7 with silent audio brings in the start-up oscillator, whose phase is what the FM could
    // push out of range. The phase starts at 0.3 so that it is already inside its cycle.
    Filter filter(44100.0f, 0.0f, 7.0f);
    filter.svf.inFMAmount.value = 10.0f;
    filter.svf.phase = 0.3f;
    const std::size_t n = 200 * kBlock;
    const Recording out = Feed(filter.svf, std::vector<float>(n, 0.0f), std::vector<float>(n, fm));
    EXPECT_TRUE(std::isfinite(filter.svf.phase)) << fm;
    EXPECT_GE(filter.svf.phase, 0.0f) << fm;
    EXPECT_LE(filter.svf.phase, 1.0f) << fm;
    EXPECT_TRUE(std::isfinite(out.bandpass.back())) << fm;
  }
}

// One sample from empty integrators at Q 0 (k = 1): hp = x / (1 + J + J^2),
// where J is g0 times 2^(lpPrev x Growl x 0.05).
TEST(SvfFm, GrowlModulatesTheCoefficientByThePreviousLowPass) {
  struct Case {
    float growl, lpPrev, factor;
  };
  const Case cases[] = {
      {0.0f, 2.0f, 1.0f}, {10.0f, 2.0f, 2.0f}, {10.0f, -2.0f, 0.5f}, {4.0f, 1.0f, std::exp2(0.2f)}};
  for (const Case& c : cases) {
    Filter filter(44100.0f, 0.0f, 0.0f);
    filter.svf.inSelfModulation.value = c.growl;
    filter.svf.lpPrev = c.lpPrev;
    // The vector has to outlive the Process call that reads it, and the pointer is cleared again
    // right after.
    std::vector<float> in{1.0f};
    filter.svf.inAudio.data = in.data();
    filter.svf.Process(1);
    filter.svf.inAudio.data = nullptr;
    // g0 is read after Process, which works it out from the cutoff. At about 0.01864 a factor of 1
    // gives a high-pass of 0.9814 and a factor of 2 gives 0.9628, far further apart than the
    // tolerance.
    const float J = filter.svf.g0 * c.factor;
    EXPECT_NEAR(filter.svf.outHighpass.samples[0], 1.0f / (1.0f + J + J * J), 1e-6f) << c.growl;
  }
}

// --- self-oscillation and its regulator -------------------------------------

// Frequency by counting upward zero crossings.
double ZeroCrossingRate(const std::vector<float>& signal, std::size_t begin, std::size_t end,
                        double rate) {
  // The test pairs "at or below zero" with "above zero", so a sample of exactly 0 on the way up
  // counts once: -1, 0, 1 is one crossing. Over a window of one second the result has a resolution
  // of about 1 Hz.
  int crossings = 0;
  for (std::size_t i = begin + 1; i < end; ++i) {
    if (signal[i - 1] <= 0.0f && signal[i] > 0.0f) ++crossings;
  }
  return crossings * rate / static_cast<double>(end - begin);
}

// At Q 6.9 two seconds of silence must stay silent throughout. At Q 7 the damping is 0 and the
// filter must build up its own tone near the cutoff, 1046.5 Hz. Only the second second is
// measured, after the build-up.
TEST(SvfSelfOscillation, StartsFromSilenceAtSevenVoltsOnly) {
  const std::size_t second = 44100;
  Filter below(44100.0f, 2.0f, 6.9f);
  EXPECT_LT(PeakOf(Feed(below.svf, std::vector<float>(2 * second, 0.0f)).bandpass, 0, 2 * second),
            1e-6f);

  Filter top(44100.0f, 2.0f, 7.0f);
  const Recording out = Feed(top.svf, std::vector<float>(2 * second, 0.0f));
  EXPECT_EQ(top.svf.k, 0.0f);
  EXPECT_GT(PeakOf(out.bandpass, second, 2 * second), 1.0f);
  EXPECT_NEAR(ZeroCrossingRate(out.bandpass, second, 2 * second, 44100.0), kMiddleC * 4.0,
              kMiddleC * 4.0 * 0.01);
  EXPECT_GT(top.svf.feedbackGain, 0.0f);
}

// One sample of each regulator branch from a prepared state: the filter input
// x appears on the high-pass output as x / (1 + J^2) when k = 0 and the
// integrators are empty.
TEST(SvfSelfOscillation, RegulatorBranches) {
  const float rate = 44100.0f;
  const float slow = std::exp(-0.62831855f / rate);
  const float fast = std::exp(-6.2831855f / rate);
  struct Case {
    float level;  // mean square of the band-pass
    float feedbackBefore;
    float phase;
    float expectedFeedback;
    float expectedInput;  // x
  };
  const float bpPrev = 1.5f;
  const float n0 = 0.2f;
  // Each line is a one-pole step from n0 towards a target: 0 at start-up, 1 while rising, 0.05 and
  // 0.0005 in the two steady cases. Only the rising step uses the slow pole.
  const float startUp = n0 * fast + 1e-22f;  // q as set by the rate
  const float rising = (1.0f - slow) + 1e-22f + slow * n0;
  const float steadyLow = (1.0f - fast) * 0.05f + 1e-22f + fast * n0;
  const float steadyHigh = (1.0f - fast) * 0.0005f + 1e-22f + fast * n0;
  // Start-up and the highest level leave gains only about 7e-8 apart, below the tolerance. The
  // input tells them apart: about 0.455 at start-up, where a phase of 0.25 puts the sine at its
  // peak, against 0.600.
  const Case cases[] = {
      // Start-up: E = 0.005 sin(2 pi phase) + 0.1 bpPrev, plus the feedback.
      {0.0f, n0, 0.25f, startUp, 0.005f + 0.1f * bpPrev + startUp * bpPrev},
      // Above: the band-pass feedback enters twice (as E and as N x bpPrev).
      {0.5f, n0, 0.0f, rising, 2.0f * rising * bpPrev},
      {2.0f, n0, 0.0f, steadyLow, 2.0f * steadyLow * bpPrev},
      {6.0f, n0, 0.0f, steadyHigh, 2.0f * steadyHigh * bpPrev},
  };
  for (const Case& c : cases) {
    Filter filter(rate, 0.0f, 7.0f);
    StateVariableFilterImp& svf = filter.svf;
    svf.levelFollower.state = c.level;
    svf.feedbackGain = c.feedbackBefore;
    svf.bpPrev = bpPrev;
    svf.phase = c.phase;
    svf.Process(1);
    // At cutoff 0 g0 is about 0.019 and gMax about 31, so the bound does not act here. With k = 0
    // and empty integrators, multiplying the high-pass by 1 + J^2 gives back the input.
    const float J = std::min(svf.g0, svf.gMax);
    EXPECT_NEAR(svf.feedbackGain, c.expectedFeedback, 1e-6f) << c.level;
    EXPECT_NEAR(svf.outHighpass.samples[0] * (1.0f + J * J), c.expectedInput, 2e-6f) << c.level;
  }
}

TEST(SvfSelfOscillation, FeedbackDecaysWithAThreeHertzPoleBelowSevenVolts) {
  Filter filter(44100.0f, 2.0f, 7.0f);
  Feed(filter.svf, std::vector<float>(44100, 0.0f));
  float feedback = filter.svf.feedbackGain;
  ASSERT_GT(feedback, 0.0001f);

  filter.svf.inQ.value = 6.0f;
  const float pole = std::exp(-18.849556f / 44100.0f);
  // Repeats the decay sample by sample in float, with the same tiny offset, so that the rounding
  // of 22 steps agrees with the filter's. A single power of the pole could round differently.
  for (std::uint64_t i = 0; i < kBlock; ++i) feedback = feedback * pole + 1e-22f;
  const Recording first = Feed(filter.svf, std::vector<float>(kBlock, 0.0f));
  EXPECT_FLOAT_EQ(filter.svf.feedbackGain, feedback);
  EXPECT_EQ(filter.svf.feedbackPole, pole);

  // 0.0005 falls below 0.00005 within about 0.12 s, then it is cut to 0 and the
  // ringing dies with k = 1/128.
  const Recording rest = Feed(filter.svf, std::vector<float>(44100, 0.0f));
  // The exact 0 proves the cut: after a second the pole alone would leave about 3e-12 of a gain of
  // 0.0005.
  EXPECT_EQ(filter.svf.feedbackGain, 0.0f);
  EXPECT_LT(PeakOf(rest.bandpass, 44100 - kBlock, 44100),
            1e-3f * PeakOf(first.bandpass, 0, kBlock));
}

// --- limiter and clip LED ---------------------------------------------------

TEST(SvfLimiter, SoftLimitsBeyondTheThresholdAndAccumulatesTheExcess) {
  struct Case {
    float threshold, in, out, excess;
  };
  const Case cases[] = {
      {10.0f, 30.0f, 20.0f - 100.0f / 30.0f, 20.0f},
      {10.0f, -30.0f, -20.0f + 100.0f / 30.0f, 20.0f},
      {10.0f, 10.0f, 10.0f, 0.0f},
      {10.0f, -9.5f, -9.5f, 0.0f},
      {10.0f, 10.001f, 10.001f, 0.001f},  // slope 1 at the threshold
      {10.0f, 1e9f, 20.0f, 1e9f},
      {5.0f, 10.0f, 7.5f, 5.0f},
  };
  for (const Case& c : cases) {
    const SoftLimiter limiter(c.threshold);
    // Starting from 0 in each case makes the value afterwards the excess of this one call.
    float excess = 0.0f;
    EXPECT_NEAR(limiter.Apply(c.in, excess), c.out, 1e-4f) << c.threshold << " " << c.in;
    // The relative part of the tolerance is for the input of 1e9, where neighbouring floats are 64
    // apart and subtracting the threshold of 10 is lost in rounding.
    EXPECT_NEAR(excess, c.excess, c.excess * 1e-6f + 1e-4f) << c.threshold << " " << c.in;
    EXPECT_NEAR(limiter.Apply(c.in), c.out, 1e-4f);
  }
}

// The target is three times the mean excess per sample plus 2, held at 10: an excess of 20 over 22
// samples gives about 4.73, while 500 would give about 70. No excess gives 0 and not 2, so a lit
// LED starts clearly visible.
TEST(SvfLimiter, ClipLedTarget) {
  EXPECT_NEAR(StateVariableFilterImp::ClipLedTarget(20.0f, 22), 20.0f / 22.0f * 3.0f + 2.0f, 1e-5f);
  EXPECT_EQ(StateVariableFilterImp::ClipLedTarget(0.0f, 22), 0.0f);
  EXPECT_EQ(StateVariableFilterImp::ClipLedTarget(500.0f, 22), 10.0f);
}

TEST(SvfLimiter, LoudInputIsHeldBelowTwentyAndTheLedLightsThenDecays) {
  const double rate = 44100.0;
  Filter filter(static_cast<float>(rate), 2.0f, 0.0f);
  // The tone lies at the cutoff, where the band-pass gain is 1 at Q 0, so without limiting the
  // peak would be near 50.
  const Recording loud = Feed(filter.svf, Sine(50.0, kMiddleC * 4.0, rate, 22050));
  const float peak = PeakOf(loud.bandpass, 0, loud.bandpass.size());
  EXPECT_GT(peak, 10.0f);
  EXPECT_LT(peak, 20.0f);
  EXPECT_GT(filter.svf.clipAccumulator, 0.0f);
  EXPECT_GE(loud.led.back(), 2.0f);

  // Once the ringing stays below the threshold, the LED falls by 0.996 per
  // block and snaps to 0 below 0.0001.
  const Recording quiet = Feed(filter.svf, std::vector<float>(3000 * kBlock, 0.0f));
  std::size_t quietBlocks = 0;
  for (std::size_t b = 1; b < quiet.led.size(); ++b) {
    // A block that still has excess drives the LED by its target and does not follow the decay
    // rule. The count after the loop makes sure that few blocks were passed over this way.
    if (quiet.clip[b] != 0.0f) continue;
    ++quietBlocks;
    const float decayed = 0.996f * quiet.led[b - 1];
    EXPECT_EQ(quiet.led[b], decayed >= 0.0001f ? decayed : 0.0f) << b;
  }
  EXPECT_GT(quietBlocks, 2900u);
  EXPECT_EQ(quiet.led.back(), 0.0f);
}

TEST(SvfLimiter, SecondEntryClearsTheIntegratorsAndLetsTheLedDecay) {
  Filter filter(44100.0f, 2.0f, 0.0f);
  Feed(filter.svf, Sine(50.0, kMiddleC * 4.0, 44100.0, 2200));
  // The LED must be read and lit before ProcessSecond, since the check afterwards is for exactly
  // one decay step from this value.
  const float led = filter.svf.outFilterClip.value;
  ASSERT_GT(led, 0.0f);
  filter.svf.ProcessSecond(kBlock);
  EXPECT_EQ(filter.svf.s1, 0.0f);
  EXPECT_EQ(filter.svf.s2, 0.0f);
  EXPECT_EQ(filter.svf.s3, 0.0f);
  EXPECT_EQ(filter.svf.s4, 0.0f);
  EXPECT_EQ(filter.svf.outFilterClip.value, 0.996f * led);
}

TEST(SvfLifecycle, ResetClearsTheFilterButKeepsTheStartUpPhase) {
  Filter filter(44100.0f, 2.0f, 7.0f);
  // A tenth of a second at Q 7 sets the start-up oscillator and the regulator going, so Reset
  // meets a phase that has moved and state worth clearing.
  Feed(filter.svf, std::vector<float>(4410, 0.0f));
  const float phase = filter.svf.phase;
  filter.svf.Reset();
  EXPECT_EQ(filter.svf.phase, phase);
  for (const float v : {filter.svf.s1, filter.svf.s2, filter.svf.s3, filter.svf.s4,
                        filter.svf.lpPrev, filter.svf.bpPrev, filter.svf.feedbackGain,
                        filter.svf.fmState, filter.svf.levelFollower.state}) {
    EXPECT_EQ(v, 0.0f);
  }
}

// --- the module -------------------------------------------------------------

TEST(SvfModule, DeclaresItsControlsAndHidesTheBandPassMixAndNotch) {
  module_test::ModuleHarness harness;
  StateVariableFilter& svf = harness.Add<StateVariableFilter>();
  using Desc = Quorvane::VarInputDesc;
  struct Knob {
    const char* port;
    const char* name;
    std::int32_t kind;
    float min, max;
    bool hasDefault;
    float defaultValue, userValue;
  };
  // Cutoff and Growl declare no default, so the 0 in their default column is a filler that the
  // loop does not compare.
  const Knob knobs[] = {
      {"inCutoff", "Cutoff", Desc::kKnob, -4.0f, 6.0f, false, 0.0f, 1.0f},
      {"inQ", "Q", Desc::kKnob, -3.0f, 7.0f, true, -0.5f, 1.0f},
      {"inLPHPMix", "LP/HP", Desc::kKnob, 0.0f, 10.0f, true, 5.0f, 0.0f},
      {"inSelfModulation", "Growl", Desc::kKnob, 0.0f, 10.0f, false, 0.0f, 0.0f},
      {"inFMAmount", "FM", Desc::kSquareKnob, 0.0f, 10.0f, true, 0.0f, 0.0f},
      {"inAudioInAttenuator", "In", Desc::kSquareKnob, 0.0f, 10.0f, true, 10.0f, 10.0f},
  };
  for (const Knob& knob : knobs) {
    const Desc* desc = svf.GetCVInputDesc(knob.port);
    ASSERT_NE(desc, nullptr) << knob.port;
    EXPECT_EQ(desc->displayName, knob.name);
    EXPECT_EQ(desc->kind, knob.kind) << knob.port;
    EXPECT_EQ(desc->minimum, knob.min) << knob.port;
    EXPECT_EQ(desc->maximum, knob.max) << knob.port;
    EXPECT_EQ(desc->hasDefault, knob.hasDefault) << knob.port;
    if (knob.hasDefault) {
      EXPECT_EQ(desc->defaultValue, knob.defaultValue) << knob.port;
    }
    EXPECT_EQ(desc->userValue, knob.userValue) << knob.port;
  }
  // The equal count rules out knobs beyond those in the table, which the loop by itself would not
  // notice.
  EXPECT_EQ(svf.GetVarInputs().size(), std::size(knobs));
  EXPECT_FALSE(svf.HasCVInput("inBPMix"));
  EXPECT_FALSE(svf.HasAudioOutput("outNotch"));
  for (const char* out : {"outLowpass", "outHighpass", "outBandpass", "outAudio"}) {
    EXPECT_TRUE(svf.HasAudioOutput(out)) << out;
  }
  EXPECT_TRUE(svf.HasAudioInput("inAudio"));
  EXPECT_TRUE(svf.HasAudioInput("inFM"));
  EXPECT_TRUE(svf.HasLedOutput("outFilterClip"));

  harness.RunBlock();
  const StateVariableFilterImp& imp = svf.GetImp();
  // The band-pass mix has no knob on the module but is still an input of the filter, and it must
  // read 0 after a block so that it adds nothing to Main.
  EXPECT_EQ(imp.inBPMix.Read(), 0.0f);
}

// In a graph the filter writes only the outputs that cables leave from; the
// others stay silent. Every output sample comes from the filter's state, so
// an output that gains a cable is the whole output from that block on: the
// same as that of a filter whose outputs were all read from the start.
TEST(SvfModule, WritesOnlyTheOutputsThatCablesLeaveFrom) {
  module_test::ModuleHarness harness;
  StateVariableFilter& svf = harness.Add<StateVariableFilter>();
  StateVariableFilter& allRead = harness.Add<StateVariableFilter>();
  Quorvane::Module* reader = &harness.Add<VCA>();
  Quorvane::Module* allReader = &harness.Add<VCA>();
  for (Quorvane::Module* filter :
       {static_cast<Quorvane::Module*>(&svf), static_cast<Quorvane::Module*>(&allRead)}) {
    Quorvane::StoreSharedValue(filter->GetCVInputValue("inQ"), 7.0f);  // oscillates from silence
    Quorvane::StoreSharedValue(filter->GetCVInputValue("inLPHPMix"), 3.0f);
  }
  const char* names[] = {"outAudio", "outLowpass", "outHighpass", "outBandpass"};
  const std::pair<const char*, int> readerInputs[] = {
      {"inSignal", 0}, {"inAmplitude1", 0}, {"inAmplitude2", 0}, {"inBias", 1}};
  // This filter has all four outputs read from the first block on, while svf starts with no
  // cables. Both have the same knobs, so their states should move in step.
  for (int k = 0; k < 4; ++k) {
    harness.state->Connect(&allRead, names[k], allReader, readerInputs[k].first,
                           readerInputs[k].second);
  }
  const StateVariableFilterImp& imp = svf.GetImp();
  const StateVariableFilterImp& reference = allRead.GetImp();
  // The order has to match names, because the checks use one index for both. The notch comes last,
  // without a name or a counterpart in the reference.
  const nd4::OutputBuffer* const outputs[] = {&imp.outAudio, &imp.outLowpass, &imp.outHighpass,
                                              &imp.outBandpass, &imp.outNotch};
  const nd4::OutputBuffer* const referenceOutputs[] = {
      &reference.outAudio, &reference.outLowpass, &reference.outHighpass, &reference.outBandpass};
  const auto sameAsReference = [&](int k) {
    return outputs[k]->length == static_cast<std::int64_t>(kBlock) &&
           std::equal(outputs[k]->samples, outputs[k]->samples + kBlock,
                      referenceOutputs[k]->samples);
  };

  harness.RunBlocks(40);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(outputs[k]->length, static_cast<std::int64_t>(kBlock)) << k;
    EXPECT_TRUE(outputs[k]->IsSilent(kBlock)) << k;
  }
  // The reference must be sounding by now. Otherwise the later comparisons could pass with silence
  // on both sides.
  for (int k = 0; k < 4; ++k) EXPECT_FALSE(referenceOutputs[k]->IsSilent(kBlock)) << k;

  harness.state->Connect(&svf, names[1], reader, readerInputs[0].first, 0);
  harness.state->Connect(&svf, names[0], reader, readerInputs[1].first, 0);
  // A single block is enough: the new outputs must match from the first block after the cable,
  // with no fade or catching up.
  harness.RunBlock();
  EXPECT_TRUE(sameAsReference(0));
  EXPECT_TRUE(sameAsReference(1));
  for (int k : {2, 3, 4}) EXPECT_TRUE(outputs[k]->IsSilent(kBlock)) << k;

  harness.state->Connect(&svf, names[2], reader, readerInputs[2].first, 0);
  harness.state->Connect(&svf, names[3], reader, readerInputs[3].first, 1);
  harness.RunBlocks(3);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(sameAsReference(k)) << k;
  EXPECT_TRUE(outputs[4]->IsSilent(kBlock));  // the hidden notch has no cable
}

// Blocks without FM, growl or self-oscillation run a loop of their own. A
// filter with an FM amount but a silent FM input runs the general loop with a
// cutoff factor of exactly 1: every output, the clip excess and the LED must
// come out the same, bit for bit, while knobs move between and within blocks
// and a loud stretch drives the limiter.
TEST(SvfModule, PlainBlocksMatchTheGeneralLoopBitForBit) {
  Filter plain(48000.0f, 1.0f, 3.0f);
  Filter general(48000.0f, 1.0f, 3.0f);
  general.svf.inFMAmount.value = 5.0f;
  // The two sines add up to at most 1.5 times the amplitude, so 60 gives peaks of up to 90. The
  // length of 25 blocks and 7 samples used below ends each stretch on a short block.
  const auto stretch = [](float amplitude, std::size_t length) {
    std::vector<float> in(length);
    for (std::size_t i = 0; i < length; ++i) {
      in[i] = amplitude * (std::sin(0.03f * static_cast<float>(i)) +
                           0.5f * std::sin(0.41f * static_cast<float>(i)));
    }
    return in;
  };
  // Taking the input as a member pointer sets the same knob on both filters, so they cannot drift
  // apart in anything but the FM amount.
  const auto set = [&](nd4::InputVar StateVariableFilterImp::*input, float value) {
    (plain.svf.*input).value = value;
    (general.svf.*input).value = value;
  };
  struct Step {
    nd4::InputVar StateVariableFilterImp::*input;
    float value;
    float amplitude;
  };
  // The steps build on each other: each changes one knob and keeps the earlier settings and the
  // filter state. The last one feeds silence, which compares how both loops ring out.
  const Step steps[] = {{&StateVariableFilterImp::inCutoff, 1.0f, 5.0f},
                        {&StateVariableFilterImp::inLPHPMix, 7.0f, 5.0f},
                        {&StateVariableFilterImp::inCutoff, 3.5f, 5.0f},
                        {&StateVariableFilterImp::inAudioInAttenuator, 4.0f, 5.0f},
                        {&StateVariableFilterImp::inQ, 6.5f, 60.0f},
                        {&StateVariableFilterImp::inBPMix, 4.0f, 60.0f},
                        {&StateVariableFilterImp::inQ, -2.0f, 0.0f}};
  for (const Step& step : steps) {
    set(step.input, step.value);
    const std::vector<float> in = stretch(step.amplitude, 25 * kBlock + 7);
    const Recording a = Feed(plain.svf, in);
    const Recording b = Feed(general.svf, in);
    EXPECT_EQ(a.main, b.main);
    EXPECT_EQ(a.lowpass, b.lowpass);
    EXPECT_EQ(a.highpass, b.highpass);
    EXPECT_EQ(a.bandpass, b.bandpass);
    EXPECT_EQ(a.notch, b.notch);
    EXPECT_EQ(a.clip, b.clip);
    EXPECT_EQ(a.led, b.led);
  }
  // Runs the plain filter on sound again after the silent step, to show that its low-pass carries
  // a signal and the equalities above were not met by silence alone.
  EXPECT_GT(PeakOf(Feed(plain.svf, stretch(5.0f, 10 * kBlock)).lowpass, 0, 10 * kBlock), 0.1f);
}

}  // namespace
}  // namespace QuorvaneModules

/*
 * Makes clocked random impulses, filters and scales them, and delivers an audio buffer and one CV
 * value per block. ProcessBlock turns the controls into cutoffs, Q, gain and impulse probability,
 * runs the audio loop on local filter copies and writes them back, then makes one more draw for
 * the CV through its own filter pair. Both paths share one generator and the same u < p test. A CV
 * draw without an impulse ends the block early and leaves the CV filters as they were.
 */
#include "modules/sources/noise.h"

#include <algorithm>
#include <cmath>

#include "engine/module_factory.h"
#include "modules/dsp/finite_guard.h"
#include "modules/dsp/read_once.h"
#include "plugin/services/os_helpers.h"

namespace QuorvaneModules {
namespace {

constexpr float kMiddleC = 261.62558f;  // Hz at 0 V
constexpr float kPi = 3.1415927f;
constexpr float kTwoToMinus32 = 2.3283064365386963e-10f;
constexpr float kClockRate = 40000.0f;  // Hz
constexpr float kMaxClockIncrement = 0.95f;
constexpr float kMaxGain = 100.0f;
// Above this cutoff the low-pass filters are left out.
constexpr float kLowpassBypass = 19999.0f;
// The CV high-pass is left out at the minimum of the "HP Freq" knob (8 Hz).
constexpr float kCvHighpassMinimum = 8.001f;
// ln 44100 and 1 / 44100: the audio impulse probability is 44100^(d - 1).
constexpr float kLnAudioDensityBase = 10.694215f;
constexpr float kInverseAudioDensityBase = 2.2675737e-05f;

float Gain(CachedExp2& exp2, float level) {
  return std::min(exp2(level), kMaxGain);
}

}  // namespace

// Above 5 the band becomes 10 - 25 / band: 5 stays 5 with slope 1, so the curve joins smoothly,
// and 10 becomes 7.5. The eight shape fields have no defaults, so a factory must set them all.
NoiseSourceImp::Filter NoiseSourceImp::Filter::Audio() {
  Filter filter;
  filter.aUp = 25.0f, filter.bUp = 0.0f, filter.cUp = 10.0f;
  filter.aLo = 25.0f, filter.bLo = 0.0f, filter.cLo = -10.0f;
  filter.upper = 5.0f, filter.lower = -5.0f;
  return filter;
}

// With aUp and aLo at 0 the formula collapses to cUp or cLo. The divisor cannot be 0, because Step
// only gets there strictly beyond 5 or -5.
NoiseSourceImp::Filter NoiseSourceImp::Filter::ControlVoltage() {
  Filter filter;
  filter.aUp = 0.0f, filter.bUp = 5.0f, filter.cUp = 5.0f;
  filter.aLo = 0.0f, filter.bLo = -5.0f, filter.cLo = -5.0f;
  filter.upper = 5.0f, filter.lower = -5.0f;
  return filter;
}

void NoiseSourceImp::Filter::SetCoefficients(float cutoff, float q, float rate) {
  // The same arguments give the same bits.
  if (cutoff == coefficientsCutoff && q == coefficientsQ && rate == coefficientsRate) return;
  coefficientsCutoff = cutoff;
  coefficientsQ = q;
  coefficientsRate = rate;
  // The cap at 0.49 of the rate keeps the tangent's argument below pi / 2, where it would blow up.
  g = std::tan(std::min(cutoff, 0.49f * rate) * kPi / rate);
  r = 1.0f / q;
  gPlusR = g + r;
  h = 1.0f / (1.0f + g * gPlusR);
}

float NoiseSourceImp::Filter::Step(float x) {
  // h solves the feedback loop within the sample, so no extra delay enters it. The saturation
  // comes after that solution and acts on later steps through s1 and s2.
  const float hp = (x - gPlusR * s1 - s2) * h;
  band = s1 + g * hp;
  if (band > upper) {
    band = aUp / (bUp - band) + cUp;
  } else if (band < lower) {
    band = aLo / (bLo - band) + cLo;
  }
  s1 = g * hp + band;
  lp = s2 + 1e-22f + g * band;
  s2 = lp + g * band;
  return hp;
}

NoiseSourceImp::NoiseSourceImp(float sampleRate) : Module(sampleRate), random(OSSecureRandom32()) {}

// Dividing by the probability keeps the full range at every density: with p = 0.5, u = 0.4 gives 3
// and u = 0.6 gives 0. A probability of 0 never reaches the division.
float NoiseSourceImp::ImpulseValue(std::uint32_t r, float probability) {
  const float u = static_cast<float>(r) * kTwoToMinus32;
  return u < probability ? 10.0f * u / probability - 5.0f : 0.0f;
}

void NoiseSourceImp::ProcessBlock(std::uint64_t n) {
  // 1. Controls.
  const float density = std::min(ReadOnce(inDensity) * 0.1f, 1.0f);
  const float highpassHz = kMiddleC * highpassOctaves_(ReadOnce(inHighpassFreq));
  const float highpassQ = highpassQ_(ReadOnce(inHighpassQ));
  const float lowpassHz = kMiddleC * lowpassOctaves_(ReadOnce(inLowpassFreq));
  const float lowpassQ = lowpassQ_(ReadOnce(inLowpassQ));
  const float level = inOutputLevel.Read();
  const float gainEnd = Gain(gainEnd_, level);
  const float gainStart = Gain(gainStart_, RampStart(inOutputLevel));
  inOutputLevel.Commit(level);
  const float audioProbability =
      audioProbability_(kLnAudioDensityBase * density) * kInverseAudioDensityBase;

  // 2. First block: filters cleared, the clock restarted for this rate.
  if (firstBlock) {
    firstBlock = false;
    for (Filter* filter : {&audioHighPass, &audioLowPass, &cvHighPass, &cvLowPass}) {
      filter->s1 = 0.0f;
      filter->s2 = 0.0f;
    }
    noiseValue = ImpulseValue(random(), audioProbability);
    clock = 0.0f;
    clockIncrement = std::min(kClockRate / sampleRate, kMaxClockIncrement);
  }

  // 3, 4. Audio.
  audioHighPass.SetCoefficients(highpassHz, highpassQ, sampleRate);
  audioLowPass.SetCoefficients(lowpassHz, lowpassQ, sampleRate);
  const bool audioLowpassOn = !(lowpassHz >= kLowpassBypass);
  const float gainStep = (gainEnd - gainStart) / static_cast<float>(n);
  // The loop's state in locals: the output stores cannot change it.
  Filter highPass = audioHighPass;
  Filter lowPass = audioLowPass;
  float value = noiseValue;
  float clockNow = clock;
  const float increment = clockIncrement;
  float* const out = outNoise.samples;
  for (std::uint64_t i = 0; i < n; ++i) {
    const float current = value;
    clockNow += increment;
    // The increment stays below 1, so one subtraction is enough. At 48 kHz it is 0.833, about five
    // draws in six samples.
    if (clockNow > 1.0f) {
      value = ImpulseValue(random(), audioProbability);
      clockNow -= 1.0f;
    }
    float y = highPass.HighPass(current);
    if (audioLowpassOn) y = lowPass.LowPass(y);
    out[i] = y * (gainStart + static_cast<float>(i) * gainStep);
  }
  audioHighPass = highPass;
  audioLowPass = lowPass;
  noiseValue = value;
  clock = clockNow;
  outNoise.MarkWritten(static_cast<std::int64_t>(n));
  KeepFiltersFinite();

  // 5. CV value: one draw per block at the block rate.
  const float blockRate = sampleRate / static_cast<float>(n);
  // Works out blockRate^(density - 1): 128-sample blocks at 48 kHz give a block rate of 375 Hz,
  // where density 0.5 means a probability of about 0.052.
  const float cvProbability = cvProbability_(density * logBlockRate_(blockRate)) / blockRate;
  const float u = static_cast<float>(random()) * kTwoToMinus32;
  if (!(u < cvProbability)) {
    outNoiseCV.value = 0.0f;
    return;
  }
  float v = 10.0f * u / cvProbability - 5.0f;
  if (highpassHz >= kCvHighpassMinimum) {
    cvHighPass.SetCoefficients(highpassHz / 20.0f, highpassQ, blockRate);
    v = cvHighPass.HighPass(v);
  }
  // The CV cutoff is a twentieth of the audio one and must fit under half the block rate: at 375
  // Hz the low-pass drops out once lowpassHz exceeds 3750.
  if (!(lowpassHz >= kLowpassBypass || lowpassHz / 20.0f > blockRate / 2.0f)) {
    cvLowPass.SetCoefficients(lowpassHz / 20.0f, lowpassQ, blockRate);
    v = cvLowPass.LowPass(v);
  }
  outNoiseCV.value = v * gainEnd;
  KeepFiltersFinite();
}

void NoiseSourceImp::KeepFiltersFinite() {
  // Extreme Q modulation can drive a filter out of the finite range; it
  // restarts from rest instead of staying there.
  for (Filter* filter : {&audioHighPass, &audioLowPass, &cvHighPass, &cvLowPass}) {
    if (!AllFinite({filter->s1, filter->s2})) filter->s1 = filter->s2 = 0.0f;
  }
}

void NoiseSource::DeclareControls() {
  DeclareAudioOutput("Out", imp_.outNoise);
  DeclareCVOutput("CvOut", imp_.outNoiseCV);
  DeclareCVInputKnobWithDefault("Density", imp_.inDensity, 0.0f, 10.0f, 10.0f);
  // The frequency knobs count octaves from kMiddleC: -5.03 is 8 Hz and 6.256 is 20 kHz. Q and
  // level are exponents of two as well, so level 3.32 is a gain of 10.
  DeclareCVInputKnobWithDefault("HP Freq", imp_.inHighpassFreq, -5.0313597f, 4.9344244f,
                                -5.0313597f);
  DeclareCVInputKnobWithDefault("HP Q", imp_.inHighpassQ, -2.0f, 9.0f, -0.5f);
  DeclareCVInputKnobWithDefault("LP Freq", imp_.inLowpassFreq, -3.7094316f, 6.2563524f, 6.2563524f);
  DeclareCVInputKnobWithDefault("LP Q", imp_.inLowpassQ, -2.0f, 9.0f, -0.5f);
  DeclareCVInputKnobWithDefault("Level", imp_.inOutputLevel, -3.321928f, 3.321928f, 0.0f);
}

void RegisterNoiseSourceType() {
  Quorvane::ModuleFactory::RegisterModuleType<NoiseSource>(
      "NoiseSource", "Noise Source", "Noise Source", "Quorvane", {"Audio Generators"}, 1);
}

}  // namespace QuorvaneModules

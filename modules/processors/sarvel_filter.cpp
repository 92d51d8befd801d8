#include "modules/processors/sarvel_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/module_factory.h"
#include "modules/dsp/finite_guard.h"
#include "modules/dsp/read_once.h"

namespace QuorvaneModules {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kMiddleC = 261.62558f;  // Hz at 0 V
constexpr float kDenormalGuard = 1e-22f;

// x limited to lo..hi; not a number gives lo.
float Limit(float x, float lo, float hi) {
  return x >= lo ? (x <= hi ? x : hi) : lo;
}

// A gain in octaves read as a block ramp: 2^previous to 2^current in n steps.
struct GainRamp {
  float start;
  float step;
  float At(std::uint64_t i) const { return start + static_cast<float>(i) * step; }
};

GainRamp ReadGainRamp(nd4::InputVar& input, float blockLength) {
  const nd4::InputVar::Ramp ramp = input.ReadRamp();
  const float start = std::exp2(ramp.start);
  return {start, (std::exp2(ramp.end) - start) / blockLength};
}

}  // namespace

SarvelFilterImp::SarvelFilterImp(float sampleRate) : Module(sampleRate) {
  // The tables and their reference are built here, off the audio thread.
  sarvel::NormalisationReference();
}

float SarvelFilterImp::MaxModeFrequency(float rate) {
  return rate < 40000.0f ? 0.45f * rate : 20000.0f;
}

void SarvelFilterImp::ProcessBlock(std::uint64_t n) {
  const bool first = firstBlock;
  firstBlock = false;

  const float blockLength = static_cast<float>(n);
  const float cutoff = ReadOnce(inCutoff);
  const float pitch = ReadOnce(inModularPitch);
  const float resonance = ReadOnce(inQ);
  const float object = ReadOnce(inResonator);
  const float position = ReadOnce(inPosition);
  const GainRamp inputGain = ReadGainRamp(inInputGain, blockLength);
  const GainRamp outputGain = ReadGainRamp(inOutputGain, blockLength);

  const float rate = sampleRate;
  const float baseHz = kMiddleC * std::exp2(cutoff + pitch);
  const float qFactor = std::exp2(resonance);
  const float objectType = object * 0.5f;
  const float excitation = Limit(position * 0.1f, 0.1f, 0.9f);

  outAudio.MarkWritten(static_cast<std::int64_t>(n));

  if (first) {
    for (Section& section : sections) section.s1 = section.s2 = 0.0f;
  }

  // The coefficients depend only on these (and the rate): a block with the
  // same values keeps them, without the per-section tangents.
  const std::array<float, 6> key = {cutoff, pitch, resonance, object, position, rate};
  if (!coefficientsKnown_ || std::memcmp(key.data(), coefficientsKey_.data(), sizeof(key)) != 0) {
    const float maxHz = MaxModeFrequency(rate);
    sarvel::ModeSet ratios{};
    sarvel::InterpolateRatios(objectType, ratios);
    sarvel::InterpolateAmplitudes(objectType, excitation, sarvel::kModes, true, amplitudes_);

    for (int m = 0; m < kSections; ++m) {
      // Mode 0 takes its damping from the second ratio.
      const float dampingRatio = m == 0 ? ratios[1] : ratios[m];
      float hz = ratios[m] * baseHz;
      if (!(hz >= 1.0f)) {
        hz = 1.0f;
      } else if (hz > maxHz) {
        hz = maxHz;
      }
      Section& section = sections[m];
      section.J = std::tan(std::min(hz, 0.49f * rate) * kPi / rate);
      section.k = dampingRatio / qFactor;
      section.jPlusK = section.J + section.k;
      section.inverseDenominator = 1.0f / (section.J * section.jPlusK + 1.0f);
    }
    coefficientsKey_ = key;
    coefficientsKnown_ = true;
  }
  const sarvel::ModeSet& amplitudes = amplitudes_;

  float excitationSignal[nd4::kMaxBlockSize];
  const float* in = inAudio.Samples();
  for (std::uint64_t i = 0; i < n; ++i) excitationSignal[i] = in[i] * inputGain.At(i);

  sarvel::ModeSet from = previousAmplitudes;
  if (first) from.fill(0.0f);
  float* out = outAudio.samples;
  // Section 0 writes the output, the others add to it in order; four at a
  // time, so that their recursions overlap.
  RunSections<1>(0, n, excitationSignal, from, amplitudes, out);
  int m = 1;
  for (; m + 4 <= kSections; m += 4) RunSections<4>(m, n, excitationSignal, from, amplitudes, out);
  for (; m < kSections; ++m) RunSections<1>(m, n, excitationSignal, from, amplitudes, out);
  previousAmplitudes = amplitudes;

  for (std::uint64_t i = 0; i < n; ++i) out[i] *= outputGain.At(i);
}

template <int kGroup>
void SarvelFilterImp::RunSections(int first, std::uint64_t n, const float* excitation,
                                  const sarvel::ModeSet& from, const sarvel::ModeSet& amplitudes,
                                  float* out) {
  const float blockLength = static_cast<float>(n);
  float J[kGroup], jPlusK[kGroup], inverseDenominator[kGroup], start[kGroup], step[kGroup];
  float s1[kGroup], s2[kGroup];
  for (int g = 0; g < kGroup; ++g) {
    const int m = first + g;
    const Section& section = sections[m];
    J[g] = section.J;
    jPlusK[g] = section.jPlusK;
    inverseDenominator[g] = section.inverseDenominator;
    start[g] = from[m];
    step[g] = (amplitudes[m] - from[m]) / blockLength;
    s1[g] = section.s1;
    s2[g] = section.s2;
  }
  const bool lowPassFirst = first == 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    float sum = lowPassFirst ? 0.0f : out[i];
    for (int g = 0; g < kGroup; ++g) {
      const float amplitude = start[g] + static_cast<float>(i) * step[g];
      const float t = J[g] * (excitation[i] - jPlusK[g] * s1[g] - s2[g]) * inverseDenominator[g];
      const float bp = limiter.Apply(s1[g] + t);
      s1[g] = bp + t;
      if (lowPassFirst && g == 0) {
        const float lp = s2[g] + J[g] * bp + kDenormalGuard;
        s2[g] = lp + J[g] * bp;
        sum = lp * amplitude;
      } else {
        s2[g] = s2[g] + kDenormalGuard + 2.0f * J[g] * bp;
        sum += bp * amplitude;
      }
    }
    out[i] = sum;
  }
  for (int g = 0; g < kGroup; ++g) {
    // A section whose state is no longer finite restarts from rest.
    if (!AllFinite({s1[g], s2[g]})) s1[g] = s2[g] = 0.0f;
    sections[first + g].s1 = s1[g];
    sections[first + g].s2 = s2[g];
  }
}

void SarvelFilterModule::DeclareControls() {
  DeclareCVInputKnobWithDefault("Cutoff", imp_.inCutoff, -4.0f, 6.0f, 0.0f);
  DeclareCVInputKnob("Q", imp_.inQ, 1.0f, 13.0f);
  DeclareCVInputKnobWithDefault("Object", imp_.inResonator, 0.0f, 10.0f, 6.0f);
  DeclareCVInputKnobWithDefault("Out Gain", imp_.inOutputGain, -3.321928f, 3.321928f, 0.0f);
  DeclareCVInput("Pitch", imp_.inModularPitch);
  DeclareAudioOutput("Out", imp_.outAudio);
  DeclareAudioInput("In", imp_.inAudio);
}

void RegisterSarvelFilterType() {
  Quorvane::ModuleFactory::RegisterModuleType<SarvelFilterModule>(
      "SarvelFilter", "Sarvel Filter", "Sarvel Filter", "Quorvane", {"Filters"}, 1);
}

}  // namespace QuorvaneModules

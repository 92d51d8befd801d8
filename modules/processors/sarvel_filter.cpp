/*
 * Filters audio through a bank of parallel resonators and mixes their responses into one output.
 * For each block the controls are read once, the section coefficients and mode amplitudes are
 * worked out again if a control or the rate changed, and the gain-scaled input then goes through
 * RunSections. Between blocks the sections keep their integrator states, and previousAmplitudes
 * gives the next block its starting weights. Coefficients must be in place before RunSections,
 * which reads them from the shared sections array and writes the new states back there.
 */
#include "modules/processors/sarvel_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/module_factory.h"
#include "modules/dsp/finite_guard.h"
#include "modules/dsp/read_once.h"
#include "modules/dsp/simd.h"
#include "modules/dsp/soft_limiter.h"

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
  // The ramp is linear in gain, not in octaves, and sample n-1 stops one step short of the end.
  // From 0 to 1 octave over 4 samples the gains are 1, 1.25, 1.5 and 1.75; a next block starting
  // at 1 octave continues with 2.
  float start;
  float step;
  float At(std::uint64_t i) const { return start + static_cast<float>(i) * step; }
};

GainRamp ReadGainRamp(nd4::InputVar& input, CachedExp2& startExp2, CachedExp2& endExp2,
                      float blockLength) {
  const nd4::InputVar::Ramp ramp = input.ReadRamp();
  const float start = startExp2(ramp.start);
  return {start, (endExp2(ramp.end) - start) / blockLength};
}

}  // namespace

// One call builds both, because working out the reference interpolates amplitudes, which in turn
// reads the object tables.
SarvelFilterImp::SarvelFilterImp(float sampleRate) : Module(sampleRate) {
  // The tables and their reference are built here, off the audio thread.
  sarvel::NormalisationReference();
}

// At 32000 Hz the limit is 14400 Hz; from 40000 Hz upwards it stays at 20000 Hz.
float SarvelFilterImp::MaxModeFrequency(float rate) {
  return rate < 40000.0f ? 0.45f * rate : 20000.0f;
}

void SarvelFilterImp::ProcessBlock(std::uint64_t n) {
  // Kept in a local because the flag is cleared at once, while the state reset and the amplitude
  // fade-in below both still need it.
  const bool first = firstBlock;
  firstBlock = false;

  const float blockLength = static_cast<float>(n);
  const float cutoff = ReadOnce(inCutoff);
  const float pitch = ReadOnce(inModularPitch);
  const float resonance = ReadOnce(inQ);
  const float object = ReadOnce(inResonator);
  const float position = ReadOnce(inPosition);
  const GainRamp inputGain = ReadGainRamp(inInputGain, inputGainStart_, inputGainEnd_, blockLength);
  const GainRamp outputGain =
      ReadGainRamp(inOutputGain, outputGainStart_, outputGainEnd_, blockLength);

  const float rate = sampleRate;
  // One volt is one octave: cutoff 1 with pitch 0 gives 523.25 Hz.
  const float baseHz = kMiddleC * octaves_(cutoff + pitch);
  const float qFactor = qFactor_(resonance);
  const float objectType = object * 0.5f;
  // Position 2.9 becomes 0.29. The limits keep the excitation point off both ends of the object.
  const float excitation = Limit(position * 0.1f, 0.1f, 0.9f);

  outAudio.MarkWritten(static_cast<std::int64_t>(n));

  if (first) {
    for (Section& section : sections) section.s1 = section.s2 = 0.0f;
  }

  // The coefficients depend only on these (and the rate): a block with the
  // same values keeps them, without the per-section tangents.
  const std::array<float, 6> key = {cutoff, pitch, resonance, object, position, rate};
  // The comparison is bitwise, so a control that stays at the same not-a-number pattern does not
  // force new coefficients in each block. The flag makes the first block compute them whatever the
  // key holds.
  if (!coefficientsKnown_ || std::memcmp(key.data(), coefficientsKey_.data(), sizeof(key)) != 0) {
    const float maxHz = MaxModeFrequency(rate);
    sarvel::ModeSet ratios{};
    sarvel::InterpolateRatios(objectType, ratios);
    sarvel::InterpolateAmplitudes(objectType, excitation, sarvel::kModes, true, amplitudes_);

    for (int m = 0; m < kSections; ++m) {
      // Mode 0 takes its damping from the second ratio.
      const float dampingRatio = m == 0 ? ratios[1] : ratios[m];
      float hz = ratios[m] * baseHz;
      // Written as a negated comparison so that a frequency that is not a number also becomes 1
      // Hz.
      if (!(hz >= 1.0f)) {
        hz = 1.0f;
      } else if (hz > maxHz) {
        // Several high modes can end up on the same frequency. With object type 4, a base of
        // 261.63 Hz and a 48000 Hz rate, modes 12 to 16 all land on 20000 Hz.
        hz = maxHz;
      }
      Section& section = sections[m];
      // The tangent grows without bound towards half the rate. At 40000 Hz the mode limit is
      // exactly half the rate, and the minimum brings it down to 19600 Hz.
      section.J = std::tan(std::min(hz, 0.49f * rate) * kPi / rate);
      // Damping grows with the ratio, so higher modes ring for fewer cycles. For the harmonic
      // string with a qFactor of 32, modes 0 and 1 get 0.0625 and mode 16 gets 0.53125.
      section.k = dampingRatio / qFactor;
      section.jPlusK = section.J + section.k;
      section.inverseDenominator = 1.0f / (section.J * section.jPlusK + 1.0f);
    }
    coefficientsKey_ = key;
    coefficientsKnown_ = true;
  }
  const sarvel::ModeSet& amplitudes = amplitudes_;

  // n must not exceed kMaxBlockSize. The input gain is applied ahead of the sections, so it also
  // sets how hard their limiters are driven; the output gain only scales the finished sum.
  float excitationSignal[nd4::kMaxBlockSize];
  const float* in = inAudio.Samples();
  for (std::uint64_t i = 0; i < n; ++i) excitationSignal[i] = in[i] * inputGain.At(i);

  sarvel::ModeSet from = previousAmplitudes;
  // The first block fades in from silence instead of starting at full mode weights.
  if (first) from.fill(0.0f);
  float* out = outAudio.samples;
  RunSections(n, excitationSignal, from, amplitudes, out);
  previousAmplitudes = amplitudes;

  for (std::uint64_t i = 0; i < n; ++i) out[i] *= outputGain.At(i);
}

void SarvelFilterImp::RunSections(std::uint64_t n, const float* excitation,
                                  const sarvel::ModeSet& from, const sarvel::ModeSet& amplitudes,
                                  float* out) {
  constexpr int kGroups = (kSections - 1) / 4;
  // 17 sections make one low-pass and 4 groups of four. A count of 18 would leave one band-pass
  // section outside the groups.
  static_assert(kGroups * 4 == kSections - 1, "band-pass sections fill whole vectors");
  const float blockLength = static_cast<float>(n);

  // Section 0, the low-pass.
  const Section& low = sections[0];
  const float lowJ = low.J;
  const float lowJPlusK = low.jPlusK;
  const float lowInverseDenominator = low.inverseDenominator;
  const float lowStart = from[0];
  const float lowStep = (amplitudes[0] - from[0]) / blockLength;
  float lowS1 = low.s1;
  float lowS2 = low.s2;

  // The band-pass sections 1 + 4g ... 4 + 4g in group g.
  Float4 J[kGroups], twoJ[kGroups], jPlusK[kGroups], inverseDenominator[kGroups];
  Float4 start[kGroups], step[kGroups], s1[kGroups], s2[kGroups];
  for (int g = 0; g < kGroups; ++g) {
    // Regroups the fields so that each row holds one quantity for four neighbouring sections; lane
    // 1 of group 2 is section 10.
    float lanes[8][4];
    for (int lane = 0; lane < 4; ++lane) {
      const int m = 1 + 4 * g + lane;
      const Section& section = sections[m];
      lanes[0][lane] = section.J;
      lanes[1][lane] = 2.0f * section.J;
      lanes[2][lane] = section.jPlusK;
      lanes[3][lane] = section.inverseDenominator;
      lanes[4][lane] = from[m];
      lanes[5][lane] = (amplitudes[m] - from[m]) / blockLength;
      lanes[6][lane] = section.s1;
      lanes[7][lane] = section.s2;
    }
    J[g] = Float4::Load(lanes[0]);
    twoJ[g] = Float4::Load(lanes[1]);
    jPlusK[g] = Float4::Load(lanes[2]);
    inverseDenominator[g] = Float4::Load(lanes[3]);
    start[g] = Float4::Load(lanes[4]);
    step[g] = Float4::Load(lanes[5]);
    s1[g] = Float4::Load(lanes[6]);
    s2[g] = Float4::Load(lanes[7]);
  }
  const Float4 guard = Float4::Broadcast(kDenormalGuard);
  const SoftLimiterLanes limiterLanes(kLimiterThreshold);

  // The sections run over a chunk of samples, keeping each sample's weighted
  // responses (section 0 apart, sections 1 to 16 in a row); then each
  // sample's sum adds them in section order, four samples at a time in the
  // lanes of a vector (the same additions per sample, without a serial chain
  // of 16 scalar additions per sample).
  constexpr std::uint64_t kChunk = 32;
  alignas(16) float lowProducts[kChunk];
  alignas(16) float products[kChunk][kSections - 1];
  for (std::uint64_t chunkStart = 0; chunkStart < n; chunkStart += kChunk) {
    const std::uint64_t length = std::min(kChunk, n - chunkStart);
    for (std::uint64_t j = 0; j < length; ++j) {
      const std::uint64_t i = chunkStart + j;
      // Counts from the start of the block, not of the chunk; otherwise the amplitude ramp would
      // restart every 32 samples.
      const float at = static_cast<float>(i);
      const float x = excitation[i];

      const float lowAmplitude = lowStart + at * lowStep;
      // Solves the section's feedback loop for the current sample in closed form, so it must read
      // both states before they are updated. With J = 1, k = 1, x = 1 and a section at rest, lowT
      // is 1/3; leaving out limiter and guard, the band is 1/3, lowS1 becomes 2/3, lp is 1/3 and
      // lowS2 becomes 2/3.
      const float lowT = lowJ * (x - lowJPlusK * lowS1 - lowS2) * lowInverseDenominator;
      const float lowBand = limiter.Apply(lowS1 + lowT);
      lowS1 = lowBand + lowT;
      const float lp = lowS2 + lowJ * lowBand + kDenormalGuard;
      lowS2 = lp + lowJ * lowBand;
      lowProducts[j] = lp * lowAmplitude;

      const Float4 xs = Float4::Broadcast(x);
      const Float4 ats = Float4::Broadcast(at);
      for (int g = 0; g < kGroups; ++g) {
        const Float4 amplitude = start[g] + ats * step[g];
        const Float4 t = J[g] * (xs - jPlusK[g] * s1[g] - s2[g]) * inverseDenominator[g];
        const Float4 bp = limiterLanes.Apply(s1[g] + t);
        s1[g] = bp + t;
        // Adds both halves of the integrator step at once, since the low-pass value between them
        // is not needed here.
        s2[g] = s2[g] + guard + twoJ[g] * bp;
        (bp * amplitude).Store(&products[j][4 * g]);
      }
    }
    std::uint64_t j = 0;
    for (; j + 4 <= length; j += 4) {
      Float4 sum = Float4::Load(&lowProducts[j]);
      for (int g = 0; g < kGroups; ++g) {
        Float4 a = Float4::Load(&products[j][4 * g]);
        Float4 b = Float4::Load(&products[j + 1][4 * g]);
        Float4 c = Float4::Load(&products[j + 2][4 * g]);
        Float4 d = Float4::Load(&products[j + 3][4 * g]);
        // Before this, a to d each hold four sections of one sample; afterwards each holds one
        // section of four consecutive samples. Adding a to d in that order keeps the section
        // order, and with it the rounding of the scalar loop below.
        Float4::Transpose(a, b, c, d);
        sum = sum + a;
        sum = sum + b;
        sum = sum + c;
        sum = sum + d;
      }
      sum.Store(out + chunkStart + j);
    }
    // Takes the last one to three samples of a block whose length is not a multiple of 4. For n =
    // 70 the chunks are 32, 32 and 6, and two samples arrive here.
    for (; j < length; ++j) {
      float sum = lowProducts[j];
      for (const float product : products[j]) sum += product;
      out[chunkStart + j] = sum;
    }
  }

  // A section whose state is no longer finite restarts from rest.
  if (!AllFinite({lowS1, lowS2})) lowS1 = lowS2 = 0.0f;
  sections[0].s1 = lowS1;
  sections[0].s2 = lowS2;
  for (int g = 0; g < kGroups; ++g) {
    float first[4], second[4];
    s1[g].Store(first);
    s2[g].Store(second);
    for (int lane = 0; lane < 4; ++lane) {
      // Each lane is judged by itself, so one failing mode does not silence its three neighbours.
      // Both states are cleared together because each feeds the other.
      if (!AllFinite({first[lane], second[lane]})) first[lane] = second[lane] = 0.0f;
      sections[1 + 4 * g + lane].s1 = first[lane];
      sections[1 + 4 * g + lane].s2 = second[lane];
    }
  }
}

void SarvelFilterModule::DeclareControls() {
  DeclareCVInputKnobWithDefault("Cutoff", imp_.inCutoff, -4.0f, 6.0f, 0.0f);
  DeclareCVInputKnob("Q", imp_.inQ, 1.0f, 13.0f);
  DeclareCVInputKnobWithDefault("Object", imp_.inResonator, 0.0f, 10.0f, 6.0f);
  // The range is a factor of 0.1 to 10, as 2 to the power 3.321928 is 10.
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

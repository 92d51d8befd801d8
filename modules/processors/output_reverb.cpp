#include "modules/processors/output_reverb.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "engine/module_factory.h"

namespace QuorvaneModules {

namespace {

constexpr std::int32_t kLargestPrime = 199999;
constexpr std::size_t kPrimeCount = 17984;
using PrimeTable = std::array<std::int32_t, kPrimeCount>;

PrimeTable BuildPrimeTable() {
  std::vector<bool> composite(kLargestPrime + 1, false);
  PrimeTable primes{};
  std::size_t count = 0;
  for (std::int32_t i = 2; i <= kLargestPrime && count < kPrimeCount; ++i) {
    if (composite[i]) continue;
    primes[count++] = i;
    for (std::int64_t j = std::int64_t{i} * i; j <= kLargestPrime; j += i) composite[j] = true;
  }
  return primes;
}

const PrimeTable& Primes() {
  static const PrimeTable table = BuildPrimeTable();
  return table;
}

// Builds the table while the program loads, so that no caller (the audio
// thread included) ever pays for it.
[[maybe_unused]] const PrimeTable& primesAtLoad = Primes();

constexpr float kDenormalGuard = 1e-22f;

// Early tap and line lengths per second of sample rate, at size factor 1.
constexpr float kEarlyTapSeconds[2] = {0.012993197f, 0.021020407f};
constexpr float kLineSeconds[StandardReverbImp::kLines] = {0.058480725f, 0.06952381f,
                                                           0.08269841f, 0.09834467f};
// All-pass lengths per second of sample rate; they do not scale with size.
constexpr float kAllpassSeconds[StandardReverbImp::kLines] = {0.0058276644f, 0.0076643988f,
                                                              0.01430839f, 0.020022675f};
constexpr float kSizeFactors[4] = {0.65f, 1.0f, 1.5f, 2.0f};

std::int32_t PrimeLength(float product) {
  return TryToFindFirstPrimeBelowOrEqual(static_cast<std::int32_t>(product));
}

// The smallest power of two not below v (v at least 1).
std::uint32_t NextPowerOfTwo(std::uint32_t v) {
  v -= 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return v + 1;
}

bool HasInputChanged(const nd4::InputVar& input) {
  return input.HasChanged() || input.Read() != input.lastValue;
}

float ReadAndCommit(nd4::InputVar& input) {
  const float value = input.Read();
  input.Commit(value);
  return value;
}

float SquareRootOfFactor(float factor) { return factor < FLT_MIN ? 0.0f : std::sqrt(factor); }

}  // namespace

std::int32_t TryToFindFirstPrimeBelowOrEqual(std::int32_t n) {
  const PrimeTable& primes = Primes();
  if (n > kLargestPrime) {
    std::fprintf(stderr,
                 "Warning: called TryToFindFirstPrimeBelowOrEqual with a value larger than the "
                 "maximum prime in the lookup table: %d\n",
                 n);
    return kLargestPrime;
  }
  const auto above = std::upper_bound(primes.begin(), primes.end(), n);
  return above == primes.begin() ? primes.front() : *(above - 1);
}

StandardReverbImp::StandardReverbImp(float sampleRate) : Module(sampleRate) { SizeBuffers(); }

void StandardReverbImp::SizeBuffers() {
  // Long enough for the longest line at size factor 2; never degenerate.
  const float rate = sampleRate >= 1.0f && sampleRate < 1.0e9f
                         ? static_cast<float>(static_cast<std::int32_t>(sampleRate))
                         : 0.0f;
  const auto longest = static_cast<std::uint32_t>(std::floor(rate * 0.19668934f + 0.5f));
  const std::uint32_t length = NextPowerOfTwo(std::max<std::uint32_t>(longest, 16));
  mask_ = length - 1;
  early_.assign(length, 0.0f);
  early_.shrink_to_fit();
  for (auto& line : lines_) {
    line.assign(length, 0.0f);
    line.shrink_to_fit();
  }
}

void StandardReverbImp::ClearBuffers() {
  std::fill(early_.begin(), early_.end(), 0.0f);
  for (auto& line : lines_) std::fill(line.begin(), line.end(), 0.0f);
}

void StandardReverbImp::OnSampleRateChanged() { SizeBuffers(); }

void StandardReverbImp::OnReset() { ClearBuffers(); }

void StandardReverbImp::DeriveSizes() {
  const double product = static_cast<double>(ReadAndCommit(inSize)) * 0.4;
  int index = 0;
  if (product > 3.0) {
    index = 3;
  } else if (product >= 0.0) {
    index = static_cast<int>(std::floor(product));
  }
  sizeFactor_ = kSizeFactors[index];

  const float rate = sampleRate;
  for (int tap = 0; tap < 2; ++tap) earlyLengths_[tap] = PrimeLength(kEarlyTapSeconds[tap] * rate * sizeFactor_);
  for (int k = 0; k < kLines; ++k) {
    lineLengths_[k] = PrimeLength(kLineSeconds[k] * rate * sizeFactor_);
    allpassLengths_[k] = PrimeLength(kAllpassSeconds[k] * rate);
  }

  const auto a0 = static_cast<std::uint32_t>(earlyLengths_[0]);
  const auto a1 = static_cast<std::uint32_t>(earlyLengths_[1]);
  earlyWrite_ = (2 * a1) & mask_;
  earlyTap1_ = (2 * (a1 - a0)) & mask_;
  earlyTap2_ = 0;
  lineRead_ = 0;
  for (int k = 0; k < kLines; ++k) {
    const auto line = static_cast<std::uint32_t>(lineLengths_[k]);
    const auto allpass = static_cast<std::uint32_t>(allpassLengths_[k]);
    lineWrite_[k] = line & mask_;
    allpassPos_[k] = (line - allpass) & mask_;
    previousLineOut_[k] = 0.0f;
    highPassOut_[k] = 0.0f;
    feedback_[k] = 0.0f;
  }
}

void StandardReverbImp::DeriveDecay() {
  const float decay = ReadAndCommit(inDecay);
  const float highRatioValue = ReadAndCommit(inHighFreqDecayRatio);
  const float rate = sampleRate;

  // Reverberation time (60 dB) in samples.
  const float t60 = 0.4f * rate * sizeFactor_ * std::exp2(0.33923173f * decay) *
                    SquareRootOfFactor(sizeFactor_);
  const float highRatio = 0.5f * std::exp2(-0.3321928f * highRatioValue);
  const double power = (1.0 - static_cast<double>(highRatio)) / static_cast<double>(highRatio);
  const double rateScale = 44100.0 / static_cast<double>(rate);

  for (int k = 0; k < kLines; ++k) {
    const float exponent =
        3.321928094887362f * (-3.0f * static_cast<float>(lineLengths_[k]) / t60);
    const double gain = std::exp2(static_cast<double>(exponent));  // 10^(-3 L / T)
    const double highGain = std::pow(gain, power);
    const double c = rateScale * 2.0 * highGain / (1.0 + highGain);
    loopGains_[k] = static_cast<float>(gain);
    dampingA_[k] = static_cast<float>(gain * c);
    dampingB_[k] = static_cast<float>(c - 1.0);
  }
}

void StandardReverbImp::DeriveHighPass() {
  const float cutoff = ReadAndCommit(inLowFreqCutoff);
  highPass_ = 1.0f / (std::exp2(cutoff) * 1622.0785f / sampleRate + 1.0f);
}

void StandardReverbImp::ProcessBlock(std::uint64_t n) {
  n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(nd4::kMaxBlockSize));
  const float* inL = inAudioLeft.Samples();
  const float* inR = inAudioRight.Samples();
  const std::uint64_t strideL = inAudioLeft.carriesBlockConstant ? 0 : 1;
  const std::uint64_t strideR = inAudioRight.carriesBlockConstant ? 0 : 1;
  outAudioLeft.MarkWritten(static_cast<std::int64_t>(n));
  outAudioRight.MarkWritten(static_cast<std::int64_t>(n));

  const float mixEnd = inMix.Read();
  const float wetStart = 0.1f * (inMix.HasChanged() ? mixEnd : inMix.lastValue);
  const float wetEnd = 0.1f * mixEnd;
  inMix.Commit(mixEnd);

  if (firstBlock) {
    firstBlock = false;
    ClearBuffers();
  }

  const bool sizeChanged = HasInputChanged(inSize);
  const bool decayChanged =
      sizeChanged || HasInputChanged(inDecay) || HasInputChanged(inHighFreqDecayRatio);
  const bool highPassChanged = sizeChanged || HasInputChanged(inLowFreqCutoff);
  if (sizeChanged) DeriveSizes();
  if (decayChanged) DeriveDecay();
  if (highPassChanged) DeriveHighPass();

  const float diffusion = ReadAndCommit(inDiffusion);
  if (n == 0) return;
  allpass_ = SquareRootOfFactor(sizeFactor_) * (-0.062f * diffusion - 0.01f);

  const float wetStep = (wetEnd - wetStart) / static_cast<float>(n);
  const std::uint32_t mask = mask_;
  float* const early = early_.data();
  PerLine<float*> line{};
  for (int k = 0; k < kLines; ++k) line[k] = lines_[k].data();
  const float nCoef = allpass_;
  const float c = highPass_;
  PerLine<float>& z = feedback_;

  for (std::uint64_t i = 0; i < n; ++i) {
    const float u = inL[i * strideL];
    const float v = inR[i * strideR];
    const float wet = wetStart + static_cast<float>(i) * wetStep;

    early[earlyWrite_] = u;
    early[earlyWrite_ + 1] = v;
    const float e1L = 0.8f * early[earlyTap1_];
    const float e1R = 0.6f * early[earlyTap1_ + 1];
    const float e2L = 0.4f * early[earlyTap2_];
    const float e2R = 0.5f * early[earlyTap2_ + 1];

    const float m = u + v + kDenormalGuard;
    const float h = -0.5f * (z[0] + z[1] + z[2] + z[3]);
    const PerLine<float> lineIn = {m + e1L + z[1] + h, m - e1R + z[2] + h, m + e2L + z[3] + h,
                                   m - e2R + z[0] + h};

    for (int k = 0; k < kLines; ++k) {
      const float a = line[k][allpassPos_[k]];
      const float value = lineIn[k] + nCoef * a;
      line[k][lineWrite_[k]] = value;
      line[k][allpassPos_[k]] = a - nCoef * value;
    }
    for (int k = 0; k < kLines; ++k) {
      const float x = line[k][lineRead_];
      highPassOut_[k] = c * (x - previousLineOut_[k] + highPassOut_[k]);
      previousLineOut_[k] = x;
      z[k] = dampingA_[k] * highPassOut_[k] - dampingB_[k] * z[k];
    }

    const float d = 0.5f * (z[0] - z[2]) - 0.866f * z[1] + 0.866f * z[3];
    const float sum = z[0] + z[1] + z[2] + z[3];
    outAudioLeft.samples[i] = u + wet * (e2L + e1L + 0.125f * (d + sum));
    outAudioRight.samples[i] = v + wet * (e2R + e1R + 0.125f * (sum - d));

    earlyWrite_ = (earlyWrite_ + 2) & mask;
    earlyTap1_ = (earlyTap1_ + 2) & mask;
    earlyTap2_ = (earlyTap2_ + 2) & mask;
    for (int k = 0; k < kLines; ++k) {
      lineWrite_[k] = (lineWrite_[k] + 1) & mask;
      allpassPos_[k] = (allpassPos_[k] + 1) & mask;
    }
    lineRead_ = (lineRead_ + 1) & mask;
  }
}

OutputEffectReverbModule::OutputEffectReverbModule(Quorvane::SynthState& synthState)
    : ModuleWrapper(synthState) {
  imp_.inSize.value = 3.3333333f;          // size factor 1.0
  imp_.inDiffusion.value = 7.9032259f;     // all-pass coefficient -0.5
  imp_.inLowFreqCutoff.value = -2.1244693f;  // 60 Hz
  imp_.inMix.value = 0.0f;
}

void OutputEffectReverbModule::DeclareControls() {
  DeclareCVInputKnob("Decay", imp_.inDecay, 0.0f, 10.0f);
  DeclareCVInputKnob("High", imp_.inHighFreqDecayRatio, 0.0f, 10.0f);
  DeclareCVInputKnob("Wet", imp_.inMix, 0.0f, 10.0f);
  DeclareAudioOutput("Out L", imp_.outAudioLeft);
  DeclareAudioOutput("Out R", imp_.outAudioRight);
  DeclareAudioInput("In L", imp_.inAudioLeft);
  DeclareAudioInput("In R", imp_.inAudioRight);
}

void RegisterOutputEffectReverbType() {
  Quorvane::ModuleFactory::ScopedLock lock;
  Quorvane::ModuleFactory::RegisterModuleType<OutputEffectReverbModule>(
      Quorvane::ModuleFactory::GetInstance(), "OutputEffectReverb", "", "", "_INTERNAL_",
      {"_SPECIAL_"}, 1);
}

}  // namespace QuorvaneModules

#include "modules/processors/output_reverb.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "engine/module_factory.h"
#include "modules/dsp/finite_guard.h"
#include "modules/dsp/inaudible.h"
#include "modules/dsp/plus_zero.h"
#include "modules/dsp/read_once.h"
#include "modules/dsp/simd.h"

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
constexpr float kLineSeconds[StandardReverbImp::kLines] = {0.058480725f, 0.06952381f, 0.08269841f,
                                                           0.09834467f};
// All-pass lengths per second of sample rate; they do not scale with size.
constexpr float kAllpassSeconds[StandardReverbImp::kLines] = {0.0058276644f, 0.0076643988f,
                                                              0.01430839f, 0.020022675f};
constexpr float kSizeFactors[4] = {0.65f, 1.0f, 1.5f, 2.0f};

std::int32_t PrimeLength(float product) {
  // Supported rates keep the products far inside the integer range; no other
  // value may reach an undefined conversion.
  if (!(product >= 0.0f)) product = 0.0f;
  if (product > 2.0e9f) product = 2.0e9f;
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

float SquareRootOfFactor(float factor) {
  return factor < FLT_MIN ? 0.0f : std::sqrt(factor);
}

// n copies of value in block; returns block.
const float* Spread(float value, float* block, std::uint64_t n) {
  std::fill(block, block + n, value);
  return block;
}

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

StandardReverbImp::StandardReverbImp(float sampleRate) : Module(sampleRate) {
  SizeBuffers();
}

void StandardReverbImp::SizeBuffers() {
  // Long enough for the longest line at size factor 2; never degenerate.
  const float rate = sampleRate >= 1.0f && sampleRate < 1.0e9f
                         ? static_cast<float>(static_cast<std::int32_t>(sampleRate))
                         : 0.0f;
  const auto longest = static_cast<std::uint32_t>(std::floor(rate * 0.19668934f + 0.5f));
  const std::uint32_t length = NextPowerOfTwo(std::max<std::uint32_t>(longest, 16));
  if (length == early_.size()) {
    ClearBuffers();
    return;
  }
  // New buffers come zero-filled; the old ones go first, so that both never
  // take memory at once.
  mask_ = length - 1;
  DeriveStages();
  early_ = std::vector<float>();
  early_.resize(length);
  for (auto& line : lines_) {
    line = std::vector<float>();
    line.resize(length);
  }
  written_ = false;
  inaudibleNetwork_.Cleared();
}

void StandardReverbImp::ClearBuffers() {
  // Buffers no block has written to since they were last zeroed stay as they
  // are: a load (a new rate, a reset, the first block) fills them once.
  if (written_) {
    std::fill(early_.begin(), early_.end(), 0.0f);
    for (auto& line : lines_) std::fill(line.begin(), line.end(), 0.0f);
    written_ = false;
  }
  // The filter states are zeroed by the sizing that follows (a reset and a
  // new rate size the network again at the next block).
  inaudibleNetwork_.Cleared();
}

void StandardReverbImp::OnSampleRateChanged() {
  SizeBuffers();
}

void StandardReverbImp::OnReset() {
  ClearBuffers();
}

void StandardReverbImp::DeriveSizes() {
  const double product = static_cast<double>(ReadOnce(inSize)) * 0.4;
  int index = 0;
  if (product > 3.0) {
    index = 3;
  } else if (product >= 0.0) {
    index = static_cast<int>(std::floor(product));
  }
  sizeFactor_ = kSizeFactors[index];

  const float rate = sampleRate;
  for (int tap = 0; tap < 2; ++tap)
    earlyLengths_[tap] = PrimeLength(kEarlyTapSeconds[tap] * rate * sizeFactor_);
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
  DeriveStages();
  inaudibleNetwork_.PositionsMoved();
}

bool StandardReverbImp::NetworkDecays() const {
  // The mixing matrix and the all-passes keep the level; the high-pass's
  // gain is at most 1 for a coefficient from 0 to 1, and the damping
  // filter's, a / (1 + b z^-1), at most |a| / (1 - |b|).
  if (!(highPass_ >= 0.0f && highPass_ <= 1.0f)) return false;
  for (int k = 0; k < kLines; ++k) {
    const float b = std::fabs(dampingB_[k]);
    if (!(b < 1.0f && std::fabs(dampingA_[k]) < 1.0f - b)) return false;
  }
  return true;
}

void StandardReverbImp::DeriveDecay() {
  const float decay = ReadOnce(inDecay);
  const float highRatioValue = ReadOnce(inHighFreqDecayRatio);
  const float rate = sampleRate;

  // Reverberation time (60 dB) in samples.
  const float t60 =
      0.4f * rate * sizeFactor_ * std::exp2(0.33923173f * decay) * SquareRootOfFactor(sizeFactor_);
  const float highRatio = 0.5f * std::exp2(-0.3321928f * highRatioValue);
  const double power = (1.0 - static_cast<double>(highRatio)) / static_cast<double>(highRatio);
  const double rateScale = 44100.0 / static_cast<double>(rate);

  for (int k = 0; k < kLines; ++k) {
    const float exponent = 3.321928094887362f * (-3.0f * static_cast<float>(lineLengths_[k]) / t60);
    const double gain = std::exp2(static_cast<double>(exponent));  // 10^(-3 L / T)
    const double highGain = std::pow(gain, power);
    double c = rateScale * 2.0 * highGain / (1.0 + highGain);
    // Below 44.1 kHz the rate scale can lift c above 1. The damping filter
    // then lifts high frequencies, and once its gain at the Nyquist frequency,
    // g c / (2 - c), reaches 1 the network blows up. There c is limited to 1:
    // a flat loop gain g, below 1. From 44.1 kHz up c never exceeds 1 for
    // settings in range and is used as it is.
    if (rateScale > 1.0 && !(c <= 1.0)) c = 1.0;
    loopGains_[k] = static_cast<float>(gain);
    dampingA_[k] = static_cast<float>(gain * c);
    dampingB_[k] = static_cast<float>(c - 1.0);
  }
}

void StandardReverbImp::DeriveHighPass() {
  const float cutoff = ReadOnce(inLowFreqCutoff);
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
  const float wetStart = 0.1f * RampStart(inMix);
  const float wetEnd = 0.1f * mixEnd;
  inMix.Commit(mixEnd);

  if (firstBlock) {
    firstBlock = false;
    ClearBuffers();
  }

  const bool sizeChanged = ChangedSinceLastBlock(inSize);
  const bool decayChanged =
      sizeChanged || ChangedSinceLastBlock(inDecay) || ChangedSinceLastBlock(inHighFreqDecayRatio);
  const bool highPassChanged = sizeChanged || ChangedSinceLastBlock(inLowFreqCutoff);
  if (sizeChanged) DeriveSizes();
  if (decayChanged) DeriveDecay();
  if (highPassChanged) DeriveHighPass();
  if (decayChanged || highPassChanged) networkDecays_ = NetworkDecays();

  const float diffusion = ReadOnce(inDiffusion);
  if (n == 0) return;
  allpass_ = SquareRootOfFactor(sizeFactor_) * (-0.062f * diffusion - 0.01f);

  // A non-finite input sample counts as silence: it never enters the network.
  float finiteLeft[nd4::kMaxBlockSize];
  float finiteRight[nd4::kMaxBlockSize];
  inL = FiniteOrZeroed(inL, strideL == 0 ? 1 : n, finiteLeft);
  inR = FiniteOrZeroed(inR, strideR == 0 ? 1 : n, finiteRight);

  // Dry, with nothing audible coming in or held in the network, and a
  // network that loses gain: nothing of the block would be heard, now or
  // when the wet level rises later. The input passes (wet 0 adds nothing).
  const bool inputInaudible = AllInaudible(inL, strideL == 0 ? 1 : n, inR, strideR == 0 ? 1 : n);
  if (inputInaudible && inaudibleNetwork_.Quiet() && wetStart == 0.0f && wetEnd == 0.0f &&
      networkDecays_) {
    // u + 0 x the wet sum: u, a -0 becoming +0 as with a positive sum.
    const auto pass = [n](const float* x, std::uint64_t stride, float* out) {
      if (stride == 0) {
        std::fill_n(out, n, PlusZero(x[0]));
      } else {
        for (std::uint64_t i = 0; i < n; ++i) out[i] = PlusZero(x[i]);
      }
    };
    pass(inL, strideL, outAudioLeft.samples);
    pass(inR, strideR, outAudioRight.samples);
    return;
  }
  written_ = true;
  // Where the block writes, for a look at what it wrote when that may matter.
  PerLine<std::uint32_t> firstWrite{};
  PerLine<std::uint32_t> firstAllpass{};
  if (inputInaudible) {
    firstWrite = lineWrite_;
    firstAllpass = allpassPos_;
  }

  const float wetStep = (wetEnd - wetStart) / static_cast<float>(n);
  if (runsInStages_) {
    // The stages take whole blocks: a block constant is spread over one.
    if (strideL == 0) inL = Spread(inL[0], finiteLeft, n);
    if (strideR == 0) inR = Spread(inR[0], finiteRight, n);
    RunInStages({inL, inR, wetStart, wetStep}, n);
    TrackInaudibleNetwork(inputInaudible, firstWrite, firstAllpass, n);
    return;
  }
  const std::uint32_t mask = mask_;
  float* const early = early_.data();
  PerLine<float*> line{};
  for (int k = 0; k < kLines; ++k) line[k] = lines_[k].data();
  const float nCoef = allpass_;
  const float c = highPass_;
  // The network's state in locals for the block: the compiler need not
  // assume that the stores into the lines change it.
  const std::uint32_t earlyWrite = earlyWrite_;
  const std::uint32_t earlyTap1 = earlyTap1_;
  const std::uint32_t earlyTap2 = earlyTap2_;
  const std::uint32_t lineRead = lineRead_;
  const PerLine<std::uint32_t> lineWrite = lineWrite_;
  const PerLine<std::uint32_t> allpassPos = allpassPos_;
  float previous0 = previousLineOut_[0], previous1 = previousLineOut_[1];
  float previous2 = previousLineOut_[2], previous3 = previousLineOut_[3];
  float highPassed0 = highPassOut_[0], highPassed1 = highPassOut_[1];
  float highPassed2 = highPassOut_[2], highPassed3 = highPassOut_[3];
  float z0 = feedback_[0], z1 = feedback_[1], z2 = feedback_[2], z3 = feedback_[3];
  float* const line0 = line[0];
  float* const line1 = line[1];
  float* const line2 = line[2];
  float* const line3 = line[3];
  const PerLine<float> dampingA = dampingA_;
  const PerLine<float> dampingB = dampingB_;
  float* const outLeft = outAudioLeft.samples;
  float* const outRight = outAudioRight.samples;

  // Every position moves on by one sample (two floats in the early buffer)
  // per sample: sample i reads and writes at start + i x step, wrapped.
  const auto run = [&](auto at) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const float u = inL[i * strideL];
      const float v = inR[i * strideR];
      const float wet = wetStart + static_cast<float>(i) * wetStep;

      const std::uint64_t early0 = at(earlyWrite, 2 * i);
      const std::uint64_t tap1 = at(earlyTap1, 2 * i);
      const std::uint64_t tap2 = at(earlyTap2, 2 * i);
      early[early0] = u;
      early[early0 + 1] = v;
      const float e1L = 0.8f * early[tap1];
      const float e1R = 0.6f * early[tap1 + 1];
      const float e2L = 0.4f * early[tap2];
      const float e2R = 0.5f * early[tap2 + 1];

      const float m = u + v + kDenormalGuard;
      const float h = -0.5f * (z0 + z1 + z2 + z3);
      const float in0 = m + e1L + z1 + h;
      const float in1 = m - e1R + z2 + h;
      const float in2 = m + e2L + z3 + h;
      const float in3 = m - e2R + z0 + h;

      // All-pass diffusers into the lines.
      const auto diffuse = [&](float* delayLine, std::uint32_t allpass, std::uint32_t write,
                               float lineIn) {
        const std::uint64_t allpassAt = at(allpass, i);
        const float a = delayLine[allpassAt];
        const float value = lineIn + nCoef * a;
        delayLine[at(write, i)] = value;
        delayLine[allpassAt] = a - nCoef * value;
      };
      diffuse(line0, allpassPos[0], lineWrite[0], in0);
      diffuse(line1, allpassPos[1], lineWrite[1], in1);
      diffuse(line2, allpassPos[2], lineWrite[2], in2);
      diffuse(line3, allpassPos[3], lineWrite[3], in3);

      // Line outputs, high-passed and damped, become the feedback.
      const std::uint64_t readAt = at(lineRead, i);
      const auto damp = [&](const float* delayLine, float& previous, float& highPassed,
                            float& feedback, float gainA, float gainB) {
        const float x = delayLine[readAt];
        highPassed = c * (x - previous + highPassed);
        previous = x;
        feedback = gainA * highPassed - gainB * feedback;
      };
      damp(line0, previous0, highPassed0, z0, dampingA[0], dampingB[0]);
      damp(line1, previous1, highPassed1, z1, dampingA[1], dampingB[1]);
      damp(line2, previous2, highPassed2, z2, dampingA[2], dampingB[2]);
      damp(line3, previous3, highPassed3, z3, dampingA[3], dampingB[3]);

      const float d = 0.5f * (z0 - z2) - 0.866f * z1 + 0.866f * z3;
      const float sum = z0 + z1 + z2 + z3;
      outLeft[i] = u + wet * (e2L + e1L + 0.125f * (d + sum));
      outRight[i] = v + wet * (e2R + e1R + 0.125f * (sum - d));
    }
  };
  // Most blocks stay clear of the ends of the buffers and need no wrapping.
  const auto staysInside = [&](std::uint32_t start, std::uint64_t step, std::uint64_t reach) {
    return start + step * (n - 1) + reach <= mask;
  };
  bool inside = staysInside(earlyWrite, 2, 1) && staysInside(earlyTap1, 2, 1) &&
                staysInside(earlyTap2, 2, 1) && staysInside(lineRead, 1, 0);
  for (int k = 0; k < kLines; ++k) {
    inside = inside && staysInside(lineWrite[k], 1, 0) && staysInside(allpassPos[k], 1, 0);
  }
  if (inside) {
    run([](std::uint32_t start, std::uint64_t offset) { return start + offset; });
  } else {
    run([mask](std::uint32_t start, std::uint64_t offset) { return (start + offset) & mask; });
  }

  const auto advance = [&](std::uint32_t start, std::uint64_t step) {
    return static_cast<std::uint32_t>((start + step * n) & mask);
  };
  earlyWrite_ = advance(earlyWrite, 2);
  earlyTap1_ = advance(earlyTap1, 2);
  earlyTap2_ = advance(earlyTap2, 2);
  lineRead_ = advance(lineRead, 1);
  for (int k = 0; k < kLines; ++k) {
    lineWrite_[k] = advance(lineWrite[k], 1);
    allpassPos_[k] = advance(allpassPos[k], 1);
  }
  previousLineOut_ = {previous0, previous1, previous2, previous3};
  highPassOut_ = {highPassed0, highPassed1, highPassed2, highPassed3};
  feedback_ = {z0, z1, z2, z3};
  samplesBeforeWrap_ = 0;
  KeepStateFinite(lineWrite, allpassPos, n);
  TrackInaudibleNetwork(inputInaudible, firstWrite, firstAllpass, n);
}

void StandardReverbImp::TrackInaudibleNetwork(bool inputInaudible,
                                              const PerLine<std::uint32_t>& lineWrite,
                                              const PerLine<std::uint32_t>& allpassPos,
                                              std::uint64_t n) {
  if (!inputInaudible) {
    inaudibleNetwork_.Ran(false, n, mask_ + 1);
    return;
  }
  // What the block wrote is looked at only while nothing audible came in
  // (the early buffer holds that input).
  bool inaudible = AllInaudible(previousLineOut_.data(), kLines) &&
                   AllInaudible(highPassOut_.data(), kLines) &&
                   AllInaudible(feedback_.data(), kLines);
  for (int k = 0; inaudible && k < kLines; ++k) {
    inaudible = AllInaudibleInRing(lines_[k].data(), mask_, lineWrite[k], n) &&
                AllInaudibleInRing(lines_[k].data(), mask_, allpassPos[k], n);
  }
  // The line writes pass every slot of the buffers in their length of
  // samples (the early buffer's pairs in half of it).
  inaudibleNetwork_.Ran(inaudible, n, mask_ + 1);
}

void StandardReverbImp::DeriveStages() {
  // Each line's read position must stay at least a run behind the slots its
  // all-pass writes (so that a run's reads see none of its own writes), and
  // the line must fit the buffer; the early taps must lie at least a block
  // behind the early write position and not round to the slots ahead of it
  // (so that a run may write all its early slots before it reads a tap).
  // Only absurdly low rates miss this.
  const std::uint32_t length = mask_ + 1;
  runsInStages_ = true;
  fourAtATime_ = true;
  longestRun_ = static_cast<std::uint64_t>(nd4::kMaxBlockSize);
  for (int k = 0; k < kLines; ++k) {
    const std::int64_t line = lineLengths_[k];
    const std::int64_t gap = line - allpassLengths_[k];
    if (gap < 1 || line > static_cast<std::int64_t>(mask_)) runsInStages_ = false;
    if (gap >= 1) longestRun_ = std::min<std::uint64_t>(longestRun_, gap);
    const auto reach = static_cast<std::uint32_t>(allpassLengths_[k]);
    fourAtATime_ = fourAtATime_ && reach >= 4 && length - reach >= 4;
  }
  const std::int64_t pairs = static_cast<std::int64_t>(length) / 2;
  for (const std::int32_t tap : earlyLengths_) {
    if (tap < 0 || tap + nd4::kMaxBlockSize > pairs) runsInStages_ = false;
  }
  samplesBeforeWrap_ = 0;
}

// The block in runs of samples in which no position wraps and no line reads
// a slot the run writes, each run in three stages with the same operations
// per sample as one sample at a time, so the same bits:
// 1. the run's input into the early buffer (no tap reads a slot written
//    later in the run);
// 2. the four lines' reads, high-pass and damping, the lines side by side in
//    the four lanes of a vector (their recursions are independent);
// 3. the early taps, the lines' inputs, their all-passes and the outputs,
//    four samples at a time where every all-pass length lets four samples go
//    together (they then read none of each other's writes).
void StandardReverbImp::RunInStages(const StageInput& in, std::uint64_t n) {
  const std::uint32_t length = mask_ + 1;
  const bool fourAtATime = fourAtATime_;
  // Samples before a position next reaches the end of its buffer.
  std::uint64_t beforeWrap = samplesBeforeWrap_;

  float* const early = early_.data();
  PerLine<float*> line{};
  for (int k = 0; k < kLines; ++k) line[k] = lines_[k].data();
  const float nCoef = allpass_;

  std::uint32_t earlyWrite = earlyWrite_;
  std::uint32_t earlyTap1 = earlyTap1_;
  std::uint32_t earlyTap2 = earlyTap2_;
  std::uint32_t lineRead = lineRead_;
  PerLine<std::uint32_t> lineWrite = lineWrite_;
  PerLine<std::uint32_t> allpassPos = allpassPos_;
  float* const outLeft = outAudioLeft.samples;
  float* const outRight = outAudioRight.samples;
  bool nonFinite = false;

  // Per run: each line's feedback with the value before the run first
  // (feedback[k][i + 1] is sample i's).
  alignas(16) float feedback[kLines][nd4::kMaxBlockSize + 4];

  // Filter states as four lanes, one line each.
  alignas(16) float previous[kLines], highPassed[kLines], z[kLines];
  for (int k = 0; k < kLines; ++k) {
    previous[k] = previousLineOut_[k];
    highPassed[k] = highPassOut_[k];
    z[k] = feedback_[k];
  }

  // Every position with its step per sample (two floats in the early buffer).
  const auto eachPosition = [&](const auto& visit) {
    visit(earlyWrite, 2);
    visit(earlyTap1, 2);
    visit(earlyTap2, 2);
    visit(lineRead, 1);
    for (int k = 0; k < kLines; ++k) {
      visit(lineWrite[k], 1);
      visit(allpassPos[k], 1);
    }
  };

  std::uint64_t done = 0;
  while (done < n) {
    if (beforeWrap == 0) {
      beforeWrap = length;
      eachPosition([&](std::uint32_t position, std::uint32_t step) {
        beforeWrap = std::min<std::uint64_t>(beforeWrap, (length - position) / step);
      });
    }
    const std::uint64_t run = std::min({n - done, longestRun_, beforeWrap});
    const float* const u = in.left + done;
    const float* const v = in.right + done;

    // 1. The input into the early buffer, in left/right pairs.
    {
      float* const write = early + earlyWrite;
      std::uint64_t i = 0;
      for (; i + 4 <= run; i += 4) {
        const Float4 uu = Float4::Load(u + i);
        const Float4 vv = Float4::Load(v + i);
        InterleaveLow(uu, vv).Store(write + 2 * i);
        InterleaveHigh(uu, vv).Store(write + 2 * i + 4);
      }
      for (; i < run; ++i) {
        write[2 * i] = u[i];
        write[2 * i + 1] = v[i];
      }
    }

    // 2. Line reads, high-pass and damping.
    for (int k = 0; k < kLines; ++k) feedback[k][0] = z[k];
    {
      std::uint64_t i = 0;
      const Float4 c = Float4::Broadcast(highPass_);
      const Float4 gainA = Float4::Load(dampingA_.data());
      const Float4 gainB = Float4::Load(dampingB_.data());
      Float4 prev = Float4::LoadAligned(previous);
      Float4 hp = Float4::LoadAligned(highPassed);
      Float4 zs = Float4::LoadAligned(z);
      const auto step = [&](Float4 x) {
        hp = c * (x - prev + hp);
        prev = x;
        zs = gainA * hp - gainB * zs;
        return zs;
      };
      for (; i + 4 <= run; i += 4) {
        // Four samples of each line, turned into four samples of all lines.
        Float4 s0 = Float4::Load(line[0] + lineRead + i);
        Float4 s1 = Float4::Load(line[1] + lineRead + i);
        Float4 s2 = Float4::Load(line[2] + lineRead + i);
        Float4 s3 = Float4::Load(line[3] + lineRead + i);
        Float4::Transpose(s0, s1, s2, s3);
        Float4 f0 = step(s0);
        Float4 f1 = step(s1);
        Float4 f2 = step(s2);
        Float4 f3 = step(s3);
        Float4::Transpose(f0, f1, f2, f3);
        f0.Store(feedback[0] + i + 1);
        f1.Store(feedback[1] + i + 1);
        f2.Store(feedback[2] + i + 1);
        f3.Store(feedback[3] + i + 1);
      }
      prev.StoreAligned(previous);
      hp.StoreAligned(highPassed);
      zs.StoreAligned(z);
      for (; i < run; ++i) {
        for (int k = 0; k < kLines; ++k) {
          const float x = line[k][lineRead + i];
          highPassed[k] = highPass_ * (x - previous[k] + highPassed[k]);
          previous[k] = x;
          z[k] = dampingA_[k] * highPassed[k] - dampingB_[k] * z[k];
          feedback[k][i + 1] = z[k];
        }
      }
    }

    // 3. Early taps, the lines' inputs and all-passes, and the outputs.
    {
      const float* const z0 = feedback[0];
      const float* const z1 = feedback[1];
      const float* const z2 = feedback[2];
      const float* const z3 = feedback[3];
      const float* const tap1 = early + earlyTap1;
      const float* const tap2 = early + earlyTap2;
      PerLine<float*> write{};
      PerLine<float*> allpass{};
      for (int k = 0; k < kLines; ++k) {
        write[k] = line[k] + lineWrite[k];
        allpass[k] = line[k] + allpassPos[k];
      }
      std::uint64_t i = 0;
      if (fourAtATime) {
        const Float4 guard = Float4::Broadcast(kDenormalGuard);
        const Float4 minusHalf = Float4::Broadcast(-0.5f);
        const Float4 half = Float4::Broadcast(0.5f);
        const Float4 cross = Float4::Broadcast(0.866f);
        const Float4 eighth = Float4::Broadcast(0.125f);
        const Float4 gain1L = Float4::Broadcast(0.8f);
        const Float4 gain1R = Float4::Broadcast(0.6f);
        const Float4 gain2L = Float4::Broadcast(0.4f);
        const Float4 gain2R = Float4::Broadcast(0.5f);
        const Float4 coefficient = Float4::Broadcast(nCoef);
        const Float4 wetStart = Float4::Broadcast(in.wetStart);
        const Float4 wetStep = Float4::Broadcast(in.wetStep);
        const Float4 four = Float4::Broadcast(4.0f);
        // The block's sample numbers of the four samples (exact in floats).
        const auto at = static_cast<float>(done);
        Float4 index = Float4::Lanes(at, at + 1.0f, at + 2.0f, at + 3.0f);
        // Sums of what the all-passes wrote back: not finite once anything
        // they wrote was not (a sum that overflows only costs a search). A
        // line input that is not finite makes the value written back not
        // finite too (a - n x value, with n x infinity infinite or NaN).
        Float4 written = Float4::Zero();
        for (; i + 4 <= run; i += 4) {
          const Float4 uu = Float4::Load(u + i);
          const Float4 vv = Float4::Load(v + i);
          // Four left/right pairs of each tap, split into sides.
          const Float4 t1a = Float4::Load(tap1 + 2 * i);
          const Float4 t1b = Float4::Load(tap1 + 2 * i + 4);
          const Float4 t2a = Float4::Load(tap2 + 2 * i);
          const Float4 t2b = Float4::Load(tap2 + 2 * i + 4);
          const Float4 a1L = gain1L * EvenLanes(t1a, t1b);
          const Float4 a1R = gain1R * OddLanes(t1a, t1b);
          const Float4 a2L = gain2L * EvenLanes(t2a, t2b);
          const Float4 a2R = gain2R * OddLanes(t2a, t2b);
          // The feedback of the sample before feeds this sample's lines.
          const Float4 p0 = Float4::Load(z0 + i);
          const Float4 p1 = Float4::Load(z1 + i);
          const Float4 p2 = Float4::Load(z2 + i);
          const Float4 p3 = Float4::Load(z3 + i);
          const Float4 m = uu + vv + guard;
          const Float4 h = minusHalf * (p0 + p1 + p2 + p3);
          const Float4 lineIn[kLines] = {
              m + a1L + p1 + h,
              m - a1R + p2 + h,
              m + a2L + p3 + h,
              m - a2R + p0 + h,
          };
          for (int k = 0; k < kLines; ++k) {
            const Float4 a = Float4::Load(allpass[k] + i);
            const Float4 value = lineIn[k] + coefficient * a;
            const Float4 out = a - coefficient * value;
            value.Store(write[k] + i);
            out.Store(allpass[k] + i);
            written = written + out;
          }

          const Float4 c0 = Float4::Load(z0 + i + 1);
          const Float4 c1 = Float4::Load(z1 + i + 1);
          const Float4 c2 = Float4::Load(z2 + i + 1);
          const Float4 c3 = Float4::Load(z3 + i + 1);
          const Float4 d = half * (c0 - c2) - cross * c1 + cross * c3;
          const Float4 sum = c0 + c1 + c2 + c3;
          const Float4 wet = wetStart + index * wetStep;
          index = index + four;
          const Float4 left = uu + wet * (a2L + a1L + eighth * (d + sum));
          const Float4 right = vv + wet * (a2R + a1R + eighth * (sum - d));
          left.Store(outLeft + done + i);
          right.Store(outRight + done + i);
        }
        const Float4 nanWhenNot = written - written;
        nonFinite = nonFinite || AnyLane(Unordered(nanWhenNot, nanWhenNot));
      }
      for (; i < run; ++i) {
        const float uu = u[i];
        const float vv = v[i];
        const float e1L = 0.8f * tap1[2 * i];
        const float e1R = 0.6f * tap1[2 * i + 1];
        const float e2L = 0.4f * tap2[2 * i];
        const float e2R = 0.5f * tap2[2 * i + 1];
        const float m = uu + vv + kDenormalGuard;
        const float h = -0.5f * (z0[i] + z1[i] + z2[i] + z3[i]);
        const PerLine<float> lineIn = {m + e1L + z1[i] + h, m - e1R + z2[i] + h,
                                       m + e2L + z3[i] + h, m - e2R + z0[i] + h};
        for (int k = 0; k < kLines; ++k) {
          const float a = allpass[k][i];
          const float value = lineIn[k] + nCoef * a;
          write[k][i] = value;
          const float out = a - nCoef * value;
          allpass[k][i] = out;
          nonFinite = nonFinite || !IsFiniteSample(value) || !IsFiniteSample(out);
        }
        const float c0 = z0[i + 1], c1 = z1[i + 1], c2 = z2[i + 1], c3 = z3[i + 1];
        const float d = 0.5f * (c0 - c2) - 0.866f * c1 + 0.866f * c3;
        const float sum = c0 + c1 + c2 + c3;
        const float wet = in.wetStart + static_cast<float>(done + i) * in.wetStep;
        outLeft[done + i] = uu + wet * (e2L + e1L + 0.125f * (d + sum));
        outRight[done + i] = vv + wet * (e2R + e1R + 0.125f * (sum - d));
      }
    }

    eachPosition([&](std::uint32_t& position, std::uint64_t step) {
      position = static_cast<std::uint32_t>((position + step * run) & mask_);
    });
    done += run;
    beforeWrap -= run;
  }
  samplesBeforeWrap_ = beforeWrap;

  const PerLine<std::uint32_t> firstWrite = lineWrite_;
  const PerLine<std::uint32_t> firstAllpass = allpassPos_;
  earlyWrite_ = earlyWrite;
  earlyTap1_ = earlyTap1;
  earlyTap2_ = earlyTap2;
  lineRead_ = lineRead;
  lineWrite_ = lineWrite;
  allpassPos_ = allpassPos;
  for (int k = 0; k < kLines; ++k) {
    previousLineOut_[k] = previous[k];
    highPassOut_[k] = highPassed[k];
    feedback_[k] = z[k];
  }
  // Every sample the block wrote into the lines was looked at on the way:
  // the rings need a search only when one was not finite.
  if (nonFinite) {
    KeepStateFinite(firstWrite, firstAllpass, n);
  } else if (!AllFinite(previous, kLines) || !AllFinite(highPassed, kLines) ||
             !AllFinite(z, kLines)) {
    previousLineOut_ = {};
    highPassOut_ = {};
    feedback_ = {};
  }
}

void StandardReverbImp::KeepStateFinite(const PerLine<std::uint32_t>& lineWrite,
                                        const PerLine<std::uint32_t>& allpassPos, std::uint64_t n) {
  // Overflow or coefficients that are not finite can make the network
  // non-finite; it must not circulate there. The block wrote n samples at
  // each line's write and all-pass positions; anything non-finite among them
  // becomes 0, and a non-finite filter state restarts the filters at 0.
  for (int k = 0; k < kLines; ++k) {
    float* const line = lines_[k].data();
    ZeroNonFiniteInRing(line, mask_, lineWrite[k], n);
    ZeroNonFiniteInRing(line, mask_, allpassPos[k], n);
  }
  const auto finite = [](const PerLine<float>& values) {
    return AllFinite(values.data(), values.size());
  };
  if (!finite(previousLineOut_) || !finite(highPassOut_) || !finite(feedback_)) {
    previousLineOut_ = {};
    highPassOut_ = {};
    feedback_ = {};
  }
}

OutputEffectReverbModule::OutputEffectReverbModule(Quorvane::SynthState& synthState)
    : ModuleWrapper(synthState) {
  imp_.inSize.value = 3.3333333f;            // size factor 1.0
  imp_.inDiffusion.value = 7.9032259f;       // all-pass coefficient -0.5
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
  Quorvane::ModuleFactory::RegisterModuleType<OutputEffectReverbModule>(
      "OutputEffectReverb", "", "", "_INTERNAL_", {"_SPECIAL_"}, 1);
}

}  // namespace QuorvaneModules

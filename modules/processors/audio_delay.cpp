#include "modules/processors/audio_delay.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUORVANE_AUDIO_DELAY_SSE2 1
#endif

#include "engine/module_factory.h"
#include "modules/dsp/finite_guard.h"
#include "modules/dsp/read_once.h"
#include "modules/dsp/soft_limiter.h"
#include "modules/dsp/voltages.h"

namespace QuorvaneModules {

namespace {

// Linear up to +-10 V, then bending towards +-20 V with slope 1 at the knee.
constexpr float kLineThreshold = 10.0f;
constexpr SoftLimiter kLineLimiter{kLineThreshold};

using Ramp = nd4::InputVar::Ramp;

bool ReadGate(nd4::InputVar& input) {
  return IsGateHigh(ReadOnce(input));
}

float FeedbackGain(float amount) {
  const float k = 0.1f * amount;
  if (!(k > 0.0f)) return 0.0f;  // also a value that is not a number
  return std::min(k, 1.0f);
}

InterpolationWeights WeightsFor(float f) {
  const float outer = 0.5f * f - 0.25f;
  return {outer * (f - 1.5f), -(f - 1.5f) * (f + 0.5f), outer * (f + 0.5f)};
}

}  // namespace

template <std::uint64_t kMaxSeconds, std::uint64_t kChannels>
AudioDelayImp<kMaxSeconds, kChannels>::AudioDelayImp(float sampleRate)
    : nd4::Module<AudioDelayImp>(sampleRate) {
  SizeRings();
}

template <std::uint64_t kMaxSeconds, std::uint64_t kChannels>
void AudioDelayImp<kMaxSeconds, kChannels>::OnSampleRateChanged() {
  SizeRings();
}

template <std::uint64_t kMaxSeconds, std::uint64_t kChannels>
void AudioDelayImp<kMaxSeconds, kChannels>::SizeRings() {
  const float wanted = std::ceil(static_cast<float>(kMaxSeconds) * this->sampleRate);
  std::uint64_t samples = 0;  // also for a rate that is not a number
  if (wanted >= static_cast<float>(kLongestRing)) {
    samples = kLongestRing;
  } else if (wanted > 0.0f) {
    samples = static_cast<std::uint64_t>(wanted);
  }
  std::uint64_t length = kShortestRing;
  while (length < samples) length <<= 1;

  if (tags_ != nullptr && length == mask_ + 1) {
    // The same length: cleared in place, and only when a block wrote to it.
    if (written_) {
      for (std::unique_ptr<float[]>& ring : rings_) std::fill_n(ring.get(), length, 0.0f);
      std::fill_n(tags_.get(), length, std::uint8_t{0});
    }
  } else {
    // The old rings go first, so that both never take memory at once.
    for (std::unique_ptr<float[]>& ring : rings_) {
      ring.reset();
      ring = std::make_unique<float[]>(length);
    }
    tags_.reset();
    tags_ = std::make_unique<std::uint8_t[]>(length);
  }
  mask_ = length - 1;
  generation_ = 0;
  ageCursor_ = 0;
  written_ = false;
}

// Eight-bit generations wrap after 256 clears, and a slot not written since
// must not then read as current. Each block that starts a generation moves
// the tags of the next 1/64 of the ring that differ from the generation to
// the generation 128 ahead: every slot is visited once in 64 such blocks, so
// a stale tag is moved on long before the generation could reach it. Only
// tags that read as silence change, so the output is as with wide tags.
template <std::uint64_t kMaxSeconds, std::uint64_t kChannels>
void AudioDelayImp<kMaxSeconds, kChannels>::AgeTags() {
  const std::uint64_t length = mask_ + 1;
  const std::uint64_t count = std::max<std::uint64_t>(length / 64, 1);
  const std::uint8_t current = generation_;
  const auto far = static_cast<std::uint8_t>(current + 128);
  std::uint8_t* const tags = tags_.get();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint8_t& tag = tags[(ageCursor_ + i) & mask_];
    tag = tag == current ? current : far;
  }
  ageCursor_ = (ageCursor_ + count) & mask_;
}

template <std::uint64_t kMaxSeconds, std::uint64_t kChannels>
void AudioDelayImp<kMaxSeconds, kChannels>::ProcessBlock(std::uint64_t n) {
  n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(nd4::kMaxBlockSize));
  const Ramp time = inDelayTime.ReadRamp();
  const bool compensation = ReadGate(inFeedbackCompensation);
  const bool clearJack = ReadGate(inClearJack);
  const bool clear = ReadGate(inClearSwitch) || clearJack;
  const bool first = this->firstBlock;
  this->firstBlock = false;
  const Ramp amount = inFeedbackAmount.ReadRamp();
  const float k0 = FeedbackGain(amount.start);
  const float k1 = FeedbackGain(amount.end);
  outClearLed.Update(GateVolts(clear));

  const double rate = static_cast<double>(this->sampleRate);
  const double t1 = std::exp2(static_cast<double>(time.end));
  double j0 = (first ? t1 : std::exp2(static_cast<double>(time.start))) * rate;
  double j1 = t1 * rate;
  if (compensation) {
    j0 -= static_cast<double>(n);
    j1 -= static_cast<double>(n);
  }
  outFeedbackCompensationLed.Update(GateVolts(compensation));
  if (n == 0) return;

  // At least one block, so reads lie in finished blocks; at most G - 3, so
  // the farthest of the three reads is a slot this block has not written.
  const auto limit = [this, n](double j) {
    if (!(j >= static_cast<double>(n))) return static_cast<double>(n);  // also NaN
    return std::min(j, LongestDelay());
  };
  j0 = limit(j0);
  j1 = limit(j1);

  if (first) write_ = static_cast<std::uint64_t>(std::ceil(j1)) & mask_;
  if (clear) {
    ++generation_;
    AgeTags();
  }
  written_ = true;

  const std::uint64_t length = mask_ + 1;
  const std::uint64_t feedbackStart = (write_ + length - n) & mask_;
  const double perSample = 1.0 / static_cast<double>(n);
  const double jStep = (j1 - j0) * perSample;
  const float kStep = (k1 - k0) * static_cast<float>(perSample);
  const bool steadyDelay = j0 == j1;
  const std::uint8_t* const tags = tags_.get();
  const std::uint8_t generation = generation_;

  // A steady delay of at least two blocks, short enough that the reads do
  // not reach round to the slots this block writes, whose reads all find
  // slots of this generation: see SteadyBlock.
  const auto whole0 = static_cast<std::uint64_t>(j0);
  const InterpolationWeights weights0 = WeightsFor(static_cast<float>(j0 - std::floor(j0)));
  bool steadyReads = steadyDelay && whole0 >= 2 * n && whole0 + 2 + n <= length;
  if (steadyReads) {
    const std::uint64_t first = (write_ + length - whole0 - 2) & mask_;
    std::uint8_t differs = 0;
    for (std::uint64_t i = 0; i < n + 2; ++i)
      differs |= static_cast<std::uint8_t>(tags[(first + i) & mask_] ^ generation);
    steadyReads = differs == 0;
  }

  for (std::size_t c = 0; c < kChannels; ++c) {
    float* const ring = rings_[c].get();
    const nd4::InputBuffer& input = inSignal[c];
    const float* x = input.Samples();
    const std::uint64_t xStride = input.carriesBlockConstant ? 0 : 1;
    const nd4::InputBuffer& feedbackInput = inFeedbackSignal[c];
    const float* y = lastOutput_[c].data();
    std::uint64_t yStride = 1;
    if (!feedbackInput.IsUnconnected()) {
      y = feedbackInput.Samples();
      yStride = feedbackInput.carriesBlockConstant ? 0 : 1;
    }
    nd4::OutputBuffer& output = outDelayedSignal[c];
    output.MarkWritten(static_cast<std::int64_t>(n));

    if (steadyReads &&
        SteadyBlock(ring, x, xStride, y, yStride, output.samples, k0, kStep, whole0, weights0, n)) {
      std::copy(output.samples, output.samples + n, lastOutput_[c].begin());
      continue;
    }

    const auto stored = [ring, tags, generation](std::uint64_t slot) {
      return tags[slot] == generation ? ring[slot] : 0.0f;
    };
    double j = j0;
    float k = k0;
    std::uint64_t whole = static_cast<std::uint64_t>(j);
    InterpolationWeights w = WeightsFor(static_cast<float>(j - std::floor(j)));
    for (std::uint64_t i = 0; i < n; ++i) {
      if (!steadyDelay) {
        whole = static_cast<std::uint64_t>(j);
        w = WeightsFor(static_cast<float>(j - std::floor(j)));
      }
      const std::uint64_t slot = (write_ + i) & mask_;
      const std::uint64_t p = (slot + length - whole) & mask_;
      const float a = stored(p);
      const float b = stored((p - 1) & mask_);
      const float cc = stored((p - 2) & mask_);
      ring[slot] = kLineLimiter.Apply(x[i * xStride]);
      const std::uint64_t feedbackSlot = (feedbackStart + i) & mask_;
      ring[feedbackSlot] = ring[feedbackSlot] + kLineLimiter.Apply(k * y[i * yStride]);
      output.samples[i] = w.a * a + w.b * b + w.c * cc;
      j += jStep;
      k += kStep;
    }
    // A non-finite input or feedback sample is stored as silence: it would
    // otherwise come round again and again through the feedback.
    ZeroNonFiniteInRing(ring, mask_, write_, n);
    ZeroNonFiniteInRing(ring, mask_, feedbackStart, n);
    std::copy(output.samples, output.samples + n, lastOutput_[c].begin());
  }

  for (std::uint64_t i = 0; i < n; ++i) tags_[(write_ + i) & mask_] = generation;
  write_ = (write_ + n) & mask_;
}

// One channel's block with a steady delay of at least two blocks and every
// slot it reads of this generation: the reads then see none of the block's
// writes (the feedback goes at least one block behind the write position,
// the delay reads two blocks behind and not round to the slots ahead), so
// the outputs, the input writes and the feedback writes each go four samples
// at a time with the same operations per sample, so the same bits. False,
// having done nothing, when a range it reads or writes wraps round the ring.
template <std::uint64_t kMaxSeconds, std::uint64_t kChannels>
bool AudioDelayImp<kMaxSeconds, kChannels>::SteadyBlock(float* ring, const float* x,
                                                        std::uint64_t xStride, const float* y,
                                                        std::uint64_t yStride, float* out, float k0,
                                                        float kStep, std::uint64_t whole,
                                                        const InterpolationWeights& w,
                                                        std::uint64_t n) {
  const std::uint64_t length = mask_ + 1;
  const std::uint64_t read = (write_ + length - whole) & mask_;
  const std::uint64_t feedback = (write_ + length - n) & mask_;
  if (read < 2 || read + n > length || write_ + n > length || feedback + n > length) return false;

  const float* const a = ring + read;
  float* const input = ring + write_;
  float* const fed = ring + feedback;
  float gains[nd4::kMaxBlockSize];
  float k = k0;
  for (std::uint64_t i = 0; i < n; ++i) {
    gains[i] = k;
    k += kStep;
  }
  bool notANumber = false;
  std::uint64_t i = 0;
#ifdef QUORVANE_AUDIO_DELAY_SSE2
  const __m128 wa = _mm_set1_ps(w.a);
  const __m128 wb = _mm_set1_ps(w.b);
  const __m128 wc = _mm_set1_ps(w.c);
  // The limiter's constants as SoftLimiter works them out.
  const __m128 upper = _mm_set1_ps(kLineThreshold);
  const __m128 lower = _mm_set1_ps(-kLineThreshold);
  const __m128 square = _mm_set1_ps(kLineThreshold * kLineThreshold);
  const __m128 ceiling = _mm_set1_ps(2.0f * kLineThreshold);
  const __m128 zero = _mm_setzero_ps();
  // SoftLimiter::Apply for four values: both bends are worked out and the
  // one that applies is chosen (a value that is not a number passes).
  const auto limit = [&](__m128 v) {
    const __m128 bend = _mm_div_ps(square, _mm_sub_ps(zero, v));
    const __m128 above = _mm_cmpgt_ps(v, upper);
    const __m128 below = _mm_cmplt_ps(v, lower);
    const __m128 limited = _mm_or_ps(_mm_and_ps(above, _mm_add_ps(bend, ceiling)),
                                     _mm_and_ps(below, _mm_sub_ps(bend, ceiling)));
    return _mm_or_ps(limited, _mm_andnot_ps(_mm_or_ps(above, below), v));
  };
  const auto load = [](const float* v, std::uint64_t stride, std::uint64_t at) {
    return stride == 0 ? _mm_set1_ps(v[0]) : _mm_loadu_ps(v + at);
  };
  __m128 nan = _mm_setzero_ps();
  for (; i + 4 <= n; i += 4) {
    // The inputs are read before the outputs are stored, as one sample at a
    // time does (an input may be this output's buffer).
    const __m128 in = limit(load(x, xStride, i));
    const __m128 back = _mm_add_ps(_mm_loadu_ps(fed + i),
                                   limit(_mm_mul_ps(_mm_loadu_ps(gains + i), load(y, yStride, i))));
    _mm_storeu_ps(input + i, in);
    _mm_storeu_ps(fed + i, back);
    const __m128 sample = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(wa, _mm_loadu_ps(a + i)), _mm_mul_ps(wb, _mm_loadu_ps(a + i - 1))),
        _mm_mul_ps(wc, _mm_loadu_ps(a + i - 2)));
    _mm_storeu_ps(out + i, sample);
    nan = _mm_or_ps(nan, _mm_or_ps(_mm_cmpunord_ps(in, in), _mm_cmpunord_ps(back, back)));
  }
  notANumber = _mm_movemask_ps(nan) != 0;
#endif
  for (; i < n; ++i) {
    input[i] = kLineLimiter.Apply(x[i * xStride]);
    fed[i] = fed[i] + kLineLimiter.Apply(gains[i] * y[i * yStride]);
    out[i] = w.a * a[i] + w.b * a[i - 1] + w.c * a[i - 2];
    notANumber = notANumber || input[i] != input[i] || fed[i] != fed[i];
  }
  // What the limiter lets out is finite or not a number, and the lines hold
  // finite samples: only a NaN can have entered.
  if (notANumber) {
    ZeroNonFiniteInRing(ring, mask_, write_, n);
    ZeroNonFiniteInRing(ring, mask_, feedback, n);
  }
  return true;
}

template class AudioDelayImp<20, 1>;
template class AudioDelayImp<20, 2>;

template <std::uint64_t kChannels>
void AudioDelay<kChannels>::DeclareControls() {
  auto& imp = this->imp_;
  this->DeclareCVInputKnobWithDefault("Delay", imp.inDelayTime, -9.965784f, 3.0f, 0.0f);
  this->DeclareCVInputSquareKnob("FB", imp.inFeedbackAmount, 0.0f, 10.0f, 5.0f);
  this->DeclareCVInput("Clear", imp.inClearJack);
  this->DeclareCVInputButton("Clear", imp.inClearSwitch);
  this->DeclareLedOutput("Clear", imp.outClearLed);
  for (std::size_t c = 0; c < kChannels; ++c) {
    this->DeclareAudioInput("In", imp.inSignal[c]);
    this->DeclareAudioInput("FB In", imp.inFeedbackSignal[c]);
    this->DeclareAudioOutput("Out", imp.outDelayedSignal[c]);
  }
}

template class AudioDelay<1>;
template class AudioDelay<2>;

void RegisterAudioDelayType() {
  Quorvane::ModuleFactory::RegisterModuleType<AudioDelay<1>>("AudioDelay", "Delay", "Delay",
                                                             "Quorvane", {"Signal Processors"}, 1);
}

void RegisterDualAudioDelayType() {
  Quorvane::ModuleFactory::RegisterModuleType<AudioDelay<2>>(
      "DualAudioDelay", "Dual Delay", "Dual Delay", "Quorvane", {"Signal Processors"}, 1);
}

}  // namespace QuorvaneModules

#include "modules/processors/audio_delay.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/module_factory.h"
#include "modules/dsp/block_ramp.h"
#include "modules/dsp/finite_guard.h"
#include "modules/dsp/read_once.h"
#include "modules/dsp/simd.h"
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

// n samples from source to destination, four at a time (no library call for
// a block this short).
void CopyBlock(const float* source, float* destination, std::uint64_t n) {
  std::uint64_t i = 0;
  for (; i + 4 <= n; i += 4) Float4::Load(source + i).Store(destination + i);
  for (; i < n; ++i) destination[i] = source[i];
}

InterpolationWeights WeightsFor(float f) {
  const float outer = 0.5f * f - 0.25f;
  return {outer * (f - 1.5f), -(f - 1.5f) * (f + 0.5f), outer * (f + 0.5f)};
}

}  // namespace

namespace {

// How far to goes beyond from, forwards round a ring with the given mask.
std::uint64_t Ahead(std::uint64_t from, std::uint64_t to, std::uint64_t mask) {
  return (to - from) & mask;
}

}  // namespace

void WrittenSlots::WriteAll(std::uint64_t length) {
  mask_ = length - 1;
  all_ = true;
  arcs_ = 0;
}

void WrittenSlots::Forget() {
  all_ = false;
  arcs_ = 0;
}

bool WrittenSlots::Join(Arc& a, const Arc& b) const {
  const std::uint64_t bFromA = Ahead(a.start, b.start, mask_);
  if (bFromA <= a.count) {
    a.count = std::max(a.count, bFromA + b.count);
    return true;
  }
  const std::uint64_t aFromB = Ahead(b.start, a.start, mask_);
  if (aFromB <= b.count) {
    a.count = std::max(b.count, aFromB + a.count);
    a.start = b.start;
    return true;
  }
  return false;
}

WrittenSlots::Arc WrittenSlots::Add(std::uint64_t start, std::uint64_t count) {
  if (all_ || count == 0) return {};
  Arc added{start & mask_, count};
  for (std::size_t i = 0; i < arcs_;) {
    if (Join(added, arc_[i])) {
      // The grown arc may now reach arcs already passed over.
      arc_[i] = arc_[--arcs_];
      i = 0;
    } else {
      ++i;
    }
  }
  if (added.count > mask_) {
    WriteAll(mask_ + 1);
    return {};
  }
  arc_[arcs_++] = added;
  Arc between;
  if (arcs_ > kMaxArcs) JoinClosest(between);
  return between;
}

// Joins the arc whose end is closest to the start of another with that one.
// With more than one arc every gap is at least one slot, so the joined arc
// is shorter than the ring.
void WrittenSlots::JoinClosest(Arc& between) {
  std::size_t from = 0;
  std::size_t to = 1;
  std::uint64_t gap = mask_ + 1;
  for (std::size_t i = 0; i < arcs_; ++i) {
    const std::uint64_t end = arc_[i].start + arc_[i].count;
    for (std::size_t j = 0; j < arcs_; ++j) {
      const std::uint64_t distance = Ahead(end, arc_[j].start, mask_);
      if (j != i && distance < gap) {
        gap = distance;
        from = i;
        to = j;
      }
    }
  }
  between = {(arc_[from].start + arc_[from].count) & mask_, gap};
  arc_[from].count += gap + arc_[to].count;
  arc_[to] = arc_[--arcs_];
}

WrittenSlots::Cover WrittenSlots::Covers(std::uint64_t start, std::uint64_t count) const {
  if (all_) return Cover::kAll;
  start &= mask_;
  bool some = false;
  for (std::size_t i = 0; i < arcs_; ++i) {
    const Arc& arc = arc_[i];
    const std::uint64_t offset = Ahead(arc.start, start, mask_);
    // The arcs neither overlap nor touch: slots all written lie in one.
    if (offset + count <= arc.count) return Cover::kAll;
    if (offset < arc.count || Ahead(start, arc.start, mask_) < count) some = true;
  }
  return some ? Cover::kSome : Cover::kNone;
}

std::array<WrittenSlots::Arc, 2> WrittenSlots::Grow(std::uint64_t next, std::uint64_t newLength) {
  std::array<Arc, 2> silent{};
  if (all_) {
    WriteAll(newLength);
    return silent;
  }
  const std::uint64_t oldLength = mask_ + 1;
  next &= mask_;
  const std::array<Arc, kMaxArcs + 1> old = arc_;
  const std::size_t count = arcs_;
  mask_ = newLength - 1;
  Forget();
  std::size_t joins = 0;
  const auto add = [&](std::uint64_t start, std::uint64_t slots) {
    const Arc gap = Add(start, slots);
    if (gap.count != 0 && joins < silent.size()) silent[joins++] = gap;
  };
  // The slots beyond the kept content, then each kept arc at its new place
  // (in two parts when it runs past the oldest kept slot).
  add(next, newLength - oldLength);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t offset = Ahead(next, old[i].start, oldLength - 1);
    const std::uint64_t first = std::min(old[i].count, oldLength - offset);
    add(DelayRing::GrownSlot(offset, next, oldLength, newLength), first);
    if (old[i].count > first) {
      add(DelayRing::GrownSlot(0, next, oldLength, newLength), old[i].count - first);
    }
  }
  return silent;
}

bool WrittenSlots::Contains(std::uint64_t slot) const {
  if (all_) return true;
  for (std::size_t i = 0; i < arcs_; ++i) {
    if (Ahead(arc_[i].start, slot, mask_) < arc_[i].count) return true;
  }
  return false;
}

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
  const std::uint64_t capacity = RingLengthFor(samples, kShortestRing, kLongestRing);

  // The same capacity: cleared in place, and only when a block wrote to it
  // (before that the rings have their shortest length and hold zeros).
  if (rings_[0].Data() == nullptr || capacity != rings_[0].Capacity() || touched_) {
    for (DelayRing& ring : rings_) ring.Reset(capacity, kShortestRing);
  }
  mask_ = rings_[0].Mask();
  write_ &= mask_;
  written_.WriteAll(mask_ + 1);
  touched_ = false;
}

template <std::uint64_t kMaxSeconds, std::uint64_t kChannels>
void AudioDelayImp<kMaxSeconds, kChannels>::GrowRings(std::uint64_t newLength) {
  const std::uint64_t next = write_ & mask_;
  for (DelayRing& ring : rings_) ring.Grow(newLength, next);
  mask_ = newLength - 1;
  for (const WrittenSlots::Arc& silent : written_.Grow(next, newLength)) ZeroSlots(silent);
}

template <std::uint64_t kMaxSeconds, std::uint64_t kChannels>
void AudioDelayImp<kMaxSeconds, kChannels>::ZeroSlots(const WrittenSlots::Arc& slots) {
  if (slots.count == 0) return;
  const std::uint64_t length = mask_ + 1;
  const std::uint64_t first = std::min(slots.count, length - slots.start);
  for (DelayRing& ring : rings_) {
    std::fill_n(ring.Data() + slots.start, first, 0.0f);
    std::fill_n(ring.Data(), slots.count - first, 0.0f);
  }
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
  // The start first: it is the last block's end, whose power is kept.
  const double t0 = powerOfTwo_(time.start);
  const double t1 = powerOfTwo_(time.end);
  double j0 = (first ? t1 : t0) * rate;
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

  // The rings hold the longest delay asked for, the interpolation's reach
  // and a whole block more, so that the steady path applies; the length
  // depends on the delays only, not on the block size.
  const auto reach = static_cast<std::uint64_t>(std::ceil(std::max(j0, j1))) + 3 +
                     static_cast<std::uint64_t>(nd4::kMaxBlockSize);
  if (reach > mask_ + 1) {
    const std::uint64_t grown = RingLengthFor(reach, mask_ + 1, RingCapacity());
    if (grown > mask_ + 1) GrowRings(grown);
  }

  if (first) write_ = static_cast<std::uint64_t>(std::ceil(j1)) & mask_;
  // Everything written so far reads as silence from now on.
  if (clear) written_.Forget();
  touched_ = true;

  const std::uint64_t length = mask_ + 1;
  const std::uint64_t feedbackStart = (write_ + length - n) & mask_;
  const double perSample = 1.0 / static_cast<double>(n);
  const double jStep = (j1 - j0) * perSample;
  const float kStep = (k1 - k0) * static_cast<float>(perSample);
  const bool steadyDelay = j0 == j1;

  // The slots this block reads, from the farthest back (the longest delay
  // and the interpolation's two older slots) to the nearest. A gliding delay
  // runs from j0 towards j1 by accumulation: one sample more either way
  // covers its rounding.
  const auto whole0 = static_cast<std::uint64_t>(j0);
  std::uint64_t shortest = whole0;
  std::uint64_t longest = whole0;
  if (!steadyDelay) {
    shortest = static_cast<std::uint64_t>(std::min(j0, j1)) - 1;
    longest = static_cast<std::uint64_t>(std::max(j0, j1)) + 1;
  }
  const std::uint64_t readStart = (write_ + length - longest - 2) & mask_;
  const std::uint64_t readCount = std::min(n + 2 + longest - shortest, length);
  const WrittenSlots::Cover cover = written_.Covers(readStart, readCount);

  // A steady delay of at least two blocks, short enough that the reads do
  // not reach round to the slots this block writes, whose reads all find
  // written slots: see SteadyBlock.
  // The weights change only with the delay (j0 is at least 1, never -1).
  if (j0 != weightsOf_) {
    weightsOf_ = j0;
    weights_ = WeightsFor(static_cast<float>(j0 - std::floor(j0)));
  }
  const InterpolationWeights weights0 = weights_;
  const bool steadyReads = steadyDelay && whole0 >= 2 * n && whole0 + 2 + n <= length &&
                           cover == WrittenSlots::Cover::kAll;

  for (std::size_t c = 0; c < kChannels; ++c) {
    float* const ring = rings_[c].Data();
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
      CopyBlock(output.samples, lastOutput_[c].data(), n);
      continue;
    }

    // One sample at a time; stored gives what a slot reads as.
    const auto run = [&](const auto& stored) {
      double j = j0;
      float k = k0;
      std::uint64_t whole = whole0;
      InterpolationWeights w = weights0;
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
    };
    switch (cover) {
      case WrittenSlots::Cover::kAll:
        run([ring](std::uint64_t slot) { return ring[slot]; });
        break;
      case WrittenSlots::Cover::kNone:
        run([](std::uint64_t) { return 0.0f; });
        break;
      case WrittenSlots::Cover::kSome:
        run([ring, this](std::uint64_t slot) {
          return written_.Contains(slot) ? ring[slot] : 0.0f;
        });
        break;
    }
    // A non-finite input or feedback sample is stored as silence: it would
    // otherwise come round again and again through the feedback.
    ZeroNonFiniteInRing(ring, mask_, write_, n);
    ZeroNonFiniteInRing(ring, mask_, feedbackStart, n);
    CopyBlock(output.samples, lastOutput_[c].data(), n);
  }

  ZeroSlots(written_.Add(write_, n));
  write_ = (write_ + n) & mask_;
}

// One channel's block with a steady delay of at least two blocks and every
// slot it reads written since the last clear: the reads then see none of the
// block's writes (the feedback goes at least one block behind the write
// position, the delay reads two blocks behind and not round to the slots
// ahead), so the outputs, the input writes and the feedback writes each go
// four samples at a time with the same operations per sample, so the same
// bits. False, having done nothing, when a range it reads or writes wraps
// round the ring.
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
  FillAccumulatedRamp(gains, k0, kStep, n);
  bool notANumber = false;
  std::uint64_t i = 0;
  const Float4 wa = Float4::Broadcast(w.a);
  const Float4 wb = Float4::Broadcast(w.b);
  const Float4 wc = Float4::Broadcast(w.c);
  const SoftLimiterLanes limiter(kLineThreshold);
  Float4 nan = Float4::Zero();
  // The loop for block-constant (stride 0) and whole-block inputs.
  const auto run = [&](auto xStep, auto yStep) {
    const auto load = [](const float* v, auto stride, std::uint64_t at) {
      if constexpr (decltype(stride)::value == 0)
        return Float4::Broadcast(v[0]);
      else
        return Float4::Load(v + at);
    };
    for (; i + 4 <= n; i += 4) {
      // The inputs are read before the outputs are stored, as one sample at a
      // time does (an input may be this output's buffer).
      const Float4 in = limiter.Apply(load(x, xStep, i));
      const Float4 back =
          Float4::Load(fed + i) + limiter.Apply(Float4::Load(gains + i) * load(y, yStep, i));
      in.Store(input + i);
      back.Store(fed + i);
      const Float4 sample =
          wa * Float4::Load(a + i) + wb * Float4::Load(a + i - 1) + wc * Float4::Load(a + i - 2);
      sample.Store(out + i);
      nan = nan | Unordered(in, back);
    }
  };
  using Whole = std::integral_constant<int, 1>;
  using Constant = std::integral_constant<int, 0>;
  if (xStride == 0) {
    if (yStride == 0)
      run(Constant{}, Constant{});
    else
      run(Constant{}, Whole{});
  } else if (yStride == 0) {
    run(Whole{}, Constant{});
  } else {
    run(Whole{}, Whole{});
  }
  notANumber = AnyLane(nan);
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

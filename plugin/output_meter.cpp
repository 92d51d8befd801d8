/*
 * Measures the two outputs and then limits them in place, so levels and clip flags reflect the
 * signal before limiting. OutputStage::Process takes one of two routes: the default meter, which
 * measures and limits in a single pass, or the legacy followers, which run over whole blocks
 * between separate silencing and limiting loops. Follower state carries over from block to block,
 * and Init must set the coefficients before the first one. Results reach other threads through the
 * atomic slots and, for the default level, through a stored mean square that ReadLevel converts.
 */
#include "plugin/output_meter.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUORVANE_METER_SSE2 1
#endif

namespace {

// Raises the slot to value unless it already holds more; scripts may reset it
// at any time.
void RaiseSlot(std::atomic<float>& slot, float value) {
  // A failed exchange reloads present, so the loop tests again against what another thread has
  // just written, such as a reset to 0.
  float present = slot.load(std::memory_order_relaxed);
  while (present < value && !slot.compare_exchange_weak(present, value)) {
  }
}

}  // namespace

// At 48000 Hz w is about 0.000131, which gives a mean-square coefficient of 0.000187, an attack of
// 0.0131 and a release of 0.0000131. Assigning a fresh Side also puts the reference level back to
// -20.
void OutputMeter::Init(float sampleRate) {
  const double w = 6.2831853072 / static_cast<double>(sampleRate);
  for (Side& side : sides) {
    side = Side{};
    side.meanSquareCoefficient = static_cast<float>(w / 0.7);
    side.attack = static_cast<float>(100.0 * w);
    side.release = static_cast<float>(0.1 * w);
  }
  levels[0] = levels[1] = -100.0f;
  clip[0] = clip[1] = false;
}

void OutputMeter::Process(int sideIndex, const float* samples, std::uint32_t frames) {
  Pass pass(sides[sideIndex]);
  for (std::uint32_t i = 0; i < frames; ++i) pass.Add(samples[i]);
  Finish(sideIndex, pass);
}

float OutputMeter::LevelOf(float meanSquare, float referenceLevel) {
  // The floor keeps the logarithm away from 0. With the reference at -20, a mean square of 0.01
  // gives 0, 1.0 gives 20, and the largest possible one, 9, would give about 29.5 but stops at 20.
  const double decibels = 10.0 * std::log10(std::max(static_cast<double>(meanSquare), 1e-23));
  return static_cast<float>(std::min(20.0, decibels - referenceLevel));
}

void OutputMeter::Finish(int sideIndex, const Pass& pass) {
  // The pass must be written back first, because the level is worked out from the side's stored
  // mean square.
  EndPass(sideIndex, pass);
  levels[sideIndex] = LevelOf(sides[sideIndex].meanSquare, sides[sideIndex].referenceLevel);
}

void OutputStage::Init(float sampleRate) {
  // Followers and meter are both set up whichever legacyMeter selects, so the flag can change
  // without another Init.
  followers[0].Init(sampleRate, 0.01f);
  followers[1].Init(sampleRate, 0.01f);
  followers[2].Init(sampleRate, 4.0f);
  followers[3].Init(sampleRate, 4.0f);
  meter.Init(sampleRate);
}

#ifdef QUORVANE_METER_SSE2
namespace {

// The default meter's followers of both sides as the two lanes of vectors
// (left low, right high): the operations of OutputMeter::Pass::Add, in 64-bit
// lanes, each state rounded to a float after every sample as Add rounds it,
// so the same bits at half the instructions of two passes.
class TwoSidePass {
 public:
  explicit TwoSidePass(const OutputMeter::Side (&sides)[2])
      : meanSquare_(Lanes(sides, &OutputMeter::Side::meanSquare)),
        peakAccumulator_(Lanes(sides, &OutputMeter::Side::peakAccumulator)),
        peak_(Lanes(sides, &OutputMeter::Side::peak)),
        coefficient_(Lanes(sides, &OutputMeter::Side::meanSquareCoefficient)),
        attack_(Lanes(sides, &OutputMeter::Side::attack)),
        negativeRelease_(_mm_sub_pd(_mm_setzero_pd(), Lanes(sides, &OutputMeter::Side::release))) {}

  // One frame: the left and right sample side by side in the low two floats.
  void Add(__m128 pair) {
    const __m128d kNine = _mm_set1_pd(9.0);
    const __m128d kThree = _mm_set1_pd(3.0);
    const __m128d kHalf = _mm_set1_pd(0.5);
    const __m128d kTiny = _mm_set1_pd(1e-23);
    const __m128d kSignBit = _mm_set1_pd(-0.0);
    const __m128d x = _mm_cvtps_pd(pair);
    const __m128d square = _mm_min_pd(_mm_mul_pd(x, x), kNine);
    // The sums are grouped as Pass::Add evaluates them, since another order could round
    // differently. The tiny term lets the mean square settle in silence near 1e-23 divided by the
    // coefficient, about 5e-20 at 48000 Hz, well above the denormal floats.
    const __m128d meanSquare = _mm_add_pd(
        _mm_add_pd(meanSquare_, kTiny), _mm_mul_pd(_mm_sub_pd(square, meanSquare_), coefficient_));
    meanSquare_ = RoundedToFloat(meanSquare);

    const __m128d y = _mm_min_pd(_mm_andnot_pd(kSignBit, x), kThree);
    const __m128d rising = _mm_cmplt_pd(peak_, y);
    const __m128d up = _mm_mul_pd(_mm_sub_pd(y, peak_), attack_);
    const __m128d down = _mm_mul_pd(peak_, negativeRelease_);
    // Each lane picks its own step, so one side can rise while the other falls.
    const __m128d d = _mm_or_pd(_mm_and_pd(rising, up), _mm_andnot_pd(rising, down));
    // Uses the accumulator from before this sample, so it must precede the next line; peak ends
    // halfway between the old and new accumulator. From rest, a sample of 1.0 with attack 0.0131
    // moves the accumulator to 0.0131 and peak to 0.00655.
    peak_ = RoundedToFloat(_mm_add_pd(peakAccumulator_, _mm_mul_pd(d, kHalf)));
    peakAccumulator_ = RoundedToFloat(_mm_add_pd(peakAccumulator_, d));
  }

  void WriteTo(OutputMeter::Side (&sides)[2]) const {
    Store(meanSquare_, sides, &OutputMeter::Side::meanSquare);
    Store(peakAccumulator_, sides, &OutputMeter::Side::peakAccumulator);
    Store(peak_, sides, &OutputMeter::Side::peak);
  }

 private:
  using Field = float OutputMeter::Side::*;
  static __m128d Lanes(const OutputMeter::Side (&sides)[2], Field field) {
    return _mm_setr_pd(sides[0].*field, sides[1].*field);
  }
  static void Store(__m128d lanes, OutputMeter::Side (&sides)[2], Field field) {
    alignas(16) double values[2];
    _mm_store_pd(values, lanes);
    sides[0].*field = static_cast<float>(values[0]);
    sides[1].*field = static_cast<float>(values[1]);
  }
  // Going through float drops the extra precision a double would carry into the next sample, which
  // would make the results drift from those of the scalar pass.
  static __m128d RoundedToFloat(__m128d lanes) { return _mm_cvtps_pd(_mm_cvtpd_ps(lanes)); }

  __m128d meanSquare_;
  __m128d peakAccumulator_;
  __m128d peak_;
  __m128d coefficient_;
  __m128d attack_;
  __m128d negativeRelease_;
};

// Four samples with each one that is not a number as 0.
__m128 SilenceNaN(__m128 samples) {
  // A value that is not a number is unordered even with itself, so its mask is zero. Infinities
  // pass and are capped by the meter and the limiter.
  return _mm_and_ps(samples, _mm_cmpord_ps(samples, samples));
}

}  // namespace
#endif

// Each frame is measured before it is limited: the hard limit of 0.99999 lies below the 1.0 that
// sets the clip flag, so metering afterwards would hide an overshoot.
template <bool kSoftClipping>
void OutputStage::MeterAndLimit(float* left, float* right, std::uint32_t frames) {
  const auto limit = [](float x) { return kSoftClipping ? SoftClip(x) : HardClip(x); };
  std::uint32_t i = 0;
#ifdef QUORVANE_METER_SSE2
  // Four frames at a time: silenced, kept as left/right pairs for the
  // meter, limited in place; then the meter's followers, frame after frame.
  TwoSidePass pass(meter.sides);
  alignas(16) float pairs[8];
  const __m128 highest = _mm_set1_ps(0.99999f);
  const __m128 lowest = _mm_set1_ps(-0.99999f);
  for (; i + 4 <= frames; i += 4) {
    const __m128 l = SilenceNaN(_mm_loadu_ps(left + i));
    const __m128 r = SilenceNaN(_mm_loadu_ps(right + i));
    // low becomes l0 r0 l1 r1 and high l2 r2 l3 r3, and movehl brings the second pair of each
    // down. The followers are recursive, so the four frames must be added in time order.
    const __m128 low = _mm_unpacklo_ps(l, r);
    const __m128 high = _mm_unpackhi_ps(l, r);
    pass.Add(low);
    pass.Add(_mm_movehl_ps(low, low));
    pass.Add(high);
    pass.Add(_mm_movehl_ps(high, high));
    if constexpr (kSoftClipping) {
      // The curve is computed one float at a time from this copy. A sample of 1.0 gives r = 0.75
      // and comes out as about 0.873.
      _mm_store_ps(pairs, l);
      _mm_store_ps(pairs + 4, r);
      for (int k = 0; k < 4; ++k) {
        left[i + k] = SoftClip(pairs[k]);
        right[i + k] = SoftClip(pairs[4 + k]);
      }
    } else {
      // HardClip for every number: where std::max and std::min keep x
      // equal to a bound these take the bound, the same value.
      _mm_storeu_ps(left + i, _mm_min_ps(_mm_max_ps(l, lowest), highest));
      _mm_storeu_ps(right + i, _mm_min_ps(_mm_max_ps(r, lowest), highest));
    }
  }
  // Takes the frames left over: of 10, the vector loop handles 0-7 and this one 8 and 9.
  for (; i < frames; ++i) {
    const float l = std::isnan(left[i]) ? 0.0f : left[i];
    const float r = std::isnan(right[i]) ? 0.0f : right[i];
    pass.Add(_mm_setr_ps(l, r, 0.0f, 0.0f));
    left[i] = limit(l);
    right[i] = limit(r);
  }
  // The state must be back in the sides before EndBlock reads peak. meter.levels is not updated on
  // this route, since ReadLevel does the conversion.
  pass.WriteTo(meter.sides);
  meter.EndBlock(0);
  meter.EndBlock(1);
#else
  OutputMeter::Pass passes[2] = {OutputMeter::Pass(meter.sides[0]),
                                 OutputMeter::Pass(meter.sides[1])};
  for (; i < frames; ++i) {
    const float l = std::isnan(left[i]) ? 0.0f : left[i];
    const float r = std::isnan(right[i]) ? 0.0f : right[i];
    passes[0].Add(l);
    passes[1].Add(r);
    left[i] = limit(l);
    right[i] = limit(r);
  }
  meter.EndPass(0, passes[0]);
  meter.EndPass(1, passes[1]);
#endif
}

float OutputStage::ReadLevel(int side, const DSPAtomicSlots& slots) const {
  // Once the flag is set the slot may be out of date, so the level comes from the stored mean
  // square instead.
  if (levelDeferred_[side].load())
    return OutputMeter::LevelOf(levelMeanSquare_[side].load(), levelReference_[side].load());
  return slots[kSlotOutputLevel + side].load();
}

void OutputStage::Process(float* left, float* right, std::uint32_t frames, DSPAtomicSlots& slots) {
  if (left == nullptr || right == nullptr) return;
  if (!legacyMeter) {
    if (softClipping)
      MeterAndLimit<true>(left, right, frames);
    else
      MeterAndLimit<false>(left, right, frames);
    // The mean square is stored before the flag is raised with release order, so a reader that
    // sees the flag also finds a measured value. A block without clipping passes 0 to RaiseSlot,
    // which leaves a raised indicator up until it is reset.
    for (int side = 0; side < 2; ++side) {
      levelReference_[side].store(meter.sides[side].referenceLevel, std::memory_order_relaxed);
      levelMeanSquare_[side].store(meter.sides[side].meanSquare, std::memory_order_release);
      if (!levelDeferred_[side].load(std::memory_order_relaxed))
        levelDeferred_[side].store(true, std::memory_order_release);
      RaiseSlot(slots[kSlotClipIndicator + side], meter.clip[side] ? 1.0f : 0.0f);
      slots[kSlotSlowOutputLevel + side].store(0.0f, std::memory_order_release);
    }
    return;
  }

  float* outputs[2] = {left, right};
  for (float* output : outputs) {
    for (std::uint32_t i = 0; i < frames; ++i) {
      if (std::isnan(output[i])) output[i] = 0.0f;
    }
  }
  // Left uses followers 0 and 2, right 1 and 3. The level slots get the mean-square reading
  // unconverted, not decibels, and the clip slot gets the peak itself instead of 0 or 1.
  for (int side = 0; side < 2; ++side) {
    const LevelFollower::Reading fast = followers[side].Process(outputs[side], frames);
    const LevelFollower::Reading slow = followers[2 + side].Process(outputs[side], frames);
    levelDeferred_[side].store(false, std::memory_order_relaxed);
    slots[kSlotOutputLevel + side].store(fast.meanSquare, std::memory_order_release);
    slots[kSlotSlowOutputLevel + side].store(slow.meanSquare, std::memory_order_release);
    RaiseSlot(slots[kSlotClipIndicator + side], fast.peak);
  }
  // Runs only after both sides are measured, as the followers read these same buffers.
  for (float* output : outputs) {
    for (std::uint32_t i = 0; i < frames; ++i) {
      output[i] = softClipping ? SoftClip(output[i]) : HardClip(output[i]);
    }
  }
}

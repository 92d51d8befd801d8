#pragma once
// "AudioDelay" and "DualAudioDelay": delay lines of up to 20 s with an
// exponential time (2^v seconds) that glides within each block, three-point
// interpolated reads, soft-limited input and feedback, and a constant-time
// clear. Feedback enters the line one block behind the write position, where
// the sample that produced it was written, so a loop through other modules
// (one block late) keeps the set delay time. The lines take memory for the
// longest delay asked for since they were sized (DelayRing): a delay made
// longer than that reads silence where older input was not kept.

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"
#include "modules/dsp/kept_power_of_two.h"
#include "modules/processors/delay_ring.h"

namespace QuorvaneModules {

// The quadratic through a (at -1), b (at 0) and c (at +1), at f - 0.5.
struct InterpolationWeights {
  float a;
  float b;
  float c;
};

// The slots of a delay ring written since the line was last cleared, as a
// few arcs of the ring. A clear forgets them all at once; each block adds the
// arc it wrote, which joins the arc it continues, so that without a jump of
// the write position there is one arc, growing until it holds the whole ring.
// A reset makes the write position jump and so starts another arc. When more
// than kMaxArcs would be kept (that many resets to different delay times after
// a clear, before the line has run a whole ring), the two arcs closest to each
// other become one: the slots between them, not written since the clear, are
// handed back to be zeroed and count as written from then on. They still read
// as silence; what differs is feedback added into one of them before it is
// written again: it is heard, where it used to stay silent. Feedback goes to
// the block's length of slots behind the write position, which the line has
// just written, unless the block comes right after a reset or is longer than
// what was written since.
class WrittenSlots {
 public:
  static constexpr std::size_t kMaxArcs = 32;

  // count slots from start (masked), going forwards round the ring.
  struct Arc {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
  };
  enum class Cover { kNone, kSome, kAll };

  // A ring of the given length (a power of two) all of whose slots count as written.
  void WriteAll(std::uint64_t length);
  // No slot counts as written.
  void Forget();
  // The count slots from start were written (count at most the ring length).
  // Returns the slots that must be zeroed before they are next read (count 0
  // when none).
  Arc Add(std::uint64_t start, std::uint64_t count);
  // Whether none, some or all of the count slots from start count as written.
  Cover Covers(std::uint64_t start, std::uint64_t count) const;
  bool Contains(std::uint64_t slot) const;

  // The ring grows to newLength as DelayRing::Grow moves its content (next:
  // the slot to be written next). The slots that do not hold kept content
  // hold zeros and count as written, as in a new line. Returns the slots
  // that must be zeroed (count 0 when none): at most two ranges, from joins
  // of arcs when more would be kept.
  std::array<Arc, 2> Grow(std::uint64_t next, std::uint64_t newLength);

  bool All() const { return all_; }
  std::size_t ArcCount() const { return arcs_; }

 private:
  // Makes a the union of a and b when they overlap or touch.
  bool Join(Arc& a, const Arc& b) const;
  void JoinClosest(Arc& between);

  std::uint64_t mask_ = 0;
  bool all_ = true;
  std::size_t arcs_ = 0;
  // Disjoint arcs that do not touch, and room for one more while adding.
  std::array<Arc, kMaxArcs + 1> arc_{};
};

// kMaxSeconds of delay for each of kChannels independent lines that share
// the controls.
template <std::uint64_t kMaxSeconds, std::uint64_t kChannels>
class AudioDelayImp : public nd4::Module<AudioDelayImp<kMaxSeconds, kChannels>> {
 public:
  // The ring never gets shorter than this, so that a whole block and the
  // interpolation's reach always fit, whatever the sample rate.
  static constexpr std::uint64_t kShortestRing = 2 * static_cast<std::uint64_t>(nd4::kMaxBlockSize);
  // Nor longer (20 s at rates up to about 1.6 MHz).
  static constexpr std::uint64_t kLongestRing = std::uint64_t{1} << 25;

  explicit AudioDelayImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);
  // Reserves the rings for the new rate and clears them to their shortest
  // length (not on the audio thread).
  void OnSampleRateChanged() override;

  // The length in use: what the delays asked for since the rings were sized.
  std::uint64_t RingLength() const { return mask_ + 1; }
  // The longest length: kMaxSeconds rounded up to a power of two.
  std::uint64_t RingCapacity() const { return rings_[0].Capacity(); }
  const float* RingData(std::size_t channel) const { return rings_[channel].Data(); }
  std::uint64_t WritePosition() const { return write_; }
  // The slots written since the last clear (all of them after construction
  // and a new rate).
  const WrittenSlots& Written() const { return written_; }
  // The longest delay in samples: the interpolation then still reads only
  // slots that this block has not written yet.
  double LongestDelay() const { return static_cast<double>(RingCapacity() - 3); }

  nd4::InputBufferArray<kChannels> inSignal{this, "inSignal"};
  nd4::InputBufferArray<kChannels> inFeedbackSignal{this, "inFeedbackSignal"};
  nd4::OutputBufferArray<kChannels> outDelayedSignal{this, "outDelayedSignal", 0.0f};
  nd4::InputVar inDelayTime{this, "inDelayTime", 0.0f};
  nd4::InputVar inFeedbackAmount{this, "inFeedbackAmount", 0.0f};
  nd4::InputVar inFeedbackCompensation{this, "inFeedbackCompensation", 0.0f};  // not shown
  nd4::InputVar inClearJack{this, "inClearJack", 0.0f};
  nd4::InputVar inClearSwitch{this, "inClearSwitch", 0.0f};
  nd4::OutputLed outClearLed{this, "outClearLed"};
  nd4::OutputLed outFeedbackCompensationLed{this, "outFeedbackCompensationLed"};  // not shown

 private:
  void SizeRings();
  // Grows the rings (and the written slots) to newLength in the block process.
  void GrowRings(std::uint64_t newLength);
  // Zeros the given slots of every ring.
  void ZeroSlots(const WrittenSlots::Arc& slots);
  bool SteadyBlock(float* ring, const float* x, std::uint64_t xStride, const float* y,
                   std::uint64_t yStride, float* out, float k0, float kStep, std::uint64_t whole,
                   const InterpolationWeights& w, std::uint64_t n);

  std::array<DelayRing, kChannels> rings_;
  // Which slots read as what they hold (the others read as silence), shared
  // by the channels.
  WrittenSlots written_;
  std::uint64_t mask_ = 0;
  std::uint64_t write_ = 0;
  bool touched_ = false;  // a block has run since the rings were cleared
  // 2^time of the last block.
  KeptPowerOfTwo<double> powerOfTwo_;
  // The interpolation weights for the delay weightsOf_ (samples).
  double weightsOf_ = -1.0;
  InterpolationWeights weights_{};
  // Each channel's last output block: its feedback while "FB In" is unpatched.
  std::array<std::array<float, nd4::kMaxBlockSize>, kChannels> lastOutput_{};
};

extern template class AudioDelayImp<20, 1>;
extern template class AudioDelayImp<20, 2>;

// Front of "AudioDelay" (one channel) and "DualAudioDelay" (two channels).
template <std::uint64_t kChannels>
class AudioDelay : public Quorvane::ModuleWrapper<AudioDelayImp<20, kChannels>> {
 public:
  explicit AudioDelay(Quorvane::SynthState& synthState)
      : Quorvane::ModuleWrapper<AudioDelayImp<20, kChannels>>(synthState) {}
  void DeclareControls() override;
};

extern template class AudioDelay<1>;
extern template class AudioDelay<2>;

// Registration of the types, each under the registry lock.
void RegisterAudioDelayType();
void RegisterDualAudioDelayType();

}  // namespace QuorvaneModules

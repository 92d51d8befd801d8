#pragma once
// "AudioDelay" and "DualAudioDelay": delay lines of up to 20 s with an
// exponential time (2^v seconds) that glides within each block, three-point
// interpolated reads, soft-limited input and feedback, and a constant-time
// clear. Feedback enters the line one block behind the write position, where
// the sample that produced it was written, so a loop through other modules
// (one block late) keeps the set delay time.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"

namespace QuorvaneModules {

// The quadratic through a (at -1), b (at 0) and c (at +1), at f - 0.5.
struct InterpolationWeights {
  float a;
  float b;
  float c;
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
  // Sizes the rings for the new rate and clears them (not on the audio thread).
  void OnSampleRateChanged() override;

  std::uint64_t RingLength() const { return mask_ + 1; }
  const float* RingData(std::size_t channel) const { return rings_[channel].get(); }
  std::uint64_t WritePosition() const { return write_; }
  std::uint32_t Generation() const { return generation_; }
  // The longest delay in samples: the interpolation then still reads only
  // slots that this block has not written yet.
  double LongestDelay() const { return static_cast<double>(mask_ + 1 - 3); }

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
  // In a block that starts a new generation: moves the tags of a part of the
  // ring that are not of this generation far from it (see the .cpp).
  void AgeTags();
  bool SteadyBlock(float* ring, const float* x, std::uint64_t xStride, const float* y,
                   std::uint64_t yStride, float* out, float k0, float kStep, std::uint64_t whole,
                   const InterpolationWeights& w, std::uint64_t n);

  // Filled with zeros once when allocated: every page is in memory before
  // the audio thread first writes to it.
  std::array<std::unique_ptr<float[]>, kChannels> rings_;
  // Clear generation of each slot, shared by the channels: 8 bits, kept
  // apart from the current generation by AgeTags.
  std::unique_ptr<std::uint8_t[]> tags_;
  std::uint64_t mask_ = 0;
  std::uint64_t write_ = 0;
  std::uint64_t ageCursor_ = 0;
  std::uint8_t generation_ = 0;
  bool written_ = false;  // a block has run since the rings were cleared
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

#pragma once
// The stereo echo of the fixed output path ("OutputEffectDelay"): two delay
// lines, each feeding back into itself through a one-pole low-pass, with an
// exponential delay time (2^v seconds) that glides within each block. The
// lines take memory for the longest delay asked for since they were sized
// (DelayRing), up to the maximum delay.

#include <atomic>
#include <cstdint>
#include <limits>
#include <span>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"
#include "modules/dsp/inaudible.h"
#include "modules/dsp/kept_power_of_two.h"
#include "modules/processors/delay_ring.h"

namespace nd4 {

class StandardDelayImp : public Module<StandardDelayImp> {
 public:
  static constexpr float kInitialMaxDelaySeconds = 10.0f;
  // Longest line a maximum-delay request can ask for, in samples per line.
  static constexpr std::uint64_t kLongestLine = std::uint64_t{1} << 24;
  // The length the lines start with, and keep while the delay fits.
  static constexpr std::uint64_t kShortestLine = 2 * static_cast<std::uint64_t>(kMaxBlockSize);

  explicit StandardDelayImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);
  // "MelodicSequencer.SetMaxDelay" (value: seconds) and
  // "MelodicSequencer.SetPanLegacyMode" (value: not 0 for the sine law) answer
  // 1; any other key 0. Call outside the block process: a new maximum resizes
  // the lines.
  std::int64_t SpecialRequest(const char* key, double value, void* data) override;
  void OnSampleRateChanged() override;
  void OnReset() override;

  // Any thread: asks the next block to fill both lines with zeros (and to
  // empty the loop filter) before it processes. The lines keep their length
  // and storage.
  void RequestClear() { clearRequested_.store(true, std::memory_order_relaxed); }

  float MaxDelaySeconds() const { return maxDelay_; }
  bool UsesSineLaw() const { return sineLaw_; }
  // The length in use: what the delays asked for since the lines were sized.
  std::uint64_t LineLength() const { return mask_ + 1; }
  // The longest length: the maximum delay rounded up to a power of two.
  std::uint64_t LineCapacity() const { return left_.Capacity(); }
  std::span<const float> LeftLine() const { return {left_.Data(), LineLength()}; }
  std::span<const float> RightLine() const { return {right_.Data(), LineLength()}; }
  // The loop filter's pole of the last block (0: no filtering).
  float LoopFilterPole() const { return e_; }
  // The lines and loop filter hold nothing audible: a block with inaudible
  // input at a wet level of 0 and a feedback below 1 is left out.
  bool LinesQuiet() const { return inaudibleLines_.Quiet(); }

  InputVar inDelay{this, "inDelay", -1.0f};
  InputVar inFeedback{this, "inFeedback", 5.0f};
  InputVar inCutoff{this, "inCutoff", 5.2563524f};
  InputVar inPan{this, "inPan", 0.0f};
  InputVar inDry{this, "inDry", 10.0f};
  InputVar inWet{this, "inWet", 5.0f};
  InputBuffer inAudioLeft{this, "inAudioLeft"};
  InputBuffer inAudioRight{this, "inAudioRight"};
  OutputBuffer outAudioLeft{this, "outAudioLeft", 0.0f};
  OutputBuffer outAudioRight{this, "outAudioRight", 0.0f};

  // How much of each input reaches each line.
  struct InputGains {
    float leftToLeft;
    float rightToLeft;
    float leftToRight;
    float rightToRight;
  };

 private:
  // A block's input, gains and loop filter for SteadyRun (stride 0: a block
  // constant input).
  struct SteadyInput {
    const float* left;
    std::uint64_t strideLeft;
    const float* right;
    std::uint64_t strideRight;
    const float* dryGains;
    const float* wetGains;
    float fb;
    InputGains gains;
    float guard;
    float pole;
    float oneMinusPole;
  };
  // n samples with a steady delay of at least a block: reads from and writes
  // into the lines at the given places, none of which wraps.
  static void SteadyRun(const SteadyInput& in, const float* readLeft, const float* readRight,
                        float* writeLeft, float* writeRight, float& leftState, float& rightState,
                        float* outLeft, float* outRight, std::uint64_t n);
  // After a block: the final write index and loop states, nothing
  // non-finite kept in the lines or the states.
  // Tracks whether the lines hold anything audible (the block's input was
  // inaudible when inputInaudible).
  void FinishBlock(std::uint64_t w, float leftState, float rightState, std::uint64_t n,
                   bool inputInaudible);
  // Reserves both lines for the maximum delay at the present rate (a power
  // of two) and clears them to their shortest length.
  void SizeLines();
  // In the block process: lines long enough for a delay of the given samples.
  void GrowLinesFor(std::uint64_t delaySamples);
  void ClearLines();

  float maxDelay_ = kInitialMaxDelaySeconds;
  bool sineLaw_ = false;
  QuorvaneModules::DelayRing left_;
  QuorvaneModules::DelayRing right_;
  std::uint64_t mask_ = 0;
  std::uint64_t writeIndex_ = 0;
  float e_ = 0.0f;
  float oneMinusE_ = 1.0f;
  // The cutoff and rate e_ was worked out for (not a number: none yet).
  float poleCutoff_ = std::numeric_limits<float>::quiet_NaN();
  float poleRate_ = std::numeric_limits<float>::quiet_NaN();
  // 2^delay of the last block.
  QuorvaneModules::KeptPowerOfTwo<float> powerOfTwo_;
  float leftState_ = 0.0f;
  float rightState_ = 0.0f;
  // A block has written to the lines since they were last zeroed.
  bool written_ = false;
  QuorvaneModules::InaudibleLines inaudibleLines_;
  std::atomic<bool> clearRequested_{false};
};

}  // namespace nd4

namespace QuorvaneModules {

// The module: delay time, feedback and wet level as knobs; loop filter at
// 8 kHz, centred input balance and unity dry level fixed. Starts dry only.
class OutputEffectDelayModule : public Quorvane::ModuleWrapper<nd4::StandardDelayImp> {
 public:
  explicit OutputEffectDelayModule(Quorvane::SynthState& synthState);
  void DeclareControls() override;

  // GUI thread: silences both delay lines at the next block (the panel does
  // this whenever its delay-time knob moves).
  void ClearDelayLines() { imp_.RequestClear(); }
};

void RegisterOutputEffectDelayType();

}  // namespace QuorvaneModules

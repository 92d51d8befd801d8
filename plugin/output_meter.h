// Metering and limiting of the synth's two outputs after every processed
// slice: levels and clip indicators for the scripts' meters, then a soft
// saturating curve or a hard limit that keeps the outputs within +-1.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "plugin/dsp_atomic_slots.h"
#include "plugin/services/level_follower.h"

// The default meter: a mean-square level in decibels above -20 dBFS and a
// peak follower that raises the clip flag.
struct OutputMeter {
  struct Side {
    float referenceLevel = -20.0f;
    float meanSquareCoefficient = 0.0f;  // w / 0.7 with w = 2 pi / sample rate
    float meanSquare = 0.0f;
    float attack = 0.0f;   // 100 w
    float release = 0.0f;  // 0.1 w
    float peakAccumulator = 0.0f;
    float peak = 0.0f;
  };

  // A side's followers held in locals while a block is measured, sample by
  // sample: only what changes per sample is copied in and written back.
  class Pass {
   public:
    explicit Pass(const Side& side)
        : meanSquare_(side.meanSquare),
          peakAccumulator_(side.peakAccumulator),
          peak_(side.peak),
          coefficient_(side.meanSquareCoefficient),
          attack_(side.attack),
          release_(side.release) {}
    void Add(float sample) {
      const double x = sample;
      const double square = std::min(x * x, 9.0);
      meanSquare_ = static_cast<float>(meanSquare_ + 1e-23 + (square - meanSquare_) * coefficient_);

      const double y = std::min(std::fabs(x), 3.0);
      const double d = y > peak_ ? (y - peak_) * attack_ : -peak_ * release_;
      peak_ = static_cast<float>(peakAccumulator_ + d * 0.5);
      peakAccumulator_ = static_cast<float>(peakAccumulator_ + d);
    }
    // The followers' state after the samples added, written into side.
    void WriteTo(Side& side) const {
      side.meanSquare = meanSquare_;
      side.peakAccumulator = peakAccumulator_;
      side.peak = peak_;
    }

   private:
    float meanSquare_;
    float peakAccumulator_;
    float peak_;
    double coefficient_;
    double attack_;
    double release_;
  };

  Side sides[2];
  float levels[2] = {-100.0f, -100.0f};
  bool clip[2] = {false, false};

  void Init(float sampleRate);
  // Measures one block of output side (0 left, 1 right): updates the side's
  // level (at most +20) and clip flag.
  void Process(int side, const float* samples, std::uint32_t frames);
  // Ends a block measured by a pass over side: as Process does after its
  // samples.
  void Finish(int side, const Pass& pass);
  // Finish without the level: the side's state and clip flag only.
  void EndPass(int sideIndex, const Pass& pass) {
    pass.WriteTo(sides[sideIndex]);
    EndBlock(sideIndex);
  }
  // EndPass for a side whose followers' state is written already.
  void EndBlock(int sideIndex) {
    Side& side = sides[sideIndex];
    if (side.peak <= 1e-23f) side.peak = 0.0f;
    clip[sideIndex] = side.peak >= 1.0f;
  }
  // The level of a side's mean square (at most +20).
  static float LevelOf(float meanSquare, float referenceLevel);
};

// |x| <= 0.7 unchanged, beyond it a curve that meets the line with slope 1 and
// approaches +-1.
inline float SoftClip(float x) {
  const float magnitude = std::fabs(x);
  if (magnitude <= 0.7f) return x;
  const float r = 0.9f / (magnitude + 0.2f);
  return std::copysign(1.0f - 0.3f * r * r * r, x);
}
// Limits to +-0.99999.
inline float HardClip(float x) {
  return std::min(std::max(x, -0.99999f), 0.99999f);
}

// The synth controller's meter-and-clip step with its state.
struct OutputStage {
  // 0.01 s followers for left and right, then 4 s followers.
  LevelFollower followers[4];
  OutputMeter meter;
  bool legacyMeter = false;
  bool softClipping = false;

  // Sets the followers and the meter up for the rate; flags stay.
  void Init(float sampleRate);

  // The level slots' value for readers. With the default meter Process does
  // not write the level slots: it leaves each side's mean square, and a
  // reader works the level out of it (the same value, without a logarithm
  // per call on the audio thread). A level slot written by someone else
  // (LevelSlotWritten) holds that value until the next Process. Any thread.
  float ReadLevel(int side, const DSPAtomicSlots& slots) const;
  void LevelSlotWritten(int side) { levelDeferred_[side].store(false); }

  // Measures both outputs into the slots (levels 129 and 130, see
  // ReadLevel, clip indicators 131 and 132 kept at their maximum, slow
  // levels 142 and 143),
  // then limits every sample in place. A sample that is not a number is
  // silenced first, so it neither reaches the host nor stalls the meter.
  void Process(float* left, float* right, std::uint32_t frames, DSPAtomicSlots& slots);

 private:
  std::atomic<float> levelMeanSquare_[2] = {0.0f, 0.0f};
  std::atomic<float> levelReference_[2] = {-20.0f, -20.0f};
  std::atomic<bool> levelDeferred_[2] = {false, false};

  // The default meter's block: both outputs in one pass, each sample
  // silenced when not a number, measured, then limited.
  template <bool kSoftClipping>
  void MeterAndLimit(float* left, float* right, std::uint32_t frames);
};

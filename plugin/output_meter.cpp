#include "plugin/output_meter.h"

#include <algorithm>
#include <cmath>

namespace {

// Raises the slot to value unless it already holds more; scripts may reset it
// at any time.
void RaiseSlot(std::atomic<float>& slot, float value) {
  float present = slot.load();
  while (present < value && !slot.compare_exchange_weak(present, value)) {
  }
}

}  // namespace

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
  Side& side = sides[sideIndex];
  const double coefficient = side.meanSquareCoefficient;
  const double attack = side.attack;
  const double release = side.release;
  float meanSquare = side.meanSquare;
  float accumulator = side.peakAccumulator;
  float peak = side.peak;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double x = samples[i];
    const double square = std::min(x * x, 9.0);
    meanSquare = static_cast<float>(meanSquare + 1e-23 + (square - meanSquare) * coefficient);

    const double y = std::min(std::fabs(x), 3.0);
    const double d = y > peak ? (y - peak) * attack : -peak * release;
    peak = static_cast<float>(accumulator + d * 0.5);
    accumulator = static_cast<float>(accumulator + d);
  }
  if (peak <= 1e-23f) peak = 0.0f;
  side.meanSquare = meanSquare;
  side.peakAccumulator = accumulator;
  side.peak = peak;

  const double decibels = 10.0 * std::log10(std::max(static_cast<double>(meanSquare), 1e-23));
  levels[sideIndex] = static_cast<float>(std::min(20.0, decibels - side.referenceLevel));
  clip[sideIndex] = peak >= 1.0f;
}

float SoftClip(float x) {
  const float magnitude = std::fabs(x);
  if (magnitude <= 0.7f) return x;
  const float r = 0.9f / (magnitude + 0.2f);
  return std::copysign(1.0f - 0.3f * r * r * r, x);
}

float HardClip(float x) {
  return std::min(std::max(x, -0.99999f), 0.99999f);
}

void OutputStage::Init(float sampleRate) {
  followers[0].Init(sampleRate, 0.01f);
  followers[1].Init(sampleRate, 0.01f);
  followers[2].Init(sampleRate, 4.0f);
  followers[3].Init(sampleRate, 4.0f);
  meter.Init(sampleRate);
}

void OutputStage::Process(float* left, float* right, std::uint32_t frames, DSPAtomicSlots& slots) {
  if (left == nullptr || right == nullptr) return;
  float* outputs[2] = {left, right};
  for (float* output : outputs) {
    for (std::uint32_t i = 0; i < frames; ++i) {
      if (std::isnan(output[i])) output[i] = 0.0f;
    }
  }

  for (int side = 0; side < 2; ++side) {
    if (legacyMeter) {
      const LevelFollower::Reading fast = followers[side].Process(outputs[side], frames);
      const LevelFollower::Reading slow = followers[2 + side].Process(outputs[side], frames);
      slots[kSlotOutputLevel + side].store(fast.meanSquare);
      slots[kSlotSlowOutputLevel + side].store(slow.meanSquare);
      RaiseSlot(slots[kSlotClipIndicator + side], fast.peak);
    } else {
      meter.Process(side, outputs[side], frames);
      slots[kSlotOutputLevel + side].store(meter.levels[side]);
      RaiseSlot(slots[kSlotClipIndicator + side], meter.clip[side] ? 1.0f : 0.0f);
      slots[kSlotSlowOutputLevel + side].store(0.0f);
    }
  }

  for (float* output : outputs) {
    for (std::uint32_t i = 0; i < frames; ++i) {
      output[i] = softClipping ? SoftClip(output[i]) : HardClip(output[i]);
    }
  }
}

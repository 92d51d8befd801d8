#include "plugin/output_meter.h"

#include <algorithm>
#include <cmath>

namespace {

// Raises the slot to value unless it already holds more; scripts may reset it
// at any time.
void RaiseSlot(std::atomic<float>& slot, float value) {
  float present = slot.load(std::memory_order_relaxed);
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
  Pass pass(sides[sideIndex]);
  for (std::uint32_t i = 0; i < frames; ++i) pass.Add(samples[i]);
  Finish(sideIndex, pass);
}

float OutputMeter::LevelOf(float meanSquare, float referenceLevel) {
  const double decibels = 10.0 * std::log10(std::max(static_cast<double>(meanSquare), 1e-23));
  return static_cast<float>(std::min(20.0, decibels - referenceLevel));
}

void OutputMeter::Finish(int sideIndex, const Pass& pass) {
  EndPass(sideIndex, pass);
  levels[sideIndex] = LevelOf(sides[sideIndex].meanSquare, sides[sideIndex].referenceLevel);
}

void OutputStage::Init(float sampleRate) {
  followers[0].Init(sampleRate, 0.01f);
  followers[1].Init(sampleRate, 0.01f);
  followers[2].Init(sampleRate, 4.0f);
  followers[3].Init(sampleRate, 4.0f);
  meter.Init(sampleRate);
}

template <bool kSoftClipping>
void OutputStage::MeterAndLimit(float* left, float* right, std::uint32_t frames) {
  OutputMeter::Pass passes[2] = {OutputMeter::Pass(meter.sides[0]),
                                 OutputMeter::Pass(meter.sides[1])};
  for (std::uint32_t i = 0; i < frames; ++i) {
    const float l = std::isnan(left[i]) ? 0.0f : left[i];
    const float r = std::isnan(right[i]) ? 0.0f : right[i];
    passes[0].Add(l);
    passes[1].Add(r);
    left[i] = kSoftClipping ? SoftClip(l) : HardClip(l);
    right[i] = kSoftClipping ? SoftClip(r) : HardClip(r);
  }
  meter.EndPass(0, passes[0]);
  meter.EndPass(1, passes[1]);
}

float OutputStage::ReadLevel(int side, const DSPAtomicSlots& slots) const {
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
  for (int side = 0; side < 2; ++side) {
    const LevelFollower::Reading fast = followers[side].Process(outputs[side], frames);
    const LevelFollower::Reading slow = followers[2 + side].Process(outputs[side], frames);
    levelDeferred_[side].store(false, std::memory_order_relaxed);
    slots[kSlotOutputLevel + side].store(fast.meanSquare, std::memory_order_release);
    slots[kSlotSlowOutputLevel + side].store(slow.meanSquare, std::memory_order_release);
    RaiseSlot(slots[kSlotClipIndicator + side], fast.peak);
  }
  for (float* output : outputs) {
    for (std::uint32_t i = 0; i < frames; ++i) {
      output[i] = softClipping ? SoftClip(output[i]) : HardClip(output[i]);
    }
  }
}

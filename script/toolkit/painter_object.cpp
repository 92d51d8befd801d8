#include "script/toolkit/painter_object.h"

#include <algorithm>
#include <new>

namespace zyq::ui {
namespace {

SharedBuffer MakeBuffer(int32_t count) {
  // The count is checked here: 2 x count must be a size the allocator can
  // make (a negative count or one of 2^30 or more cannot).
  if (count < 0 || count >= (1 << 30)) throw std::bad_alloc();
  const int64_t floats = 2 * static_cast<int64_t>(count);
  SharedBuffer buffer;
  buffer.values = std::shared_ptr<float[]>(new float[static_cast<size_t>(floats)]());
  buffer.count = floats;
  return buffer;
}

}  // namespace

Waveform::Waveform(int32_t width, int32_t height, int32_t count)
    : width_(width),
      height_(height),
      count_(count),
      spacing_(0.0f),
      values_(MakeBuffer(count)),
      bars_(static_cast<size_t>(count)) {
  spacing_ = (static_cast<float>(width_) - static_cast<float>(count_) * barWidth_) /
             static_cast<float>(count_ + 1);
}

void Waveform::Paint(int32_t x, int32_t y, juce::Graphics& g) {
  g.setColour(juce::Colour::fromRGB(219, 221, 222));
  const float* values = values_.values.get();
  for (int32_t i = 0; i < count_; ++i) {
    bars_[static_cast<size_t>(i)] = {values[2 * i + 1], values[2 * i]};
  }
  // Fade both ends. With fewer than 8 bars the fades overlap; each only
  // touches bars that exist.
  static constexpr float kFade[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  for (int32_t k = 0; k < 4; ++k) {
    if (k < count_) {
      bars_[static_cast<size_t>(k)].first *= kFade[k];
      bars_[static_cast<size_t>(k)].second *= kFade[k];
    }
    const int32_t fromEnd = count_ - 1 - k;
    if (fromEnd >= 0) {
      bars_[static_cast<size_t>(fromEnd)].first *= kFade[k];
      bars_[static_cast<size_t>(fromEnd)].second *= kFade[k];
    }
  }
  const float half = static_cast<float>(height_) / 2.0f;
  for (int32_t j = 0; j < count_; ++j) {
    const float left =
        static_cast<float>(x) + spacing_ + static_cast<float>(j) * (spacing_ + barWidth_);
    auto map = [&](float v) {
      return std::clamp(v, -1.0f, 1.0f) * half + half + static_cast<float>(y);
    };
    const float a = map(bars_[static_cast<size_t>(j)].first);
    const float b = map(bars_[static_cast<size_t>(j)].second);
    g.fillRoundedRectangle(left, std::min(a, b), barWidth_, std::abs(b - a), 3.0f);
  }
}

}  // namespace zyq::ui

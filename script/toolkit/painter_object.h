// Native objects that a display list draws at a position (opcode 500), and
// the one kind of them: the waveform, a row of rounded bars over a shared
// buffer of value pairs.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zyq::ui {

class PainterObject {
 public:
  virtual ~PainterObject() = default;
  // Whether the object wants to be drawn again.
  virtual bool NeedsUpdate() = 0;
  // Draws the object with its top-left corner at (x, y).
  virtual void Paint(int32_t x, int32_t y, juce::Graphics& g) = 0;
};

// A shared array of floats and its length; freed with its last holder.
struct SharedBuffer {
  std::shared_ptr<float[]> values;
  int64_t count = 0;
};

class Waveform : public PainterObject {
 public:
  static constexpr float kBarWidth = 3.0f;

  // Throws std::bad_alloc (or std::length_error) when the buffer of
  // 2 x count floats cannot be made, as for a negative count or one of 2^30
  // or more.
  Waveform(int32_t width, int32_t height, int32_t count);

  bool NeedsUpdate() override { return true; }
  void Paint(int32_t x, int32_t y, juce::Graphics& g) override;

  // The value buffer: bar i draws floats 2i and 2i + 1, levels from -1 to 1.
  const SharedBuffer& Values() const { return values_; }

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t Count() const { return count_; }
  float Spacing() const { return spacing_; }

 private:
  int32_t width_;
  int32_t height_;
  int32_t count_;
  float spacing_;
  float barWidth_ = kBarWidth;
  SharedBuffer values_;
  std::vector<std::pair<float, float>> bars_;
};

}  // namespace zyq::ui

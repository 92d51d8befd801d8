/*
 * Draws a linked float as a bar over a trail of its earlier levels. The data runs in a circle:
 * paint stores the level it drew in current, the next Tick pushes current into the front of trail,
 * and a changed trail asks for another paint. The meter therefore goes on repainting after the
 * value has settled, until the whole trail holds the level last drawn.
 */
#include "gui/controls/mini_level.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/module.h"

namespace QuorvaneGUI {

namespace {

// The level of a displayed value: v * 0.1 limited to 0..1 (0 for a value
// that is no number).
float LevelOf(float value) {
  const float level = value * 0.1f;
  if (!(level > 0.0f)) return 0.0f;
  return std::min(level, 1.0f);
}

// The alpha factors of the trail bars, trail[0] (0.7) to trail[14] (0.7^15).
constexpr std::array<float, MiniLevel::kTrailLength> kTrailAlpha = {
    0.7f,         0.49f,        0.343f,       0.24009998f,  0.16806999f,
    0.11764899f,  0.08235429f,  0.057648003f, 0.0403536f,   0.02824752f,
    0.019773263f, 0.013841284f, 0.009688899f, 0.006782229f, 0.0047475602f};

}  // namespace
MiniLevel::MiniLevel(int width, int height, uint32_t barColour, int meterMode)
    : mode(meterMode), colour(barColour) {
  setSize(width, height);
}

void MiniLevel::LinkToValue(float* linkedValue) {
  value = linkedValue;
  lastValue = value != nullptr ? Quorvane::LoadSharedValue(value) : 0.0f;
}

void MiniLevel::Tick() {
  bool trailChanged = false;
  float newer = current;
  // Each swap stores the newer level and carries the old one to the next slot, so the oldest drops
  // out. With a paint between ticks, a level that has just been drawn needs 15 ticks to reach the
  // last slot.
  for (float& bar : trail) {
    if (bar != newer) trailChanged = true;
    std::swap(bar, newer);
  }
  if (value != nullptr) {
    // Only a change of the bar drawn (values beyond full scale or below
    // zero all draw the same bar) repaints.
    const float now = Quorvane::LoadSharedValue(value);
    if (LevelOf(now) != LevelOf(lastValue)) {
      lastValue = now;
      repaint();
      return;
    }
  }
  if (trailChanged) repaint();
}

void MiniLevel::GroupValueChanged(UpdateGroupMember*) {
  repaint();
}

void MiniLevel::paint(juce::Graphics& g) {
  const float level = LevelOf(lastValue);
  // Oldest first, so that the newer, stronger bars lie on top of the faint ones.
  for (int k = kTrailLength - 1; k >= 0; --k) DrawBar(g, trail[k], kTrailAlpha[k]);
  DrawBar(g, level, 1.0f);
  current = level;
}

void MiniLevel::DrawBar(juce::Graphics& g, float level, float alphaFactor) const {
  const float width = static_cast<float>(getWidth());
  const float height = static_cast<float>(getHeight());
  float y = 0.0f;
  float h = 0.0f;
  switch (mode) {
    case kPositive:
      h = level * height;
      y = height - h;
      break;
    case kNegative:
      // This bar shrinks as the value grows: at height 40 a value of 3 covers the upper 28 points,
      // and 10 draws nothing.
      h = (1.0f - level) * height;
      y = 0.0f;
      break;
    case kBipolar: {
      const float half = height * 0.5f;
      const float t = level - 0.5f;
      if (t >= 0.0f) {
        // At height 40, level 0.75 gives h = 10.125 and y = 10. Level 0.5 is raised to the minimum
        // of 0.25, a thin line across the centre.
        h = std::max(2.0f * t * half + 0.125f, 0.25f);
        y = half + 0.125f - h;
      } else {
        h = std::max(0.125f - 2.0f * t * half, 0.25f);
        y = half - 0.125f;
      }
      break;
    }
    default:
      return;
  }
  const juce::Colour base(colour);
  const int alpha = std::min(
      255, static_cast<int>(std::lround(static_cast<float>(base.getAlpha()) * alphaFactor)));
  g.setColour(base.withAlpha(static_cast<juce::uint8>(alpha)));
  g.fillRect(0.0f, y, width, h);
}

}  // namespace QuorvaneGUI

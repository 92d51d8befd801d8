#pragma once
// A small bar meter with a fading trail that follows a module value in one of
// three layouts (positive, negative, bipolar). It refreshes on the panel's
// 33 ms tick and repaints only when the value or the trail changed; 10 is a
// full bar. The module float is read with plain (relaxed) loads on the
// message thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

#include "gui/controls/control_timer.h"
#include "gui/controls/update_group.h"

namespace QuorvaneGUI {

class MiniLevel : public juce::Component, public ControlTimer, public UpdateGroupMember {
 public:
  static constexpr int kTrailLength = 15;
  enum Mode : int32_t { kPositive = 0, kNegative = 1, kBipolar = 2 };

  // colour is ARGB; mode 0 grows from the bottom, 1 hangs from the top, 2
  // grows both ways from the centre.
  MiniLevel(int width, int height, uint32_t colour, int mode);

  void LinkToValue(float* linkedValue);

  float GetLastValue() const { return lastValue; }
  uint32_t GetColour() const { return colour; }
  int32_t GetMode() const { return mode; }
  float* GetLinkedValue() const { return value; }
  const std::array<float, kTrailLength>& GetTrail() const { return trail; }

  // Moves the trail on by one bar; repaints when the value or the trail
  // changed.
  void Tick() override;
  void GroupValueChanged(UpdateGroupMember* source) override;
  void paint(juce::Graphics& g) override;

 private:
  void DrawBar(juce::Graphics& g, float level, float alphaFactor) const;

  int32_t mode;
  float* value = nullptr;  // not owned
  float lastValue = 0.0f;
  uint32_t colour;
  std::array<float, kTrailLength> trail{};  // newest first
  float current = 0.0f;                     // the level drawn by the last paint
};

}  // namespace QuorvaneGUI

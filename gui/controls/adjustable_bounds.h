#pragma once
// Mixin of controls that may change their own bounds once the panel is built
// (an image larger than the frame of the panel definition). It remembers the
// frame it was given: users paint and hit-test within (offsetX, offsetY,
// frameWidth, frameHeight) of the adjusted component. The class that mixes it
// in must also derive from juce::Component.

#include <cstdint>

namespace QuorvaneGUI {

class AdjustableBounds {
 public:
  virtual ~AdjustableBounds() = default;

  // Restores the frame first when already adjusted, so adjustments never
  // accumulate. Throws std::runtime_error when the object is no Component.
  void AdjustBounds();
  // Returns the component to the remembered frame.
  void RestoreBounds();

  bool IsAdjusted() const { return adjusted; }
  int32_t GetOffsetX() const { return offsetX; }
  int32_t GetOffsetY() const { return offsetY; }
  int32_t GetFrameWidth() const { return frameWidth; }
  int32_t GetFrameHeight() const { return frameHeight; }

 protected:
  // Sets the component's new bounds.
  virtual void AdjustBoundsImp() = 0;

  bool adjusted = false;
  int32_t offsetX = 0;
  int32_t offsetY = 0;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
};

}  // namespace QuorvaneGUI

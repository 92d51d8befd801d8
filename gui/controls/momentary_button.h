#pragma once
// A push button bound to a module float. As a momentary button it holds the
// value at 10 while pressed and returns it to 0 shortly after release; as a
// switch it steps the value through a list of positions on every press, one
// undo step "Button Push" per press. It draws itself from a pair of bitmaps
// ("-up" and "-down") or, without them, as a shaded round button.
// GUI message thread only; the module float is written with plain (relaxed)
// stores that the audio thread reads at its next block.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/controls/adjustable_bounds.h"
#include "gui/controls/control_timer.h"
#include "gui/controls/undo_redo_manager_user.h"
#include "gui/controls/update_group.h"

namespace QuorvaneGUI {

class MomentaryButton : public juce::Button,
                        public ControlTimer,
                        public UpdateGroupMember,
                        public UndoRedoManagerUser,
                        public AdjustableBounds {
 public:
  static constexpr const char* kUndoLabel = "Button Push";
  static constexpr float kPressedValue = 10.0f;
  static constexpr int32_t kPressedLookTicks = 4;
  static constexpr int32_t kReleaseTicks = 2;

  // 20 x 20, clicked at the press.
  MomentaryButton();

  // Draws the button from the bitmaps name + "-up" and name + "-down" (a
  // pair of the same size, else none). The frame that takes clicks is
  // width x height (below 1: the current size) and lies at (offsetX,
  // offsetY) in the bitmaps.
  void SetImage(const std::string& name, int offsetX, int offsetY, int width, int height);
  // Momentary: 10 while pressed, back to 0 on the second tick after release.
  void LinkToValue(float* linkedValue);
  // Switch: every press steps the value to the next of the positions.
  void LinkToValue(float* linkedValue, const std::vector<float>& positions);

  juce::Colour GetColour() const { return colour; }
  bool HasImages() const { return upImage.isValid() && downImage.isValid(); }
  const juce::Image& GetUpImage() const { return upImage; }
  const juce::Image& GetDownImage() const { return downImage; }
  juce::Point<int> GetImageOffset() const { return {imageOffsetX, imageOffsetY}; }
  float* GetLinkedValue() const { return value; }
  int32_t GetPressedTicks() const { return pressedTicks; }
  const std::vector<float>& GetValues() const { return values; }

  // Also ends a press held with the mouse whose release never arrives (the
  // host hid or unmapped its window, the grab or the focus went): once no
  // mouse button is down on the display, the press ends as if released.
  void Tick() override;
  void GroupValueChanged(UpdateGroupMember* source) override;
  // Lets go of a press whose release will never arrive (the button goes away
  // or stops showing while held, and with it the ticks): the button shows up
  // and a momentary value returns to 0 at once.
  void LetGo();

  void clicked() override;
  void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
  void buttonStateChanged() override;
  // Only the frame takes clicks, not the bitmap around it.
  bool hitTest(int x, int y) override;

 protected:
  // Moves the button by the image offset and gives it the bitmap's size.
  void AdjustBoundsImp() override;

  juce::Colour colour{0xffa03010u};
  float* value = nullptr;     // not owned
  std::vector<float> values;  // empty: momentary
  int32_t pressedTicks = 0;
  int32_t releaseTicks = 0;
  juce::Image upImage;
  juce::Image downImage;
  int32_t imageOffsetX = 0;
  int32_t imageOffsetY = 0;

 private:
  // Delivers the missing release to the window the press came through (or,
  // without one, lets go).
  void EndLostPress();
};

}  // namespace QuorvaneGUI

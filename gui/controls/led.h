#pragma once
// Display controls that follow values the audio thread produces: a lamp whose
// brightness follows a module's LED output (Led), and a small bar meter with
// a fading trail (MiniLevel). Both refresh on the panel's 33 ms tick and
// repaint only when what they show changed. A value v shows as the level
// v * 0.1, limited to 0..1: 10 is full brightness or a full bar.
//
// The module floats are read with plain (relaxed) loads on the message
// thread; a value may be one block old.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <string>

#include "gui/controls/adjustable_bounds.h"
#include "gui/controls/control_timer.h"
#include "gui/controls/undo_redo_manager_user.h"
#include "gui/controls/update_group.h"

namespace QuorvaneGUI {

class Led : public juce::Component,
            public ControlTimer,
            public UpdateGroupMember,
            public UndoRedoManagerUser,
            public AdjustableBounds {
 public:
  using ClickHandler = std::function<void(const juce::MouseEvent&)>;

  // A coloured lamp (colour index, see SetColour) of diameter x diameter; its
  // bitmaps are named after the colour, with prefix and a hyphen in front
  // when prefix is not empty. onImageOnly: only the on bitmap is used.
  Led(int colour, const std::string& prefix, int diameter, bool onImageOnly);
  // A lamp drawn only from one bitmap; a diameter below 1 is the bitmap's
  // scaled width, rounded up.
  Led(const std::string& imageName, int diameter);

  // 1 green, 2 yellow, 3 orange, 4 blue, any other red; loads the bitmaps
  // of that colour.
  void SetColour(int colour);
  void LinkToValue(float* linkedValue);
  void SetClickHandler(ClickHandler handler);

  juce::Colour GetColour() const { return colour; }
  float GetLastValue() const { return lastValue; }
  const juce::Image& GetOffImage() const { return offImage; }
  const juce::Image& GetOnImage() const { return onImage; }
  float* GetLinkedValue() const { return value; }

  // Repaints when the linked value changed since the last tick.
  void Tick() override;
  void GroupValueChanged(UpdateGroupMember* source) override;

  void mouseDown(const juce::MouseEvent& e) override;
  // Only the frame takes clicks, not the bitmap around it.
  bool hitTest(int x, int y) override;
  void paint(juce::Graphics& g) override;

 protected:
  // Grows or shrinks the lamp around its centre to the size of its bitmap.
  void AdjustBoundsImp() override;

 private:
  // Draws one of the lamp's bitmaps at the context's opacity. A twice-size
  // bitmap on whole screen pixels (100 % zoom) is drawn from halfCopy, made
  // at the first such paint: the same pixels without scaling again.
  static void DrawBitmap(juce::Graphics& g, const juce::Image& bitmap, juce::Image& halfCopy);

  std::string prefix;
  float* value = nullptr;  // not owned
  float lastValue = 0.0f;
  juce::Colour colour;
  ClickHandler clickHandler;
  juce::Image offImage;
  juce::Image onImage;
  juce::Image offHalfCopy;
  juce::Image onHalfCopy;
  bool onImageOnly = false;
};

}  // namespace QuorvaneGUI

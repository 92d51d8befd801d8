// Shared fixtures of the control tests: bitmaps written for the tests into
// the image folder, the product's fonts, mouse events and an undo manager
// whose snapshots hold one float.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "document/undo_redo_manager.h"

namespace QuorvaneGUI::testing {

// Sets the font folder to the staged product fonts and the image folder to
// a folder of test bitmaps (once per process), written at twice their size:
//  "knob-blue": a 34-point disc; "tall-knob": 34 x 40 points;
//  "led-<colour>-off" / "-on" for red, green, yellow, orange and blue, and
//  "p-led-green-off" / "-on", all 20 x 20 points, the off ones dark grey,
//  the on ones in the lamp colour; "wide-led-on": 24 x 24 points;
//  "push-up" / "push-down": 40 x 44 points; "lonely-up" without a down
//  bitmap; "odd-up" 20 x 20 and "odd-down" 22 x 22 points. And the bitmaps
//  the control factory names: "sketch-led-<colour>-on" 20 x 20 points,
//  "sketch-led-<red|orange|green>-modern-on" 14 x 14, "sketch-led-2d-on"
//  12 x 12; up and down bitmaps of the sketch push buttons 32 x 36, of their
//  modern forms 40 x 40, "sketch-play-button-big" 60 x 60,
//  "sketch-play-button-small" 50 x 50 and the keyboard keys 30 x 30, each a
//  disc inside a transparent margin as wide as the button's image offset.
void UseTestFolders();

// A mouse event at (x, y) in c with the given modifiers and click count.
juce::MouseEvent MouseAt(juce::Component& c, float x, float y, juce::ModifierKeys mods = {},
                         int clicks = 1);

// An undo manager whose snapshot is the value of one float; undo and redo
// write it back.
class FloatUndoManager : public Quorvane::UndoRedoManager {
 public:
  explicit FloatUndoManager(float* watched) : watched(watched) {}
  zyq::LlonSnapshot TakeSnapshot() override;
  void RestoreSnapshot(const zyq::LlonSnapshot& snapshot) override;

 private:
  float* watched;
};

// Paints the component into a cleared image of its size, scaled by scale.
juce::Image Render(juce::Component& component, int scale = 1);

// Counts the repaints a component asks for, and paints them as the framework
// would. Attach makes the component visible and gives it a recorder, which
// the component owns.
class RepaintRecorder : public juce::CachedComponentImage {
 public:
  static RepaintRecorder& Attach(juce::Component& component);
  // Paints the component when it asked for a repaint since the last call;
  // returns whether it did.
  bool PaintPending();

  void paint(juce::Graphics& g) override { component.paint(g); }
  bool invalidateAll() override;
  bool invalidate(const juce::Rectangle<int>&) override;
  void releaseResources() override {}

 private:
  explicit RepaintRecorder(juce::Component& component) : component(component) {}

  juce::Component& component;
  int requests = 0;
};

}  // namespace QuorvaneGUI::testing

// Real mouse presses for tests: events go through a desktop window's peer and
// the main mouse source, as a person's clicks do (press times, click counts).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QuorvaneGUI::mousetest {

// A desktop window around a component, shown at (0, 0) of the screen and
// active (see ShowOnDesktop).
class TestWindow {
 public:
  TestWindow(juce::Component& content, int width, int height);
  ~TestWindow();
  juce::Component& window() { return frame; }

 private:
  juce::Component frame;
};

// Presses and releases at a point of component (its own coordinates). The
// buttons: left by default. Clicks closer than the double-click time count
// as one gesture of several clicks.
void Click(juce::Component& component, juce::Point<int> at,
           juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier);
// Moves the main mouse source far away, so that the next click is a first one.
void Forget(juce::Component& component);

}  // namespace QuorvaneGUI::mousetest

// A window for tests of repaint flushing: it counts its paints.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvane::guitest {

class PaintCountingWindow final : public juce::Component {
 public:
  PaintCountingWindow() { setSize(40, 30); }
  void paint(juce::Graphics& g) override {
    ++paints;
    g.fillAll(juce::Colours::darkred);
  }
  int paints = 0;
};

}  // namespace quorvane::guitest

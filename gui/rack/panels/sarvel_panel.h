#pragma once
// The panel of the "SarvelFilter" module. Besides its knobs it shows a small
// display of six cells, one per resonator type (the "inResonator" values 0,
// 2, 4, 6, 8 and 10): a pointer follows the value, the cell the value rests
// on is highlighted, and a click on a cell selects that type. GUI message
// thread only; the module value is read (relaxed load) every tick.

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/rack/module_gui.h"

namespace Quorvane {
class Module;
}

namespace QuorvaneGUI {

class Knob;
class ModuleServiceProvider;

class SarvelFilterGUI : public ModuleGUI {
 public:
  // The resonator display: six cells of 23 x 25.
  class SarvelComponent : public juce::Component {
   public:
    static constexpr int kWidth = 138;
    static constexpr int kHeight = 25;
    static constexpr int kCellWidth = 23;
    static constexpr int kCells = 6;
    // Pointer travel from the first cell's centre to the last one's.
    static constexpr float kTravel = 115.0f;
    static constexpr juce::uint32 kPointerColour = 0xffffffff;
    static constexpr juce::uint32 kHighlightColour = 0x5990d0ce;

    // Sets the knob of the cell clicked to the cell's type (no undo step).
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    // The cell a click at x selects: 0 to 5.
    int CellAt(float x) const;
    // The highlighted cell, or -1 while the value lies between two types.
    int HighlightedCell() const;
    // The pointer's centre, in display pixels.
    float PointerCentre() const { return fraction * kTravel + 11.5f; }

    Knob* resonatorKnob = nullptr;  // "inResonator"; null when absent
    float position = 0.0f;          // pointer position last shown; detects changes
    float fraction = 0.0f;          // the value as a fraction of 0..10
  };

  SarvelFilterGUI(ModuleServiceProvider* provider, Quorvane::Module* module);
  // The display leaves the panel's control list before the base goes.
  ~SarvelFilterGUI() override;

  // Follows the "inResonator" value: repaints the display when it moved.
  void Tick() override;
  // Places the display at the placeholder "display"; ignores others.
  void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int width,
                         int height) override;

  SarvelComponent& GetDisplay() { return display; }

 private:
  SarvelComponent display;
  float* resonatorValue = nullptr;  // the module's "inResonator"; null when absent
};

}  // namespace QuorvaneGUI

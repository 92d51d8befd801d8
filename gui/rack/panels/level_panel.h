#pragma once
// The panel of the "Level" module. Every 33 ms it takes the lowest and the
// highest input value the module measured since the previous tick, draws that
// range as a green bar on a picture and asks the module for a new range. The
// picture fades and smears vertically from frame to frame, so that recent
// peaks leave a glowing trail. Bipolar mode puts 0 V in the middle, unipolar
// mode (the module's "inMode" switch) at the bottom.
//
// The range and the request cross to the audio thread through the module's
// atomics (LevelImp::Read, LevelImp::RequestReset); everything else here is
// GUI message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/rack/module_gui.h"

namespace Quorvane {
class Module;
}
namespace QuorvaneModules {
class LevelImp;
struct LevelReading;
}  // namespace QuorvaneModules

namespace QuorvaneGUI {

class ModuleServiceProvider;

// One frame of fading: each row becomes the weighted sum of the seven rows
// around it in column 0 (weights 11, 14, 16, 18, 16, 14, 11; rows outside
// count as 0) times 95 %, for each byte of the pixel, written across the row.
// Only ARGB pictures; any other format is left alone, with a message the
// first time.
void ApplyVerticalBlur(juce::Image& image);

class LevelGUI : public ModuleGUI {
 public:
  static constexpr juce::uint32 kBarColour = 0xff5dbb59;
  static constexpr double kScalePerPixel = 0.00004;

  // Shows the picture, at twice its resolution, over its whole area.
  class LevelComponent : public juce::Component {
   public:
    void paint(juce::Graphics& g) override;

    juce::Image image;  // ARGB, twice the component's size; null until placed
  };

  LevelGUI(ModuleServiceProvider* provider, Quorvane::Module* module);
  // The meter leaves the panel's control list before the base goes.
  ~LevelGUI() override;

  // Draws the range measured since the previous tick and asks for a new one.
  void Tick() override;
  // Places the meter at the placeholder "level"; ignores others.
  void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int width,
                         int height) override;

  // Fades the picture and draws the bar of one reading on it; clears the
  // picture first when the mode changed.
  void Draw(const QuorvaneModules::LevelReading& reading);

  const LevelComponent& GetMeter() const { return meter; }
  bool IsUnipolar() const { return unipolar; }
  double GetScale() const { return scale; }

 private:
  // Fills rows top to bottom (fractions of a row blended in) across the
  // picture with the bar colour.
  void FillBar(float top, float bottom);

  bool unipolar = false;
  LevelComponent meter;
  QuorvaneModules::LevelImp* levelModule = nullptr;  // null for another module type
  double scale = 0.0;                                // picture pixels per millivolt
};

}  // namespace QuorvaneGUI

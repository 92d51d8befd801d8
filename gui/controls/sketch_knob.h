#pragma once
// The knobs of panel definitions: knobs with preset styles that draw only
// their pointer over the panel bitmap, bound by their link to a CV input's
// value, one of its modulation amounts, or an audio input's level.

#include <cstdint>

#include "gui/controls/knob.h"
#include "gui/controls/sketch_control.h"

namespace QuorvaneGUI {

// The preset knob styles: no bitmap, no disc, only the pointer.
KnobStyle Sketch3xKnobStyle(bool dark);
KnobStyle Sketch2xKnobStyle(bool dark);
KnobStyle Sketch1xKnobStyle(bool dark);
KnobStyle Sketch3xKnobModernStyle();
KnobStyle Sketch2xKnobModernStyle();
KnobStyle Sketch3xKnobVintageStyle();
KnobStyle Sketch2xKnobVintageStyle();
KnobStyle Sketch1xKnobLightGreyStyle();
KnobStyle Sketch1xKnobDarkGreyStyle();
KnobStyle Sketch2xEffectKnobStyle();

class SketchControlKnob : public SketchControl, public Knob {
 public:
  explicit SketchControlKnob(const KnobStyle& style) : Knob(style) {}

  void SetRange(double minimum, double maximum) override;
  void SetRange(double minimum, double maximum, double defaultValue) override;
  void SetInterval(double normal, double fine) override;
  void SetAudioTaper() override;
  void SetupBubble(const ValueFormatter* first, const ValueFormatter* second,
                   const ValueFormatter* third) override;
  // Binds the knob to the module value its link and mod name (a CV input's
  // value or modulation amount, or an audio input's level) with its range,
  // default, bubble and taper.
  void SetupControl(Quorvane::Module* module) override;
};

class Sketch3xKnob : public SketchControlKnob {
 public:
  explicit Sketch3xKnob(bool dark) : SketchControlKnob(Sketch3xKnobStyle(dark)) {}
};
class Sketch2xKnob : public SketchControlKnob {
 public:
  explicit Sketch2xKnob(bool dark) : SketchControlKnob(Sketch2xKnobStyle(dark)) {}
};
class Sketch1xKnob : public SketchControlKnob {
 public:
  explicit Sketch1xKnob(bool dark) : SketchControlKnob(Sketch1xKnobStyle(dark)) {}
};
class Sketch3xKnobModern : public SketchControlKnob {
 public:
  Sketch3xKnobModern() : SketchControlKnob(Sketch3xKnobModernStyle()) {}
};
class Sketch2xKnobModern : public SketchControlKnob {
 public:
  Sketch2xKnobModern() : SketchControlKnob(Sketch2xKnobModernStyle()) {}
};
class Sketch3xKnobVintage : public SketchControlKnob {
 public:
  Sketch3xKnobVintage() : SketchControlKnob(Sketch3xKnobVintageStyle()) {}
};
class Sketch2xKnobVintage : public SketchControlKnob {
 public:
  Sketch2xKnobVintage() : SketchControlKnob(Sketch2xKnobVintageStyle()) {}
};
class Sketch1xKnobLightGrey : public SketchControlKnob {
 public:
  Sketch1xKnobLightGrey() : SketchControlKnob(Sketch1xKnobLightGreyStyle()) {}
};
class Sketch1xKnobDarkGrey : public SketchControlKnob {
 public:
  Sketch1xKnobDarkGrey() : SketchControlKnob(Sketch1xKnobDarkGreyStyle()) {}
};

// A rimmed knob whose pointer has a dark halo.
class Sketch2xEffectKnob : public SketchControlKnob {
 public:
  explicit Sketch2xEffectKnob(uint32_t haloColour)
      : SketchControlKnob(Sketch2xEffectKnobStyle()), haloColour(haloColour) {}
  void paint(juce::Graphics& g) override;
  uint32_t GetHaloColour() const { return haloColour; }

 private:
  uint32_t haloColour;  // ARGB
};

}  // namespace QuorvaneGUI

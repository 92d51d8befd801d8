/*
 * Holds the preset styles of the panel knobs and the code that binds a knob to its module. The
 * configuring overrides forward to Knob, so the panel can reach them through the SketchControl
 * interface. SetupControl first gathers the target float, range, default and taper in local
 * variables, then adjusts the range to the value already there, and only then links the knob and
 * applies the default and taper. The effect knob replaces the painting and builds its picture in
 * layers from the face up to the pointer.
 */
#include "gui/controls/sketch_knob.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "engine/module.h"
#include "gui/controls/value_formatter.h"
#include "script/toolkit/draw_scaled_image.h"

namespace QuorvaneGUI {

namespace {

constexpr uint32_t kDarkPointer = 0xFF262626u;
constexpr uint32_t kLightPointer = 0xFFE6E6E6u;

KnobStyle Preset(int32_t diameter, uint32_t pointerColour, float thickness, float inner,
                 float outer, bool rounded = true) {
  KnobStyle style;
  // With no image name the style has no bitmap. Fields not set in this function, such as rimWidth,
  // keep the defaults of KnobStyle.
  style.imageName.clear();
  style.diameter = diameter;
  style.pointerColour = pointerColour;
  style.pointerThickness = thickness;
  style.pointerInnerRadius = inner;
  style.pointerOuterRadius = outer;
  style.roundedPointerEnds = rounded;
  return style;
}

uint32_t Pointer(bool dark) {
  return dark ? kDarkPointer : kLightPointer;
}

// The bounds of a value declared without bounds.
constexpr float kUnboundedMinimum = -std::numeric_limits<float>::max();
constexpr float kUnboundedMaximum = std::numeric_limits<float>::max();

}  // namespace

KnobStyle Sketch3xKnobStyle(bool dark) {
  return Preset(48, Pointer(dark), 3.0f, 0.165f, 0.57f);
}
KnobStyle Sketch2xKnobStyle(bool dark) {
  return Preset(34, Pointer(dark), 2.0f, 0.125f, 0.52f);
}
KnobStyle Sketch1xKnobStyle(bool dark) {
  return Preset(14, Pointer(dark), 2.0f, 0.0f, 0.58f);
}
KnobStyle Sketch3xKnobModernStyle() {
  // The two radii differ by only 0.001, which with rounded ends leaves a dot instead of a line.
  // The smaller modern knob does the same.
  return Preset(38, 0xFFE2E2E2u, 3.0f, 0.734f, 0.735f);
}
KnobStyle Sketch2xKnobModernStyle() {
  return Preset(28, 0xFFE2E2E2u, 3.0f, 0.642f, 0.643f);
}
KnobStyle Sketch3xKnobVintageStyle() {
  return Preset(38, 0xFFE2E2E2u, 2.0f, 0.75f, 0.87f);
}
KnobStyle Sketch2xKnobVintageStyle() {
  return Preset(28, 0xFFE2E2E2u, 2.0f, 0.77f, 0.84f);
}
KnobStyle Sketch1xKnobLightGreyStyle() {
  return Preset(16, 0xFF474747u, 1.0f, 0.25f, 0.98f, false);
}
KnobStyle Sketch1xKnobDarkGreyStyle() {
  return Preset(16, 0xFFDDDDDDu, 1.0f, 0.25f, 0.98f, false);
}
KnobStyle Sketch2xEffectKnobStyle() {
  KnobStyle style = Preset(29, 0xFFDFDFDFu, 2.0f, 0.0f, 1.0f, false);
  // Read by Sketch2xEffectKnob::paint, which draws the rim itself. The halo colour is no part of
  // the style; the knob holds it.
  style.rimWidth = 3.0f;
  return style;
}

void SketchControlKnob::SetRange(double minimum, double maximum) {
  // The qualifier is needed: a plain SetRange would call this override again without end. The same
  // holds for SetAudioTaper and SetupBubble below.
  Knob::SetRange(minimum, maximum);
}

void SketchControlKnob::SetRange(double minimum, double maximum, double defaultValue) {
  Knob::SetRange(minimum, maximum, defaultValue);
}

void SketchControlKnob::SetInterval(double normal, double fine) {
  SetValueIncrement(normal, fine);
}

void SketchControlKnob::SetAudioTaper() {
  Knob::SetAudioTaper();
}

void SketchControlKnob::SetupBubble(const ValueFormatter* first, const ValueFormatter* second,
                                    const ValueFormatter* third) {
  Knob::SetupBubble(first, second, third);
}

void SketchControlKnob::SetupControl(Quorvane::Module* module) {
  if (module == nullptr) {
    std::fputs("SketchControlKnob::SetupControl: called with NULL userData\n", stderr);
    return;
  }
  if (link.empty()) return;

  float* linked = nullptr;
  double minimum = 0.0;
  double maximum = 0.0;
  bool mayWiden = false;
  bool taper = false;
  // Empty means that no default was declared, which 0.0 could not express because it is a valid
  // default.
  std::optional<double> defaultValue;

  if (Quorvane::VarInputDesc* description = module->GetCVInputDesc(link)) {
    // The control counts modulation slots from 1 and the module from 0, so mod 1 reads slot 0.
    // With mod 0 the knob drives the input's own value.
    if (mod >= 1) {
      // A modulation amount: unipolar inputs go from 0, others are bipolar.
      linked = module->GetCVInputModulationAmount(link, mod - 1);
      const bool unipolar = description->kind == 1 ||
                            description->kind == Quorvane::VarInputDesc::kUnipolarModulation;
      minimum = unipolar ? 0.0 : -5.0;
      maximum = 5.0;
      if (!unipolar) defaultValue = 0.0;
      SetupBubble(&sharedPercent5VFormatter, nullptr, nullptr);
      taper = true;
      mayWiden = true;
    } else {
      linked = module->GetCVInputValue(link);
      minimum = description->minimum;
      maximum = description->maximum;
      // Both bounds must be open for the substitute range; an input with just one open bound keeps
      // its declared range and is not widened.
      if (description->minimum == kUnboundedMinimum && description->maximum == kUnboundedMaximum) {
        minimum = -5.0;
        maximum = 5.0;
        mayWiden = true;
      }
      if (description->hasDefault) defaultValue = description->defaultValue;
      taper = description->kind == Quorvane::VarInputDesc::kSquareKnob;
    }
  } else if (module->HasAudioInput(link)) {
    // Reached only when no CV input has this name. The mod number plays no part for audio levels.
    linked = module->GetAudioInputLevel(link);
    minimum = 0.0;
    maximum = 5.0;
    SetupBubble(&sharedPercent5VFormatter, &sharedDecibelsLin5VFormatter, nullptr);
    taper = true;
    mayWiden = true;
  }

  if (linked != nullptr) {
    // Fits the range to a value that already lies outside it. Starting from -5 to 5, a current
    // value of 7 gives 0 to 10, 12 gives 0 to 12, and -7 gives -10 to 0. Declared bounds are left
    // as they are.
    if (mayWiden) {
      const double current = Quorvane::LoadSharedValue(linked);
      if (current < minimum) {
        minimum = std::min(current, -10.0);
        maximum = 0.0;
      } else if (current > maximum) {
        minimum = 0.0;
        maximum = std::max(current, 10.0);
      }
    }
    LinkToValue(linked, minimum, maximum);
  } else {
    // Uses the full name and not just the link, so that the message also shows the type and the
    // modulation slot.
    std::fprintf(stderr, "SketchControlKnob::SetupControl: could not find '%s' in module.\n",
                 fullName.c_str());
  }
  // Tested against the final range, after any widening. An unbounded input with default 7 and
  // current value 1 gets the range -5 to 5, so its default is dropped. The modulation default 0
  // survives widening, as 0 is an end of both widened ranges.
  if (defaultValue && *defaultValue <= maximum && *defaultValue >= minimum)
    SetDefaultValue(*defaultValue);
  if (taper) Knob::SetAudioTaper();
}

void Sketch2xEffectKnob::paint(juce::Graphics& g) {
  const FaceGeometry face = GetFaceGeometry();
  DrawFaceImage(g, face);

  const float rim = style.rimWidth;
  g.setColour(juce::Colour(style.pointerColour));
  // The stroke is centred on the ellipse, so the ellipse is inset by half the rim to keep the
  // outer edge on the face: diameter 29 with rim 3 gives an ellipse of 26 at offset 1.5.
  g.drawEllipse(face.left + rim * 0.5f, face.top + rim * 0.5f, face.diameter - rim,
                face.diameter - rim, rim);

  // A wider halo under the pointer keeps it readable on any background.
  const juce::Path pointer = GetPointerPath(face, GetRotationAngle() * 0.017453292f);
  // The halo is 4 wider than the pointer, so 2 show on each side. It has to be stroked before the
  // pointer, which it would otherwise cover.
  g.setColour(juce::Colour(haloColour));
  g.strokePath(pointer,
               juce::PathStrokeType(style.pointerThickness + 4.0f, juce::PathStrokeType::mitered,
                                    juce::PathStrokeType::rounded));
  StrokePointer(g, pointer);
}

}  // namespace QuorvaneGUI

/*
 * Binds lamps, meters and text fields to floats that a module supplies by link name. Lamps and
 * meters pass the pointer on to their base class. The text display keeps it and polls: Tick
 * compares the value with the last one it noted and calls Refresh, which does the formatting, only
 * on a difference. Setup itself changes no text; the next Tick or SetFormatter does.
 */
#include "gui/controls/sketch_displays.h"

#include <cstdio>

#include "engine/module.h"
#include "gui/controls/value_formatter.h"

namespace QuorvaneGUI {

namespace {

// Centred vertically, right (left), in the framework's flags.
constexpr int kCentredRight = 34;
// The two flags differ only in the horizontal part: 32 centres vertically, 1 is left and 2 is
// right.
constexpr int kCentredLeft = 33;

TextStyle DisplayStyle() {
  TextStyle style;
  style.textColour = 0xFF000000u;
  style.fontName = "Roboto-Droid-Medium.ttf";
  style.fontHeight = 12.0f;
  return style;
}

// The linked LED output, or a message naming the link.
float* LedOutputOf(Quorvane::Module* module, const std::string& link, const char* className) {
  if (module == nullptr) {
    std::fprintf(stderr, "%s::SetupControl: called with NULL userData\n", className);
    return nullptr;
  }
  // A control without a link stays unbound without a message; the callers treat every null alike
  // and skip linking.
  if (link.empty()) return nullptr;
  float* value = module->GetLedOutputValue(link);
  if (value == nullptr)
    std::fprintf(stderr, "%s::SetupControl: could not find '%s' in module\n", className,
                 link.c_str());
  return value;
}

}  // namespace

void SketchLed::SetupControl(Quorvane::Module* module) {
  if (float* value = LedOutputOf(module, link, "SketchLed")) LinkToValue(value);
}

void SketchMiniLevel::SetupControl(Quorvane::Module* module) {
  if (float* value = LedOutputOf(module, link, "SketchMiniLevel")) LinkToValue(value);
}

SketchTextDisplay::SketchTextDisplay() : Text(DisplayStyle()) {}

void SketchTextDisplay::SetupControl(Quorvane::Module* module) {
  if (module == nullptr) {
    std::fputs("SketchTextDisplay::SetupControl: called with NULL userData\n", stderr);
    return;
  }
  if (link.empty()) return;
  // The input is tried first, so a name shared by an input and an output shows the input.
  linkedValue =
      module->HasCVInput(link) ? module->GetCVInputValue(link) : module->GetCVOutputValue(link);
}

// Only the pointer is kept, so the formatter must stay alive while the display uses it. Null
// brings back the "%g" form.
void SketchTextDisplay::SetFormatter(const ValueFormatter* newFormatter) {
  formatter = newFormatter;
  // Tick would skip an unchanged value and leave the text in the old format, hence the direct
  // call.
  Refresh();
}

void SketchTextDisplay::Tick() {
  if (linkedValue == nullptr) return;
  const float value = Quorvane::LoadSharedValue(linkedValue);
  // The initial kNothingShown differs from ordinary values such as 0, so the first tick after
  // linking fills the text even if the value never moves.
  if (value == lastShownValue) return;
  lastShownValue = value;
  Refresh();
}

void SketchTextDisplay::Refresh() {
  if (linkedValue == nullptr) {
    SetText("");
    return;
  }
  // Read here and not passed in, because SetFormatter also comes this way without a tick. Without
  // a formatter, 0.5 shows as "0.5" and 2.0 as "2".
  const float value = Quorvane::LoadSharedValue(linkedValue);
  if (formatter != nullptr) {
    SetText(formatter->Format(value));
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  SetText(text);
}

SketchTextDisplayRight::SketchTextDisplayRight() {
  SetJustification(kCentredRight);
}

SketchTextDisplayLeft::SketchTextDisplayLeft() {
  SetJustification(kCentredLeft);
}

}  // namespace QuorvaneGUI

/*
 * Binds panel buttons to a float that the module supplies for their link. Both kinds of button
 * share one helper, which looks up the float and its description and picks the momentary or the
 * stepping form of LinkToValue. The invisible button also keeps a copy of the value: setup fills
 * it, Tick updates it and asks for a repaint, and paintButton passes that copy on instead of
 * reading the module again.
 */
#include "gui/controls/sketch_buttons.h"

#include <cstdio>

#include "engine/module.h"

namespace QuorvaneGUI {

namespace {

// Links button to the CV input named by control's link, with messages under
// className; true when linked.
bool LinkButton(MomentaryButton& button, const SketchControl& control, Quorvane::Module* module,
                const char* className) {
  if (module == nullptr) {
    std::fprintf(stderr, "%s::SetupControl: called with NULL userData\n", className);
    return false;
  }
  // An empty link leaves the button unbound without a message, unlike a name the module does not
  // know.
  if (control.link.empty()) return false;
  float* linked = module->GetCVInputValue(control.link);
  if (linked == nullptr) {
    std::fprintf(stderr, "%s::SetupControl: could not find '%s' in module\n", className,
                 control.link.c_str());
    return false;
  }
  const Quorvane::VarInputDesc* description = module->GetCVInputDesc(control.link);
  // The module's description goes before the control's own values: a switch that allows 0, 1 and 2
  // steps through these even if the control lists others.
  if (description != nullptr && description->kind == Quorvane::VarInputDesc::kButton) {
    button.LinkToValue(linked);
  } else if (description != nullptr && description->kind == Quorvane::VarInputDesc::kSwitch &&
             description->allowedValues.size() >= 2) {
    button.LinkToValue(linked, description->allowedValues);
  } else if (control.values.empty()) {
    button.LinkToValue(linked);
  } else {
    button.LinkToValue(linked, control.values);
  }
  return true;
}

}  // namespace

void SketchMomentaryButton::SetupControl(Quorvane::Module* module) {
  LinkButton(*this, *this, module, "SketchMomentaryButton");
}

void SketchInvisibleMomentaryButton::SetupControl(Quorvane::Module* module) {
  // Starting from the present value spares a repaint on the first Tick when nothing has moved
  // since. If linking fails, lastValue keeps its old content.
  if (LinkButton(*this, *this, module, "SketchInvisibleMomentaryButton"))
    lastValue = Quorvane::LoadSharedValue(value);
}

void SketchInvisibleMomentaryButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  if (paintFunction) paintFunction(this, g, highlighted, down, lastValue);
}

void SketchInvisibleMomentaryButton::Tick() {
  MomentaryButton::Tick();
  // Without a link the value counts as 0, which equals the initial lastValue, so an unbound button
  // asks for no repaint here.
  const float current = value != nullptr ? Quorvane::LoadSharedValue(value) : 0.0f;
  if (current != lastValue) {
    lastValue = current;
    repaint();
  }
}

}  // namespace QuorvaneGUI

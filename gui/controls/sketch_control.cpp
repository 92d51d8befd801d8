/*
 * Supplies the fallback for each operation of a panel control: it ignores its arguments, names
 * itself on stderr and returns, so the caller carries on with the control unchanged.
 */
#include "gui/controls/sketch_control.h"

#include <cstdio>

namespace QuorvaneGUI {

namespace {
void Unimplemented(const char* operation) {
  std::fprintf(stderr, "SketchControl: called unimplemented %s\n", operation);
}
}  // namespace

SketchControl::~SketchControl() = default;

void SketchControl::SetRange(double, double) {
  Unimplemented("SetRange");
}

// Reports the same name as the overload with two arguments, so the message does not tell which of
// them was called.
void SketchControl::SetRange(double, double, double) {
  Unimplemented("SetRange");
}

void SketchControl::SetInterval(double, double) {
  Unimplemented("SetInterval");
}

void SketchControl::SetAudioTaper() {
  Unimplemented("SetAudioTaper");
}

void SketchControl::SetupBubble(const ValueFormatter*, const ValueFormatter*,
                                const ValueFormatter*) {
  Unimplemented("SetupBubble");
}

void SketchControl::SetFormatter(const ValueFormatter*) {
  Unimplemented("SetFormatter");
}

void SketchControl::SetupControl(Quorvane::Module*) {
  Unimplemented("SetupControl");
}

}  // namespace QuorvaneGUI

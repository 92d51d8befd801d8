#pragma once
// The jack of panel definitions: a Jack that links itself to the input or
// output of its module named by its link.

#include "gui/controls/jack.h"
#include "gui/controls/sketch_control.h"

namespace QuorvaneGUI {

class SketchJack : public Jack, public SketchControl {
 public:
  explicit SketchJack(int diameter) : Jack(diameter) {}

  // A link beginning with "in" registers the jack as that input (with the
  // control's mod as modulation index), one beginning with "out" as that
  // output; any other link prints a message. The jack is registered with
  // the cable handler its panel gave it; without one (a panel outside the
  // racks) it is linked but takes no cables, and the definition still loads.
  void SetupControl(Quorvane::Module* module) override;
};

}  // namespace QuorvaneGUI

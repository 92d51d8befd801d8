#include "gui/controls/sketch_jack.h"

#include <cstdio>

namespace QuorvaneGUI {

void SketchJack::SetupControl(Quorvane::Module* module) {
  if (module == nullptr) {
    std::fputs("SketchJack::SetupControl: called with NULL userData\n", stderr);
    return;
  }
  // A jack its panel did not give a module binds to the module it is set up
  // with; a jack without a cable handler is linked but takes no cables.
  if (GetModule() == nullptr) SetModule(module);
  if (link.starts_with("in")) {
    LinkToInput(link, mod);
  } else if (link.starts_with("out")) {
    LinkToOutput(link);
  } else {
    std::fprintf(stderr,
                 "SketchJack::SetupControl: can't tell whether '%s' is an input or output jack.\n",
                 fullName.c_str());
  }
}

}  // namespace QuorvaneGUI

#include "gui/controls/sketch_jack.h"

#include <cstdio>

namespace QuorvaneGUI {

void SketchJack::SetupControl(Quorvane::Module* module) {
  if (module == nullptr) {
    std::fputs("SketchJack::SetupControl: called with NULL userData\n", stderr);
    return;
  }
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

#include "plugin/rk3/tests/gui/in_process_support/toolkit_x_queue.h"

// This unit sees the toolkit's X11 window system: its connection is the one
// read from.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace Rk3 {

bool ReadArrivedXEventsIntoXlibsQueue() {
  auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
  ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
  if (display == nullptr) return false;
  juce::XWindowSystemUtilities::ScopedXLock lock;
  XSync(display, False);
  return QLength(display) > 0;
}

}  // namespace Rk3

/*
 * Opens a connection of its own to the default X display, creates a fixed list of atoms there and
 * holds the connection open until the object goes.
 */
#include "gui/juce/window_manager_atoms.h"

// Kept apart from JUCE's headers, whose names clash with Xlib's macros.
#include <X11/Xlib.h>

namespace quorvane {

WindowManagerAtoms::WindowManagerAtoms() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  display_ = display;
  const char* const names[] = {
      "WM_PROTOCOLS",
      "WM_TAKE_FOCUS",
      "WM_DELETE_WINDOW",
      "WM_CHANGE_STATE",
      "WM_STATE",
      "_NET_WM_PING",
      "_NET_WM_WINDOW_TYPE",
      "_NET_WM_WINDOW_TYPE_NORMAL",
      "_NET_WM_WINDOW_TYPE_COMBO",
      "_NET_WM_STATE",
      "_NET_WM_STATE_HIDDEN",
      "_NET_WM_STATE_SKIP_TASKBAR",
      "_NET_WM_STATE_ABOVE",
  };
  // False lets the server create a name it lacks; a name already there just gives its existing
  // atom.
  for (const char* name : names) XInternAtom(display, name, False);
  XSync(display, False);
}

WindowManagerAtoms::~WindowManagerAtoms() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace quorvane

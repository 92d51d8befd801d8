// Prepares the headless X server of the tests (kept apart from JUCE and gtest,
// whose names clash with Xlib's macros).
#include <X11/Xlib.h>

#include <array>
#include <cstdlib>

namespace quorvane::guitest {

// The headless X server of the tests runs no window manager, and JUCE only
// looks up (never creates) the window-manager atoms it sets on its windows; a
// missing one makes X reject the window. Create them the way a window manager
// does at start. The server keeps them (it runs with -noreset).
void CreateWindowManagerAtoms() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return;
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return;
  std::array<const char*, 13> names = {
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
  for (const char* atom : names) XInternAtom(display, atom, 0);
  XCloseDisplay(display);
}

}  // namespace quorvane::guitest

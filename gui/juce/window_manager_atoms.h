#pragma once

namespace quorvane {

// JUCE only looks up (never creates) the window-manager atoms it sets on its
// windows; on a display without a window manager they are missing and X
// answers JUCE's requests with them (atom 0) with BadAtom errors. Creates them
// on the default display, as a window manager does at its start, and keeps
// its own connection open while it lives: an X server that resets when its
// last client leaves (a bare Xvfb) forgets every atom then. Keep one until
// the toolkit has opened its own display connection. Does nothing without a
// display.
class WindowManagerAtoms {
 public:
  WindowManagerAtoms();
  ~WindowManagerAtoms();
  WindowManagerAtoms(const WindowManagerAtoms&) = delete;
  WindowManagerAtoms& operator=(const WindowManagerAtoms&) = delete;

 private:
  void* display_ = nullptr;
};

}  // namespace quorvane

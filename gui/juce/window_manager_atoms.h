#pragma once

namespace quorvane {

// JUCE only looks up (never creates) the window-manager atoms it sets on its
// windows; on a display without a window manager one is missing and X rejects
// the window. Creates them on the default display, as a window manager does at
// its start. Does nothing without a display.
void CreateWindowManagerAtoms();

}  // namespace quorvane

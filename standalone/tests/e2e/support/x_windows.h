// The test display's windows as another process shows them (kept apart from
// JUCE and gtest, whose names clash with Xlib's macros).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::e2e {

// Titles of the windows directly below the root window.
std::vector<std::string> WindowTitles();

// The picture of the first such window with the given title, as 0xAARRGGBB
// rows; false when there is none.
bool GrabWindow(const std::string& title, int& width, int& height,
                std::vector<std::uint32_t>& argb);

// A left click at (x, y) of the first window with the given title, sent
// through the XTEST extension as a user's click arrives; false when there is
// no such window.
bool ClickWindow(const std::string& title, int x, int y);

// The left button pressed (down) or released at (x, y) of the first window
// with the given title, through XTEST, as a hand holds a key of the
// on-screen keyboard; false when there is no such window.
bool SetButtonInWindow(const std::string& title, int x, int y, bool down);

// A drag with the left button from (x, y) of the first window with the
// given title by (dx, dy), in small steps as a hand moves, through XTEST;
// false when there is no such window.
bool DragInWindow(const std::string& title, int x, int y, int dx, int dy);

// The pointer moved to (x, y) of the first window with the given title,
// through XTEST; false when there is no such window.
bool MovePointer(const std::string& title, int x, int y);

// A key pressed with modifiers held (X key symbols, e.g. XK_z with
// XK_Control_L), through XTEST, over the window under the pointer.
void TypeKey(unsigned long key, const std::vector<unsigned long>& modifiers);

// Resizes the first window with the given title to width x height through
// the X server, as a window manager does when the user drags its border;
// false when there is no such window.
bool ResizeWindow(const std::string& title, int width, int height);

}  // namespace quorvane::e2e

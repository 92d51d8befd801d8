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

}  // namespace quorvane::e2e

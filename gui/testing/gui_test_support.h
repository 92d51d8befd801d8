// Helpers for tests that draw: pixel reads in plain ARGB, pumping the message
// loop, and screenshots saved as PNG into the build folder.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvane::guitest {

// The pixel at (x, y) as 0xAARRGGBB, not premultiplied.
uint32_t Argb(const juce::Image& image, int x, int y);

// Number of pixels in the rectangle whose colour is exactly argb.
int CountPixels(const juce::Image& image, juce::Rectangle<int> area, uint32_t argb);

// A cleared ARGB image of the given size.
juce::Image ClearImage(int width, int height);

// Saves the image, over opaque dark grey, as <build>/screenshots/<name>.png
// and returns the path.
std::filesystem::path SaveScreenshot(const juce::Image& image, const std::string& name);

// A folder for a test's files, made empty: <build>/test-files/<name>.
std::filesystem::path TestFolder(const std::string& name);

// Runs the message loop for the given time (timers, posted messages,
// repaints), then settles the window system (below), so that no event of
// what happened so far is left to arrive during a later step of the test.
void PumpMessages(int milliseconds);

// Returns once the X server has handled every request the program sent and
// the message loop has handled every event that came of them (map, expose,
// focus changes) and the messages this posted; false when that did not happen
// within the timeout. True at once without an X connection.
bool SettleWindowSystem(int timeoutMilliseconds = 5000);

// Shows the component as a desktop window of its own, in front and active,
// and returns once the window system has settled: the window is mapped, has
// the X input focus and its component the keyboard focus (when it wants it),
// it has been painted, and no event of its showing is still on its way. False (with the reason
// added as a test failure) when that did not happen within 5 s.
bool ShowOnDesktop(juce::Component& window,
                   int styleFlags = juce::ComponentPeer::windowIsTemporary);

}  // namespace quorvane::guitest

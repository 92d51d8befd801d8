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

// Runs the message loop for the given time (timers, posted messages, repaints).
void PumpMessages(int milliseconds);

}  // namespace quorvane::guitest

/*
 * Gives GUI tests pixel checks, screenshots, scratch folders and windows that have settled before
 * the test goes on. Images are compared pixel by pixel or written out as PNG files for a person to
 * look at. The window helpers wait for the X server's events and record a test failure when those
 * are not handled in time.
 */
#include "gui/testing/gui_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvane::guitest {

uint32_t Argb(const juce::Image& image, int x, int y) {
  return image.getPixelAt(x, y).getARGB();
}

int CountPixels(const juce::Image& image, juce::Rectangle<int> area, uint32_t argb) {
  int count = 0;
  // The right and bottom edges are exclusive, so a 2 by 2 area visits four pixels and an empty one
  // gives 0.
  for (int y = area.getY(); y < area.getBottom(); ++y) {
    for (int x = area.getX(); x < area.getRight(); ++x) {
      if (Argb(image, x, y) == argb) ++count;
    }
  }
  return count;
}

juce::Image ClearImage(int width, int height) {
  return juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

std::filesystem::path SaveScreenshot(const juce::Image& image, const std::string& name) {
  const std::filesystem::path dir = QUORVANE_SCREENSHOT_DIR;
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / (name + ".png");
  // juce::FileOutputStream appends to an existing file, so an old picture has to go first.
  std::filesystem::remove(path);
  // Shown over opaque dark grey, so that light and transparent parts can be
  // told apart when the picture is looked at.
  juce::Image shown(juce::Image::RGB, std::max(image.getWidth(), 1), std::max(image.getHeight(), 1),
                    false, juce::SoftwareImageType());
  {
    juce::Graphics g(shown);
    g.fillAll(juce::Colour(0xFF303030));
    g.drawImageAt(image, 0, 0);
  }
  juce::FileOutputStream out(juce::File(path.string()));
  juce::PNGImageFormat png;
  EXPECT_TRUE(out.openedOk() && png.writeImageToStream(shown, out)) << path;
  return path;
}

std::filesystem::path TestFolder(const std::string& name) {
  const std::filesystem::path dir =
      std::filesystem::path(QUORVANE_SCREENSHOT_DIR).parent_path() / "test-files" / name;
  // Each call empties the folder, so asking twice for the same name loses the files written in
  // between.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void PumpMessages(int milliseconds) {
  juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
  EXPECT_TRUE(SettleWindowSystem()) << "the X server's events were not all handled within 5 s";
}

bool ShowOnDesktop(juce::Component& window, int styleFlags) {
  window.addToDesktop(styleFlags);
  window.setVisible(true);
  window.toFront(true);
  juce::ComponentPeer* peer = window.getPeer();
  if (peer == nullptr) {
    ADD_FAILURE() << "the window has no peer (no X display?)";
    return false;
  }
  bool settled = SettleWindowSystem();
  if (settled) {
    // The map's exposure is painted now, not by a later repaint that a test
    // would see mixed into its own.
    peer->performAnyPendingRepaintsNow();
    // Painting can cause further events, so they are waited for as well.
    settled = SettleWindowSystem();
  }
  if (!settled) {
    ADD_FAILURE() << "the X server's events were not all handled within 5 s";
    return false;
  }
  if (!peer->isFocused()) {
    ADD_FAILURE() << "the window did not get the X input focus";
    return false;
  }
  // The true also accepts focus held by a child component.
  if (window.getWantsKeyboardFocus() && !window.hasKeyboardFocus(true)) {
    ADD_FAILURE() << "the window's component did not get the keyboard focus";
    return false;
  }
  return true;
}

}  // namespace quorvane::guitest

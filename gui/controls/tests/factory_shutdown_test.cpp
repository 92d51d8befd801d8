// The image and font caches are emptied when the GUI framework shuts down, so
// that no image or font outlives it; requests after that load again.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/controls/font_factory.h"
#include "gui/controls/image_factory.h"

namespace QuorvaneGUI {
namespace {

// Runs in a child process of its own: shutting the framework down cannot be
// undone in the test program. Exits 0 only when every check held.
[[noreturn]] void FillShutDownAndCheck() {
  auto fail = [](const char* what) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::_Exit(1);
  };
  juce::Image image;
  ImageFactory::GetImage(image, "/nonexistent-folder", "shutdown-probe", -1, {});
  FontFactory::SetFontPath("/nonexistent-folder");
  FontFactory::GetFont("Probe.ttf", 10.0f, 0);
  if (ImageFactory::CachedImageCount() != 1 || FontFactory::CachedFontCount() != 1) {
    fail("filled");
  }

  juce::shutdownJuce_GUI();
  if (ImageFactory::CachedImageCount() != 0) fail("images cleared");
  if (FontFactory::CachedFontCount() != 0) fail("fonts cleared");

  // The framework starts again (a plug-in opened anew): the factories work and
  // are cleared at the next shutdown as well.
  juce::initialiseJuce_GUI();
  ImageFactory::GetImage(image, "/nonexistent-folder", "shutdown-probe", -1, {});
  FontFactory::GetFont("Probe.ttf", 10.0f, 0);
  if (ImageFactory::CachedImageCount() != 1 || FontFactory::CachedFontCount() != 1) {
    fail("filled again");
  }
  juce::shutdownJuce_GUI();
  if (ImageFactory::CachedImageCount() != 0 || FontFactory::CachedFontCount() != 0) {
    fail("cleared again");
  }
  std::fputs("caches cleared at shutdown\n", stderr);
  std::_Exit(0);
}

TEST(FactoryShutdownTest, CachesAreEmptiedWhenTheFrameworkShutsDown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FillShutDownAndCheck(), testing::ExitedWithCode(0), "caches cleared at shutdown");
}

}  // namespace
}  // namespace QuorvaneGUI

// The VST3 plug-in's editor view with the real engine library (the build's
// staged product folder), attached to a bare X11 window under Xvfb: the
// engine's own editor opens in it at the size the view reports, the product
// script's title bar is painted on the ticks of the host's run loop, and the
// editor leaves the window when the view is removed; a host that destroys
// its window before it removes the view lives on. No X error of the editor's
// reaches the host's own handler.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "plugin/vst2/rk3/tests/gui/support/x11_host_window.h"
#include "plugin/vst2/rk3/tests/rk3_host_support.h"
#include "wrappers/vst3/tests/support/plugin_fixture.h"

namespace vst3test {
namespace {

// The title bar's rule: 2 pixels high at y 38, the editor's whole width.
constexpr std::uint32_t kRule = 0x4F8CB8;

bool ShowsTitleBar(const Rk3::Screenshot& shot, int width) {
  return shot.width >= width && shot.Count(0, 38, width, 2, kRule) == 2 * width;
}

// The host's handler, in place before the engine loads.
class Rk3Vst3ViewX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Rk3::UseStagedProduct();
    Rk3::HostXErrors::Install();
    errorsBefore_ = Rk3::HostXErrors::Count();
  }
  void TearDown() override {
    EXPECT_EQ(Rk3::HostXErrors::Count(), errorsBefore_) << Rk3::HostXErrors::Describe();
  }

  int errorsBefore_ = 0;
};

void FireTimersFor(vst3testhost::PlugFrame& frame, int milliseconds) {
  for (int i = 0; i < milliseconds / 10; ++i) {
    frame.FireTimers();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(Rk3Vst3ViewX11Test, TheEnginesEditorOpensInTheHostsWindow) {
  vst3testhost::HostApplication host(u"X11 Host");
  GenericVst3Plugin* plugin = NewPlugin();
  ASSERT_EQ(plugin->initialize(&host), kResultOk);
  IPlugView* view = plugin->createView(ViewType::kEditor);
  ASSERT_NE(view, nullptr);
  vst3testhost::PlugFrame frame;
  ASSERT_EQ(view->setFrame(&frame), kResultTrue);
  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultTrue);
  EXPECT_EQ(size.getWidth(), 1200);
  EXPECT_EQ(size.getHeight(), 760);

  Rk3::HostWindow window(size.getWidth(), size.getHeight());
  ASSERT_TRUE(window.ok()) << "no X display (the test runs under Xvfb)";
  ASSERT_EQ(view->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultTrue);
  window.Sync();
  ASSERT_EQ(window.Children().size(), 1u);

  bool shown = false;
  for (int i = 0; i < 300 && !shown; ++i) {
    frame.FireTimers();
    shown = ShowsTitleBar(window.Capture(), size.getWidth());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(shown);
  Rk3::SaveScreenshot(window.Capture(), "rk3_vst3_editor");

  ASSERT_EQ(view->removed(), kResultTrue);
  window.Sync();
  EXPECT_TRUE(window.Children().empty());
  // Attached again, the same editor shows in the window once more.
  ASSERT_EQ(view->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultTrue);
  window.Sync();
  EXPECT_EQ(window.Children().size(), 1u);
  ASSERT_EQ(view->removed(), kResultTrue);

  view->release();
  plugin->terminate();
  plugin->release();
}

TEST_F(Rk3Vst3ViewX11Test, SurvivesTheHostDestroyingItsWindowBeforeRemoved) {
  vst3testhost::HostApplication host(u"X11 Host");
  GenericVst3Plugin* plugin = NewPlugin();
  ASSERT_EQ(plugin->initialize(&host), kResultOk);
  IPlugView* view = plugin->createView(ViewType::kEditor);
  ASSERT_NE(view, nullptr);
  vst3testhost::PlugFrame frame;
  ASSERT_EQ(view->setFrame(&frame), kResultTrue);
  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultTrue);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    Rk3::HostWindow window(size.getWidth(), size.getHeight());
    ASSERT_TRUE(window.ok()) << "no X display (the test runs under Xvfb)";
    ASSERT_EQ(view->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultTrue);
    window.Sync();
    ASSERT_EQ(window.Children().size(), 1u);
    FireTimersFor(frame, round == 0 ? 500 : 30);
    window.Destroy();
    FireTimersFor(frame, 30);
    ASSERT_EQ(view->removed(), kResultTrue);
  }
  // Attached to a live window again, the editor paints.
  Rk3::HostWindow window(size.getWidth(), size.getHeight());
  ASSERT_EQ(view->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultTrue);
  bool shown = false;
  for (int i = 0; i < Rk3::kPatience / 10 && !shown; ++i) {
    frame.FireTimers();
    shown = ShowsTitleBar(window.Capture(), size.getWidth());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(shown);
  ASSERT_EQ(view->removed(), kResultTrue);
  view->release();
  plugin->terminate();
  plugin->release();
}

}  // namespace
}  // namespace vst3test

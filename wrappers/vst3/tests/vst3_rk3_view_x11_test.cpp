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

#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/rk3_host_support.h"
#include "wrappers/vst3/tests/support/plugin_fixture.h"

namespace vst3test {
namespace {

// The title bar's rule: 2 pixels high at y 38, the editor's whole width.
constexpr std::uint32_t kRule = 0x4F8CB8;

bool ShowsTitleBar(const Rk3::Screenshot& shot, int width) {
  return shot.width >= width && shot.Count(0, 38, width, 2, kRule) == 2 * width;
}

// The plug-in's editor view with the host's frame; the host's X error
// handler is in place before the engine loads.
class Rk3Vst3ViewX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Rk3::UseStagedProduct();
    plugin_ = NewPlugin();
    ASSERT_EQ(plugin_->initialize(&host_), kResultOk);
    view_ = plugin_->createView(ViewType::kEditor);
    ASSERT_NE(view_, nullptr);
    ASSERT_EQ(view_->setFrame(&frame_), kResultTrue);
    ASSERT_EQ(view_->getSize(&size_), kResultTrue);
  }
  void TearDown() override {
    if (view_ != nullptr) view_->release();
    if (plugin_ != nullptr) {
      plugin_->terminate();
      plugin_->release();
    }
    EXPECT_EQ(hostErrors_.Count(), 0) << Rk3::HostXErrors::Describe();
  }

  Rk3::HostXErrors::Since hostErrors_;
  vst3testhost::HostApplication host_{u"X11 Host"};
  GenericVst3Plugin* plugin_ = nullptr;
  IPlugView* view_ = nullptr;
  vst3testhost::PlugFrame frame_;
  ViewRect size_;
};

// Ticks the host's run loop until the editor shows its title bar in the
// window (false when it does not within the patience bound).
bool FireTimersUntilShown(vst3testhost::PlugFrame& frame, const Rk3::HostWindow& window,
                          int width) {
  for (int i = 0; i < Rk3::kPatience / 10; ++i) {
    frame.FireTimers();
    if (ShowsTitleBar(window.Capture(), width)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void FireTimersFor(vst3testhost::PlugFrame& frame, int milliseconds) {
  for (int i = 0; i < milliseconds / 10; ++i) {
    frame.FireTimers();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(Rk3Vst3ViewX11Test, TheEnginesEditorOpensInTheHostsWindow) {
  EXPECT_EQ(size_.getWidth(), 1200);
  EXPECT_EQ(size_.getHeight(), 760);

  Rk3::HostWindow window(size_.getWidth(), size_.getHeight());
  ASSERT_TRUE(window.ok()) << "no X display (the test runs under Xvfb)";
  ASSERT_EQ(view_->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultTrue);
  window.Sync();
  ASSERT_EQ(window.Children().size(), 1u);
  EXPECT_TRUE(FireTimersUntilShown(frame_, window, size_.getWidth()));
  Rk3::SaveScreenshot(window.Capture(), "rk3_vst3_editor");

  ASSERT_EQ(view_->removed(), kResultTrue);
  window.Sync();
  EXPECT_TRUE(window.Children().empty());
  // Attached again, the same editor shows in the window once more.
  ASSERT_EQ(view_->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultTrue);
  window.Sync();
  EXPECT_EQ(window.Children().size(), 1u);
  ASSERT_EQ(view_->removed(), kResultTrue);
}

TEST_F(Rk3Vst3ViewX11Test, SurvivesTheHostDestroyingItsWindowBeforeRemoved) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    Rk3::HostWindow window(size_.getWidth(), size_.getHeight());
    ASSERT_TRUE(window.ok()) << "no X display (the test runs under Xvfb)";
    ASSERT_EQ(view_->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultTrue);
    window.Sync();
    ASSERT_EQ(window.Children().size(), 1u);
    FireTimersFor(frame_, round == 0 ? 500 : 30);
    window.Destroy();
    FireTimersFor(frame_, 30);
    ASSERT_EQ(view_->removed(), kResultTrue);
  }
  // Attached to a live window again, the editor paints.
  Rk3::HostWindow window(size_.getWidth(), size_.getHeight());
  ASSERT_EQ(view_->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultTrue);
  EXPECT_TRUE(FireTimersUntilShown(frame_, window, size_.getWidth()));
  ASSERT_EQ(view_->removed(), kResultTrue);
}

}  // namespace
}  // namespace vst3test

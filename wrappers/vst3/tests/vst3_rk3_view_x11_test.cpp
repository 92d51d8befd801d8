// The VST3 plug-in's editor view with the real engine library (the build's
// staged product folder), attached to a bare X11 window under Xvfb: the
// engine's own editor opens in it at the size the view reports, the product
// script's title bar is painted on the ticks of the host's run loop, and the
// editor leaves the window when the view is removed; a host that destroys
// its window before it removes the view lives on; a zoom chosen in the
// editor resizes the view through the host's frame. No X error of the
// editor's reaches the host's own handler.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"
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
    // The editor's zoom is kept per user: a data folder of the test's own.
    char folder[] = "/tmp/vst3_rk3_view_x11_test.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    data_ = folder;
    setenv("XDG_DATA_HOME", folder, 1);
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
    std::error_code ignored;
    if (!data_.empty()) std::filesystem::remove_all(data_, ignored);
  }

  std::filesystem::path data_;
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

// The bounding box of the pixels that differ between two captures of one
// size, at or below row top; empty when none do.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool empty() const { return right < left; }
};
Box Changed(const Rk3::Screenshot& before, const Rk3::Screenshot& after, int top) {
  Box box;
  for (int y = top; y < std::min(before.height, after.height); ++y) {
    for (int x = 0; x < std::min(before.width, after.width); ++x) {
      if (before.At(x, y) == after.At(x, y)) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

TEST_F(Rk3Vst3ViewX11Test, AZoomChosenInTheEditorResizesTheViewThroughTheHostsFrame) {
  Rk3::HostWindow window(size_.getWidth(), size_.getHeight());
  ASSERT_TRUE(window.ok()) << "no X display (the test runs under Xvfb)";
  ASSERT_EQ(view_->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultTrue);
  ASSERT_TRUE(FireTimersUntilShown(frame_, window, size_.getWidth()));
  FireTimersFor(frame_, 300);

  // The header's zoom button (it shows the zoom), then 150 %, the fourth of
  // the menu's five equal rows, picked with the mouse.
  const Rk3::Screenshot before = window.CaptureScreen();
  window.Click(502, 20);
  Box menu;
  for (int i = 0; i < Rk3::kPatience / 10 && menu.bottom - menu.top < 60; ++i) {
    FireTimersFor(frame_, 10);
    menu = Changed(before, window.CaptureScreen(), 34);
  }
  Rk3::SaveScreenshot(window.CaptureScreen(), "rk3_vst3_zoom_menu");
  ASSERT_GE(menu.bottom - menu.top, 60) << "no zoom menu below the button";
  // A person reads the menu before choosing: the toolkit's menus ignore a
  // release in their first 250 ms (the one of the click that opened them).
  FireTimersFor(frame_, 300);
  window.Click((menu.left + menu.right) / 2, menu.top + (menu.bottom - menu.top) * 7 / 10);

  // The engine asks the frame for the new size; the frame takes it.
  for (int i = 0; i < Rk3::kPatience / 10 && frame_.resizes.empty(); ++i) FireTimersFor(frame_, 10);
  ASSERT_FALSE(frame_.resizes.empty()) << "the view asked the host for no new size";
  EXPECT_EQ(frame_.resizes.back().getWidth(), 1800);
  EXPECT_EQ(frame_.resizes.back().getHeight(), 1140);
  ASSERT_FALSE(frame_.onSizeResults.empty());
  EXPECT_EQ(frame_.onSizeResults.back(), kResultTrue);
  ViewRect now;
  ASSERT_EQ(view_->getSize(&now), kResultTrue);
  EXPECT_EQ(now.getWidth(), 1800);
  EXPECT_EQ(now.getHeight(), 1140);
  // The editor's window in the host's takes that size.
  bool sized = false;
  for (int i = 0; i < Rk3::kPatience / 10 && !sized; ++i) {
    FireTimersFor(frame_, 10);
    for (unsigned long child : window.Children()) {
      int w = 0, h = 0;
      bool viewable = false;
      sized = sized || (window.SizeOf(child, w, h, viewable) && viewable && w == 1800 && h == 1140);
    }
  }
  EXPECT_TRUE(sized);
  ASSERT_EQ(view_->removed(), kResultTrue);

  // A new view of another instance opens at the zoom the user chose.
  GenericVst3Plugin* other = NewPlugin();
  ASSERT_EQ(other->initialize(&host_), kResultOk);
  IPlugView* view = other->createView(ViewType::kEditor);
  ASSERT_NE(view, nullptr);
  ViewRect opened;
  EXPECT_EQ(view->getSize(&opened), kResultTrue);
  EXPECT_EQ(opened.getWidth(), 1800);
  EXPECT_EQ(opened.getHeight(), 1140);
  view->release();
  other->terminate();
  other->release();
}

}  // namespace
}  // namespace vst3test

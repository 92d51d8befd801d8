// The editor of a plug-in that the host made on another thread than the one
// that drives the editor, as Ardour does: its session loads (and makes the
// plug-in) on its GUI thread, and its X11 editor thread opens, idles and
// closes the editor. The plug-in starts the GUI toolkit when it is made; the
// editor must still be shown and painted from the editor's thread. Its own
// program, so that no earlier test has started the toolkit on this thread.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"

namespace {

using Vst2::TestHost;

// The product script's editor: 1200 x 760 with a 2-pixel rule at the foot of
// its 40-pixel title bar.
constexpr int kWidth = 1200;
constexpr int kHeight = 760;
constexpr std::uint32_t kRule = 0x4F8CB8;

bool ShowsTitleBar(const Rk3::Screenshot& shot) {
  return shot.width == kWidth && shot.Count(0, 38, kWidth, 2, kRule) == 2 * kWidth;
}

// The editor's window stands in the host's window and is mapped.
bool EditorShown(const Rk3::HostWindow& window) {
  const auto editor = window.SoleChild();
  return editor.has_value() && editor->viewable;
}

// The host's GUI thread: it makes the plug-in and stays alive, as a host's
// thread does, until the test lets it go.
class MakerThread {
 public:
  explicit MakerThread(TestHost& host) {
    thread_ = std::thread([this, &host] {
      std::string error;
      const bool loaded = host.Load(QUORVANE_RK3_VST_PATH, &error);
      loaded_.set_value(loaded ? std::string() : "not loaded: " + error);
      release_.get_future().wait();
    });
  }
  ~MakerThread() {
    release_.set_value();
    thread_.join();
  }
  MakerThread(const MakerThread&) = delete;
  MakerThread& operator=(const MakerThread&) = delete;
  // Empty when the plug-in was made, else why not.
  std::string Loaded() { return loaded_.get_future().get(); }

 private:
  std::promise<std::string> loaded_;
  std::promise<void> release_;
  std::thread thread_;
};

TEST(Rk3EditorThreadTest, AnEditorDrivenFromAnotherThreadThanThePluginsIsShownAndPainted) {
  Rk3::UseStagedProduct();
  TestHost host;
  MakerThread maker(host);
  ASSERT_EQ(maker.Loaded(), "");

  for (int round = 0; round < 2; ++round) {
    // Opened, idled and closed on this thread; reopened into a new window.
    Rk3::HostWindow window(kWidth, kHeight);
    ASSERT_TRUE(window.ok()) << "no X display (the test runs under Xvfb)";
    ASSERT_EQ(host.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
    ASSERT_TRUE(Rk3::IdleUntil(host, Rk3::kPatience, [&] { return EditorShown(window); }))
        << "the editor's window is not shown in round " << round;
    EXPECT_TRUE(
        Rk3::IdleUntil(host, Rk3::kPatience, [&] { return ShowsTitleBar(window.Capture()); }))
        << "the editor is not painted in round " << round;
    if (round == 1) Rk3::SaveScreenshot(window.Capture(), "rk3_editor_other_thread");
    EXPECT_EQ(host.Dispatch(effEditClose), 0);
    window.Sync();
    EXPECT_TRUE(window.Children().empty());
  }
}

}  // namespace

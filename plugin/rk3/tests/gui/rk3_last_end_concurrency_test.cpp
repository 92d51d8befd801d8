// The last instance of the process, closed from a project thread while a
// host call into it still runs on the UI thread (the toolkit's thread) past
// the close's wait: the close returns and leaves the instance alive under
// that call, which ends it on the UI thread as it returns. Ending it on the
// project thread, as the last end of every waiting instance, would pull its
// script state and the toolkit from under the running call.
//
// The plug-in is linked in (as the standalone program links it), so the
// test shortens the close's wait. The call held is a process call whose
// host answer (the time) waits for the close.
//
// Labelled "concurrency": the tsan stage runs it under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "plugin/gui_root/zyq_gui_imp.h"
#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/gui/support/in_process_plugin.h"
#include "plugin/rk3/tests/gui/support/voice_checks.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"
#include "plugin/vst2/plugin_base.h"

namespace {

using Vst2::TestHost;

class Rk3LastEndConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override { Vst2::SetCloseWaitLimitForTesting(std::chrono::milliseconds(100)); }
  void TearDown() override { Vst2::SetCloseWaitLimitForTesting(Vst2::kCloseWaitLimit); }
};

TEST_F(Rk3LastEndConcurrencyTest, TheLastInstanceClosedUnderAUiThreadCallEndsWhenTheCallReturns) {
  Rk3::UseStagedProduct();
  TestHost host;
  GenericVSTPlugin* plugin = nullptr;
  ASSERT_NO_FATAL_FAILURE(Rk3::OpenInProcessPlugin(host, plugin));
  host.SetSampleRate(44100.0f);
  host.Resume();
  Rk3::HostWindow window(Rk3::kEditorWidth, Rk3::kEditorHeight);
  ASSERT_TRUE(window.ok()) << "no X display (the test runs under Xvfb)";
  // This thread opens the editor: it is the toolkit's thread from now on.
  ASSERT_EQ(host.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
  Rk3::IdleFor(host, 300);
  host.Dispatch(effEditClose);
  ASSERT_EQ(ZyqGUIImp::LiveCount(), 1);

  // Inside a process call on this thread, the host's time answer waits for
  // a project thread that closes the plug-in.
  bool asked = false;
  bool closed = false;
  int rootsWhenClosed = -1;
  host.onGetTime = [&] {
    if (asked) return;
    asked = true;
    std::thread project([&] { closed = host.Close() == 1; });
    project.join();
    rootsWhenClosed = ZyqGUIImp::LiveCount();
  };
  host.Render({64});
  ASSERT_TRUE(asked);
  EXPECT_TRUE(closed);
  // The close returned with the instance alive under the call...
  EXPECT_EQ(rootsWhenClosed, 1);
  // ...which ended it here as it returned.
  EXPECT_EQ(ZyqGUIImp::LiveCount(), 0);
}

}  // namespace

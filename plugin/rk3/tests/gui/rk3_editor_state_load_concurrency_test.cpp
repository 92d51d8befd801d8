// A host opening a project with the plug-in's editor shown, as the VST2 test
// host drives the engine library through its entry point: a fresh instance
// (in a process of its own, so that the GUI toolkit has never started) gets
// its state, a patch of several modules, with effSetChunk on the project's
// thread while the host's UI thread opens the editor (effEditOpen) and its
// audio thread plays. The plug-in's idle thread loads the state and builds
// its panels while the editor's first open starts the toolkit: the toolkit's
// singletons (the message manager, the desktop and its displays) are made
// once, on the host's thread, before the idle thread may reach them. The
// editor then shows the state's patch and the plug-in plays it.
//
// Labelled "concurrency": the tsan stage runs it under ThreadSanitizer, which
// reports the two threads meeting in the toolkit's start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/gui/support/host_thread.h"
#include "plugin/rk3/tests/gui/support/voice_checks.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"

namespace {

using Vst2::TestHost;

const std::string kPatchName = "Opened Project Voice";

TEST(Rk3EditorStateLoadConcurrencyTest, TheEditorOpenedWhileAStateLoadsShowsAndPlaysThatState) {
  Rk3::UseStagedProduct();
  Rk3::HostXErrors::Since hostErrors;
  TestHost host;
  std::string error;
  ASSERT_TRUE(host.Load(QUORVANE_RK3_VST_PATH, &error)) << error;
  host.SetSampleRate(44100.0f);
  host.Resume();
  Rk3::HostWindow window(Rk3::kEditorWidth, Rk3::kEditorHeight);
  ASSERT_TRUE(window.ok()) << "no X display (the test runs under Xvfb)";
  // Before the editor opens, the plug-in plays its fresh patch.
  Rk3::HostThread audio([&host] {
    host.Render({512});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });

  const std::vector<std::uint8_t> state =
      Rk3::StateOf(Rk3::kVoicePatch, "patchName " + kPatchName + "\n");
  std::latch start(2);
  VstIntPtr taken = 0;
  std::thread project([&] {
    start.arrive_and_wait();
    taken = host.SetChunk(state);
  });
  start.arrive_and_wait();
  const VstIntPtr opened = host.Dispatch(effEditOpen, 0, 0, window.handle());
  project.join();
  ASSERT_EQ(opened, 1);
  ASSERT_EQ(taken, static_cast<VstIntPtr>(state.size()));

  // The state's patch runs and is what the editor shows: the panels of its
  // modules in their rack, below the title bar.
  EXPECT_TRUE(Rk3::IdleUntil(host, Rk3::kPatience, [&] {
    const std::vector<std::uint8_t> chunk = host.GetChunk();
    const std::string text(chunk.begin(), chunk.end());
    return text.find("patchName " + kPatchName + "\n") != std::string::npos &&
           text.find("CompactVCO") != std::string::npos;
  })) << "the state's patch does not run";
  EXPECT_TRUE(Rk3::IdleUntil(host, Rk3::kPatience, [&] {
    return Rk3::ShowsVoicePanels(window.Capture());
  })) << "the editor does not show the state's patch";
  Rk3::SaveScreenshot(window.Capture(), "rk3_editor_opened_while_state_loads");

  // The plug-in plays the state's voice: note 69 at 440 Hz.
  audio.Stop();
  Rk3::ExpectVoicePlaysA440(host, "the plug-in");

  EXPECT_EQ(host.Dispatch(effEditClose), 0);
  EXPECT_EQ(host.Close(), 1);
  EXPECT_EQ(hostErrors.Count(), 0) << Rk3::HostXErrors::Describe();
}

}  // namespace

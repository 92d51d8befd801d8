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
#include "plugin/rk3/tests/support/rk3_host_support.h"
#include "tests/support/keyboard_tone.h"

namespace {

using Vst2::TestHost;

// The product script's editor: 1200 x 760, its 40-pixel title bar with a
// 2-pixel rule at its foot; below it the racks. A fresh instance's patch
// leaves the first full-size rack (rows 190 to 510 of the window) empty, its
// background only; the state's patch fills its left part with the panels of
// its oscillator, envelope and amplifier.
constexpr int kWidth = 1200;
constexpr int kHeight = 760;
constexpr std::uint32_t kRule = 0x4F8CB8;
constexpr std::uint32_t kRackBackground = 0x111111;
constexpr int kRackTop = 190;
constexpr int kRackRows = 320;
constexpr int kPanelsWidth = 300;

const std::string kPatchName = "Opened Project Voice";

bool ShowsTitleBar(const Rk3::Screenshot& shot) {
  return shot.width == kWidth && shot.Count(0, 38, kWidth, 2, kRule) == 2 * kWidth;
}

// The state's panels stand in the first full-size rack: its left 300 columns
// (the three panels' width) are panel, hardly any rack background.
bool ShowsStatePanels(const Rk3::Screenshot& shot) {
  return shot.width == kWidth && shot.height == kHeight &&
         shot.Count(0, kRackTop, kPanelsWidth, kRackRows, kRackBackground) <
             kPanelsWidth * kRackRows / 10;
}

// The host's audio thread: renders 512-frame blocks, as a host plays its
// project, until it is stopped.
class AudioThread {
 public:
  explicit AudioThread(TestHost& host)
      : thread_([this, &host] {
          while (!stop_.load()) {
            host.Render({512});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~AudioThread() { Stop(); }
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Rk3EditorStateLoadConcurrencyTest, TheEditorOpenedWhileAStateLoadsShowsAndPlaysThatState) {
  Rk3::UseStagedProduct();
  Rk3::HostXErrors::Since hostErrors;
  TestHost host;
  std::string error;
  ASSERT_TRUE(host.Load(QUORVANE_RK3_VST_PATH, &error)) << error;
  host.SetSampleRate(44100.0f);
  host.Resume();
  Rk3::HostWindow window(kWidth, kHeight);
  ASSERT_TRUE(window.ok()) << "no X display (the test runs under Xvfb)";
  // Before the editor opens, the plug-in plays its fresh patch.
  AudioThread audio(host);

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
    const Rk3::Screenshot shot = window.Capture();
    return ShowsTitleBar(shot) && ShowsStatePanels(shot);
  })) << "the editor does not show the state's patch";
  Rk3::SaveScreenshot(window.Capture(), "rk3_editor_opened_while_state_loads");

  // The plug-in plays the state's voice: note 69 at 440 Hz.
  audio.Stop();
  const std::int64_t noteOn = host.RenderedFrames();
  host.QueueMidi(noteOn, 0x90, 69, 100);
  host.Render(std::vector<std::int32_t>(60, 512));
  const std::vector<float>& left = host.Output()[0];
  const auto from = static_cast<std::size_t>(noteOn) + 11025;
  const Rk3::Level level = Rk3::Measure(left, from);
  EXPECT_TRUE(level.finite);
  EXPECT_GT(level.peak, 0.05f);
  EXPECT_NEAR(keyboardtest::ToneFrequency(from, left.size(), 44100.0,
                                          [&](std::size_t i) { return left[i]; }),
              440.0, 4.4);

  EXPECT_EQ(host.Dispatch(effEditClose), 0);
  EXPECT_EQ(host.Close(), 1);
  EXPECT_EQ(hostErrors.Count(), 0) << Rk3::HostXErrors::Describe();
}

}  // namespace

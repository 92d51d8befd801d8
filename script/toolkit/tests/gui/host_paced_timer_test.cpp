// While a plug-in's host paces the editor, the message thread's timers run
// from the host's idle calls, each when its period is due, and nothing of
// the toolkit runs them in between; the same calls put the windows'
// repaints on the screen. A modal loop inside a host's call hands them back
// to toolkit timers until it ends. Every test of this program runs with
// host pacing begun (it cannot be ended in a process).
#include "gui/juce/host_paced_timer.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "gui/juce/repaint_pacing.h"
#include "gui/testing/gui_test_support.h"
#include "gui/testing/paint_counting_window.h"

namespace {

using quorvane::HostPacedTimer;

class CountingTimer final : public HostPacedTimer {
 public:
  void timerCallback() override {
    ++calls;
    if (onCall) onCall();
  }
  int calls = 0;
  std::function<void()> onCall;
};

void Sleep(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Runs the toolkit's message loop alone: no host call.
void RunToolkitLoop(int milliseconds) {
  juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

class HostPacing : public ::testing::Test {
 protected:
  void SetUp() override {
    HostPacedTimer::BeginHostPacing();
    ASSERT_TRUE(HostPacedTimer::HostPaces());
  }
};

TEST_F(HostPacing, AHostCallRunsATimerOnceItsPeriodIsDueAndTheToolkitNever) {
  CountingTimer timer;
  timer.startTimer(40);
  EXPECT_TRUE(timer.isTimerRunning());
  EXPECT_EQ(timer.getTimerInterval(), 40);
  HostPacedTimer::HostIdle();
  EXPECT_EQ(timer.calls, 0) << "called before its period";
  RunToolkitLoop(150);
  EXPECT_EQ(timer.calls, 0) << "the toolkit ran it between host calls";
  HostPacedTimer::HostIdle();
  EXPECT_EQ(timer.calls, 1);
  HostPacedTimer::HostIdle();
  EXPECT_EQ(timer.calls, 1) << "called again within one period";
  timer.stopTimer();
  EXPECT_FALSE(timer.isTimerRunning());
  Sleep(60);
  HostPacedTimer::HostIdle();
  EXPECT_EQ(timer.calls, 1) << "a stopped timer ran";
}

TEST_F(HostPacing, HostCallsMoreOftenThanThePeriodKeepItsRateAndAGapGivesNoBurst) {
  CountingTimer timer;
  timer.startTimer(33);
  const auto start = std::chrono::steady_clock::now();
  for (int call = 0; call < 60; ++call) {
    Sleep(10);
    HostPacedTimer::HostIdle();
  }
  const double elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // At most one call per period passed; at least a third of them (the
  // machine may be slow, a call per host call would be three times as many).
  EXPECT_LE(timer.calls, static_cast<int>(elapsed / 33.0) + 1) << elapsed << " ms";
  EXPECT_GE(timer.calls, static_cast<int>(elapsed / 33.0 / 3.0)) << elapsed << " ms";

  // A host that stopped calling for a while: one call, not the ones missed.
  Sleep(300);
  const int before = timer.calls;
  for (int call = 0; call < 4; ++call) HostPacedTimer::HostIdle();
  EXPECT_EQ(timer.calls, before + 1);
}

TEST_F(HostPacing, ATimerStoppedOrDeletedByAnEarlierCallbackOfTheSameCallIsNotCalled) {
  auto victim = std::make_unique<CountingTimer>();
  CountingTimer stopped;
  CountingTimer killer;
  killer.onCall = [&] {
    victim.reset();
    stopped.stopTimer();
  };
  killer.startTimer(20);
  victim->startTimer(20);
  stopped.startTimer(20);
  Sleep(30);
  HostPacedTimer::HostIdle();
  EXPECT_EQ(killer.calls, 1);
  EXPECT_EQ(victim, nullptr);
  EXPECT_EQ(stopped.calls, 0);
}

TEST_F(HostPacing, AModalLoopHandsTheTimersToTheToolkitUntilItEnds) {
  CountingTimer timer;
  timer.startTimer(20);
  {
    const HostPacedTimer::ScopedToolkitPacing modal;
    EXPECT_FALSE(HostPacedTimer::HostPaces());
    RunToolkitLoop(200);
    EXPECT_GT(timer.calls, 0) << "nothing ran the timer during the modal loop";
    // A host call within the loop leaves the timers to the toolkit.
    const int before = timer.calls;
    Sleep(30);
    HostPacedTimer::HostIdle();
    EXPECT_EQ(timer.calls, before);
  }
  EXPECT_TRUE(HostPacedTimer::HostPaces());
  const int after = timer.calls;
  RunToolkitLoop(150);
  EXPECT_EQ(timer.calls, after) << "the toolkit still runs the timer after the loop";
  Sleep(30);
  HostPacedTimer::HostIdle();
  EXPECT_EQ(timer.calls, after + 1);
}

TEST_F(HostPacing, HostCallsPutAWindowsRepaintsOnTheScreen) {
  quorvane::PaceRepaintFlushes(quorvane::kHostPacedSafetyFlushesPerSecond);
  quorvane::guitest::PaintCountingWindow window;
  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(window));
  for (int round = 0; round < 3; ++round) {
    const int before = window.paints;
    window.repaint();
    // Host calls alone, no message loop: the toolkit's own flush (a message)
    // cannot have painted it.
    for (int call = 0; call < 50 && window.paints == before; ++call) {
      Sleep(20);
      HostPacedTimer::HostIdle();
    }
    EXPECT_EQ(window.paints, before + 1) << "round " << round;
  }
}

}  // namespace

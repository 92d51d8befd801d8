// The toolkit's holds and the looks other threads take at it (ToolkitUse).
// A thread may stand under a use while it waits for the toolkit's thread (a
// plug-in's idle thread asking for the message manager's lock), and the
// toolkit's thread makes and drops holds at every editor call (the
// plug-in's, the editor root's, the heartbeat's): while the toolkit runs,
// those only count and never wait for the uses. Only its start and its last
// end do.
//
// Labelled "concurrency": the tsan stage runs it under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "gui/juce/toolkit_hold.h"
#include "gui/juce/window_manager_atoms.h"

namespace {

// A bound no working toolkit comes near: only a thread that waits for the
// other one's use reaches it.
constexpr auto kPatience = std::chrono::seconds(60);

// A thread that stands under a ToolkitUse until this thread has done its
// step, as a thread waiting for the toolkit's thread does.
class StandingUse {
 public:
  StandingUse()
      : thread_([this] {
          const quorvane::ToolkitUse use;
          std::unique_lock<std::mutex> lock(mutex_);
          running_ = use.Running();
          standing_ = true;
          changed_.notify_all();
          released_ = changed_.wait_for(lock, kPatience, [this] { return stepDone_; });
        }) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return standing_; });
  }
  ~StandingUse() { Join(); }
  StandingUse(const StandingUse&) = delete;
  StandingUse& operator=(const StandingUse&) = delete;

  // Lets the standing thread go; after Join, whether it still stood here.
  void StepDone() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stepDone_ = true;
    changed_.notify_all();
  }
  void Join() {
    StepDone();
    if (thread_.joinable()) thread_.join();
  }
  bool SawTheToolkitRunning() const { return running_; }
  bool WasReleasedByTheStep() const { return released_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool standing_ = false;
  bool stepDone_ = false;
  bool running_ = false;
  bool released_ = false;
  std::thread thread_;
};

TEST(ToolkitHoldConcurrencyTest, HoldsMadeAndDroppedWhileTheToolkitRunsNeverWaitForAUse) {
  const quorvane::WindowManagerAtoms atoms;
  // The toolkit runs (its start) before any use stands.
  auto running = std::make_unique<quorvane::ToolkitHold>();
  ASSERT_TRUE(quorvane::ToolkitRunning());
  auto kept = std::make_unique<quorvane::ToolkitHold>();

  struct Step {
    const char* what;
    void (*run)(std::unique_ptr<quorvane::ToolkitHold>& kept);
  };
  const Step steps[] = {
      {"a hold made and dropped (an editor's heartbeat at its open and close)",
       [](std::unique_ptr<quorvane::ToolkitHold>&) { const quorvane::ToolkitHold hold; }},
      {"a hold dropped while another lives (an editor root's end)",
       [](std::unique_ptr<quorvane::ToolkitHold>& hold) { hold.reset(); }},
      {"a hold made while another lives (a plug-in's first editor open)",
       [](std::unique_ptr<quorvane::ToolkitHold>& hold) {
         hold = std::make_unique<quorvane::ToolkitHold>();
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    StandingUse use;
    step.run(kept);
    use.Join();
    EXPECT_TRUE(use.SawTheToolkitRunning());
    // The step ended while the use still stood: it never waited for it.
    EXPECT_TRUE(use.WasReleasedByTheStep());
    EXPECT_TRUE(quorvane::ToolkitRunning());
  }

  kept.reset();
  running.reset();
  EXPECT_FALSE(quorvane::ToolkitRunning());
  // A use after the last end sees the toolkit gone.
  EXPECT_FALSE(quorvane::ToolkitUse().Running());
}

}  // namespace

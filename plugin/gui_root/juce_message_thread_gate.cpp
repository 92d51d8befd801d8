#include "plugin/gui_root/juce_message_thread_gate.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "gui/juce/toolkit_hold.h"

namespace {

// Five beats to the staleness below: seldom enough not to wake an idle
// message thread often, often enough that a busy loop is not taken as stopped.
constexpr int kBeatMs = 200;
// A loop whose last beat is older than this counts as stopped.
constexpr std::chrono::milliseconds kLoopStale{1000};

std::atomic<std::uint64_t> gWatchdogExpiries{0};

std::int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

class JuceMessageThreadGate::Heartbeat : public juce::Timer {
 public:
  Heartbeat(std::atomic<std::int64_t>& beat, const std::function<void()>& work)
      : beat_(beat), work_(work) {
    startTimer(kBeatMs);
  }
  ~Heartbeat() override { stopTimer(); }
  void timerCallback() override {
    beat_.store(NowNanos());
    if (work_) work_();
  }

 private:
  // The toolkit (its timer thread) stays while the beat runs.
  quorvane::ToolkitHold toolkit_;
  std::atomic<std::int64_t>& beat_;
  const std::function<void()>& work_;
};

JuceMessageThreadGate::JuceMessageThreadGate(std::chrono::milliseconds wait,
                                             std::function<void()> beatWork)
    : wait_(wait), beatWork_(std::move(beatWork)) {}

JuceMessageThreadGate::~JuceMessageThreadGate() = default;

void JuceMessageThreadGate::StartHeartbeat() {
  // A timer needs the toolkit's message manager, and this thread must be its
  // message thread (the editor's open made it so).
  if (heartbeat_ != nullptr) return;
  {
    const quorvane::ToolkitUse toolkit;
    if (!toolkit) return;
    juce::MessageManager* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || !messages->isThisTheMessageThread()) return;
  }
  heartbeat_ = std::make_unique<Heartbeat>(lastBeatNanos_, beatWork_);
}

void JuceMessageThreadGate::StopHeartbeat() {
  heartbeat_.reset();
  lastBeatNanos_.store(0);
}

bool JuceMessageThreadGate::EnterLoop() {
  StartHeartbeat();
  const bool ran = MessageLoopRuns();
  lastBeatNanos_.store(NowNanos());
  return !ran;
}

bool JuceMessageThreadGate::MessageLoopRuns() const {
  const std::int64_t last = lastBeatNanos_.load();
  return last != 0 && NowNanos() - last < std::chrono::nanoseconds(kLoopStale).count();
}

std::uint64_t JuceMessageThreadGate::WatchdogExpiries() {
  return gWatchdogExpiries.load();
}

bool JuceMessageThreadGate::NeedsHold() const {
  // Asked on the idle thread, also while the host's thread starts or ends
  // the toolkit: its message manager is looked at only while it can go
  // neither way.
  if (!MessageLoopRuns()) return false;
  const quorvane::ToolkitUse toolkit;
  if (!toolkit) return false;
  juce::MessageManager* messages = juce::MessageManager::getInstanceWithoutCreating();
  return messages != nullptr && !messages->isThisTheMessageThread() &&
         !messages->currentThreadHasLockedMessageManager();
}

// A RunHeld's wait for the message thread, which CancelWaits may end.
struct JuceMessageThreadGate::Wait {
  juce::MessageManager::Lock lock;
};

void JuceMessageThreadGate::CancelWaits() {
  const std::lock_guard<std::mutex> guard(waitMutex_);
  waitsCancelled_ = true;
  if (pendingWait_ != nullptr) pendingWait_->lock.abort();
}

bool JuceMessageThreadGate::RunHeld(const std::function<void()>& work) {
  // The toolkit cannot end while the lock is asked for (the use) nor while
  // it is held (its thread then stands still in the dispatch that granted
  // it, and only that thread ends it while any instance runs).
  std::optional<quorvane::ToolkitUse> toolkit;
  toolkit.emplace();
  if (!*toolkit || juce::MessageManager::getInstanceWithoutCreating() == nullptr) return false;
  // The lock waits until the message thread dispatches its request; a
  // watchdog aborts the wait when that does not happen in time, and so does
  // a cancel (a close that waits for this thread).
  Wait wait;
  juce::MessageManager::Lock& lock = wait.lock;
  {
    const std::lock_guard<std::mutex> guard(waitMutex_);
    if (waitsCancelled_) return false;
    pendingWait_ = &wait;
  }
  std::mutex mutex;
  std::condition_variable settledSignal;
  bool settled = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(mutex);
    if (!settledSignal.wait_for(hold, wait_, [&] { return settled; })) {
      gWatchdogExpiries.fetch_add(1);
      lock.abort();
    }
  });
  const bool held = lock.tryEnter();
  {
    const std::lock_guard<std::mutex> guard(waitMutex_);
    pendingWait_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    settled = true;
  }
  settledSignal.notify_one();
  watchdog.join();
  toolkit.reset();
  if (!held) return false;
  try {
    work();
  } catch (...) {
    lock.exit();
    throw;
  }
  lock.exit();
  return true;
}

#include "gui/juce/host_paced_timer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <vector>

#include "gui/juce/repaint_pacing.h"

namespace quorvane {

class HostPacedTimer::ToolkitTimer final : public juce::Timer {
 public:
  explicit ToolkitTimer(HostPacedTimer& owner) : owner(owner) {}
  ~ToolkitTimer() override { stopTimer(); }
  void timerCallback() override { owner.timerCallback(); }

 private:
  HostPacedTimer& owner;
};

namespace {

constexpr double kFramePeriodMs = 1000.0 / kRepaintFlushesPerSecond;

// Flushes the windows' repaints from a toolkit timer while a modal loop runs
// inside a host's call.
class ToolkitFlush final : public juce::Timer {
 public:
  ToolkitFlush() { startTimer(static_cast<int>(kFramePeriodMs)); }
  ~ToolkitFlush() override { stopTimer(); }
  void timerCallback() override { FlushWindowRepaints(); }
};

struct Pacing {
  // The running timers, in the order they started.
  std::vector<HostPacedTimer*> running;
  bool hostPaces = false;
  int toolkitScopes = 0;
  double nextFlush = 0.0;
  std::unique_ptr<ToolkitFlush> toolkitFlush;
};

// Never destroyed: timers may go among the static destructors.
Pacing& State() {
  static auto* pacing = new Pacing();
  return *pacing;
}

double Now() {
  return juce::Time::getMillisecondCounterHiRes();
}

// The next time a period is due after one came due at `due` and ran at
// `now`: one period on, so that host calls at another rate keep the average
// rate; a whole period from now after a long gap instead of a burst.
double NextDue(double due, double period, double now) {
  const double next = due + period;
  return next > now ? next : now + period;
}

}  // namespace

HostPacedTimer::HostPacedTimer() : toolkitTimer(std::make_unique<ToolkitTimer>(*this)) {}

HostPacedTimer::~HostPacedTimer() {
  stopTimer();
}

void HostPacedTimer::startTimer(int intervalMilliseconds) {
  interval = std::max(1, intervalMilliseconds);
  nextDue = Now() + interval;
  if (!running) State().running.push_back(this);
  running = true;
  if (PacedByHost()) {
    toolkitTimer->stopTimer();
  } else {
    toolkitTimer->startTimer(interval);
  }
}

void HostPacedTimer::stopTimer() {
  toolkitTimer->stopTimer();
  if (!running) return;
  running = false;
  std::erase(State().running, this);
}

bool HostPacedTimer::PacedByHost() {
  return State().hostPaces && State().toolkitScopes == 0;
}

bool HostPacedTimer::HostPaces() {
  return PacedByHost();
}

void HostPacedTimer::HandToToolkit(bool toolkit) {
  const double now = Now();
  for (HostPacedTimer* timer : State().running) {
    if (toolkit) {
      timer->toolkitTimer->startTimer(timer->interval);
    } else {
      timer->toolkitTimer->stopTimer();
      timer->nextDue = now + timer->interval;
    }
  }
}

void HostPacedTimer::BeginHostPacing() {
  Pacing& pacing = State();
  if (pacing.hostPaces) return;
  pacing.hostPaces = true;
  if (pacing.toolkitScopes == 0) HandToToolkit(false);
}

void HostPacedTimer::HostIdle() {
  BeginHostPacing();
  if (!PacedByHost()) return;
  Pacing& pacing = State();
  const double now = Now();
  // A callback may stop, start or delete timers: only those still running
  // when their turn comes are called, each at most once.
  const std::vector<HostPacedTimer*> turn = pacing.running;
  for (HostPacedTimer* timer : turn) {
    if (std::find(pacing.running.begin(), pacing.running.end(), timer) == pacing.running.end())
      continue;
    if (now < timer->nextDue) continue;
    timer->nextDue = NextDue(timer->nextDue, timer->interval, now);
    timer->timerCallback();
  }
  if (now >= pacing.nextFlush) {
    pacing.nextFlush = NextDue(pacing.nextFlush, kFramePeriodMs, now);
    FlushWindowRepaints();
  }
}

HostPacedTimer::ScopedToolkitPacing::ScopedToolkitPacing() {
  Pacing& pacing = State();
  if (++pacing.toolkitScopes > 1 || !pacing.hostPaces) return;
  HandToToolkit(true);
  pacing.toolkitFlush = std::make_unique<ToolkitFlush>();
}

HostPacedTimer::ScopedToolkitPacing::~ScopedToolkitPacing() {
  Pacing& pacing = State();
  if (--pacing.toolkitScopes > 0 || !pacing.hostPaces) return;
  pacing.toolkitFlush.reset();
  HandToToolkit(false);
}

}  // namespace quorvane

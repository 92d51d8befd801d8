#pragma once
// Timers for the message thread's steady work (the panels' tick, the
// scripts' timers), with the toolkit timer's interface.
//
// Every period a toolkit timer wakes the toolkit's timer thread, which posts
// a message to the message thread and waits until it ran: several wake-ups
// per period, and for an idle editor they cost more than the work they run.
// In a plug-in the message thread is the host's, and the toolkit's messages
// run only inside the editor's idle calls anyway. So once the plug-in's
// editor declares that its host paces it (BeginHostPacing), these timers
// run from the host's idle calls (HostIdle), each when its period is due,
// and no toolkit timer runs for them. HostIdle then also flushes the
// windows' repaints at kRepaintFlushesPerSecond, which the toolkit's own
// per-window flush timer did (the plug-in slows that one to a safety net).
// A modal loop inside a host's call hands the timers and the flush back to
// toolkit timers while it runs (ScopedToolkitPacing). Outside a plug-in
// (the standalone program, tests) they are plain toolkit timers.
// Message thread only.

#include <memory>

namespace quorvane {

class HostPacedTimer {
 public:
  HostPacedTimer();
  virtual ~HostPacedTimer();
  HostPacedTimer(const HostPacedTimer&) = delete;
  HostPacedTimer& operator=(const HostPacedTimer&) = delete;

  virtual void timerCallback() = 0;

  // Runs timerCallback every intervalMilliseconds (at least 1) from now on;
  // a running timer starts its period again.
  void startTimer(int intervalMilliseconds);
  void stopTimer();
  bool isTimerRunning() const { return running; }
  int getTimerInterval() const { return running ? interval : 0; }

  // From now on the host's idle calls pace the timers (the plug-in's editor
  // calls it before its window is shown).
  static void BeginHostPacing();
  static bool HostPaces();
  // One idle call of the host: runs every timer whose period is due, then
  // flushes the windows' repaints when a frame is due. Begins host pacing.
  static void HostIdle();

  // While one lives (a modal loop that runs inside a host's call), toolkit
  // timers run the timers and flush the windows' repaints.
  class ScopedToolkitPacing {
   public:
    ScopedToolkitPacing();
    ~ScopedToolkitPacing();
    ScopedToolkitPacing(const ScopedToolkitPacing&) = delete;
    ScopedToolkitPacing& operator=(const ScopedToolkitPacing&) = delete;
  };

 private:
  class ToolkitTimer;
  static bool PacedByHost();
  static void HandToToolkit(bool toolkit);

  std::unique_ptr<ToolkitTimer> toolkitTimer;
  int interval = 0;
  bool running = false;
  // When a host-paced timer is due next (milliseconds, the toolkit's clock).
  double nextDue = 0.0;
};

}  // namespace quorvane

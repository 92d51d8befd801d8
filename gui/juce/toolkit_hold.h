#pragma once
// The toolkit's start-up, once per process, on one thread, and how other
// threads learn that it is done.
//
// JUCE makes its process-wide objects lazily and without a lock: the message
// manager (MessageManager::getInstance), the desktop (Desktop::getInstance),
// the desktop's displays and its default look and feel. Two threads in one
// of those at once make two; a thread that reads one while another makes it
// reads it half made. In a plug-in the toolkit starts when the editor first
// opens, on the host's thread, while the plug-in's idle thread may be
// loading a state and building panels, which reach the same objects.
//
// So every user of the toolkit holds it through a ToolkitHold: the first
// hold makes all of those objects on its own thread, under a process-wide
// lock, before it publishes that the toolkit runs; the last one to go
// withdraws that and shuts the toolkit down under the same lock. The holds
// made and dropped while others live only count, without that lock: the
// toolkit's thread makes and drops them at editor calls, while another
// thread may stand under a ToolkitUse waiting for that very thread. Code that
// may run on another thread than the toolkit's (the idle thread, a script's
// garbage collection, another host thread) looks at the toolkit's objects
// only through a ToolkitUse, never through JUCE's own instance pointers
// alone: while the use lives the toolkit neither starts nor ends, so no
// thread meets its objects half made or half deleted. A toolkit started
// otherwise (JUCE's application main, a test's own start) counts as running
// only while a hold lives too: the standalone program and the GUI test main
// hold it as well.
#include <memory>
#include <shared_mutex>

namespace juce {
class ScopedJuceInitialiser_GUI;
}

namespace quorvane {

class ToolkitHold {
 public:
  // Starts the toolkit (or counts one more user of it): on the thread that
  // is to be its message thread when it is the first.
  ToolkitHold();
  // The last hold shuts the toolkit down (unless something else still runs
  // it: JUCE counts its own users).
  ~ToolkitHold();
  ToolkitHold(const ToolkitHold&) = delete;
  ToolkitHold& operator=(const ToolkitHold&) = delete;

 private:
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> toolkit_;
};

// True while a ToolkitHold lives and its start-up is complete: the message
// manager, the desktop, its displays and its default look and feel exist.
// Any thread; lock-free. The answer may be stale at once on a thread that
// holds nothing: such a thread looks through a ToolkitUse instead.
bool ToolkitRunning();

// A look at the toolkit from any thread: while it lives, the toolkit neither
// starts nor shuts down (a start or the last hold's end waits for it), so
// when it tells that the toolkit runs, the message manager, the desktop and
// their kin may be looked at. Keep it short: nothing under it may make or
// end a ToolkitHold, and it waits for the toolkit's thread only where a
// hold that cannot go meanwhile keeps the toolkit running (an instance's own
// while its editor runs): the start and the last end are the only steps of
// the toolkit's thread that wait for uses.
class ToolkitUse {
 public:
  ToolkitUse();
  ~ToolkitUse();
  ToolkitUse(const ToolkitUse&) = delete;
  ToolkitUse& operator=(const ToolkitUse&) = delete;
  // Whether the toolkit runs (and goes on running while this use lives).
  bool Running() const { return running_; }
  explicit operator bool() const { return running_; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  bool running_;
};

}  // namespace quorvane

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
// withdraws that before the toolkit shuts down. Code that may run on
// another thread than the one that started the toolkit (the idle thread, a
// script's garbage collection, another host thread) asks ToolkitRunning,
// never JUCE's own instance pointers: a true answer is ordered after the
// objects were made (release and acquire), so no thread meets one half made
// or makes a second one. A toolkit started otherwise (JUCE's application
// main, a test's own start) counts as running only while a hold lives too:
// the standalone program and the GUI test main hold it as well.
#include <memory>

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
// Any thread; lock-free.
bool ToolkitRunning();

}  // namespace quorvane

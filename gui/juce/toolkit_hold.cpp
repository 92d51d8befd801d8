#include "gui/juce/toolkit_hold.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace quorvane {

namespace {

// Held exclusively only while the toolkit starts (the first hold) or ends
// (the last one goes); shared by the looks of other threads at it
// (ToolkitUse). The holds in between only count: a thread may stand under
// a use while it waits for the toolkit's thread (RunHeld asking for the
// message manager's lock), and that thread makes and drops holds at every
// editor call, so those must never wait for the uses.
std::shared_mutex& StartMutex() {
  // Never destroyed: a hold may end among the static destructors.
  static auto* mutex = new std::shared_mutex();
  return *mutex;
}
// Guards the count of holds and JUCE's own count of its users (a plain
// integer of the toolkit's), taken before StartMutex when both are. Held
// only for a count, or for a start or an end.
std::mutex& CountMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
int gHolds = 0;
// Published (release) after the start-up is complete, withdrawn before the
// shutdown; read with acquire.
std::atomic<bool> gRunning{false};

}  // namespace

ToolkitHold::ToolkitHold() {
  const std::lock_guard<std::mutex> count(CountMutex());
  if (gHolds > 0) {
    // The toolkit runs: one more user, counted by the toolkit too.
    toolkit_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    ++gHolds;
    return;
  }
  const std::lock_guard<std::shared_mutex> start(StartMutex());
  toolkit_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
  // Everything JUCE makes lazily and without a lock that panels and windows
  // reach first, made here at once (they exist already when something else
  // started the toolkit before).
  juce::Desktop& desktop = juce::Desktop::getInstance();
  desktop.getDisplays();
  desktop.getDefaultLookAndFeel();
  gHolds = 1;
  gRunning.store(true, std::memory_order_release);
}

ToolkitHold::~ToolkitHold() {
  const std::lock_guard<std::mutex> count(CountMutex());
  if (gHolds > 1) {
    // Another hold keeps the toolkit running (and JUCE's count above 0).
    --gHolds;
    toolkit_.reset();
    return;
  }
  const std::lock_guard<std::shared_mutex> end(StartMutex());
  gHolds = 0;
  gRunning.store(false, std::memory_order_release);
  toolkit_.reset();
}

bool ToolkitRunning() {
  return gRunning.load(std::memory_order_acquire);
}

ToolkitUse::ToolkitUse()
    : lock_(StartMutex()), running_(gRunning.load(std::memory_order_acquire)) {}

ToolkitUse::~ToolkitUse() = default;

}  // namespace quorvane

#include "gui/juce/toolkit_hold.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace quorvane {

namespace {

// Guards the starts and shutdowns through holds and their count (held
// exclusively), and the looks of other threads at the toolkit (shared).
std::shared_mutex& StartMutex() {
  // Never destroyed: a hold may end among the static destructors.
  static auto* mutex = new std::shared_mutex();
  return *mutex;
}
int gHolds = 0;
// Published (release) after the start-up is complete, withdrawn before the
// shutdown; read with acquire.
std::atomic<bool> gRunning{false};

}  // namespace

ToolkitHold::ToolkitHold() {
  const std::lock_guard<std::shared_mutex> lock(StartMutex());
  toolkit_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
  if (gHolds++ == 0) {
    // Everything JUCE makes lazily and without a lock that panels and
    // windows reach first, made here at once (they exist already when
    // something else started the toolkit before).
    juce::Desktop& desktop = juce::Desktop::getInstance();
    desktop.getDisplays();
    desktop.getDefaultLookAndFeel();
    gRunning.store(true, std::memory_order_release);
  }
}

ToolkitHold::~ToolkitHold() {
  const std::lock_guard<std::shared_mutex> lock(StartMutex());
  if (--gHolds == 0) gRunning.store(false, std::memory_order_release);
  toolkit_.reset();
}

bool ToolkitRunning() {
  return gRunning.load(std::memory_order_acquire);
}

ToolkitUse::ToolkitUse()
    : lock_(StartMutex()), running_(gRunning.load(std::memory_order_acquire)) {}

ToolkitUse::~ToolkitUse() = default;

}  // namespace quorvane

#include "gui/juce/toolkit_hold.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <mutex>

namespace quorvane {

namespace {

// Guards the starts and shutdowns through holds and their count.
std::mutex gStartMutex;
int gHolds = 0;
// Published (release) after the start-up is complete, withdrawn before the
// shutdown; read with acquire.
std::atomic<bool> gRunning{false};

}  // namespace

ToolkitHold::ToolkitHold() {
  const std::lock_guard<std::mutex> lock(gStartMutex);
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
  const std::lock_guard<std::mutex> lock(gStartMutex);
  if (--gHolds == 0) gRunning.store(false, std::memory_order_release);
  toolkit_.reset();
}

bool ToolkitRunning() {
  return gRunning.load(std::memory_order_acquire);
}

}  // namespace quorvane

#include "gui/juce/repaint_pacing.h"

// This unit sees the toolkit's X11 window system: a window's paints in
// flight are counted there.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvane {

void PaceRepaintFlushes(double perSecond) {
  // The toolkit hands its displays out read-only; they are its own mutable
  // list (Desktop keeps them by pointer), and the refresh rate is read only
  // to pace the windows' repaint timers.
  auto& displays = const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays());
  for (juce::Displays::Display& display : displays.displays)
    display.verticalFrequencyHz = perSecond;
}

void FlushWindowRepaints() {
  auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
  if (windowSystem == nullptr) return;
  for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i) {
    juce::ComponentPeer* peer = juce::ComponentPeer::getPeer(i);
    const auto window = reinterpret_cast<::Window>(peer->getNativeHandle());
    // Takes the X server's notes of finished pictures; a window with one
    // still in flight is painted at a later flush.
    windowSystem->processPendingPaintsForWindow(window);
    if (windowSystem->getNumPaintsPendingForWindow(window) > 0) continue;
    peer->performAnyPendingRepaintsNow();
  }
}

}  // namespace quorvane

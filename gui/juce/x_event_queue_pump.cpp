#include "gui/juce/x_event_queue_pump.h"

// This unit sees the toolkit's X11 window system: its display connection is
// the one whose queue is watched.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
// The toolkit's hook for running its file-descriptor callbacks from outside.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace quorvane {

bool XEventQueuePump::HandleQueuedEvents() {
  auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
  ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
  if (display == nullptr) return false;
  bool queued = false;
  {
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // Only what Xlib already holds: no request, no read from the socket.
    queued = QLength(display) > 0;
  }
  // The reader takes the whole queue, as when the socket wakes it.
  if (queued) juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(display));
  return queued;
}

}  // namespace quorvane

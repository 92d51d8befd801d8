// The X side of the GUI test support: waiting until the X server has handled
// what the program asked of it and the message loop has handled the events
// that came of it.
//
// Why a timed pump alone is not enough: JUCE reads X events when the X
// connection's socket becomes readable. Every request that waits for a reply
// (a focus query, a window-attribute query) makes Xlib read the events that
// came before the reply into its own queue, and the socket is then empty:
// those events wait, unhandled, until some later event happens to arrive on
// the socket, at a time that depends on the machine's load. Showing a window
// is such a case: its FocusIn event, handled late, gives the keyboard focus
// to the window itself and takes it from whatever child had it meanwhile.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
// JUCE's hook for hosts that run its file-descriptor callbacks themselves.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <chrono>

#include "gui/testing/gui_test_support.h"

namespace quorvane::guitest {

bool SettleWindowSystem(int timeoutMilliseconds) {
  auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
  ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
  if (display == nullptr) return true;  // no X connection: nothing can be pending
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  for (;;) {
    bool queued = false;
    {
      juce::XWindowSystemUtilities::ScopedXLock lock;
      // Every request sent so far is handled; the events it caused are now in
      // Xlib's queue.
      XSync(display, False);
      queued = XQLength(display) > 0;
    }
    if (!queued) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    // JUCE's own X reader handles the queue, as if the socket had woken it;
    // then the messages that handling posted run. Both may send requests of
    // their own (a focus change, a paint): the next round waits for those.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(display));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(0);
  }
}

}  // namespace quorvane::guitest

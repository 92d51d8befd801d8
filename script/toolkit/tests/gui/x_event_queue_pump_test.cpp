// The X event queue pump: a mouse press that Xlib has already read into its
// queue (the socket is then empty, so the toolkit's reader is never woken)
// reaches the window once the pump looks at the queue.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/juce/x_event_queue_pump.h"
#include "gui/testing/gui_test_support.h"

namespace {

class PressCounter : public juce::Component {
 public:
  PressCounter() { setSize(200, 200); }
  void mouseDown(const juce::MouseEvent&) override { ++presses; }
  void mouseUp(const juce::MouseEvent&) override { ++releases; }
  int presses = 0;
  int releases = 0;
};

// Sends a button event to the window from a connection of its own, then makes
// the toolkit's connection read it into Xlib's queue with a round trip, as a
// request waiting for its reply does: the event waits there, unhandled.
void QueueButtonEvent(::Window window, bool press) {
  ::Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XEvent event{};
  event.xbutton.type = press ? ButtonPress : ButtonRelease;
  event.xbutton.display = other;
  event.xbutton.window = window;
  event.xbutton.root = DefaultRootWindow(other);
  event.xbutton.x = 100;
  event.xbutton.y = 100;
  event.xbutton.button = Button1;
  event.xbutton.state = press ? 0 : Button1Mask;
  event.xbutton.same_screen = True;
  XSendEvent(other, window, False, press ? ButtonPressMask : ButtonReleaseMask, &event);
  XSync(other, False);
  XCloseDisplay(other);
  ::Display* display = juce::XWindowSystem::getInstance()->getDisplay();
  juce::XWindowSystemUtilities::ScopedXLock lock;
  XSync(display, False);
  ASSERT_GT(QLength(display), 0);
}

TEST(XEventQueuePump, APressAlreadyInXlibsQueueReachesTheWindow) {
  PressCounter window;
  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(window));
  const auto handle = reinterpret_cast<::Window>(window.getWindowHandle());

  QueueButtonEvent(handle, true);
  EXPECT_EQ(window.presses, 0);
  EXPECT_TRUE(quorvane::XEventQueuePump::HandleQueuedEvents());
  EXPECT_EQ(window.presses, 1);

  QueueButtonEvent(handle, false);
  EXPECT_TRUE(quorvane::XEventQueuePump::HandleQueuedEvents());
  EXPECT_EQ(window.releases, 1);
  // Nothing waits any more: nothing is handed on.
  EXPECT_FALSE(quorvane::XEventQueuePump::HandleQueuedEvents());
}

}  // namespace

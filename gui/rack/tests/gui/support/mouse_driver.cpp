/*
 * Feeds synthetic mouse events to the peer of a component's top-level window, so JUCE dispatches
 * them by its normal route. Click and Forget take their times from one clock shared by the
 * process, so gestures in one test also affect the times in the next. The component must be on the
 * desktop first, for instance through TestWindow.
 */
#include "gui/rack/tests/gui/support/mouse_driver.h"

#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI::mousetest {

namespace {

// The event clock: strictly increasing, close together (clicks within the
// double-click time) until Forget moves it on.
juce::int64 lastEventTime = 0;

// Takes the later of the wall clock and the last time plus step. After Forget moves 5000 to 7000,
// a click at wall time 5003 still gets 7001.
juce::int64 NextEventTime(juce::int64 step = 1) {
  lastEventTime = std::max(lastEventTime + step, juce::Time::currentTimeMillis());
  return lastEventTime;
}

void Send(juce::Component& component, juce::Point<int> at, juce::ModifierKeys buttons) {
  juce::Component* top = component.getTopLevelComponent();
  juce::ComponentPeer* peer = top->getPeer();
  // Without a peer the event is dropped silently, and the test sees no click.
  if (peer == nullptr) return;
  const juce::Point<float> inPeer = top->getLocalPoint(&component, at).toFloat();
  peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inPeer, buttons,
                         juce::MouseInputSource::defaultPressure,
                         juce::MouseInputSource::defaultOrientation, NextEventTime());
}

}  // namespace

TestWindow::TestWindow(juce::Component& content, int width, int height) {
  frame.setBounds(0, 0, width, height);
  frame.addAndMakeVisible(content);
  // Active, its focus events handled before a click moves the focus.
  quorvane::guitest::ShowOnDesktop(frame, 0);
}

TestWindow::~TestWindow() {
  frame.removeFromDesktop();
  // Only detaches the content, which stays the caller's.
  frame.removeAllChildren();
}

void Click(juce::Component& component, juce::Point<int> at, juce::ModifierKeys buttons) {
  // A move without buttons comes first, so the pointer is already at the point when the press
  // arrives.
  Send(component, at, juce::ModifierKeys());
  Send(component, at, buttons);
  Send(component, at, juce::ModifierKeys());
}

void Forget(juce::Component& component) {
  juce::Component* top = component.getTopLevelComponent();
  if (juce::ComponentPeer* peer = top->getPeer()) {
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {-5000.0f, -5000.0f},
                           juce::ModifierKeys(), juce::MouseInputSource::defaultPressure,
                           juce::MouseInputSource::defaultOrientation, NextEventTime(2000));
  }
}

}  // namespace QuorvaneGUI::mousetest

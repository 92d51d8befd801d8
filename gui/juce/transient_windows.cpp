#include "gui/juce/transient_windows.h"

// This unit sees the toolkit's X11 window system: the box's and the
// anchor's windows live on its display connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvane {
namespace {

::Display* ToolkitDisplay() {
  auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
  return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

bool HasProperty(::Display* display, ::Window window, ::Atom property) {
  ::Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType,
                                        &type, &format, &count, &after, &data);
  if (data != nullptr) XFree(data);
  return status == Success && type != 0;
}

// Under the toolkit's X lock.
::Window TopLevelOf(::Display* display, ::Window window) {
  // Only a window manager makes WM_STATE; without one there is no client
  // window to find.
  const ::Atom wmState = XInternAtom(display, "WM_STATE", True);
  // A window's ancestors are few; the bound only guards a broken tree.
  for (int depth = 0; depth < 64 && window != 0; ++depth) {
    if (wmState != 0 && HasProperty(display, window, wmState)) return window;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
  return 0;
}

}  // namespace

void KeepInFrontOfTopLevelOf(juce::Component& box, const juce::Component& anchor) {
  ::Display* display = ToolkitDisplay();
  juce::ComponentPeer* boxPeer = box.getPeer();
  juce::ComponentPeer* anchorPeer = anchor.getPeer();
  if (display == nullptr || boxPeer == nullptr || anchorPeer == nullptr) return;
  const auto boxWindow = reinterpret_cast<::Window>(boxPeer->getNativeHandle());
  const auto anchorWindow = reinterpret_cast<::Window>(anchorPeer->getNativeHandle());
  const juce::XWindowSystemUtilities::ScopedXLock lock;
  const ::Window topLevel = TopLevelOf(display, anchorWindow);
  if (topLevel == 0 || topLevel == boxWindow) return;
  XSetTransientForHint(display, boxWindow, topLevel);
  XFlush(display);
}

bool WindowOnScreen(const juce::Component& anchor) {
  ::Display* display = ToolkitDisplay();
  if (display == nullptr) return true;
  juce::ComponentPeer* peer = anchor.getPeer();
  if (peer == nullptr) return false;
  const juce::XWindowSystemUtilities::ScopedXLock lock;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, reinterpret_cast<::Window>(peer->getNativeHandle()),
                           &attributes) == 0)
    return false;
  return attributes.map_state == IsViewable;
}

}  // namespace quorvane

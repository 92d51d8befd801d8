/*
 * Reads and drives other programs' windows over the X protocol. Each title-based function walks
 * the windows directly below the root on a fresh connection that is closed before it returns, so
 * no X handle outlives a call. A visitor picks the window by exact title and ends the walk by
 * returning true. The pointer functions share a step that moves the pointer first and then sends
 * their button events, while key events go out without looking for a window.
 */
#include "standalone/tests/e2e/support/x_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace quorvane::e2e {

namespace {

// The program's windows come and go while the test looks: a window that went
// between listing and asking is an error X reports, which without a handler of
// our own ends the test program. Such errors are ignored while looking.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

// Calls visit(display, window, title) for the root's children until it returns true. Without a
// DISPLAY or a connection there is no visit at all, so callers report an empty list or false. The
// display is valid only during the visit.
template <typename Visit>
void ForEachTopLevel(Visit&& visit) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr) return;
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return;
  // Xlib has one error handler for the whole process, so the previous one is kept and put back at
  // the end.
  const auto previous = XSetErrorHandler(IgnoreXError);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      // The title as its bytes (JUCE writes UTF-8).
      XTextProperty property{};
      // Stays empty when the window has no name or went away meanwhile.
      std::string text;
      if (XGetWMName(display, children[i], &property) != 0 && property.value != nullptr) {
        text.assign(reinterpret_cast<const char*>(property.value), property.nitems);
        XFree(property.value);
      }
      if (visit(display, children[i], text)) break;
    }
    if (children != nullptr) XFree(children);
  }
  // Errors arrive later than the requests that cause them; waiting for them here lets the ignoring
  // handler take them before the previous one returns.
  XSync(display, False);
  XCloseDisplay(display);
  XSetErrorHandler(previous);
}

}  // namespace

std::vector<std::string> WindowTitles() {
  std::vector<std::string> titles;
  ForEachTopLevel([&](Display*, Window, const std::string& title) {
    if (!title.empty()) titles.push_back(title);
    return false;
  });
  return titles;
}

bool GrabWindow(const std::string& title, int& width, int& height,
                std::vector<std::uint32_t>& argb) {
  bool found = false;
  ForEachTopLevel([&](Display* display, Window window, const std::string& text) {
    // Returning false moves on to the next window, so an unmapped window does not hide a viewable
    // one with the same title.
    if (text != title) return false;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable)
      return false;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    width = attributes.width;
    height = attributes.height;
    // Rows follow each other without padding: at width 100, pixel (3, 2) is element 2 * 100 + 3 =
    // 203. The top byte is set to opaque, so 0x4F8CB8 becomes 0xFF4F8CB8.
    argb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        argb[static_cast<std::size_t>(y * width + x)] =
            0xFF000000u | static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    found = true;
    return true;
  });
  return found;
}

// The pointer moved to (x, y) of the first window with the given title,
// then act(display, rootX, rootY) with (x, y) in root coordinates; false
// when there is no such window.
template <typename Act>
bool PointerInWindow(const std::string& title, int x, int y, Act&& act) {
  bool found = false;
  ForEachTopLevel([&](Display* display, Window window, const std::string& text) {
    if (text != title) return false;
    Window child = 0;
    int rootX = 0, rootY = 0;
    if (XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY,
                              &child) == 0)
      return false;
    // Screen -1 means the one the pointer is on, and the last argument is a delay in milliseconds.
    XTestFakeMotionEvent(display, -1, rootX, rootY, 0);
    act(display, rootX, rootY);
    XFlush(display);
    found = true;
    return true;
  });
  return found;
}

bool ClickWindow(const std::string& title, int x, int y) {
  return PointerInWindow(title, x, y, [](Display* display, int, int) {
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 30);
  });
}

// Sends one half of a click, so a caller follows down = true with a later down = false.
bool SetButtonInWindow(const std::string& title, int x, int y, bool down) {
  return PointerInWindow(title, x, y, [down](Display* display, int, int) {
    XTestFakeButtonEvent(display, 1, down ? True : False, 0);
  });
}

bool DragInWindow(const std::string& title, int x, int y, int dx, int dy) {
  return PointerInWindow(title, x, y, [&](Display* display, int rootX, int rootY) {
    XTestFakeButtonEvent(display, 1, True, 30);
    // Sent before the sleep, as requests left in Xlib's buffer would reach the server in one
    // burst.
    XFlush(display);
    constexpr int kSteps = 10;
    for (int step = 1; step <= kSteps; ++step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Multiplying before dividing lets the last step land exactly: dx = 25 gives 2, 5, 7 and
      // finally 25, whereas 25 / 10 per step would end at 20.
      XTestFakeMotionEvent(display, -1, rootX + dx * step / kSteps, rootY + dy * step / kSteps, 0);
      XFlush(display);
    }
    XTestFakeButtonEvent(display, 1, False, 30);
  });
}

bool MovePointer(const std::string& title, int x, int y) {
  return PointerInWindow(title, x, y, [](Display*, int, int) {});
}

void TypeKey(unsigned long key, const std::vector<unsigned long>& modifiers) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr) return;
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return;
  for (unsigned long modifier : modifiers)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), True, 0);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 20);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, 20);
  // Modifiers are released in reverse order, after the key, so they are held for the whole stroke.
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, 20);
  XSync(display, False);
  XCloseDisplay(display);
}

// True means that the window was found and the request sent, not that the program has already
// taken the new size.
bool ResizeWindow(const std::string& title, int width, int height) {
  bool found = false;
  ForEachTopLevel([&](Display* display, Window window, const std::string& text) {
    if (text != title) return false;
    XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display);
    found = true;
    return true;
  });
  return found;
}

}  // namespace quorvane::e2e

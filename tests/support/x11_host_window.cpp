/*
 * Opens a connection to the X server, puts up a plain window and drives it as a user would. Input
 * goes through XTEST in screen coordinates, so window positions are translated first, and requests
 * are followed by XSync so that the server has handled them before the method returns. Without a
 * connection display_ stays null and the methods return early with empty results. X errors do not
 * come back through these calls: they reach a process-wide handler, whose count and text are kept
 * under one mutex.
 */
#include "tests/support/x11_host_window.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers
// above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace x11test {

namespace {

Display* Dpy(void* display) {
  return static_cast<Display*>(display);
}

}  // namespace

// Clips the rectangle at the right and bottom edges only, so x and y must not be negative.
int Screenshot::Count(int x, int y, int w, int h, std::uint32_t rgb) const {
  int count = 0;
  for (int row = y; row < y + h && row < height; ++row) {
    for (int column = x; column < x + w && column < width; ++column) {
      if (At(column, row) == rgb) ++count;
    }
  }
  return count;
}

namespace {

// A bare server resets when its last client leaves (a plug-in that opened and
// closed a connection of its own while it loaded), and refuses connections
// until the reset is over: a host starting then tries again, for a while.
Display* OpenDisplayPatiently() {
  constexpr auto kPatience = std::chrono::seconds(10);
  const auto giveUp = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    if (Display* display = XOpenDisplay(nullptr)) return display;
    // Tested after a failed attempt, so the server is tried at least once before giving up.
    if (std::chrono::steady_clock::now() >= giveUp) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

HostWindow::HostWindow(int width, int height) {
  Display* display = OpenDisplayPatiently();
  // ok() stays false from here on.
  if (display == nullptr) return;
  display_ = display;
  window_ =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, 0, 0);
  XMapWindow(display, window_);
  // The id may be handed to another client straight away, so the server must know the window
  // before the constructor returns.
  XSync(display, False);
}

HostWindow::~HostWindow() {
  if (display_ == nullptr) return;
  // The window has to go while the connection is still open; after an earlier Destroy this does
  // nothing, as window_ is 0.
  Destroy();
  XCloseDisplay(Dpy(display_));
}

void HostWindow::Destroy() {
  if (display_ == nullptr || window_ == 0) return;
  XDestroyWindow(Dpy(display_), window_);
  XSync(Dpy(display_), False);
  window_ = 0;
}

void* HostWindow::handle() const {
  // The id itself travels in the pointer's bits; the result must not be dereferenced.
  return reinterpret_cast<void*>(window_);
}

std::vector<unsigned long> HostWindow::Children() const {
  std::vector<unsigned long> result;
  if (display_ == nullptr) return result;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(Dpy(display_), window_, &root, &parent, &children, &count) != 0) {
    // With no children the list is null and the count 0, which gives an empty range.
    result.assign(children, children + count);
    if (children != nullptr) XFree(children);
  }
  return result;
}

bool HostWindow::SizeOf(unsigned long window, int& width, int& height, bool& viewable) const {
  XWindowAttributes attributes{};
  // A window that is gone also raises an X error, and Xlib's default handler ends the process;
  // false reaches the caller only with a handler such as HostXErrors' in place.
  if (display_ == nullptr || XGetWindowAttributes(Dpy(display_), window, &attributes) == 0)
    return false;
  width = attributes.width;
  height = attributes.height;
  viewable = attributes.map_state == IsViewable;
  return true;
}

std::optional<HostWindow::Child> HostWindow::SoleChild() const {
  const std::vector<unsigned long> children = Children();
  Child child;
  if (children.size() != 1 || !SizeOf(children[0], child.width, child.height, child.viewable))
    return std::nullopt;
  return child;
}

Screenshot HostWindow::Capture() const {
  return CaptureOf(false);
}

Screenshot HostWindow::CaptureScreen() const {
  return CaptureOf(true);
}

// Both kinds of capture have the window's size; they differ in the drawable read and in the offset
// into it.
Screenshot HostWindow::CaptureOf(bool screen) const {
  Screenshot shot;
  if (display_ == nullptr) return shot;
  Display* display = Dpy(display_);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window_, &attributes);
  Window source = window_;
  int x = 0;
  int y = 0;
  if (screen) {
    Window child = 0;
    source = DefaultRootWindow(display);
    // Finds the window's top left corner on the root window, where the rectangle to read begins.
    XTranslateCoordinates(display, window_, source, 0, 0, &x, &y, &child);
  }
  // X refuses the request when the rectangle reaches outside the screen or the window is not
  // viewable.
  XImage* image = XGetImage(display, source, x, y, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return shot;
  shot.width = attributes.width;
  shot.height = attributes.height;
  shot.pixels.resize(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      // The mask leaves the low 24 bits, the form in which Count compares colours.
      shot.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(shot.width) +
                  static_cast<std::size_t>(x)] =
          static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
    }
  }
  XDestroyImage(image);
  return shot;
}

// XSync waits for the server, not for the client that receives the events; the pauses give that
// client time to handle the motion before the press, and the press before the release.
void HostWindow::Click(int x, int y, unsigned button) const {
  if (display_ == nullptr) return;
  MovePointer(x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SetButton(button, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SetButton(button, false);
}

void HostWindow::MovePointer(int x, int y) const {
  if (display_ == nullptr) return;
  Display* display = Dpy(display_);
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  XTranslateCoordinates(display, window_, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  // Screen -1 means the screen the pointer is on.
  XTestFakeMotionEvent(display, -1, rootX, rootY, 0);
  XSync(display, False);
}

void HostWindow::SetButton(unsigned button, bool down) const {
  if (display_ == nullptr) return;
  XTestFakeButtonEvent(Dpy(display_), button, down ? True : False, 0);
  XSync(Dpy(display_), False);
}

void HostWindow::HoldKey(unsigned long keysym, bool down) const {
  if (display_ == nullptr) return;
  Display* display = Dpy(display_);
  // The code names a physical key, without modifiers: a symbol that needs Shift presses just its
  // key. A symbol that is on no key gives 0 and sends nothing.
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return;
  XTestFakeKeyEvent(display, code, down ? True : False, 0);
  XSync(display, False);
}

std::pair<int, int> HostWindow::ScreenOrigin() const {
  if (display_ == nullptr) return {};
  Display* display = Dpy(display_);
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window_, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return {x, y};
}

void HostWindow::Raise() const {
  if (display_ == nullptr) return;
  XRaiseWindow(Dpy(display_), window_);
  XSync(Dpy(display_), False);
}

void HostWindow::Unmap() const {
  if (display_ == nullptr) return;
  XUnmapWindow(Dpy(display_), window_);
  XSync(Dpy(display_), False);
}

void HostWindow::Map() const {
  if (display_ == nullptr) return;
  XMapWindow(Dpy(display_), window_);
  XSync(Dpy(display_), False);
}

void HostWindow::Sync() const {
  if (display_ != nullptr) XSync(Dpy(display_), False);
}

namespace {

// Xlib calls the handler on whichever thread is reading the connection, so count and text share a
// lock.
std::mutex gHostErrorsMutex;
int gHostErrorCount = 0;
std::string gHostErrorLines;

int CountHostXError(Display*, XErrorEvent* event) {
  std::lock_guard<std::mutex> hold(gHostErrorsMutex);
  // Counting goes on after the twentieth error; only the text stops growing.
  if (++gHostErrorCount <= 20) {
    char line[128];
    std::snprintf(line, sizeof line, "error %d (request %d.%d, resource 0x%lx)\n",
                  static_cast<int>(event->error_code), static_cast<int>(event->request_code),
                  static_cast<int>(event->minor_code), event->resourceid);
    gHostErrorLines += line;
  }
  // Xlib ignores the value; returning at all is what lets the process carry on.
  return 0;
}

}  // namespace

void HostXErrors::Install() {
  // The static's initialiser runs once, even with several threads calling. A handler set later by
  // other code is therefore not displaced by another Install.
  static const bool installed = [] {
    XSetErrorHandler(&CountHostXError);
    return true;
  }();
  (void)installed;
}

int HostXErrors::Count() {
  std::lock_guard<std::mutex> hold(gHostErrorsMutex);
  return gHostErrorCount;
}

std::string HostXErrors::Describe() {
  std::lock_guard<std::mutex> hold(gHostErrorsMutex);
  return gHostErrorLines;
}

// The old handler is kept as void* so that the header needs no Xlib types.
HostXErrors::SeeingAll::SeeingAll()
    : previous_(reinterpret_cast<void*>(XSetErrorHandler(&CountHostXError))) {}

HostXErrors::SeeingAll::~SeeingAll() {
  // Nested objects must go in reverse order of creation, or an outer handler is put back too
  // early.
  XSetErrorHandler(reinterpret_cast<XErrorHandler>(previous_));
}

std::string SaveScreenshot(const Screenshot& shot, const std::string& name) {
  const std::filesystem::path dir = QUORVANE_SCREENSHOT_DIR;
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / (name + ".png");
  std::vector<unsigned char> rgb(shot.pixels.size() * 3);
  for (std::size_t i = 0; i < shot.pixels.size(); ++i) {
    // The casts keep the low 8 bits: 0x336699 gives the bytes 0x33, 0x66 and 0x99.
    rgb[i * 3] = static_cast<unsigned char>(shot.pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<unsigned char>(shot.pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<unsigned char>(shot.pixels[i]);
  }
  stbi_write_png(path.c_str(), shot.width, shot.height, 3, rgb.data(), shot.width * 3);
  return path.string();
}

}  // namespace x11test

// platformGUI.dragFile on a real (headless) X display: the pointer is pressed
// on a script component whose onMouseDown starts the drag, moved over a drop
// target of another X client and released there. The target speaks the X
// drag-and-drop protocol itself and records what it is offered and given.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/testing/gui_test_support.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/tests/gui/support/script_component.h"

// Last: Xlib's macros (None, Bool, True, ...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using quorvane::guitest::Eval;
using quorvane::guitest::PumpMessages;

// The bound in milliseconds of a wait for something that does happen: a loaded
// machine may take long, only a fault takes this.
constexpr int kPatience = 30000;

// A top-level window of a client of its own that accepts drops: it offers to
// copy, asks for the dropped data as a URI list and reports the drop finished.
class DropTarget {
 public:
  DropTarget(int x, int y, int width, int height) : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ =
        XCreateWindow(display_, RootWindow(display_, screen), x, y, width, height, 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    const Atom version = 5;
    XChangeProperty(display_, window_, AtomNamed("XdndAware"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~DropTarget() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

  Display* display() const { return display_; }

  // Handles the protocol messages that have arrived.
  void Serve() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage) {
        Handle(event.xclient);
      } else if (event.type == SelectionNotify && event.xselection.property != None) {
        ReadDroppedData(event.xselection.property);
      }
    }
  }

  std::vector<std::string> offeredTypes;
  std::vector<std::string> offeredActions;
  std::string droppedData;
  bool finished = false;

 private:
  Atom AtomNamed(const char* name) const { return XInternAtom(display_, name, False); }

  std::string NameOf(long atom) const {
    if (atom == None) return {};
    char* name = XGetAtomName(display_, static_cast<Atom>(atom));
    std::string text = name != nullptr ? name : "";
    if (name != nullptr) XFree(name);
    return text;
  }

  void Reply(const char* type, long flags, long action) {
    XClientMessageEvent reply{};
    reply.type = ClientMessage;
    reply.window = source_;
    reply.message_type = AtomNamed(type);
    reply.format = 32;
    reply.data.l[0] = static_cast<long>(window_);
    reply.data.l[1] = flags;
    reply.data.l[4] = action;
    if (std::string(type) == "XdndFinished") reply.data.l[2] = action;
    XSendEvent(display_, source_, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  void Handle(const XClientMessageEvent& message) {
    const std::string type = NameOf(static_cast<long>(message.message_type));
    source_ = static_cast<Window>(message.data.l[0]);
    if (type == "XdndEnter") {
      for (int i = 2; i < 5; ++i) {
        if (message.data.l[i] != None) offeredTypes.push_back(NameOf(message.data.l[i]));
      }
    } else if (type == "XdndPosition") {
      offeredActions.push_back(NameOf(message.data.l[4]));
      Reply("XdndStatus", 1, static_cast<long>(AtomNamed("XdndActionCopy")));
    } else if (type == "XdndDrop") {
      XConvertSelection(display_, AtomNamed("XdndSelection"), AtomNamed("text/uri-list"),
                        AtomNamed("DROPPED_DATA"), window_, static_cast<Time>(message.data.l[2]));
      XFlush(display_);
    }
  }

  void ReadDroppedData(Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, property, 0, 65536, True, AnyPropertyType, &type,
                           &format, &count, &remaining, &data) == Success &&
        data != nullptr) {
      droppedData.assign(reinterpret_cast<const char*>(data), count);
      XFree(data);
    }
    Reply("XdndFinished", 1, static_cast<long>(AtomNamed("XdndActionCopy")));
    finished = true;
  }

  Display* display_;
  Window window_ = None;
  Window source_ = None;
};

// Runs the message loop and the target until done() or the time runs out.
bool PumpUntil(DropTarget& target, const std::function<bool()>& done,
               int milliseconds = kPatience) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    PumpMessages(10);
    target.Serve();
    if (done()) return true;
  }
  return false;
}

// True when another client can grab the pointer, i.e. no drag holds it.
bool PointerIsFree(Display* display) {
  const int grabbed = XGrabPointer(display, DefaultRootWindow(display), False, ButtonReleaseMask,
                                   GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (grabbed == GrabSuccess) XUngrabPointer(display, CurrentTime);
  XSync(display, False);
  return grabbed == GrabSuccess;
}

void MovePointer(Display* display, juce::Point<int> to) {
  XTestFakeMotionEvent(display, -1, to.x, to.y, CurrentTime);
  XFlush(display);
}

void Button(Display* display, bool down) {
  XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
  XFlush(display);
}

TEST(DragFile, TheFileIsOfferedAsACopyAndDroppedWithItsFullPath) {
  const std::filesystem::path folder = quorvane::guitest::TestFolder("drag_file");
  std::ofstream(folder / "patch.txt") << "text";
  // A path relative to the working folder: the target gets the full one.
  std::filesystem::current_path(folder);

  DropTarget target(420, 100, 160, 120);
  ASSERT_NE(target.display(), nullptr);
  int major = 0, minor = 0, event = 0, error = 0;
  ASSERT_TRUE(XTestQueryExtension(target.display(), &event, &error, &major, &minor));

  auto source = quorvane::guitest::ShowScriptComponent(
      "pressed = 0 callbacks = {onMouseDown = function() pressed = pressed + 1 "
      "platformGUI.dragFile('patch.txt') end}",
      200, 120);
  source->setTopLeftPosition(100, 100);
  PumpMessages(50);

  MovePointer(target.display(), source->getScreenBounds().getCentre());
  PumpMessages(50);
  Button(target.display(), true);
  ASSERT_TRUE(PumpUntil(target, [&] { return Eval(*source, "return pressed") == "1"; }));
  // Across to the target in a few steps, as a hand would move.
  for (int step = 0; step < 6; ++step) {
    MovePointer(target.display(), {440 + 20 * step, 150 + 5 * step});
    if (PumpUntil(
            target, [&] { return !target.offeredActions.empty(); }, 200))
      break;
  }
  // The moves are on their way: the last one reaches the target in any case.
  ASSERT_TRUE(PumpUntil(target, [&] { return !target.offeredActions.empty(); }))
      << "the target heard no position";
  PumpMessages(50);
  Button(target.display(), false);
  ASSERT_TRUE(PumpUntil(target, [&] { return target.finished; }));
  EXPECT_TRUE(PumpUntil(target, [&] { return PointerIsFree(target.display()); }));

  EXPECT_EQ(target.offeredTypes, std::vector<std::string>{"text/uri-list"});
  for (const std::string& action : target.offeredActions) EXPECT_EQ(action, "XdndActionCopy");
  EXPECT_EQ(target.droppedData, "file://" + (folder / "patch.txt").string());
}

TEST(DragFile, NoDragWithoutAPathOrAWindow) {
  DropTarget target(420, 100, 60, 60);
  ASSERT_NE(target.display(), nullptr);
  auto hidden = quorvane::guitest::MakeScriptComponent("callbacks = {}", 100, 60);
  EXPECT_EQ(Eval(*hidden, "platformGUI.dragFile('patch.txt') return 'ok'"), "ok");
  auto shown = quorvane::guitest::ShowScriptComponent("callbacks = {}", 100, 60);
  EXPECT_EQ(Eval(*shown, "platformGUI.dragFile('') return 'ok'"), "ok");
  PumpUntil(
      target, [] { return false; }, 100);
  EXPECT_TRUE(PointerIsFree(target.display()));
  EXPECT_EQ(Eval(*shown, "return platformGUI.dragFile()"),
            "error: [string \"return platformGUI.dragFile()\"]:1: bad argument #1 to 'dragFile' "
            "(string expected, got no value)");
  // A path starts a drag: the source holds the pointer until the button is
  // released.
  EXPECT_EQ(Eval(*shown, "platformGUI.dragFile('patch.txt') return 'ok'"), "ok");
  EXPECT_FALSE(PointerIsFree(target.display()));
  Button(target.display(), true);
  Button(target.display(), false);
  EXPECT_TRUE(PumpUntil(target, [&] { return PointerIsFree(target.display()); }));
}

}  // namespace

// The X11 fixture of the editor tests: a bare X11 window standing for a
// host's editor window (under Xvfb), what a person does in it (clicks and
// keys through the XTEST extension), and screenshots read back from the
// server. Library quorvane_x11_host_window (tests/support).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace x11test {

// One screenshot: 0xRRGGBB pixels, row by row.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
  // Pixels of the rectangle whose colour is exactly rgb.
  int Count(int x, int y, int w, int h, std::uint32_t rgb) const;
};

class HostWindow {
 public:
  // A mapped top-level window of the given size on the test's X server.
  HostWindow(int width, int height);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  bool ok() const { return display_ != nullptr; }
  // Destroys the window (and with it whatever the editor put in it) at once,
  // as a host tearing its window down before it closes the editor does.
  void Destroy();
  // The X11 window id as a host hands it to effEditOpen.
  void* handle() const;
  // The window's children on the server.
  std::vector<unsigned long> Children() const;
  // The only child window (the editor's): its size and whether it shows;
  // nullopt unless the window holds exactly one child.
  struct Child {
    int width = 0;
    int height = 0;
    bool viewable = false;
  };
  std::optional<Child> SoleChild() const;
  // Width and height of a window; false when it does not exist.
  bool SizeOf(unsigned long window, int& width, int& height, bool& viewable) const;
  // The window's content as the screen shows it.
  Screenshot Capture() const;
  // The screen over the window's area: windows in front of it (a popup menu)
  // included.
  Screenshot CaptureScreen() const;
  // A click at (x, y) of the window (pointer moved there first); button 1
  // is the left button, 3 the right one, 4 and 5 turn the wheel up and down
  // one step.
  void Click(int x, int y, unsigned button = 1) const;
  // Moves the pointer to (x, y) of the window.
  void MovePointer(int x, int y) const;
  // Presses (down) or releases a mouse button where the pointer is.
  void SetButton(unsigned button, bool down) const;
  // Presses (down) or releases the key of an X key symbol, as a person
  // holding it on the keyboard does.
  void HoldKey(unsigned long keysym, bool down) const;
  void Sync() const;
  // Where the window's top left corner is on the screen.
  std::pair<int, int> ScreenOrigin() const;
  // Brings the window above its siblings (its content is then exposed).
  void Raise() const;
  // Takes the window off the screen and puts it back, as a host that hides
  // its editor window without closing the editor does.
  void Unmap() const;
  void Map() const;

 private:
  Screenshot CaptureOf(bool screen) const;

  void* display_ = nullptr;
  unsigned long window_ = 0;
};

// The host's own X error handler, put in place before any plug-in loads, as
// a host does: counts every X error that reaches it (it never ends the
// process) and keeps a line about each of the first few.
class HostXErrors {
 public:
  // Once per process; later calls do nothing.
  static void Install();
  static int Count();
  // "error 5 (request 20.0, resource 0x0)" lines, one per error kept.
  static std::string Describe();

  // The errors that reached the handler since construction (which installs
  // it) or the last Restart.
  class Since {
   public:
    Since() : start_((Install(), HostXErrors::Count())) {}
    int Count() const { return HostXErrors::Count() - start_; }
    void Restart() { start_ = HostXErrors::Count(); }

   private:
    int start_;
  };

  // While one lives, the counting handler is in front of whatever handler is
  // in place (a plug-in's filter included): it sees every X error of the
  // process. The handler before it is put back when it goes.
  class SeeingAll {
   public:
    SeeingAll();
    ~SeeingAll();
    SeeingAll(const SeeingAll&) = delete;
    SeeingAll& operator=(const SeeingAll&) = delete;

   private:
    void* previous_;
  };
};

// Saves a screenshot as <build>/screenshots/<name>.png; returns the path.
std::string SaveScreenshot(const Screenshot& shot, const std::string& name);

}  // namespace x11test

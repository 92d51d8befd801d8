// The editor opens again after the X server started afresh. A server without
// -noreset (a plain Xvfb, a display manager's server) starts afresh when its
// last client leaves and forgets every atom made on it, among them the
// window-manager atoms the GUI toolkit needs for its windows. When the last
// editor and plug-in close, the toolkit closes its display connection; with the
// host's window gone too, the server resets, and the next editor must make the
// atoms again or X rejects its window (BadAtom, which ends a host that has no
// error handler of its own).
//
// The test runs its own Xvfb that resets, since the one the GUI tests run on
// does not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using Vst2::TestHost;

constexpr int kWidth = 1200;
constexpr int kHeight = 760;
// An atom only this test makes: gone once the server has started afresh.
constexpr const char* kProbeAtom = "QUORVANE_TEST_SERVER_GENERATION";

// An Xvfb of the test's own on a free display, started afresh by the server
// whenever its last client leaves; ended with the object.
class ResettingXServer {
 public:
  ResettingXServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
      // The server ends with the test program, also when X ends the program
      // (an X error without a handler exits at once).
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    // Xvfb writes its display number and a line end once it takes clients.
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    while (poll(&readable, 1, 10000) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~ResettingXServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  ResettingXServer(const ResettingXServer&) = delete;
  ResettingXServer& operator=(const ResettingXServer&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Whether the probe atom exists on the server; nullopt without a connection
// (the server may be starting afresh just then).
std::optional<bool> ProbeExists() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  const bool exists = XInternAtom(display, kProbeAtom, True) != 0;
  XCloseDisplay(display);
  return exists;
}

void MakeProbe() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XInternAtom(display, kProbeAtom, False);
  XCloseDisplay(display);
}

// Waits, bounded, until the server has started afresh: the probe made before
// is gone. Each look is a client of its own that leaves again, so a look that
// came before the server noticed the others leave is simply repeated.
// A look only counts when it reached the server.
bool WaitForServerReset() {
  for (int attempt = 0; attempt < 600; ++attempt) {
    if (ProbeExists() == false) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The X display the test's windows go to, restored afterwards.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const std::string& display) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~ScopedDisplay() {
    if (old_.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

// A host's session: a window, the plug-in, its editor in the window shown and
// painted; everything closed again at the end, the window last.
void OpenAndCloseEditor() {
  // The last look that saw the server fresh was its only client: leaving, it
  // made the server start afresh once more, and a connection may be refused
  // while it does. A host's window comes once the server takes clients again.
  std::unique_ptr<Rk3::HostWindow> opened;
  for (int attempt = 0; attempt < 200; ++attempt) {
    opened = std::make_unique<Rk3::HostWindow>(kWidth, kHeight);
    if (opened->ok()) break;
    opened.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(opened, nullptr) << "no connection to the X server";
  Rk3::HostWindow& window = *opened;
  // Made while the window's connection holds the server.
  MakeProbe();
  ASSERT_EQ(ProbeExists(), true);
  TestHost host;
  std::string error;
  ASSERT_TRUE(host.Load(QUORVANE_RK3_VST_PATH, &error)) << error;
  ASSERT_EQ(host.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
  window.Sync();
  ASSERT_EQ(window.Children().size(), 1u);
  const unsigned long editor = window.Children()[0];
  // The editor maps its window and paints its title bar (not the black of
  // the bare host window).
  // Bounded by a patience only a fault reaches: a loaded machine takes seconds.
  EXPECT_TRUE(Rk3::IdleUntil(host, 30000, [&] {
    int width = 0;
    int height = 0;
    bool viewable = false;
    if (!window.SizeOf(editor, width, height, viewable) || !viewable) return false;
    const Rk3::Screenshot shot = window.Capture();
    return shot.width == kWidth && shot.At(kWidth / 2, 20) != 0;
  }));
  host.Dispatch(effEditClose);
  window.Sync();
  EXPECT_TRUE(window.Children().empty());
  EXPECT_EQ(host.Close(), 1);
}

TEST(Rk3EditorServerRestartTest, TheEditorOpensAgainAfterTheXServerStartsAfresh) {
  Rk3::UseStagedProduct();
  ResettingXServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ScopedDisplay use(server.display());

  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    OpenAndCloseEditor();
    ASSERT_FALSE(HasFatalFailure());
    // Nothing of the session holds the server: it starts afresh, the atoms
    // of the session gone.
    ASSERT_TRUE(WaitForServerReset()) << "the X server did not start afresh";
  }
}

}  // namespace

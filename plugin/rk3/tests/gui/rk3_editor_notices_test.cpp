// The editor's message boxes in front of a musician, under a window manager
// (openbox), with the plug-in linked in and driven through its VST2 entry.
//
// A notice (one OK button: the MIDI settings of a state not understood)
// holds no host call: every effEditIdle returns while it is up, another
// instance's editor opens and closes meanwhile, and the box stays on the
// screen in front of its editor's window, also after the host raises that
// window above another one, until the user clicks OK. Notices that come
// before the first is answered show one after another.
//
// A question (OK and Cancel) keeps its modal loop, but it is on the screen
// before any input and stays in front when the editor's top-level window is
// raised.
//
// The screen is read back from the X server over its own connection, as a
// person sees it; clicks and keys go through the server (XTEST).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/gui/support/in_process_plugin.h"
#include "plugin/rk3/tests/gui/support/voice_checks.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"

// After the toolkit's headers: Xlib's macros clash with names in them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using Vst2::TestHost;

// A screen's reads name windows that other clients destroy at any moment (a
// box answered, a window manager's frame let go). An X error on a screen's
// own connection only means that the window is gone, and the read says so;
// errors on every other connection go on to the handler that was in place.
// Put in place before the plug-in loads, whose filter hands on the errors
// that are not its own.
class ScreenErrors {
 public:
  static void Add(Display* display) {
    static const bool installed = [] {
      previous_ = XSetErrorHandler(&Handle);
      return true;
    }();
    (void)installed;
    const std::lock_guard<std::mutex> lock(mutex_);
    displays_.push_back(display);
  }
  static void Remove(Display* display) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase(displays_, display);
  }

 private:
  static int Handle(Display* display, XErrorEvent* event) {
    XErrorHandler previous = nullptr;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (std::find(displays_.begin(), displays_.end(), display) != displays_.end()) return 0;
      previous = previous_;
    }
    return previous != nullptr ? previous(display, event) : 0;
  }

  static inline std::mutex mutex_;
  static inline std::vector<Display*> displays_;
  static inline XErrorHandler previous_ = nullptr;
};

// The screen as the X server shows it, over a connection of its own (one
// thread at a time).
class Screen {
 public:
  struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };

  Screen() : display_(XOpenDisplay(nullptr)) {
    if (display_ != nullptr) ScreenErrors::Add(display_);
  }
  ~Screen() {
    if (display_ == nullptr) return;
    XCloseDisplay(display_);
    ScreenErrors::Remove(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The viewable window whose name is title, or 0.
  Window Find(const std::string& title) {
    XSync(display_, False);
    return FindBelow(DefaultRootWindow(display_), title);
  }

  // Where a window is on the screen; nothing once it is gone.
  std::optional<Area> AreaOf(Window window) {
    XWindowAttributes attributes{};
    if (window == 0 || XGetWindowAttributes(display_, window, &attributes) == 0) return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return Area{x, y, attributes.width, attributes.height};
  }

  // Pixels of the screen in area (clipped to the screen) whose colour is rgb.
  int Count(const Area& area, std::uint32_t rgb) {
    const x11test::Screenshot shot = Capture(area);
    return shot.Count(0, 0, shot.width, shot.height, rgb);
  }

  x11test::Screenshot Capture(const Area& area) {
    x11test::Screenshot shot;
    const int screenWidth = DisplayWidth(display_, DefaultScreen(display_));
    const int screenHeight = DisplayHeight(display_, DefaultScreen(display_));
    const int left = std::max(0, area.x);
    const int top = std::max(0, area.y);
    const int right = std::min(screenWidth, area.x + area.width);
    const int bottom = std::min(screenHeight, area.y + area.height);
    if (right <= left || bottom <= top) return shot;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), left, top,
                              static_cast<unsigned>(right - left),
                              static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (image == nullptr) return shot;
    shot.width = right - left;
    shot.height = bottom - top;
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x)
        shot.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
    }
    XDestroyImage(image);
    return shot;
  }

  // The place of the window's top-level window (a window manager's frame)
  // in the stacking order of the screen, bottom first; -1 when it is gone.
  int StackOf(Window window) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    for (Window at = window; at != 0; at = parent) {
      if (XQueryTree(display_, at, &root, &parent, &children, &count) == 0) return -1;
      if (children != nullptr) XFree(children);
      if (parent == root) {
        window = at;
        break;
      }
    }
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0)
      return -1;
    int place = -1;
    for (unsigned int i = 0; i < count; ++i) {
      if (children[i] == window) place = static_cast<int>(i);
    }
    if (children != nullptr) XFree(children);
    return place;
  }

 private:
  Window FindBelow(Window window, const std::string& title) {
    XTextProperty name{};
    if (XGetWMName(display_, window, &name) != 0 && name.value != nullptr) {
      const std::string text(reinterpret_cast<const char*>(name.value), name.nitems);
      XFree(name.value);
      XWindowAttributes attributes{};
      if (text == title && XGetWindowAttributes(display_, window, &attributes) != 0 &&
          attributes.map_state == IsViewable)
        return window;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned int i = count; i-- > 0 && found == 0;) found = FindBelow(children[i], title);
    if (children != nullptr) XFree(children);
    return found;
  }

  Display* display_;
};

// Ends the program when a host call does not return within Rk3::kPatience: a
// call held by a box (the fault this program is about) would otherwise hold
// the test until its time-out, and the calls after it would never run.
class CallWatch {
 public:
  CallWatch()
      : thread_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          while (!stop_) {
            changed_.wait_for(lock, std::chrono::milliseconds(100));
            if (what_ != nullptr && std::chrono::steady_clock::now() - since_ >
                                        std::chrono::milliseconds(Rk3::kPatience)) {
              std::fprintf(stderr, "%s did not return within %d s: a box held the host's call\n",
                           what_, Rk3::kPatience / 1000);
              std::fflush(stderr);
              std::_Exit(1);
            }
          }
        }) {}
  ~CallWatch() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  template <typename Call>
  auto Run(const char* what, Call call) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      what_ = what;
      since_ = std::chrono::steady_clock::now();
    }
    struct Done {
      CallWatch* watch;
      ~Done() {
        const std::lock_guard<std::mutex> lock(watch->mutex_);
        watch->what_ = nullptr;
      }
    } done{this};
    return call();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* what_ = nullptr;
  std::chrono::steady_clock::time_point since_;
  bool stop_ = false;
  std::thread thread_;
};

// A state whose MIDI part holds a line the plug-in does not understand.
std::vector<std::uint8_t> StateWithOddMidi(const std::string& name, const std::string& line) {
  return Rk3::StateOf(Rk3::kVoicePatch, "patchName " + name + "\n",
                      "midiSettings 2 1 128 0 0\n" + line + "\n");
}

constexpr const char* kNoticeTitle = "MIDI Settings";

class Rk3EditorNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rk3::UseStagedProduct();
    ASSERT_TRUE(screen_.ok()) << "no X display (the test runs under Xvfb)";
    ASSERT_NO_FATAL_FAILURE(Rk3::OpenInProcessPlugin(host_, plugin_));
    ASSERT_TRUE(window_.ok());
    ASSERT_EQ(host_.Dispatch(effEditOpen, 0, 0, window_.handle()), 1);
    ASSERT_TRUE(IdleUntil({&host_}, [&] {
      return Rk3::EvalInPlugin(*plugin_, "return require('app').timerTicks") != "0" &&
             Rk3::EvalInPlugin(*plugin_, "return require('app').controllerReady") == "true";
    }));
    // The alert boxes' face, as the toolkit paints it.
    boxColour_ = juce::LookAndFeel::getDefaultLookAndFeel()
                     .findColour(juce::AlertWindow::backgroundColourId)
                     .getARGB() &
                 0xFFFFFFu;
  }

  // Idle calls to every host, each watched, until done() or kPatience.
  bool IdleUntil(const std::vector<TestHost*>& hosts, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Rk3::kPatience);
    while (std::chrono::steady_clock::now() < end) {
      for (TestHost* host : hosts)
        watch_.Run("effEditIdle", [&] { return host->Dispatch(effEditIdle); });
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  // The box's face covers most of its window on the screen: it is painted
  // and nothing stands in front of it.
  bool Shows(Window box) {
    const std::optional<Screen::Area> area = screen_.AreaOf(box);
    if (!area || area->width < 50 || area->height < 30) return false;
    return screen_.Count(*area, boxColour_) * 2 > area->width * area->height;
  }

  // The editor's notice box (the toolkit's window) and its text.
  juce::AlertWindow* NoticeBox() {
    juce::Desktop& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
      auto* box = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i));
      if (box != nullptr && box->isVisible() && box->getName() == kNoticeTitle) return box;
    }
    return nullptr;
  }

  // Clicks the box's OK button through the X server, where the screen shows
  // it.
  void ClickOk(Window box) {
    juce::AlertWindow* notice = NoticeBox();
    ASSERT_NE(notice, nullptr);
    juce::Component* ok = nullptr;
    for (juce::Component* child : notice->getChildren()) {
      if (auto* button = dynamic_cast<juce::TextButton*>(child);
          button && button->getButtonText() == "OK")
        ok = button;
    }
    ASSERT_NE(ok, nullptr);
    const std::optional<Screen::Area> area = screen_.AreaOf(box);
    ASSERT_TRUE(area.has_value());
    const auto [originX, originY] = window_.ScreenOrigin();
    window_.Click(area->x + ok->getBounds().getCentreX() - originX,
                  area->y + ok->getBounds().getCentreY() - originY);
  }

  Screen screen_;
  CallWatch watch_;
  TestHost host_;
  GenericVSTPlugin* plugin_ = nullptr;
  Rk3::HostWindow window_{Rk3::kEditorWidth, Rk3::kEditorHeight};
  std::uint32_t boxColour_ = 0;
};

TEST_F(Rk3EditorNoticesTest, ANoticeHoldsNoHostCallAndStaysInFrontOfItsEditorUntilOk) {
  // The state comes on the host's UI thread with the editor open.
  ASSERT_GT(watch_.Run("effSetChunk",
                       [&] { return host_.SetChunk(StateWithOddMidi("Odd", "not a MIDI line")); }),
            0);
  Window box = 0;
  ASSERT_TRUE(IdleUntil({&host_}, [&] {
    box = screen_.Find(kNoticeTitle);
    return box != 0 && Shows(box);
  })) << "the notice is not on the screen";
  ASSERT_NE(NoticeBox(), nullptr);
  EXPECT_NE(NoticeBox()->getDescription().indexOf("not a MIDI line"), -1)
      << NoticeBox()->getDescription();
  x11test::SaveScreenshot(screen_.Capture({0, 0, 1280, 1024}), "rk3_notice_shown");

  // Another instance's editor opens in a window of its own, above the
  // first, and closes; its instance ends.
  {
    TestHost other;
    GenericVSTPlugin* otherPlugin = nullptr;
    ASSERT_NO_FATAL_FAILURE(Rk3::OpenInProcessPlugin(other, otherPlugin));
    Rk3::HostWindow otherWindow(Rk3::kEditorWidth, Rk3::kEditorHeight);
    ASSERT_EQ(watch_.Run("effEditOpen",
                         [&] { return other.Dispatch(effEditOpen, 0, 0, otherWindow.handle()); }),
              1);
    ASSERT_TRUE(IdleUntil({&host_, &other}, [&] {
      const std::optional<Rk3::HostWindow::Child> child = otherWindow.SoleChild();
      return child && child->viewable &&
             screen_.StackOf(reinterpret_cast<Window>(otherWindow.handle())) >
                 screen_.StackOf(reinterpret_cast<Window>(window_.handle()));
    }));
    // The host brings the first editor's window back to the front: its
    // notice comes with it, in front of it.
    window_.Raise();
    EXPECT_TRUE(IdleUntil({&host_, &other}, [&] {
      return screen_.StackOf(reinterpret_cast<Window>(window_.handle())) >
                 screen_.StackOf(reinterpret_cast<Window>(otherWindow.handle())) &&
             Shows(box);
    })) << "the notice is not in front of its editor";
    x11test::SaveScreenshot(screen_.Capture({0, 0, 1280, 1024}), "rk3_notice_after_raise");
    watch_.Run("effEditClose", [&] { return other.Dispatch(effEditClose); });
    IdleUntil({&host_, &other}, [&] { return !otherWindow.SoleChild().has_value(); });
    watch_.Run("effClose", [&] { return other.Close(); });
  }
  ASSERT_TRUE(IdleUntil({&host_}, [&] { return Shows(box); }));

  // A second state of the kind comes before the first notice is answered:
  // its notice waits and shows once OK is clicked.
  ASSERT_GT(
      watch_.Run("effSetChunk",
                 [&] { return host_.SetChunk(StateWithOddMidi("Odder", "another odd line")); }),
      0);
  EXPECT_TRUE(IdleUntil({&host_}, [&] {
    return Rk3::EvalInPlugin(*plugin_, "return require('app').shownName") == "Odder";
  }));
  ASSERT_NE(NoticeBox(), nullptr);
  EXPECT_NE(NoticeBox()->getDescription().indexOf("not a MIDI line"), -1);
  EXPECT_TRUE(Shows(box));

  ASSERT_NO_FATAL_FAILURE(ClickOk(box));
  ASSERT_TRUE(IdleUntil({&host_}, [&] {
    return NoticeBox() != nullptr &&
           NoticeBox()->getDescription().indexOf("another odd line") != -1;
  }));
  ASSERT_TRUE(IdleUntil({&host_}, [&] {
    box = screen_.Find(kNoticeTitle);
    return box != 0 && Shows(box);
  })) << "the second notice is not on the screen";
  const std::optional<Screen::Area> area = screen_.AreaOf(box);
  ASSERT_TRUE(area.has_value());

  // OK takes it away: the editor shows where it stood.
  ASSERT_NO_FATAL_FAILURE(ClickOk(box));
  EXPECT_TRUE(IdleUntil({&host_}, [&] {
    return screen_.Find(kNoticeTitle) == 0 &&
           screen_.Count(*area, boxColour_) * 10 < area->width * area->height;
  })) << "OK left the notice on the screen";
  EXPECT_EQ(NoticeBox(), nullptr);
  x11test::SaveScreenshot(screen_.Capture({0, 0, 1280, 1024}), "rk3_notice_answered");
}

// Closing the editor takes its notices away, without an answer; the editor
// opened again has none.
TEST_F(Rk3EditorNoticesTest, ClosingTheEditorTakesItsNoticesAway) {
  ASSERT_GT(watch_.Run("effSetChunk",
                       [&] { return host_.SetChunk(StateWithOddMidi("Odd", "not a MIDI line")); }),
            0);
  ASSERT_TRUE(IdleUntil({&host_}, [&] {
    const Window box = screen_.Find(kNoticeTitle);
    return box != 0 && Shows(box);
  }));
  watch_.Run("effEditClose", [&] { return host_.Dispatch(effEditClose); });
  EXPECT_TRUE(IdleUntil({&host_}, [&] { return screen_.Find(kNoticeTitle) == 0; }));
  ASSERT_EQ(watch_.Run("effEditOpen",
                       [&] { return host_.Dispatch(effEditOpen, 0, 0, window_.handle()); }),
            1);
  Rk3::IdleFor(host_, 500);
  EXPECT_EQ(screen_.Find(kNoticeTitle), 0u);
  EXPECT_EQ(NoticeBox(), nullptr);
}

// A question keeps its modal loop (the script waits for the answer), but the
// user sees it at once, before any input, and it stays in front of the
// editor's top-level window when the host raises that window. Another
// thread looks at the screen meanwhile and answers as the user does.
TEST_F(Rk3EditorNoticesTest, AQuestionIsOnTheScreenAtOnceAndStaysInFrontOfItsEditor) {
  std::atomic<bool> returned{false};
  bool shownAtOnce = false;
  bool inFrontAfterRaise = false;
  std::string shot;
  std::thread person([&] {
    Screen screen;
    const auto waitFor = [&](const std::function<bool()>& done) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Rk3::kPatience);
      while (std::chrono::steady_clock::now() < end && !returned.load()) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return false;
    };
    const auto shows = [&](Window box) {
      const std::optional<Screen::Area> area = screen.AreaOf(box);
      return area && area->width >= 50 && area->height >= 30 &&
             screen.Count(*area, boxColour_) * 2 > area->width * area->height;
    };
    Window box = 0;
    shownAtOnce = waitFor([&] {
      box = screen.Find("Replace?");
      return box != 0 && shows(box);
    });
    // Another window of the host comes in front, then the host raises the
    // editor's window above it.
    Rk3::HostWindow other(Rk3::kEditorWidth, Rk3::kEditorHeight);
    const auto editorWindow = reinterpret_cast<Window>(window_.handle());
    const auto otherWindow = reinterpret_cast<Window>(other.handle());
    waitFor([&] { return screen.StackOf(otherWindow) > screen.StackOf(editorWindow); });
    window_.Raise();
    inFrontAfterRaise =
        shownAtOnce && waitFor([&] {
          return screen.StackOf(editorWindow) > screen.StackOf(otherWindow) && shows(box);
        });
    shot = x11test::SaveScreenshot(screen.Capture({0, 0, 1280, 1024}), "rk3_question_in_front");
    // The answer, as a person gives it: a click on the box, then Return (OK).
    if (const std::optional<Screen::Area> area = screen.AreaOf(box)) {
      const auto [originX, originY] = window_.ScreenOrigin();
      window_.Click(area->x + area->width / 2 - originX, area->y + 8 - originY);
      window_.HoldKey(XK_Return, true);
      window_.HoldKey(XK_Return, false);
    }
    // Unanswered (the box never showed), the question is ended so that the
    // test can report it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Rk3::kPatience);
    while (!returned.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!returned.load()) {
      juce::MessageManager::callAsync([] {
        if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating())
          modal->cancelAllModalComponents();
      });
    }
  });
  const std::string answer =
      Rk3::EvalInPlugin(*plugin_,
                        "return require('app').askOkCancel('Replace?', 'A patch named \"Odd\" "
                        "already exists. Replace it?')");
  returned.store(true);
  person.join();
  EXPECT_TRUE(shownAtOnce) << "the question was not on the screen before any input";
  EXPECT_TRUE(inFrontAfterRaise) << "the question went behind its editor's window: " << shot;
  EXPECT_EQ(answer, "true") << "the person's OK did not reach the question";
}

}  // namespace

// The engine library's editor, opened by the VST2 test host through the ABI
// only, inside a bare X11 window of the host's (under Xvfb): its size, the
// title bar that the product's GUI script draws, the module browser button,
// closing and reopening into new host windows, several instances, closing
// the plug-in with its editor open, and a host that destroys its window
// before it closes the editor. No X error of the editor's ever reaches the
// host's own handler (on a server without a window manager).
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"
#include "tests/support/keyboard_tone.h"

namespace {

using Vst2::TestHost;

// The product script's editor: 1200 x 760, a 40-pixel title bar with a
// 2-pixel rule at its foot, the module browser button at (1104, 8) 84 x 24.
constexpr int kWidth = 1200;
constexpr int kHeight = 760;
constexpr std::uint32_t kRule = 0x4F8CB8;
constexpr std::uint32_t kButton = 0x33414F;
// The racks below the title bar: the rack system's background and rails.
constexpr std::uint32_t kRackBackground = 0x111111;
constexpr std::uint32_t kRail = 0x1E1E1D;
constexpr int kRackTop = 40;
constexpr std::uint32_t kBrowserTitle = 0x303030;
constexpr int kButtonX = 1104;
constexpr int kButtonY = 8;
// The header's Keys button (the on-screen keyboard's), 48 pixels wide.
constexpr int kKeyboardButtonX = 424;

struct Plugin {
  TestHost host;
  bool Load() {
    std::string error;
    const bool loaded = host.Load(QUORVANE_RK3_VST_PATH, &error);
    EXPECT_TRUE(loaded) << error;
    return loaded;
  }
  ERect Rect() {
    ERect* rect = nullptr;
    EXPECT_EQ(host.Dispatch(effEditGetRect, 0, 0, &rect), 1);
    return rect != nullptr ? *rect : ERect{};
  }
};

// The button's colour in a screenshot (its middle, clear of the label).
std::uint32_t ButtonColour(const Rk3::Screenshot& shot) {
  return shot.At(kButtonX + 4, kButtonY + 12);
}

bool ShowsTitleBar(const Rk3::Screenshot& shot) {
  return shot.width == kWidth && shot.Count(0, 38, kWidth, 2, kRule) == 2 * kWidth &&
         ButtonColour(shot) == kButton;
}

// The first window row below the title bar that is mostly rack rail, or -1.
int FirstRailRow(const Rk3::Screenshot& shot) {
  for (int y = kRackTop; y < shot.height; ++y) {
    if (shot.Count(0, y, kWidth, 1, kRail) > kWidth / 2) return y;
  }
  return -1;
}

// The racks fill the area below the title bar: their background and rails.
bool ShowsRacks(const Rk3::Screenshot& shot) {
  return shot.width == kWidth &&
         shot.Count(0, kRackTop, kWidth, kHeight - kRackTop, kRackBackground) > kWidth * 100 &&
         FirstRailRow(shot) >= 0;
}

// The module browser over the racks: its grey title bar below the editor's.
bool ShowsBrowser(const Rk3::Screenshot& shot) {
  return shot.width == kWidth &&
         shot.Count(0, kRackTop + 4, kWidth, 16, kBrowserTitle) > kWidth * 8;
}

// Idles the host until its window shows the title bar and the racks.
bool IdleUntilRacksShow(TestHost& host, const Rk3::HostWindow& window) {
  return Rk3::IdleUntil(host, Rk3::kPatience, [&] {
    const Rk3::Screenshot shot = window.Capture();
    return ShowsTitleBar(shot) && ShowsRacks(shot);
  });
}

// Every test: no X error of the editor's reaches the host's handler.
class Rk3EditorTest : public ::testing::Test {
 protected:
  void SetUp() override { Rk3::UseStagedProduct(); }
  void TearDown() override { EXPECT_EQ(hostErrors_.Count(), 0) << Rk3::HostXErrors::Describe(); }

  Rk3::HostXErrors::Since hostErrors_;
};

TEST_F(Rk3EditorTest, OpensInTheHostsWindowAndDrawsTheTitleBar) {
  Plugin plugin;
  ASSERT_TRUE(plugin.Load());
  const auto flags = static_cast<std::int32_t>(plugin.host.effect()->flags);
  EXPECT_NE(flags & effFlagsHasEditor, 0);
  const ERect rect = plugin.Rect();
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.right, kWidth);
  EXPECT_EQ(rect.bottom, kHeight);

  Rk3::HostWindow window(rect.right, rect.bottom);
  ASSERT_TRUE(window.ok()) << "no X display (the test runs under Xvfb)";
  ASSERT_EQ(plugin.host.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
  window.Sync();
  const auto editor = window.SoleChild();
  ASSERT_TRUE(editor.has_value());
  EXPECT_EQ(editor->width, kWidth);
  EXPECT_EQ(editor->height, kHeight);

  // The host's idle calls drive the painting.
  ASSERT_TRUE(
      Rk3::IdleUntil(plugin.host, Rk3::kPatience, [&] { return ShowsTitleBar(window.Capture()); }));
  const Rk3::Screenshot shot = window.Capture();
  Rk3::SaveScreenshot(shot, "rk3_editor_title_bar");
  EXPECT_TRUE(ShowsRacks(shot));
  // The product name is drawn in light text on the title bar.
  int light = 0;
  for (int y = 0; y < 38; ++y) {
    for (int x = 0; x < 160; ++x) light += (shot.At(x, y) & 0xFF) > 0xC0 ? 1 : 0;
  }
  EXPECT_GT(light, 40);

  EXPECT_EQ(plugin.host.Dispatch(effEditClose), 0);
  window.Sync();
  EXPECT_TRUE(window.Children().empty());
}

// The running patch's racks stand below the title bar in the script's
// viewport, which the wheel scrolls.
TEST_F(Rk3EditorTest, TheRacksOfTheRunningPatchScrollBelowTheTitleBar) {
  Plugin plugin;
  ASSERT_TRUE(plugin.Load());
  Rk3::HostWindow window(kWidth, kHeight);
  ASSERT_TRUE(window.ok());
  ASSERT_EQ(plugin.host.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
  ASSERT_TRUE(IdleUntilRacksShow(plugin.host, window));
  const Rk3::Screenshot before = window.Capture();
  Rk3::SaveScreenshot(before, "rk3_editor_racks");
  const int railBefore = FirstRailRow(before);
  EXPECT_GT(railBefore, kRackTop);
  // The default patch's panels stand in the small rack, the top 140 rows.
  EXPECT_LT(before.Count(0, kRackTop + 2, kWidth, 136, kRackBackground), kWidth * 136 * 4 / 5);

  for (int step = 0; step < 6; ++step) window.Click(600, 500, 5);
  EXPECT_TRUE(Rk3::IdleUntil(plugin.host, Rk3::kPatience,
                             [&] { return FirstRailRow(window.Capture()) != railBefore; }));
  const Rk3::Screenshot scrolled = window.Capture();
  Rk3::SaveScreenshot(scrolled, "rk3_editor_racks_scrolled");
  EXPECT_TRUE(ShowsTitleBar(scrolled));
  EXPECT_TRUE(ShowsRacks(scrolled));
}

// Top-level windows on the test's X server (the root window's children).
std::size_t TopLevelWindows() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  if (children != nullptr) XFree(children);
  XCloseDisplay(display);
  return count;
}

float Peak(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  float peak = 0.0f;
  for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(samples[i]));
  return peak;
}

// A plug-in playing the voice patch with one note held from its output
// frame noteOn on (the load renders a number of frames of its own).
struct PlayingPlugin : Plugin {
  std::size_t noteOn = 0;
  bool Start() {
    if (!Load()) return false;
    host.SetSampleRate(44100.0f);
    host.Resume();
    // Loaded before any audio runs: how many blocks the patch played before
    // the note (its oscillators' phase at the note) would otherwise depend on
    // when the swap came, and differ between two instances.
    if (!Rk3::LoadPatch(host, Rk3::kVoicePatch, false)) return false;
    noteOn = static_cast<std::size_t>(host.RenderedFrames());
    host.QueueMidi(host.RenderedFrames(), 0x90, 60, 100);
    return true;
  }
  // The output of a channel from the note on.
  std::vector<float> Played(std::size_t channel) const {
    const std::vector<float>& output = host.Output()[channel];
    return std::vector<float>(output.begin() + static_cast<std::ptrdiff_t>(noteOn), output.end());
  }
};

// A plug-in whose editor never opens makes nothing on the display; the
// toolkit starts at the first open, which a musician may do while a note is
// held: the note sounds on through it, sample for sample as in an instance
// whose editor stays shut (same voice, same level, no cut, restart or fade),
// and the editor shows the racks of the patch that plays.
TEST_F(Rk3EditorTest, TheFirstOpenStartsTheToolkitAndAHeldNoteSoundsOnThroughIt) {
  const std::size_t windowsBefore = TopLevelWindows();
  PlayingPlugin plugin;
  PlayingPlugin shut;
  ASSERT_TRUE(plugin.Start());
  ASSERT_TRUE(shut.Start());
  const std::vector<std::int32_t> blocks(40, 512);
  plugin.host.Render(blocks);
  shut.host.Render(blocks);
  const std::size_t opened = plugin.Played(0).size();
  ASSERT_GT(Peak(plugin.Played(0), opened - 4096, opened), 0.001f);
  EXPECT_EQ(TopLevelWindows(), windowsBefore);
  const std::vector<std::uint8_t> patchBefore = plugin.host.GetChunk();

  Rk3::HostWindow window(kWidth, kHeight);
  ASSERT_TRUE(window.ok());
  ASSERT_EQ(plugin.host.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
  // The host plays on while the editor comes up.
  for (int i = 0; i < 4; ++i) {
    plugin.host.Dispatch(effEditIdle);
    plugin.host.Render(blocks);
    shut.host.Render(blocks);
  }
  ASSERT_TRUE(IdleUntilRacksShow(plugin.host, window));
  Rk3::SaveScreenshot(window.Capture(), "rk3_editor_racks_of_played_patch");
  EXPECT_EQ(plugin.host.GetChunk(), patchBefore);
  plugin.host.Render(blocks);
  shut.host.Render(blocks);

  for (std::size_t channel = 0; channel < 2; ++channel) {
    const std::vector<float> played = plugin.Played(channel);
    const std::vector<float> reference = shut.Played(channel);
    ASSERT_EQ(played.size(), reference.size());
    const auto differs = std::mismatch(played.begin(), played.end(), reference.begin());
    EXPECT_EQ(differs.first, played.end())
        << "channel " << channel << " departs at frame " << (differs.first - played.begin());
    // Every block after the open sounds at the held note's level.
    const float level = Peak(played, opened - 512, opened);
    for (std::size_t from = opened; from + 512 <= played.size(); from += 512) {
      const float peak = Peak(played, from, from + 512);
      ASSERT_GT(peak, 0.5f * level) << "channel " << channel << " at frame " << from;
      ASSERT_LT(peak, 2.0f * level) << "channel " << channel << " at frame " << from;
    }
  }
  EXPECT_EQ(plugin.host.Dispatch(effEditClose), 0);
}

TEST_F(Rk3EditorTest, TheTitleBarButtonShowsNoStateOfItsOwn) {
  Plugin plugin;
  ASSERT_TRUE(plugin.Load());
  Rk3::HostWindow window(kWidth, kHeight);
  ASSERT_TRUE(window.ok());
  ASSERT_EQ(plugin.host.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
  ASSERT_TRUE(
      Rk3::IdleUntil(plugin.host, Rk3::kPatience, [&] { return ShowsTitleBar(window.Capture()); }));

  // The browser closes itself too (a chosen module, its close button), so
  // the button never claims to know whether it shows: it stays as it is
  // while clicks toggle the browser (the in-process test follows the
  // browser itself).
  window.Click(kButtonX + 60, kButtonY + 12);
  ASSERT_TRUE(
      Rk3::IdleUntil(plugin.host, Rk3::kPatience, [&] { return ShowsBrowser(window.Capture()); }));
  const Rk3::Screenshot browser = window.Capture();
  Rk3::SaveScreenshot(browser, "rk3_editor_module_browser_on");
  EXPECT_TRUE(ShowsTitleBar(browser));
  // The browser covers exactly what the racks' viewport shows: its close
  // button stands in the window's top right corner, below the title bar.
  int cross = 0;
  for (int y = kRackTop + 5; y < kRackTop + 21; ++y) {
    for (int x = kWidth - 21; x < kWidth - 5; ++x)
      cross += (browser.At(x, y) & 0xFF) > 0xC0 ? 1 : 0;
  }
  EXPECT_GT(cross, 10);
  window.Click(kButtonX + 60, kButtonY + 12);
  EXPECT_TRUE(Rk3::IdleUntil(plugin.host, Rk3::kPatience, [&] {
    const Rk3::Screenshot shot = window.Capture();
    return ShowsTitleBar(shot) && ShowsRacks(shot) && !ShowsBrowser(shot);
  }));
}

std::optional<std::pair<int, int>> FirstWhiteKey(const Rk3::Screenshot& shot) {
  return keyboardtest::FirstWhiteKey(shot.width, shot.height,
                                     [&](int x, int y) { return shot.At(x, y); });
}

// Idles the host until the on-screen keyboard's first white key shows: where
// it is, or nothing.
std::optional<std::pair<int, int>> IdleUntilAKeyShows(TestHost& host, Rk3::HostWindow& window) {
  std::optional<std::pair<int, int>> key;
  Rk3::IdleUntil(host, Rk3::kPatience, [&] {
    key = FirstWhiteKey(window.Capture());
    return key.has_value();
  });
  return key;
}

// Presses the mouse on key and keeps it down while the host renders rounds
// of blocks, idling between them as a host does.
void PressAndRender(TestHost& host, Rk3::HostWindow& window, std::pair<int, int> key, int rounds) {
  const std::vector<std::int32_t> blocks(20, 512);
  window.MovePointer(key.first, key.second);
  window.SetButton(1, true);
  Rk3::IdleFor(host, 300);
  for (int i = 0; i < rounds; ++i) {
    host.Render(blocks);
    Rk3::IdleFor(host, 20);
  }
}

// A private user data folder (XDG_DATA_HOME) for one test.
class DataFolder {
 public:
  explicit DataFolder(const char* prefix) : path_(std::string("/tmp/") + prefix + ".XXXXXX") {
    made_ = ::mkdtemp(path_.data()) != nullptr;
    if (made_) setenv("XDG_DATA_HOME", path_.c_str(), 1);
  }
  ~DataFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    unsetenv("XDG_DATA_HOME");
  }
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;
  bool ok() const { return made_; }

 private:
  std::string path_;
  bool made_ = false;
};

// The one-voice patch playing at 44.1 kHz in a private data folder, its
// editor open in a host window with the on-screen keyboard's first white key
// found.
struct KeyboardEditor {
  explicit KeyboardEditor(const char* folderPrefix) : folder(folderPrefix) {}

  testing::AssertionResult Open() {
    if (!folder.ok()) return testing::AssertionFailure() << "no data folder";
    if (!plugin.Load()) return testing::AssertionFailure() << "the plug-in does not load";
    plugin.host.SetSampleRate(44100.0f);
    plugin.host.Resume();
    if (!Rk3::LoadPatch(plugin.host, Rk3::kVoicePatch, false))
      return testing::AssertionFailure() << "the patch does not load";
    if (!window.ok()) return testing::AssertionFailure() << "no host window";
    if (plugin.host.Dispatch(effEditOpen, 0, 0, window.handle()) != 1)
      return testing::AssertionFailure() << "the editor does not open";
    if (!IdleUntilRacksShow(plugin.host, window))
      return testing::AssertionFailure() << "the racks do not show";
    key = IdleUntilAKeyShows(plugin.host, window);
    if (!key.has_value()) return testing::AssertionFailure() << "no keyboard keys on screen";
    return testing::AssertionSuccess();
  }

  DataFolder folder;
  Plugin plugin;
  Rk3::HostWindow window{kWidth, kHeight};
  std::optional<std::pair<int, int>> key;
};

// The on-screen keyboard at the editor's foot (shown unless the user hid
// it): a key held with the mouse plays the running patch at the key's pitch
// (at the keyboard's middle octave its first key is note 48); the header's
// Keys button hides it, and the next editor remembers that.
TEST_F(Rk3EditorTest, TheOnScreenKeyboardPlaysAndItsHeaderButtonHidesIt) {
  KeyboardEditor editor("rk3_editor_keyboard");
  ASSERT_TRUE(editor.Open());
  Plugin& plugin = editor.plugin;
  Rk3::HostWindow& window = editor.window;
  const std::optional<std::pair<int, int>> key = editor.key;
  Rk3::SaveScreenshot(window.Capture(), "rk3_editor_keyboard");

  plugin.host.Render(std::vector<std::int32_t>(20, 512));
  const auto pressed = static_cast<std::size_t>(plugin.host.RenderedFrames());
  PressAndRender(plugin.host, window, *key, 5);
  window.SetButton(1, false);
  Rk3::IdleFor(plugin.host, 300);
  const std::vector<float>& left = plugin.host.Output()[0];
  ASSERT_GE(left.size(), pressed + 5 * 20 * 512);
  EXPECT_LT(Peak(left, pressed - 4096, pressed), 1e-4f);
  const std::size_t held = pressed + 5 * 20 * 512;
  EXPECT_GT(Peak(left, held - 22050, held), 0.01f);
  const double firstKey = 440.0 * std::pow(2.0, (48 - 69) / 12.0);  // note 48
  EXPECT_NEAR(keyboardtest::ToneFrequency(held - 22050, held, 44100.0,
                                          [&](std::size_t i) { return left[i]; }),
              firstKey, firstKey * 0.02);

  // The header's Keys button, left of the zoom's: the keys go.
  window.Click(kKeyboardButtonX + 20, kButtonY + 12);
  EXPECT_TRUE(Rk3::IdleUntil(plugin.host, Rk3::kPatience,
                             [&] { return !FirstWhiteKey(window.Capture()).has_value(); }));
  Rk3::SaveScreenshot(window.Capture(), "rk3_editor_keyboard_hidden");
  EXPECT_EQ(plugin.host.Dispatch(effEditClose), 0);
  ASSERT_EQ(plugin.host.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
  ASSERT_TRUE(IdleUntilRacksShow(plugin.host, window));
  Rk3::IdleFor(plugin.host, 500);
  EXPECT_FALSE(FirstWhiteKey(window.Capture()).has_value());
  EXPECT_EQ(plugin.host.Dispatch(effEditClose), 0);
}

// A key of the on-screen keyboard held with the mouse while the host closes
// the editor never gets its release: the note still ends, and the patch
// falls silent after its release; the reopened editor's keyboard plays again.
TEST_F(Rk3EditorTest, ClosingTheEditorWhileAnOnScreenKeyIsHeldEndsItsNote) {
  KeyboardEditor editor("rk3_editor_keyboard_close");
  ASSERT_TRUE(editor.Open());
  Plugin& plugin = editor.plugin;
  Rk3::HostWindow& window = editor.window;
  std::optional<std::pair<int, int>> key = editor.key;

  const std::vector<std::int32_t> blocks(20, 512);
  PressAndRender(plugin.host, window, *key, 3);
  const std::vector<float>& left = plugin.host.Output()[0];
  const std::size_t closed = left.size();
  ASSERT_GT(Peak(left, closed - 8192, closed), 0.01f) << "the held key plays no note";

  // Closed with the button still down; the host plays on (8 s).
  EXPECT_EQ(plugin.host.Dispatch(effEditClose), 0);
  window.SetButton(1, false);
  for (int i = 0; i < 35; ++i) plugin.host.Render(blocks);
  ASSERT_GE(left.size(), closed + 8 * 44100);
  const float peak = Peak(left, left.size() - 22050, left.size());
  EXPECT_LT(peak, 1e-3f) << "the note still sounds " << (left.size() - closed) / 44100.0
                         << " s after the close (peak " << peak << ")";

  // The next editor's keys play again.
  ASSERT_EQ(plugin.host.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
  ASSERT_TRUE(IdleUntilRacksShow(plugin.host, window));
  key = IdleUntilAKeyShows(plugin.host, window);
  ASSERT_TRUE(key.has_value());
  const std::size_t again = left.size();
  // (From elsewhere, as a hand comes back to the key.)
  window.MovePointer(key->first + 200, key->second - 100);
  Rk3::IdleFor(plugin.host, 100);
  PressAndRender(plugin.host, window, *key, 3);
  window.SetButton(1, false);
  Rk3::IdleFor(plugin.host, 100);
  EXPECT_GT(Peak(left, again, left.size()), 0.01f);
  EXPECT_EQ(plugin.host.Dispatch(effEditClose), 0);
}

// A host that hides its window with a key held (the editor stays open) takes
// the pointer grab with it: the release goes elsewhere. The note still ends
// at the release (the voice's own release fades it in about a quarter
// second), and the key shows up again when the window comes back.
TEST_F(Rk3EditorTest, HidingTheWindowWhileAnOnScreenKeyIsHeldEndsItsNoteAtTheRelease) {
  KeyboardEditor editor("rk3_editor_keyboard_unmap");
  ASSERT_TRUE(editor.Open());
  Plugin& plugin = editor.plugin;
  Rk3::HostWindow& window = editor.window;
  const std::optional<std::pair<int, int>> key = editor.key;
  const std::uint32_t up = window.Capture().At(key->first, key->second);

  PressAndRender(plugin.host, window, *key, 3);
  const std::vector<float>& left = plugin.host.Output()[0];
  ASSERT_GT(Peak(left, left.size() - 8192, left.size()), 0.01f) << "the held key plays no note";
  ASSERT_NE(window.Capture().At(key->first, key->second), up) << "the held key does not show down";

  // Hidden, then released elsewhere; the host plays and idles on in step.
  window.Unmap();
  Rk3::IdleFor(plugin.host, 100);
  window.MovePointer(key->first + 200, key->second - 100);
  window.SetButton(1, false);
  const std::size_t released = left.size();
  for (int i = 0; i < 35; ++i) {
    plugin.host.Render({512});
    Rk3::IdleFor(plugin.host, 12);
  }
  const float peak = Peak(left, left.size() - 2048, left.size());
  EXPECT_LT(peak, 1e-3f) << "the note still sounds " << (left.size() - released) / 44100.0
                         << " s after the release (peak " << peak << ")";

  window.Map();
  EXPECT_TRUE(Rk3::IdleUntil(plugin.host, Rk3::kPatience, [&] {
    return window.Capture().At(key->first, key->second) == up;
  })) << "the key still shows down";
  EXPECT_EQ(plugin.host.Dispatch(effEditClose), 0);
}

TEST_F(Rk3EditorTest, ClosesAndReopensIntoNewHostWindows) {
  Plugin plugin;
  ASSERT_TRUE(plugin.Load());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Each time a new host window, destroyed right after the close.
    auto window = std::make_unique<Rk3::HostWindow>(kWidth, kHeight);
    ASSERT_TRUE(window->ok());
    ASSERT_EQ(plugin.host.Dispatch(effEditOpen, 0, 0, window->handle()), 1);
    window->Sync();
    EXPECT_EQ(window->Children().size(), 1u);
    EXPECT_TRUE(Rk3::IdleUntil(plugin.host, Rk3::kPatience,
                               [&] { return ShowsTitleBar(window->Capture()); }));
    plugin.host.Dispatch(effEditClose);
    window->Sync();
    EXPECT_TRUE(window->Children().empty());
    window.reset();
    Rk3::IdleFor(plugin.host, 50);
  }
  // The plug-in goes on playing after all that.
  plugin.host.SetSampleRate(48000.0f);
  plugin.host.Resume();
  plugin.host.Render({512, 512});
  EXPECT_TRUE(Rk3::Measure(plugin.host.Output()[0], 0).finite);
}

TEST_F(Rk3EditorTest, ClosingThePluginWithItsEditorOpenIsClean) {
  Rk3::HostWindow window(kWidth, kHeight);
  ASSERT_TRUE(window.ok());
  {
    Plugin plugin;
    ASSERT_TRUE(plugin.Load());
    ASSERT_EQ(plugin.host.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
    ASSERT_TRUE(Rk3::IdleUntil(plugin.host, Rk3::kPatience,
                               [&] { return ShowsTitleBar(window.Capture()); }));
    window.Click(kButtonX + 60, kButtonY + 12);
    Rk3::IdleFor(plugin.host, 100);
    EXPECT_EQ(plugin.host.Close(), 1);
  }
  window.Sync();
  EXPECT_TRUE(window.Children().empty());
}

TEST_F(Rk3EditorTest, InstancesShareTheToolkitAndEachKeepsItsOwnEditor) {
  Rk3::HostWindow first(kWidth, kHeight);
  Rk3::HostWindow second(kWidth, kHeight);
  ASSERT_TRUE(first.ok());
  auto one = std::make_unique<Plugin>();
  auto two = std::make_unique<Plugin>();
  ASSERT_TRUE(one->Load());
  ASSERT_TRUE(two->Load());
  ASSERT_EQ(one->host.Dispatch(effEditOpen, 0, 0, first.handle()), 1);
  ASSERT_EQ(two->host.Dispatch(effEditOpen, 0, 0, second.handle()), 1);
  // The host windows overlap: each is raised before it is looked at.
  const auto shows = [](Rk3::HostWindow& window) {
    window.Raise();
    return ShowsTitleBar(window.Capture());
  };
  ASSERT_TRUE(Rk3::IdleUntil(one->host, Rk3::kPatience, [&] { return shows(first); }));
  ASSERT_TRUE(Rk3::IdleUntil(two->host, Rk3::kPatience, [&] { return shows(second); }));

  // The first one goes; the second's editor still takes clicks and paints.
  one.reset();
  first.Sync();
  EXPECT_TRUE(first.Children().empty());
  second.Click(kButtonX + 60, kButtonY + 12);
  EXPECT_TRUE(Rk3::IdleUntil(two->host, Rk3::kPatience,
                             [&] { return shows(second) && ShowsBrowser(second.Capture()); }));
  two.reset();

  // The last one gone shut the toolkit down; a new instance starts it again.
  Rk3::HostWindow third(kWidth, kHeight);
  Plugin three;
  ASSERT_TRUE(three.Load());
  ASSERT_EQ(three.host.Dispatch(effEditOpen, 0, 0, third.handle()), 1);
  EXPECT_TRUE(
      Rk3::IdleUntil(three.host, Rk3::kPatience, [&] { return ShowsTitleBar(third.Capture()); }));
}

TEST_F(Rk3EditorTest, OpenIdleAndCloseMakeNoXErrorAtAll) {
  Plugin plugin;
  ASSERT_TRUE(plugin.Load());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // From the second open on, the host's handler sees the errors that the
    // plug-in's own filter would drop.
    std::unique_ptr<Rk3::HostXErrors::SeeingAll> seeingAll;
    if (round > 0) seeingAll = std::make_unique<Rk3::HostXErrors::SeeingAll>();
    Rk3::HostWindow window(kWidth, kHeight);
    ASSERT_TRUE(window.ok());
    ASSERT_EQ(plugin.host.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
    EXPECT_TRUE(Rk3::IdleUntil(plugin.host, Rk3::kPatience,
                               [&] { return ShowsTitleBar(window.Capture()); }));
    Rk3::IdleFor(plugin.host, 200);
    plugin.host.Dispatch(effEditClose);
    Rk3::IdleFor(plugin.host, 50);
  }
  EXPECT_EQ(plugin.host.Close(), 1);
}

TEST_F(Rk3EditorTest, SurvivesTheHostDestroyingItsWindowBeforeTheClose) {
  Plugin plugin;
  ASSERT_TRUE(plugin.Load());
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    Rk3::HostWindow window(kWidth, kHeight);
    ASSERT_TRUE(window.ok());
    ASSERT_EQ(plugin.host.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
    // Painted once, then a few idle calls of the host's loop; the window
    // goes with the editor's in it, the host idles on and then closes.
    if (round == 0) {
      ASSERT_TRUE(Rk3::IdleUntil(plugin.host, Rk3::kPatience,
                                 [&] { return ShowsTitleBar(window.Capture()); }));
    }
    Rk3::IdleFor(plugin.host, 30);
    const std::vector<unsigned long> editorWindows = window.Children();
    ASSERT_EQ(editorWindows.size(), 1u);
    window.Destroy();
    Rk3::IdleFor(plugin.host, 30);
    plugin.host.Dispatch(effEditClose);
    Rk3::IdleFor(plugin.host, 10);
    if (round == kRounds - 1) {
      // The host's own error about the gone window still reaches its handler.
      EXPECT_EQ(hostErrors_.Count(), 0) << Rk3::HostXErrors::Describe();
      int width = 0;
      int height = 0;
      bool viewable = false;
      EXPECT_FALSE(window.SizeOf(editorWindows[0], width, height, viewable));
      EXPECT_EQ(hostErrors_.Count(), 1);
      hostErrors_.Restart();
    }
  }
  // The editor still opens at its size and paints in a new window, and the
  // plug-in plays.
  Rk3::HostWindow window(kWidth, kHeight);
  ASSERT_EQ(plugin.host.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
  EXPECT_TRUE(
      Rk3::IdleUntil(plugin.host, Rk3::kPatience, [&] { return ShowsTitleBar(window.Capture()); }));
  Rk3::SaveScreenshot(window.Capture(), "rk3_editor_after_host_destroyed_windows");
  plugin.host.Dispatch(effEditClose);
  plugin.host.SetSampleRate(48000.0f);
  plugin.host.Resume();
  plugin.host.Render({512, 512});
  EXPECT_TRUE(Rk3::Measure(plugin.host.Output()[0], 0).finite);
}

}  // namespace

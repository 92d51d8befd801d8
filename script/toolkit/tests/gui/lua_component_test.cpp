// The script-driven component on a real (headless) display: its script runs
// and paints, mouse and key events reach the script in their mapping, the
// timer catches up, a second component stays secondary, and destruction is
// clean.
#include "script/toolkit/lua_component.h"

#include <gtest/gtest.h>
#include <lauxlib.h>

#include <memory>
#include <string>
#include <thread>

#include "gui/testing/gui_test_support.h"
#include "script/lua_state.h"
#include "script/toolkit/tests/gui/support/script_component.h"

namespace {

using quorvane::guitest::Argb;
using quorvane::guitest::Eval;
using quorvane::guitest::MakeScriptComponent;
using quorvane::guitest::MouseAt;
using zyq::LuaComponent;

// The paint result is one flat list whose n counts its values: three commands of nine values each
// make 27. The first fills 120 x 80 with 20, 40, 90 (0xFF14285A), the second puts a red 30 x 30
// square at 10, 10, and the third writes 'Hi' in opaque white (4294967295 is 0xFFFFFFFF) into 60 x
// 30 at 50, 10. A changed coordinate or colour here must be followed in the pixel checks.
const char* kPicture = R"(
  created = 0
  callbacks = {
    onComponentCreated = function(c) created = created + 1 end,
    onPaint = function(x, y, w, h)
      return {n = 27,
        250, 0, 0, 120, 80, 20, 40, 90, 255,
        250, 10, 10, 30, 30, 255, 0, 0, 255,
        1405, 50, 10, 60, 30, 'Hi', 4294967295, platformGUI.createFont(1, 1, 20), 'center'}
    end,
  }
)";

TEST(LuaComponent, RunsItsScriptAndPaintsAKnownPicture) {
  auto c = MakeScriptComponent(kPicture);
  EXPECT_EQ(Eval(*c, "return created"), "1");
  EXPECT_TRUE(c->getProperties()["zyq_is_lua_component"]);
  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(*c));
  const juce::Image shot = c->createComponentSnapshot(c->getLocalBounds());
  quorvane::guitest::SaveScreenshot(shot, "lua_component_picture");
  // Pixel 20, 20 lies in the red square, which covers 10 to 39 both ways. The other two lie
  // outside the square and the text box and show the fill.
  EXPECT_EQ(Argb(shot, 20, 20), 0xFFFF0000u);
  EXPECT_EQ(Argb(shot, 5, 5), 0xFF14285Au);
  EXPECT_EQ(Argb(shot, 110, 70), 0xFF14285Au);
  // Counts bright pixels in the text's box alone. The fill's strongest channel is 90 of 255, a
  // brightness of about 0.35, so nothing but the white glyphs can pass 0.9.
  int white = 0;
  for (int y = 10; y < 40; ++y) {
    for (int x = 50; x < 110; ++x) white += shot.getPixelAt(x, y).getBrightness() > 0.9f;
  }
  EXPECT_GT(white, 20);  // the text
}

// The seventh value of the command, where a font is expected, is nil. n = 7 states the length,
// since a trailing nil would not count towards the table's own length.
TEST(LuaComponent, PaintErrorsArePrintedAndReleaseTheLock) {
  auto c = MakeScriptComponent(
      "callbacks = {onPaint = function() return {n = 7, 1400, 0, 10, 'x', 255, 5, nil} end}");
  juce::Image image = quorvane::guitest::ClearImage(120, 80);
  testing::internal::CaptureStdout();
  {
    juce::Graphics g(image);
    c->paint(g);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("LuaComponent.font expected"), std::string::npos) << out;
  // The attempt comes from a second thread because a re-entrant lock would let its own holder in
  // again and hide a missing release. The join makes the result readable here.
  bool free = false;
  std::thread other([&] {
    free = OSTryEnterLock(c->luaLock);
    if (free) OSLeaveLock(c->luaLock);
  });
  other.join();
  EXPECT_TRUE(free);
}

// Writes each event as one line of text: its name, then its arguments. select('#', ...) counts nil
// arguments too, so they show up as 'nil' instead of shortening the line. handleWheel is an unset
// global at first, so the wheel callback returns nil until a test sets it. take() returns the
// lines joined by '|' and empties the log.
const char* kRecorder = R"(
  log = {}
  local function record(name, ...)
    local parts = {name}
    for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
    log[#log + 1] = table.concat(parts, ' ')
  end
  callbacks = {
    onMouseMove = function(...) record('move', ...) end,
    onMouseDown = function(...) record('down', ...) end,
    onMouseDrag = function(...) record('drag', ...) end,
    onMouseUp = function(...) record('up', ...) end,
    onMouseWheel = function(...) record('wheel', ...) return handleWheel end,
    onKeyPressed = function(...) record('key', ...) return true end,
    onFocusGained = function() record('focus') end,
    windowSizeChanged = function(...) record('size', ...) end,
  }
  function take() local t = table.concat(log, '|') log = {} return t end
)";

// Seven events go in and four lines come out: both middle-button events and the drag without
// movement leave no trace. Positions arrive as whole numbers (3.2, 4.4 becomes 3 4). Down and up
// carry the button, 1 for left and 2 for right, and then the click count.
TEST(LuaComponent, MouseEventsInTheirMapping) {
  auto c = MakeScriptComponent(kRecorder);
  const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
  const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
  const juce::ModifierKeys middle(juce::ModifierKeys::middleButtonModifier);
  c->mouseMove(MouseAt(*c, 3.2f, 4.4f, {}));
  c->mouseDown(MouseAt(*c, 5, 6, left, 2));
  c->mouseDown(MouseAt(*c, 5, 6, middle));
  c->mouseDrag(MouseAt(*c, 7, 8, left, 1, false));  // not yet dragged: nothing
  c->mouseDrag(MouseAt(*c, 7, 8, left, 1, true));
  c->mouseUp(MouseAt(*c, 9, 10, right));
  c->mouseUp(MouseAt(*c, 9, 10, middle));
  EXPECT_EQ(Eval(*c, "return take()"),
            "move 3 4 false false false false|down 5 6 1 2 false false false false|"
            "drag 7 8 false false false false|up 9 10 2 1 false false false false");
  // The events passed above are temporaries, so a pointer kept after the handler returned would
  // dangle.
  EXPECT_EQ(c->currentMouseEvent, nullptr);
}

// An event goes on to the parent unless the script's callback returns a true value.
TEST(LuaComponent, UnhandledWheelEventsReachTheParent) {
  struct Parent : juce::Component {
    int wheels = 0;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override {
      ++wheels;
    }
  } parent;
  auto c = MakeScriptComponent(kRecorder);
  parent.addAndMakeVisible(*c);
  juce::MouseWheelDetails wheel{};
  // The script is given 128 times these deltas: 0.5 becomes 64 and -0.25 becomes -32.
  wheel.deltaX = 0.5f;
  wheel.deltaY = -0.25f;
  c->mouseWheelMove(MouseAt(*c, 1, 2, {}), wheel);
  EXPECT_EQ(parent.wheels, 1);
  EXPECT_EQ(Eval(*c, "return take()"), "wheel 1 2 64 -32 false false false false false");
  // From here the callback returns true, so the parent's count has to stay at 1.
  Eval(*c, "handleWheel = true");
  c->mouseWheelMove(MouseAt(*c, 1, 2, {}), wheel);
  EXPECT_EQ(parent.wheels, 1);
  parent.removeChildComponent(c.get());
}

// The script gets the typed character, the key's name and then the modifier flags. A key without a
// character gives nil in the first place, a key without a known name gives nil in the second. Both
// delete keys share one name, while the pad's 7 keeps a name of its own. Ctrl alone sets the
// second and the fourth flag.
TEST(LuaComponent, KeysInTheirMapping) {
  auto c = MakeScriptComponent(kRecorder);
  using K = juce::KeyPress;
  struct Case {
    K key;
    const char* logged;
  };
  const Case cases[] = {
      {K('A', {}, 'a'), "key a A false false false false"},
      {K('A', juce::ModifierKeys::shiftModifier, 'A'), "key A A true false false false"},
      {K(K::deleteKey, {}, 0), "key nil delete false false false false"},
      {K(K::numberPadDelete, {}, 0), "key nil delete false false false false"},
      {K(K::F16Key, juce::ModifierKeys::ctrlModifier, 0), "key nil F16 false true false true"},
      {K(K::returnKey, {}, '\r'), "key \r return false false false false"},
      {K(0x10000 + 999, {}, 0), "key nil nil false false false false"},
      {K(K::numberPad7, {}, '7'), "key 7 numberPad7 false false false false"},
  };
  // take() empties the log after each key, so a line can't come from the case before it.
  // keyPressed is true because the recorder's callback returns true.
  for (const Case& k : cases) {
    EXPECT_TRUE(c->keyPressed(k.key));
    EXPECT_EQ(Eval(*c, "return take()"), k.logged);
  }
}

// Checks both ends of the number pad's run, where 24 to 33 stand for 0 to 9, and that the listed
// codes without a key give 0.
TEST(LuaComponent, HostKeysGoToTheWindow) {
  EXPECT_EQ(LuaComponent::HostKeyCode(1), juce::KeyPress::backspaceKey);
  EXPECT_EQ(LuaComponent::HostKeyCode(19), juce::KeyPress::returnKey);
  EXPECT_EQ(LuaComponent::HostKeyCode(24), juce::KeyPress::numberPad0);
  EXPECT_EQ(LuaComponent::HostKeyCode(33), juce::KeyPress::numberPad9);
  EXPECT_EQ(LuaComponent::HostKeyCode(51), juce::KeyPress::F12Key);
  for (int code : {0, 3, 5, 8, 17, 18, 20, 23, 52, 60}) {
    EXPECT_EQ(LuaComponent::HostKeyCode(static_cast<uint8_t>(code)), 0) << code;
  }
  auto c = MakeScriptComponent(kRecorder);
  // Code 60 has no key code, as the loop above shows, so the character alone carries this press.
  const LuaComponent::HostKey key{'q', 60};
  EXPECT_FALSE(LuaComponent::ForwardHostKey(c.get(), &key));  // no window yet
  EXPECT_FALSE(LuaComponent::ForwardHostKey(c.get(), nullptr));
  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(*c));
  // Showing the window may log events of its own. They are dropped here, and the check below reads
  // just the last line, up to the space after the character.
  Eval(*c, "take()");
  EXPECT_TRUE(LuaComponent::ForwardHostKey(c.get(), &key));
  EXPECT_EQ(Eval(*c, "return log[#log]:sub(1, 6)"), "key q ");
}

TEST(LuaComponent, TimerCatchesUpWithAtMostFourCalls) {
  auto c =
      MakeScriptComponent("ticks = 0 callbacks = {onTimer = function() ticks = ticks + 1 end}");
  // The real timer is stopped and the time fields are set by hand, so the number of ticks depends
  // on the times passed in and not on the machine's speed.
  c->stopTimer();
  const double period = 1000.0 / 30.0;
  c->lastTimerTime = 1000.0;
  c->timerLag = 0.0;
  c->TimerPass(1000.0 + period - 1.0);  // not due yet
  EXPECT_EQ(Eval(*c, "return ticks"), "0");
  // One call is due for the period itself and three more for the lateness, which uses up 3 x 33.3
  // = 100 of the 200 ms.
  c->TimerPass(1000.0 + period + 200.0);  // 200 ms late: capped at 4, 100 ms carried
  EXPECT_EQ(Eval(*c, "return ticks"), "4");
  EXPECT_NEAR(c->timerLag, 100.0, 1e-6);

  Eval(*c, "ticks = 0");
  // Starts from a clean state, as the 100 ms carried over from above would add calls. Of the 40
  // ms, one further period of 33.3 fits, hence two calls.
  c->lastTimerTime = 5000.0;
  c->timerLag = 0.0;
  c->TimerPass(5000.0 + period + 40.0);  // 40 ms late: two calls
  EXPECT_EQ(Eval(*c, "return ticks"), "2");

  // Not while a modal dialog of the state runs.
  juce::Component dialog;
  c->modalWindow = &dialog;
  c->TimerPass(1e6);
  EXPECT_EQ(Eval(*c, "return ticks"), "2");
  c->modalWindow = nullptr;

  // A pass that finds no onTimer clears its busy mark: a later onTimer runs.
  Eval(*c, "callbacks.onTimer = nil");
  c->TimerPass(2e6);
  EXPECT_FALSE(c->timerBusy);
  Eval(*c, "callbacks.onTimer = function() ticks = ticks + 10 end");
  // Four calls of 10 each on top of the 2 ticks from before give 42.
  c->TimerPass(3e6);
  EXPECT_EQ(Eval(*c, "return ticks"), "42");  // a long pause is 4 calls
}

TEST(LuaComponent, TheRealTimerTicks) {
  auto c =
      MakeScriptComponent("ticks = 0 callbacks = {onTimer = function() ticks = ticks + 1 end}");
  EXPECT_TRUE(c->isTimerRunning());
  EXPECT_TRUE(quorvane::guitest::PumpUntil(*c, "return ticks > 0"));
}

TEST(LuaComponent, TheTimerTicksAtTheScriptsPeriodNotFasterThanTenMs) {
  // The default 1000/30 ms: 34 ms ticks, not a 10 ms poll.
  auto c =
      MakeScriptComponent("ticks = 0 callbacks = {onTimer = function() ticks = ticks + 1 end}");
  // 1000 / 30 is 33.3 ms, rounded up to whole milliseconds.
  EXPECT_EQ(c->getTimerInterval(), 34);
  struct Case {
    const char* seconds;
    int tick;
  };
  // Seconds become milliseconds held between 10 and 1000: 0.005 would be 5 and is raised to 10, 5
  // would be 5000 and is cut to 1000, and 0 also gives 10.
  const Case cases[] = {{"0.1", 100}, {"0.005", 10}, {"5", 1000}, {"0", 10}, {"0.02", 20}};
  for (const Case& k : cases) {
    Eval(*c, std::string("platformGUI.setTimerInterval(") + k.seconds + ")");
    EXPECT_EQ(c->getTimerInterval(), k.tick) << k.seconds;
  }
  Eval(*c, "platformGUI.setTimerInterval(0.05)");
  EXPECT_TRUE(quorvane::guitest::PumpUntil(*c, "return ticks > 0"));
}

// Both components share one Lua state. The first stays the registered main one and is the one
// whose timer runs, before and after the second is destroyed.
TEST(LuaComponent, ASecondComponentDoesNotBecomeMain) {
  auto main = MakeScriptComponent(kRecorder);
  auto second = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 50, 50, 1.0f,
                                               main->luaState, false, nullptr);
  EXPECT_EQ(zyq::GetMainLuaComponent(main->luaState), main.get());
  EXPECT_FALSE(second->isTimerRunning());
  EXPECT_TRUE(main->isTimerRunning());
  EXPECT_EQ(second->luaLock, main->luaLock);  // found under "GlobalLuaLock"
  // Destroying the secondary leaves the main one in place.
  second.reset();
  EXPECT_EQ(zyq::GetMainLuaComponent(main->luaState), main.get());
}

TEST(LuaComponent, ExternalStateWithoutALockWorksUnlocked) {
  lua_State* L = zyq::CreateLuaState(nullptr);
  zyq::OpenLuaLibraries(L);
  // The message is printed by the constructor, so capturing has to begin before it. The inner
  // scope ends the component's life before its state is destroyed.
  testing::internal::CaptureStderr();
  {
    LuaComponent c(nullptr, nullptr, "callbacks = {}", 10, 10, 1.0f, L, false, nullptr);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "ERROR: LuaComponent created with an external Lua state, but no lock was provided.\n");
    EXPECT_EQ(c.luaLock, nullptr);
    EXPECT_EQ(zyq::GetMainLuaComponent(L), &c);
  }
  // Nothing names the destroyed component any more.
  EXPECT_EQ(zyq::GetLuaComponent(L, false), nullptr);
  zyq::DestroyLuaState(L);
}

// A usable width is taken as it is, while the height of 0 is replaced by 200 and the negative
// scale by 1.
TEST(LuaComponent, InitialSizeAndScaleFromTheScript) {
  auto c = MakeScriptComponent(
      "callbacks = {getInitialWindowSize = function() return 800, 0 end, "
      "getScaleFactor = function() return -2 end}",
      0, 0);
  EXPECT_EQ(c->getWidth(), 800);
  EXPECT_EQ(c->getHeight(), 200);
  EXPECT_EQ(c->scale, 1.0f);
}

TEST(LuaComponent, DestructionWithPendingTimersAndPaintsIsClean) {
  auto c = MakeScriptComponent(std::string(kPicture) + " callbacks.onTimer = function() end");
  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(*c));
  c->repaint();
  EXPECT_TRUE(c->isTimerRunning());
  // Kept as a bare address for the lookup after the reset and never dereferenced.
  const void* address = c.get();
  c.reset();
  EXPECT_TRUE(zyq::IsDeletedLuaComponent(address));
  quorvane::guitest::PumpMessages(60);  // nothing left that calls the dead component
}

// Destroys the two components in the unusual order, main first. The state and the lock are the
// test's own and outlive both.
TEST(LuaComponent, SecondaryDestroyedAfterTheMainReportsAndCleansUp) {
  lua_State* L = zyq::CreateLuaState(nullptr);
  OSLockHandle lock = OSCreateLock();
  zyq::OpenLuaLibraries(L);
  auto main = std::make_unique<LuaComponent>(
      nullptr, nullptr, "callbacks = {willCloseGUI = function() closed = (closed or 0) + 1 end}",
      10, 10, 1.0f, L, false, lock);
  auto second =
      std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 10, 10, 1.0f, L, true, nullptr);
  main.reset();
  testing::internal::CaptureStderr();
  second.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "No main component is associated to this Lua state.\n");
  // willCloseGUI adds one per call, so 2 means it ran again although the main component was
  // already gone.
  lua_getglobal(L, "closed");
  EXPECT_EQ(lua_tointeger(L, -1), 2);
  lua_pop(L, 1);
  zyq::DestroyLuaState(L);
  OSDestroyLock(lock);
}

// Level 0 keeps Lua from putting a script position in front of the message, which makes the exact
// comparison possible.
TEST(LuaComponent, WillCloseErrorsArePrinted) {
  auto c = MakeScriptComponent("callbacks = {willClose = function() error('bye', 0) end}");
  testing::internal::CaptureStdout();
  c.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error calling callbacks.willClose: bye");
}

}  // namespace

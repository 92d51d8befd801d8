// Modal windows (createModalWindow, closeModalWindow, setWindowSize) and modal
// dialogs (showModalDialog, closeModalDialog, startDraggingWindow) on a real
// (headless) display; dialogs are answered by a timer.
#include "script/toolkit/modal_windows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gui/testing/gui_test_support.h"
#include "script/lua_state.h"
#include "script/toolkit/component_refs.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/tests/gui/support/modal_answerer.h"
#include "script/toolkit/tests/gui/support/script_component.h"

namespace {

using quorvane::guitest::Argb;
using quorvane::guitest::Eval;
using quorvane::guitest::MakeScriptComponent;
using quorvane::guitest::ModalAnswerer;
using quorvane::guitest::MouseAt;
using quorvane::guitest::PumpMessages;
using zyq::LuaComponent;

// What Eval gives for a call on a component that has been destroyed while a script variable still
// refers to it.
const std::string kDeleted =
    "error: Trying to use component reference for a deleted object (cleanup bug in Lua)";
const juce::ModifierKeys kLeft(juce::ModifierKeys::leftButtonModifier);

// Fetches a component the script keeps in a global, under the state's lock and with the stack left
// as it was. A global that isn't userdata gives null. The pointer isn't owned and may name a
// component that is already deleted, so use it after a close only for the lookup functions.
LuaComponent* GlobalComponent(LuaComponent& c, const char* name) {
  zyq::ScopedLuaLock hold(c.luaLock);
  lua_getglobal(c.luaState, name);
  void* address = lua_touserdata(c.luaState, -1);
  lua_pop(c.luaState, 1);
  return static_cast<LuaComponent*>(address);
}

// Modal windows made by this script run in the same Lua state, so these callbacks serve the main
// component and every such window. They tell them apart by comparing the current reference with
// the main one: the main component paints nothing, a window paints a green fill with a yellow
// square, two commands of nine values each. A press closes the window it lands in with the result
// 3, and size reports from the main component end in ' main'.
const char* kMain = R"(
  results = {}
  function onClose(result) results[#results + 1] = result end
  sizes = {}
  callbacks = {
    onMouseDown = function() platformGUI.closeModalWindow(3) end,
    onPaint = function(x, y, w, h)
      if platformGUI.getComponentRef() == platformGUI.getMainComponentRef() then return {n = 0} end
      return {n = 18, 250, 0, 0, 1000, 1000, 30, 110, 60, 255,
                      250, 20, 20, 40, 30, 250, 200, 0, 255}
    end,
    windowSizeChanged = function(w, h)
      sizes[#sizes + 1] = w .. 'x' .. h ..
          (platformGUI.getComponentRef() == platformGUI.getMainComponentRef() and ' main' or '')
    end,
  }
)";

// The main component covers 400 x 300 from 200, 150, so windows centred on it have room around
// them. The position is set before it is shown.
std::unique_ptr<LuaComponent> MakeMain() {
  auto main = MakeScriptComponent(kMain, 400, 300);
  main->setTopLeftPosition(200, 150);
  quorvane::guitest::ShowOnDesktop(*main, 0);
  return main;
}

// Follows four windows from opening to deletion, each closed in a different way. Their results
// collect in the script's table in the order of closing.
TEST(ModalWindow, ResultsReachTheCallbackAndTheComponentIsDeletedAfterwards) {
  auto main = MakeMain();
  // The reference goes into a global so that later calls can name it. An assignment returns
  // nothing, which Eval gives as "nil".
  ASSERT_EQ(Eval(*main, "first = platformGUI.createModalWindow('First', onClose, 200, 120, 1)"),
            "nil");
  LuaComponent* first = GlobalComponent(*main, "first");
  ASSERT_TRUE(zyq::IsLiveLuaComponent(first));
  // The script's reference names the content. The dialog window around it is its top-level
  // component.
  auto* window = dynamic_cast<zyq::LuaDialogWindow*>(first->getTopLevelComponent());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->getName(), "First");
  EXPECT_EQ(window->content, first);
  // The requested size is the content's, which fills the window from 0, 0 because a native title
  // bar lies outside the component. This is why the pixels below can be counted from the window's
  // corner.
  EXPECT_EQ(first->getBounds(), juce::Rectangle<int>(0, 0, 200, 120));
  EXPECT_EQ(first->luaState, main->luaState);
  EXPECT_TRUE(window->isCurrentlyModal());
  EXPECT_TRUE(window->isAlwaysOnTop());
  EXPECT_TRUE(window->isUsingNativeTitleBar());
  EXPECT_NE(window->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasCloseButton, 0);
  // Centred around the calling component.
  EXPECT_NEAR(window->getScreenBounds().getCentreX(), main->getScreenBounds().getCentreX(), 1);
  EXPECT_NEAR(window->getScreenBounds().getCentreY(), main->getScreenBounds().getCentreY(), 1);
  PumpMessages(60);
  const juce::Image shot = window->createComponentSnapshot(window->getLocalBounds());
  quorvane::guitest::SaveScreenshot(shot, "modal_window");
  // 0x1E6E3C is the fill 30, 110, 60. Pixel 30, 30 lies in the square that starts at 20, 20 and
  // has the colour 250, 200, 0, which is 0xFAC800.
  EXPECT_EQ(Argb(shot, 5, 5), 0xFF1E6E3Cu);
  EXPECT_EQ(Argb(shot, 30, 30), 0xFFFAC800u);

  // Closing only asks for the end. The callback and the deletion wait for the message loop, so a
  // script can still use the component in the rest of the call that closed it.
  Eval(*main, "platformGUI.closeModalWindow(first, 2)");
  EXPECT_EQ(Eval(*main, "return #results"), "0");  // the result comes after the script call
  EXPECT_TRUE(zyq::IsLiveLuaComponent(first));
  PumpMessages(60);
  EXPECT_EQ(Eval(*main, "return table.concat(results, ' ')"), "2");
  // From here first is a stale address and serves for the lookup alone.
  EXPECT_TRUE(zyq::IsDeletedLuaComponent(first));
  // The script's global still holds the old reference. Each function that takes one has to refuse
  // it with an error instead of reaching the freed component.
  for (const char* call :
       {"platformGUI.getWindowSize(first)", "platformGUI.closeModalWindow(first)",
        "platformGUI.redraw(0, 0, 1, 1, first)"}) {
    EXPECT_EQ(Eval(*main, call), kDeleted) << call;
  }

  // No result given: 0; the six-argument form without a close button; the
  // current component's window closed from its own callback with 3; the close
  // button: -1.
  Eval(*main, "second = platformGUI.createModalWindow('Second', onClose, 150, 100)");
  Eval(*main, "platformGUI.closeModalWindow(second)");
  PumpMessages(60);
  Eval(*main, "third = platformGUI.createModalWindow('Third', onClose, 0, 0, 150, 100, false)");
  LuaComponent* third = GlobalComponent(*main, "third");
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(static_cast<zyq::LuaDialogWindow*>(third->getTopLevelComponent())
                    ->getDesktopWindowStyleFlags() &
                juce::ComponentPeer::windowHasCloseButton,
            0);
  // The script's onMouseDown names no window, so the one the press came to is closed.
  third->mouseDown(MouseAt(*third, 5, 5, kLeft));
  PumpMessages(60);
  EXPECT_TRUE(zyq::IsDeletedLuaComponent(third));
  Eval(*main, "fourth = platformGUI.createModalWindow('Fourth', onClose, 150, 100, true)");
  LuaComponent* fourth = GlobalComponent(*main, "fourth");
  // Calls the handler of the title bar's button directly, since the window manager's own button
  // can't be pressed from here.
  static_cast<zyq::LuaDialogWindow*>(fourth->getTopLevelComponent())->closeButtonPressed();
  PumpMessages(60);
  EXPECT_EQ(Eval(*main, "return table.concat(results, ' ')"), "2 0 3 -1");
  EXPECT_TRUE(zyq::IsDeletedLuaComponent(fourth));
  EXPECT_EQ(juce::Component::getNumCurrentlyModalComponents(), 0);
}

// With six arguments the two numbers after the callback are the place on the screen and the next
// two the size. With four they are the size at once.
TEST(ModalWindow, AWindowGivenAPlaceIsShownThere) {
  auto main = MakeMain();
  Eval(*main, "placed = platformGUI.createModalWindow('Placed', onClose, 40, 30, 150, 100)");
  LuaComponent* placed = GlobalComponent(*main, "placed");
  EXPECT_EQ(placed->getTopLevelComponent()->getScreenPosition(), juce::Point<int>(40, 30));
  Eval(*main, "platformGUI.closeModalWindow(placed)");
  PumpMessages(60);
}

// Three and eight arguments lie just outside the accepted 4 to 7. The last two cases fail because
// the main component has no dialog window around it.
TEST(ModalWindow, ArgumentErrors) {
  auto main = MakeMain();
  struct Case {
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"platformGUI.createModalWindow('t', onClose, 1)",
       "createModalWindow: wrong number of arguments in function call; expected 4 to 7, got 3\n"},
      {"platformGUI.createModalWindow('t', onClose, 1, 2, 3, 4, true, 8)",
       "createModalWindow: wrong number of arguments in function call; expected 4 to 7, got 8\n"},
      {"platformGUI.createModalWindow('t', 5, 100, 100)",
       "createModalWindow: expected function for 2nd argument, got number.\n"},
      {"platformGUI.closeModalWindow()",
       "closeModalWindow: no DialogWindow top-level component found\n"},
      {"platformGUI.closeModalWindow(platformGUI.getMainComponentRef(), 1)",
       "closeModalWindow: no DialogWindow top-level component found\n"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Eval(*main, k.call), std::string("error: ") + k.error) << k.call;
  }
  // A refused call must not leave a window behind, as it would keep blocking input for the tests
  // that follow.
  EXPECT_EQ(juce::Component::getNumCurrentlyModalComponents(), 0);
}

TEST(ModalWindow, SetWindowSizeGoesThroughTheScript) {
  auto main = MakeMain();
  // Not inside a dialog window: nothing happens, no script function runs.
  Eval(*main, "sizes = {}");
  Eval(*main, "platformGUI.setWindowSize(300, 200)");
  EXPECT_EQ(Eval(*main, "return #sizes"), "0");
  EXPECT_EQ(main->getWidth(), 400);

  Eval(*main, "w = platformGUI.createModalWindow('Sized', onClose, 200, 100)");
  LuaComponent* content = GlobalComponent(*main, "w");
  juce::Component* window = content->getTopLevelComponent();
  // Resizing keeps the window's centre, so the centre is noted before the change.
  const juce::Point<int> centre = window->getScreenBounds().getCentre();
  Eval(*main, "sizes = {}");
  // The fraction is dropped before the script hears the size: 260.9 arrives as 260.
  Eval(*main, "platformGUI.setWindowSize(260.9, 140, w)");
  // The script hears the new size as its current component; the resize
  // that follows reports it again.
  EXPECT_EQ(Eval(*main, "return sizes[1]"), "260x140");
  EXPECT_EQ(content->getWidth(), 260);
  EXPECT_EQ(content->getHeight(), 140);
  EXPECT_NEAR(window->getScreenBounds().getCentreX(), centre.x, 1);
  EXPECT_NEAR(window->getScreenBounds().getCentreY(), centre.y, 1);
  EXPECT_EQ(
      Eval(*main, "return platformGUI.getComponentRef() == platformGUI.getMainComponentRef()"),
      "true");

  // Without the script function, or when it fails, the size stays.
  testing::internal::CaptureStdout();
  // The script function is asked before the window changes, so its error or its absence both leave
  // the width at 260. The original function is saved to be put back later.
  Eval(*main,
       "saved = callbacks.windowSizeChanged "
       "callbacks.windowSizeChanged = function() error('no room', 0) end "
       "platformGUI.setWindowSize(100, 100, w)");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error calling windowSizeChanged: no room\n");
  Eval(*main, "callbacks.windowSizeChanged = nil platformGUI.setWindowSize(100, 100, w)");
  EXPECT_EQ(content->getWidth(), 260);

  // A window that would reach past the screen's edge is moved back inside.
  Eval(*main, "callbacks.windowSizeChanged = saved");
  const juce::Rectangle<int> area =
      juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
  // The window is 260 wide and starts 210 from the right edge, so it already reaches 50 beyond it.
  window->setTopLeftPosition(area.getRight() - 210, area.getY() + 5);
  Eval(*main, "platformGUI.setWindowSize(400, 60, w)");
  EXPECT_EQ(window->getScreenBounds().getRight(), area.getRight());
  // Growing around the centre applies to the height as well: from 140 to 60 the top moves down by
  // 40, to 45 below the area's top. Only the horizontal place needed correcting.
  EXPECT_EQ(window->getScreenY(), area.getY() + 5 + (140 - 60) / 2);
  // With a width of 4000 the left edge is the one that is kept on the screen.
  Eval(*main, "platformGUI.setWindowSize(4000, 60, w)");
  EXPECT_EQ(window->getScreenX(), area.getX());
  // The window is deleted by the message loop, so the loop has to run before the test ends and the
  // main component goes.
  Eval(*main, "platformGUI.closeModalWindow(w)");
  PumpMessages(60);
}

// The dialog's script: its size from initModalDialog, a picture, and a click
// that closes it with a text made from its argument.
const char* kDialog = R"(
  callbacks = {
    initModalDialog = function(argument) given = argument return 160, 90 end,
    windowSizeChanged = function(w, h) end,
    onPaint = function(x, y, w, h)
      return {n = 27, 250, 0, 0, 160, 90, 200, 60, 40, 255,
                      250, 10, 10, 140, 70, 245, 240, 230, 255,
                      1405, 10, 10, 140, 70, 'Keep?', 4278190335, platformGUI.createFont(1, 1, 22),
                      'center'}
    end,
    onMouseDown = function() platformGUI.startDraggingWindow() end,
    onMouseUp = function(x, y) if x > 100 then platformGUI.closeModalDialog('chosen:' .. given) end end,
  }
)";

// Builds a call that returns the dialog's result. The long brackets let the script hold quotes and
// line breaks as they are, but it must not contain ]==]. The argument stands in single quotes and
// must hold none, nor a backslash.
std::string DialogCall(const std::string& dialog, const std::string& argument) {
  return "return platformGUI.showModalDialog([==[" + dialog + "]==], '" + argument + "')";
}

// showModalDialog doesn't return until the dialog is closed, so Eval blocks and the checks of the
// open dialog run from the answerer inside the nested loop. What they find is kept in locals and
// compared after the return.
TEST(ModalDialog, TheNestedLoopReturnsTheTextAndTimersOfTheStateWait) {
  auto main =
      MakeScriptComponent("ticks = 0 callbacks = {onTimer = function() ticks = ticks + 1 end}");
  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(*main, 0));
  ASSERT_TRUE(quorvane::guitest::PumpUntil(*main, "return ticks > 0"));  // the timer runs before

  std::string ticksWhenShown;
  std::string ticksLater;
  juce::Image shot;
  // The main component's state is entered again from here while its own script waits in
  // showModalDialog. Reading ticks this way changes nothing that the script counts.
  ModalAnswerer answerer({[&](juce::Component& modal) {
    auto* window = dynamic_cast<zyq::TempDialogWindow*>(&modal);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(main->modalWindow, window);
    EXPECT_TRUE(window->isAlwaysOnTop());
    auto* content = dynamic_cast<LuaComponent*>(window->getContentComponent());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->getWidth(), 160);
    EXPECT_EQ(content->getHeight(), 90);
    EXPECT_EQ(window->getWidth(), 160);  // no border, no title bar
    // The dialog runs in a Lua state of its own, so its globals and callbacks don't mix with the
    // caller's. The argument and the result are passed between the two.
    EXPECT_NE(content->luaState, main->luaState);
    ticksWhenShown = Eval(*main, "return ticks");
    // 300 ms is about nine periods of the main timer, long enough for ticks to show if it were
    // running. The captured locals and the window stay alive until the click below, because
    // nothing else ends the dialog.
    juce::Timer::callAfterDelay(300, [&ticksLater, &shot, &main, window, content] {
      ticksLater = Eval(*main, "return ticks");
      shot = window->createComponentSnapshot(window->getLocalBounds());
      // An x of 120 is over the script's limit of 100, so this release closes the dialog with
      // 'chosen:' and the argument.
      content->mouseUp(MouseAt(*content, 120, 50, kLeft));
    });
  }});
  EXPECT_EQ(Eval(*main, DialogCall(kDialog, "hello")), "chosen:hello");
  EXPECT_EQ(answerer.answered(), 1);
  EXPECT_EQ(ticksLater, ticksWhenShown);  // no onTimer while the dialog waited
  EXPECT_EQ(main->modalWindow, nullptr);
  ASSERT_TRUE(shot.isValid());
  quorvane::guitest::SaveScreenshot(shot, "modal_dialog");
  // Pixel 3, 3 shows the outer fill 200, 60, 40 (0xC83C28). Pixel 14, 14 is inside the inner
  // rectangle, which starts at 10, 10, and shows 245, 240, 230 (0xF5F0E6).
  EXPECT_EQ(Argb(shot, 3, 3), 0xFFC83C28u);
  EXPECT_EQ(Argb(shot, 14, 14), 0xFFF5F0E6u);
  // And it runs again afterwards.
  EXPECT_TRUE(quorvane::guitest::PumpUntil(*main, "return ticks > " + ticksLater));
}

// These dialogs close themselves from their own onTimer, so no answerer is needed. A value given
// to closeModalDialog is the result. Without one, getDialogResult is asked if it exists, and a
// table from it counts as no result.
TEST(ModalDialog, ResultsWithoutText) {
  auto main = MakeScriptComponent("");
  const std::string opens =
      "initModalDialog = function() return 50, 40 end, "
      "windowSizeChanged = function() end, ";
  const std::string closes = "onTimer = function() platformGUI.closeModalDialog(";
  const std::string cases[][2] = {
      {"callbacks = {" + opens + closes + "7) end}", "7"},
      {"callbacks = {" + opens + closes + ") end, getDialogResult = function() return 42 end}",
       "42"},
      {"callbacks = {" + opens + closes + ") end, getDialogResult = function() return {} end}",
       "nil"},
      {"callbacks = {" + opens + closes + ") end}", "nil"},
      // Sizes that are nil or below 0 count as 0: an empty dialog still runs.
      {"callbacks = {initModalDialog = function() return nil, -5 end, "
       "windowSizeChanged = function() end, " +
           closes + "'empty') end}",
       "empty"},
  };
  for (const auto& [dialog, result] : cases) {
    EXPECT_EQ(Eval(*main, DialogCall(dialog, "")), result) << dialog;
  }
  // Each nested loop has to take its window down with it, the empty dialog's included.
  EXPECT_EQ(juce::Component::getNumCurrentlyModalComponents(), 0);
}

// A dialog needs initModalDialog and windowSizeChanged, and both have to run without an error. In
// the first two cases one of them is absent, and a dialog that opened all the same would close
// itself with 'shown' instead of giving nil.
TEST(ModalDialog, NotShownWithoutBothFunctions) {
  auto main = MakeScriptComponent("");
  const std::string shown = "platformGUI.closeModalDialog('shown')";
  testing::internal::CaptureStdout();
  EXPECT_EQ(Eval(*main, DialogCall("callbacks = {initModalDialog = function() return 10, 10 end, "
                                   "onTimer = function() " +
                                       shown + " end}",
                                   "")),
            "nil");
  EXPECT_EQ(Eval(*main, DialogCall("callbacks = {windowSizeChanged = function() end, "
                                   "onTimer = function() " +
                                       shown + " end}",
                                   "")),
            "nil");
  EXPECT_EQ(Eval(*main, DialogCall("callbacks = {initModalDialog = function() error('bad', 0) end, "
                                   "windowSizeChanged = function() end}",
                                   "")),
            "nil");
  EXPECT_EQ(Eval(*main, DialogCall("callbacks = {initModalDialog = function() return 5, 5 end, "
                                   "windowSizeChanged = function() error('small', 0) end}",
                                   "")),
            "nil");
  // The two absent functions are passed over silently. Only the two that raise an error leave a
  // line, each naming its own step.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error loading modal component script: bad\nError calling windowSizeChanged: small\n");
}

TEST(ModalDialog, SetWindowSizeResizesTheDialogAroundItsCentre) {
  auto main = MakeScriptComponent("");
  // Puts the main component's centre at 400, 400, where the dialog is expected to open.
  main->setBounds(300, 300, 200, 200);
  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(*main, 0));
  const std::string dialog =
      "heard = {} callbacks = {initModalDialog = function() return 80, 40 end, "
      "windowSizeChanged = function(w, h) heard[#heard + 1] = w .. 'x' .. h end}";
  juce::Rectangle<int> before;
  juce::Rectangle<int> after;
  std::string size;
  ModalAnswerer answerer({[&](juce::Component& modal) {
    auto* content = dynamic_cast<LuaComponent*>(
        static_cast<zyq::TempDialogWindow&>(modal).getContentComponent());
    ASSERT_NE(content, nullptr);
    before = modal.getScreenBounds();
    // The list is emptied in the same call that resizes, so heard[1] is the first size reported
    // for this change and not one from the opening.
    Eval(*content, "heard = {} platformGUI.setWindowSize(200, 60)");
    after = modal.getScreenBounds();
    size = Eval(*content, "local w, h = platformGUI.getWindowSize() return w .. 'x' .. h");
    // The dialog's state is gone once it has closed, so the size the script heard is carried out
    // as the dialog's result.
    Eval(*content, "platformGUI.closeModalDialog(heard[1])");
  }});
  EXPECT_EQ(Eval(*main, DialogCall(dialog, "")), "200x60");  // the script heard it first
  EXPECT_EQ(size, "200x60");
  EXPECT_EQ(before.getCentre(), main->getScreenBounds().getCentre());
  EXPECT_EQ(after.getWidth(), 200);  // no border
  EXPECT_EQ(after.getHeight(), 60);
  // 80 x 40 and 200 x 60 are all even, so halving loses nothing and the centres can be compared
  // exactly.
  EXPECT_EQ(after.getCentre(), before.getCentre());
}

// A drag starts from the script's own onMouseDown and lasts until the button is released.
TEST(ModalDialog, DraggingMovesTheWindow) {
  auto main = MakeScriptComponent("");
  juce::Point<int> before;
  juce::Point<int> after;
  bool draggedToWindow = false;
  ModalAnswerer answerer({[&](juce::Component& modal) {
    auto* content = dynamic_cast<LuaComponent*>(
        static_cast<zyq::TempDialogWindow&>(modal).getContentComponent());
    ASSERT_NE(content, nullptr);
    juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
    before = modal.getScreenPosition();
    // Outside a mouse callback there is no press to drag with.
    Eval(*content, "platformGUI.startDraggingWindow()");
    EXPECT_EQ(content->dragWindow, nullptr);
    // The pointer is moved as well as the event, so both tell the same story: from 10, 10 to 40,
    // 30 in the content, a way of 30, 20.
    mouse.setScreenPosition((content->getScreenPosition() + juce::Point<int>(10, 10)).toFloat());
    // Runs the script's onMouseDown, which calls startDraggingWindow. This time there is a press
    // to drag with, so the window is noted as the one being moved.
    content->mouseDown(MouseAt(*content, 10, 10, kLeft));
    draggedToWindow = content->dragWindow == &modal;
    // The target is worked out from the content's place before the drag. Once the window has
    // moved, the same sum would give another point.
    mouse.setScreenPosition((content->getScreenPosition() + juce::Point<int>(40, 30)).toFloat());
    content->mouseDrag(MouseAt(*content, 40, 30, kLeft, 1, true));
    after = modal.getScreenPosition();
    content->mouseUp(MouseAt(*content, 10, 10, kLeft));  // x <= 100: stays open
    EXPECT_EQ(content->dragWindow, nullptr);
    // The release didn't close the dialog, so it is ended from outside. No closeModalDialog ran,
    // which makes the result nil.
    modal.exitModalState(0);
  }});
  EXPECT_EQ(Eval(*main, DialogCall(kDialog, "drag")), "nil");
  EXPECT_TRUE(draggedToWindow);
  EXPECT_EQ(after - before, juce::Point<int>(30, 20));
}

// Asking to put off work until the modal dialog is closed also ends that dialog, here without a
// result.
TEST(ModalDialog, AnOwnerThatMustGoEndsTheDialog) {
  auto main = MakeScriptComponent("");
  bool deferred = false;
  ModalAnswerer answerer({[&](juce::Component&) {
    // The work is a plain function with a pointer for its data, so what the pointer names must
    // live until it has run. The flag is a local of the test and does.
    LuaComponent::DeferUntilModalClosed(
        main.get(), [](void* flag) { *static_cast<bool*>(flag) = true; }, &deferred);
  }});
  EXPECT_EQ(Eval(*main, DialogCall(kDialog, "x")), "nil");
  EXPECT_FALSE(deferred);  // run by the next mouse-up of the component
  main->mouseUp(MouseAt(*main, 1, 1, kLeft));
  EXPECT_TRUE(deferred);
}

// The left-open window belongs to the dialog's state, which is closed when showModalDialog
// returns. The content must then be cut off from that state and still be able to take events and
// be deleted. The script's opened flag keeps a later tick from making a second window.
TEST(ModalDialog, WindowsItsScriptLeftOpenOutliveItsState) {
  auto main = MakeScriptComponent("");
  // The dialog's script opens a modal window of its own state and ends.
  const std::string dialog =
      "callbacks = {initModalDialog = function() return 50, 40 end, "
      "windowSizeChanged = function() end, onTimer = function() "
      "if not opened then opened = true "
      "platformGUI.createModalWindow('Left open', function() end, 80, 60, true) "
      "platformGUI.closeModalDialog('done') end end}";
  EXPECT_EQ(Eval(*main, DialogCall(dialog, "")), "done");
  // The dialog itself is gone by now, so the window left open is the one on top of the modal ones.
  auto* window = dynamic_cast<zyq::LuaDialogWindow*>(juce::Component::getCurrentlyModalComponent());
  ASSERT_NE(window, nullptr);
  ASSERT_NE(window->content, nullptr);
  // A null state is the mark that the content has lost its script. The calls below must respect
  // it.
  EXPECT_EQ(window->content->luaState, nullptr);
  const void* content = window->content;
  // Painting, events and closing reach no closed state.
  window->content->repaint();
  window->content->mouseDown(MouseAt(*window->content, 5, 5, kLeft));
  PumpMessages(30);
  // The result callback lived in the closed state and can't be called any more, yet closing still
  // has to delete the content and end the modal state.
  window->closeButtonPressed();
  PumpMessages(60);
  EXPECT_TRUE(zyq::IsDeletedLuaComponent(content));
  EXPECT_EQ(juce::Component::getNumCurrentlyModalComponents(), 0);
}

}  // namespace

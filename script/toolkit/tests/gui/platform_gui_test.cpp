// The platformGUI table and its functions for components, references, window
// size, scaling and the mouse, on a real (headless) display.
#include "script/toolkit/platform_gui.h"

#include <gtest/gtest.h>
#include <lauxlib.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "gui/testing/gui_test_support.h"
#include "script/lua_state.h"
#include "script/toolkit/component_refs.h"
#include "script/toolkit/gui_host_interfaces.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/platform_gui_windows.h"
#include "script/toolkit/tests/gui/support/script_component.h"

namespace {

using quorvane::guitest::Eval;
using quorvane::guitest::MakeScriptComponent;
using quorvane::guitest::MouseAt;
using zyq::LuaComponent;

// Compared with the whole of what Eval returns, so a rejected reference must give this text with
// no chunk name or position in front of it. The bad-argument messages further down do carry such a
// prefix and are checked by their ending instead.
const std::string kDeleted =
    "error: Trying to use component reference for a deleted object (cleanup bug in Lua)";

// The size check has to come first: the sizes are unsigned, so with a text shorter than the ending
// the subtraction would wrap round and compare would throw std::out_of_range.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The component named by the script global name (a reference).
LuaComponent* GlobalComponent(LuaComponent& c, const char* name) {
  // The lock is held for the whole exchange with the Lua stack, and the pop leaves the stack as it
  // was found. The address comes back just as the script holds it, with no check that the
  // component is still alive; a global that is not userdata gives null. The caller decides who
  // owns the result.
  zyq::ScopedLuaLock hold(c.luaLock);
  lua_getglobal(c.luaState, name);
  void* address = lua_touserdata(c.luaState, -1);
  lua_pop(c.luaState, 1);
  return static_cast<LuaComponent*>(address);
}

TEST(PlatformGui, TheTableInItsOrder) {
  // Vector equality checks order and count as well as names, so adding, removing or moving a table
  // entry means changing this list too.
  const std::vector<std::string> expected = {
      "redraw",
      "loadPNGFile",
      "loadPNGString",
      "savePNGFile",
      "getCachedBitmap",
      "addCachedBitmap",
      "cropBitmap",
      "createBitmap",
      "renderGCOnBitmap",
      "renderGCOnBluredBitmap",
      "getComponentRef",
      "getMainComponentRef",
      "setJuceSizerEnabled",
      "createModalWindow",
      "closeModalWindow",
      "createRawLuaComponent",
      "setTextFieldFont",
      "setTextFieldOrigin",
      "moveTextFieldCaret",
      "setTextFieldCaretPosition",
      "showTextField",
      "getTextFieldOwner",
      "stopTextField",
      "cancelTextField",
      "setTextFieldColors",
      "selectAllTextField",
      "saveTextFieldEditState",
      "restoreTextFieldEditState",
      "setTextFieldReadOnly",
      "getTextFieldText",
      "moveTextField",
      "setTextFieldHighlightColor",
      "setTextFieldCaretVisible",
      "setMultiLineTextFieldFont",
      "setMultiLineTextFieldOrigin",
      "moveMultiLineTextFieldCaret",
      "setMultiLineTextFieldCaretPosition",
      "showMultiLineTextField",
      "getMultiLineTextFieldOwner",
      "stopMultiLineTextField",
      "cancelMultiLineTextField",
      "setMultiLineTextFieldColors",
      "setMultiLineTextFieldTextColor",
      "selectAllMultiLineTextField",
      "saveMultiLineTextFieldEditState",
      "restoreMultiLineTextFieldEditState",
      "setMultiLineTextFieldReadOnly",
      "getMultiLineTextFieldText",
      "moveMultiLineTextField",
      "setMultiLineTextFieldScrollPosition",
      "setTimerInterval",
      "isDebugBuild",
      "setWindowSize",
      "getWindowSize",
      "getCanonicalWindowSize",
      "showModalDialog",
      "closeModalDialog",
      "startDraggingWindow",
      "measureText",
      "createFont",
      "createFontInPoints",
      "copyFontWithPoints",
      "copyFontWithUnderline",
      "getFontSizeInPoints",
      "enableUnboundedMouseDrag",
      "offsetMouseWarp",
      "isUnboundedMouseDragEnabled",
      "forceOnTop",
      "setMouseCursor",
      "dragFile",
      "hasHighDPIScreen",
      "enableHighDPIMode",
      "setScaling",
      "getScaling",
      "getCurrentMaximumScaling",
      "getMouseEventScreenPosition",
      "showYesNoBox",
      "showOkCancelBox",
      "showMessageBox",
      "showSaveDialog",
  };
  std::vector<std::string> names;
  for (const zyq::toolkit::PlatformGuiEntry& entry : zyq::toolkit::PlatformGuiTable()) {
    names.emplace_back(entry.name);
  }
  EXPECT_EQ(names, expected);

  // Every entry, and the functions and class added after the table, reach
  // the scripts of a component's state as the functions registered.
  auto c = MakeScriptComponent("");
  // Declared after the component, so the lock is released before the component is destroyed. It
  // stays held to the end of the test because the loops below work directly on the component's Lua
  // stack.
  zyq::ScopedLuaLock hold(c->luaLock);
  lua_State* L = c->luaState;
  lua_getglobal(L, "platformGUI");
  // The platformGUI table stays on top of the stack between rounds: each getfield pushes one value
  // and each pop takes it off again. A field that is missing or is not a C function makes
  // lua_tocfunction return null, so it fails the comparison with the registered function.
  for (const zyq::toolkit::PlatformGuiEntry& entry : zyq::toolkit::PlatformGuiTable()) {
    lua_getfield(L, -1, entry.name);
    EXPECT_EQ(lua_tocfunction(L, -1), entry.function) << entry.name;
    lua_pop(L, 1);
  }
  // These names are not in the table of entries, so there is no registered function to compare
  // with and the test asks only that they exist. PlatformImage is a class, which is why the check
  // is for not nil, not for a function.
  for (const char* added : {"showAudioAndMidiSetup", "getScreenRoom", "getTextWidth",
                            "getMultiTextWidth", "PlatformImage"}) {
    lua_getfield(L, -1, added);
    EXPECT_FALSE(lua_isnil(L, -1)) << added;
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

TEST(PlatformGui, WithoutAComponentTheFunctionsSaySo) {
  // This state is built by hand, without MakeScriptComponent, so there is no component behind it
  // for the functions to find.
  lua_State* L = zyq::CreateLuaState(nullptr);
  zyq::OpenLuaLibraries(L);
  zyq::RegisterToolkitScriptApi(L);
  struct Case {
    const char* chunk;
    const char* error;
  };
  const Case cases[] = {
      {"platformGUI.getWindowSize()", "No GUI is associated to this Lua state."},
      {"platformGUI.setScaling(2)", "No GUI is associated to this Lua state."},
      {"platformGUI.hasHighDPIScreen()", "No GUI is associated to this Lua state."},
      {"platformGUI.enableHighDPIMode()", "No GUI is associated to this Lua state."},
      {"platformGUI.forceOnTop()", "No GUI is associated to this Lua state."},
      {"platformGUI.setJuceSizerEnabled(true)",
       "No main component is associated to this Lua state."},
  };
  for (const Case& k : cases) {
    // On failure luaL_dostring leaves the message on top of the stack, where the next line reads
    // it and the pop removes it. The comparison is exact, so these errors must be raised without a
    // chunk position in front.
    ASSERT_NE(luaL_dostring(L, k.chunk), 0) << k.chunk;
    EXPECT_STREQ(lua_tostring(L, -1), k.error) << k.chunk;
    lua_pop(L, 1);
  }
  // The two reference getters answer nil where the functions above raise an error, so a script can
  // use them to ask whether it has a component. The chunk leaves three results on the stack, hence
  // the indexes -3 to -1.
  ASSERT_EQ(luaL_dostring(L,
                          "return platformGUI.getComponentRef(), "
                          "platformGUI.getMainComponentRef(), platformGUI.isDebugBuild()"),
            0);
  EXPECT_TRUE(lua_isnil(L, -3));
  EXPECT_TRUE(lua_isnil(L, -2));
  // The type is checked too, because lua_toboolean also gives false for nil and would hide a
  // function that returned nothing.
  EXPECT_TRUE(lua_isboolean(L, -1) && !lua_toboolean(L, -1));
  zyq::DestroyLuaState(L);
}

// Calls that take a reference, each with REF where the reference goes.
const char* const kReferenceCalls[] = {
    "platformGUI.getWindowSize(REF)",
    "platformGUI.redraw(1, 2, 3, 4, REF)",
    "platformGUI.redraw(1, 2, 3, 4, REF, 0)",
    "platformGUI.forceOnTop(REF)",
    "platformGUI.setWindowSize(50, 40, REF)",
    "platformGUI.closeModalWindow(REF, 1)",
    "platformGUI.showModalDialog('x', '', REF)",
};

std::string WithReference(const std::string& call, const std::string& reference) {
  std::string text = call;
  // The 3 is the length of REF, and only the first occurrence is replaced. A call without REF
  // would make replace throw std::out_of_range, since find then returns npos.
  text.replace(text.find("REF"), 3, reference);
  return text;
}

TEST(PlatformGui, ReferencesNameLiveComponentsOnly) {
  auto c = MakeScriptComponent("");
  // For a component that was not made by createRawLuaComponent, the current and the main component
  // are the same one.
  EXPECT_EQ(Eval(*c, "return platformGUI.getComponentRef() == platformGUI.getMainComponentRef()"),
            "true");
  EXPECT_EQ(Eval(*c,
                 "local w, h = platformGUI.getWindowSize(platformGUI.getComponentRef()) "
                 "return w .. 'x' .. h"),
            "120x80");

  // A component that was made and deleted again.
  Eval(*c, "raw = platformGUI.createRawLuaComponent(0, 0, 30, 20)");
  LuaComponent* raw = GlobalComponent(*c, "raw");
  ASSERT_TRUE(zyq::IsLiveLuaComponent(raw));
  EXPECT_EQ(Eval(*c, "local w, h = platformGUI.getWindowSize(raw) return w .. 'x' .. h"), "30x20");
  // The script global still holds the address after this delete, which gives the stale reference
  // tested below. From here on the C++ pointer serves only as an address to ask about and must not
  // be dereferenced.
  delete raw;
  EXPECT_TRUE(zyq::IsDeletedLuaComponent(raw));

  // Deleted, forged (stringToPtr, the state pointer) and full userdata.
  const char* const references[] = {
      "raw",
      "stringToPtr('0x1234')",
      "luaStatePointer",
      "platformGUI.createFont()",
      "stringToPtr(ptrToString(platformGUI.getComponentRef()) .. '0')",
  };
  // Seven calls with five references give 35 chunks, and each must fail with the same message. A
  // new function that takes a reference is covered for all five kinds by adding one line to
  // kReferenceCalls.
  for (const char* call : kReferenceCalls) {
    for (const char* reference : references) {
      const std::string chunk = WithReference(call, reference);
      EXPECT_EQ(Eval(*c, chunk), kDeleted) << chunk;
    }
  }
  // A forged reference that happens to name the live component is accepted.
  EXPECT_EQ(Eval(*c,
                 "local w = platformGUI.getWindowSize("
                 "stringToPtr(ptrToString(platformGUI.getComponentRef()))) return w"),
            "120");
}

TEST(PlatformGui, ARawComponentSharesTheStateAndCopiesTheScriptTexts) {
  auto c = MakeScriptComponent(
      "created = {} callbacks = {onComponentCreated = function(r) "
      "created[#created + 1] = r end}");
  // Both texts are set before the raw component is made, because they are copied at its creation.
  c->supportScriptPath = "/support/path.lua";
  c->prologueChunk = "prologue = 1";
  // Making the main component has already put one entry in created, so the raw component is the
  // second, and the callback receives the same reference that the call returns.
  EXPECT_EQ(Eval(*c,
                 "raw = platformGUI.createRawLuaComponent(5, 6, 70, 40) "
                 "return #created == 2 and created[2] == raw"),
            "true");
  LuaComponent* raw = GlobalComponent(*c, "raw");
  // The raw component has no parent to delete it, so the test takes ownership. Being declared
  // after c, it is destroyed first, while the Lua state and lock it shares with c still exist.
  std::unique_ptr<LuaComponent> owned(raw);
  EXPECT_EQ(raw->getBounds(), juce::Rectangle<int>(5, 6, 70, 40));
  EXPECT_TRUE(raw->isVisible());
  EXPECT_EQ(raw->getParentComponent(), nullptr);
  EXPECT_EQ(raw->luaState, c->luaState);
  EXPECT_EQ(raw->luaLock, c->luaLock);
  EXPECT_FALSE(raw->isTimerRunning());
  EXPECT_EQ(raw->supportScriptPath, "/support/path.lua");
  EXPECT_EQ(raw->prologueChunk, "prologue = 1");
  // Making a raw component in the same state must not replace the main one, which
  // getMainComponentRef and the functions relying on it look up by state.
  EXPECT_EQ(zyq::GetMainLuaComponent(c->luaState), c.get());
}

// Records the rectangles a component's owner is told of.
struct RepaintRecorder : zyq::BigHackForCarbon {
  std::vector<juce::Rectangle<int>> rectangles;
  void RectRepainted(int32_t x, int32_t y, int32_t width, int32_t height) override {
    rectangles.emplace_back(x, y, width, height);
  }
};

TEST(PlatformGui, RedrawRoundsOutwardAndClipsToTheComponent) {
  auto c = MakeScriptComponent("");
  RepaintRecorder owner;
  c->repaintOwner = &owner;
  struct Case {
    const char* call;
    juce::Rectangle<int> repainted;
  };
  // The left and top edges round down, the right and bottom edges round up, and the result is then
  // clipped. In the first case x runs from 10.7 to 15.8, which becomes 10 to 16, a width of 6. In
  // the second it runs from -5.5 to 4.5, becomes -6 to 5, and is clipped to 0 to 5. In the third,
  // 100 to 150 is cut at the component's width of 120, leaving 20. With fewer than four numbers
  // the whole component is repainted.
  const Case cases[] = {
      {"platformGUI.redraw(10.7, 20.2, 5.1, 5.1)", {10, 20, 6, 6}},
      {"platformGUI.redraw(-5.5, -5, 10, 10)", {0, 0, 5, 5}},
      {"platformGUI.redraw(100, 70, 50, 50)", {100, 70, 20, 10}},
      {"platformGUI.redraw()", {0, 0, 120, 80}},
      {"platformGUI.redraw(1, 2)", {0, 0, 120, 80}},
      // One argument: the current component, even when it is a reference.
      {"platformGUI.redraw(raw)", {0, 0, 120, 80}},
      {"platformGUI.redraw(1, 2, 3, 4, 0)", {1, 2, 3, 4}},
  };
  Eval(*c, "raw = platformGUI.createRawLuaComponent(0, 0, 30, 20)");
  std::unique_ptr<LuaComponent> raw(GlobalComponent(*c, "raw"));
  RepaintRecorder rawOwner;
  raw->repaintOwner = &rawOwner;
  for (const Case& k : cases) {
    owner.rectangles.clear();
    EXPECT_EQ(Eval(*c, k.call), "nil") << k.call;
    // Exactly one report per call: the list is cleared at the start of each round, so a call that
    // repainted twice or not at all would show here.
    ASSERT_EQ(owner.rectangles.size(), 1u) << k.call;
    EXPECT_EQ(owner.rectangles[0], k.repainted) << k.call;
  }
  EXPECT_TRUE(rawOwner.rectangles.empty());
  owner.rectangles.clear();
  // With a reference in fifth place the repaint goes to that component and only its owner hears of
  // it. Here x runs from 2.5 to 6.5, which rounds to 2 to 7, and y from 3.5 to 7.5, which rounds
  // to 3 to 8, so both sides are 5. Four nils stand for the whole 30 by 20.
  Eval(*c, "platformGUI.redraw(2.5, 3.5, 4, 4, raw)");
  Eval(*c, "platformGUI.redraw(nil, nil, nil, nil, raw, 0)");
  ASSERT_EQ(rawOwner.rectangles.size(), 2u);
  EXPECT_EQ(rawOwner.rectangles[0], juce::Rectangle<int>(2, 3, 5, 5));
  EXPECT_EQ(rawOwner.rectangles[1], juce::Rectangle<int>(0, 0, 30, 20));
  EXPECT_TRUE(owner.rectangles.empty());
}

TEST(PlatformGui, RedrawRepaintsExactlyTheRoundedRectangle) {
  auto c = MakeScriptComponent(
      "clips = {} callbacks = {onPaint = function(x, y, w, h) "
      "clips[#clips + 1] = x .. ',' .. y .. ',' .. w .. ',' .. h return {n = 0} end}");
  c->setOpaque(true);
  // Shown and painted once, its exposure handled: the next paint is the call's.
  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(*c));
  ASSERT_EQ(Eval(*c, "return #clips > 0"), "true");
  Eval(*c, "clips = {}");
  Eval(*c, "platformGUI.redraw(10.7, 20.2, 5.1, 5.1)");
  // The repaint is not done inside the redraw call but when messages are handled, so the test has
  // to pump until the script's onPaint has run. The list was emptied just before, which makes
  // clips[1] the rectangle of this redraw.
  ASSERT_TRUE(quorvane::guitest::PumpUntil(*c, "return #clips > 0"));
  EXPECT_EQ(Eval(*c, "return clips[1]"), "10,20,6,6");
}

TEST(PlatformGui, UnboundedDragAndTheWarpOffset) {
  auto c = MakeScriptComponent(
      "callbacks = {onMouseDown = function() platformGUI.enableUnboundedMouseDrag() "
      "dragging = platformGUI.isUnboundedMouseDragEnabled() end}");
  Eval(*c, "platformGUI.setMouseCursor('crosshair')");
  // An ASSERT because the crosshair is the baseline for the later check that the cursor does not
  // change during the drag.
  ASSERT_EQ(zyq::toolkit::LastShownCursor(), juce::MouseCursor::CrosshairCursor);
  // Before any unbounded drag the offset stays where it started.
  Eval(*c, "platformGUI.offsetMouseWarp(5, 5)");
  // Adding the 5, 5 would have given 4, 4, so the unchanged -1, -1 shows that the call was
  // ignored.
  EXPECT_EQ(c->warpOffset, juce::Point<int>(-1, -1));
  // Outside a mouse callback nothing happens.
  Eval(*c, "platformGUI.enableUnboundedMouseDrag()");
  EXPECT_EQ(Eval(*c, "return platformGUI.isUnboundedMouseDragEnabled()"), "false");

  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(*c));
  const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
  // The handler is called directly with a made-up event. The script's onMouseDown turns the
  // unbounded drag on from inside the callback, the one place where it takes effect here, and that
  // also sets the warp offset to 0, 0.
  c->mouseDown(MouseAt(*c, 10, 12, left));
  EXPECT_EQ(Eval(*c, "return dragging"), "true");
  EXPECT_EQ(c->warpOffset, juce::Point<int>(0, 0));
  // The event's position, 10, 12 within the component, is added to the component's own place on
  // the screen.
  EXPECT_EQ(Eval(*c, "local x, y = platformGUI.getMouseEventScreenPosition() return x .. ',' .. y"),
            std::to_string(c->getScreenX() + 10) + "," + std::to_string(c->getScreenY() + 12));
  Eval(*c, "platformGUI.offsetMouseWarp(2, 0)");
  Eval(*c, "platformGUI.offsetMouseWarp(-5, 3)");
  // The offsets add up, but x does not go below 0: 0 + 2 gives 2, then 2 - 5 would give -3 and is
  // held at 0, while y becomes 3.
  EXPECT_EQ(c->warpOffset, juce::Point<int>(0, 3));

  // While the drag is unbounded the cursor stays as it is, whatever the name.
  EXPECT_EQ(Eval(*c, "return platformGUI.setMouseCursor('hand')"), "nil");
  // The name is not even checked during the drag: outside it, an unknown name raises a
  // bad-argument error, as MouseCursorNames shows.
  EXPECT_EQ(Eval(*c, "return platformGUI.setMouseCursor('no such cursor')"), "nil");
  EXPECT_EQ(zyq::toolkit::LastShownCursor(), juce::MouseCursor::CrosshairCursor);

  // The mouse-up ends it.
  c->mouseUp(MouseAt(*c, 10, 12, left));
  EXPECT_EQ(Eval(*c, "return platformGUI.isUnboundedMouseDragEnabled()"), "false");
  Eval(*c, "platformGUI.setMouseCursor('hand')");
  EXPECT_EQ(zyq::toolkit::LastShownCursor(), juce::MouseCursor::DraggingHandCursor);
}

TEST(PlatformGui, MouseCursorNames) {
  auto c = MakeScriptComponent("");
  using C = juce::MouseCursor;
  // The order matters at the end: normal comes last, so the final check of the test can tell that
  // the rejected names left the cursor alone.
  const std::pair<const char*, C::StandardCursorType> cases[] = {
      {"wait", C::WaitCursor},
      {"hidden", C::NoCursor},
      {"caret", C::IBeamCursor},
      {"copy", C::CopyingCursor},
      {"crosshair", C::CrosshairCursor},
      {"updown", C::UpDownResizeCursor},
      {"leftright", C::LeftRightResizeCursor},
      {"updownleftright", C::UpDownLeftRightResizeCursor},
      {"finger", C::PointingHandCursor},
      {"hand", C::DraggingHandCursor},
      {"normal", C::NormalCursor},
  };
  for (const auto& [name, cursor] : cases) {
    EXPECT_EQ(Eval(*c, std::string("platformGUI.setMouseCursor('") + name + "')"), "nil");
    EXPECT_EQ(zyq::toolkit::LastShownCursor(), cursor) << name;
  }
  // Names are matched with their case, so Hand is refused although hand is known. Only the ending
  // of the message is compared, because Lua puts the chunk's position in front of it.
  for (const char* bad : {"Hand", "pointer", ""}) {
    EXPECT_TRUE(EndsWith(
        Eval(*c, std::string("platformGUI.setMouseCursor('") + bad + "')"),
        std::string(": bad argument #1 to 'setMouseCursor' (invalid option '") + bad + "')"))
        << bad;
  }
  EXPECT_EQ(zyq::toolkit::LastShownCursor(), C::NormalCursor);
}

TEST(PlatformGui, ScalingAndTheCanonicalSize) {
  // The component is made 0 by 0, which leaves the script's callback as the source of the 300 by
  // 200 reported below.
  auto c = MakeScriptComponent(
      "callbacks = {getInitialWindowSize = function() return 300, 200 end}", 0, 0);
  EXPECT_EQ(Eval(*c, "local w, h = platformGUI.getCanonicalWindowSize() return w .. 'x' .. h"),
            "300x200");
  EXPECT_EQ(Eval(*c, "return platformGUI.getScaling()"), "1");
  Eval(*c, "platformGUI.setScaling(1.5)");
  EXPECT_EQ(c->scale, 1.5f);
  EXPECT_TRUE(c->getTransform() == juce::AffineTransform::scale(1.5f));
  EXPECT_EQ(Eval(*c, "return platformGUI.getScaling()"), "1.5");
  // Sizes stay in the component's own units.
  EXPECT_EQ(Eval(*c, "local w, h = platformGUI.getWindowSize() return w .. 'x' .. h"), "300x200");
  EXPECT_EQ(Eval(*c, "local w, h = platformGUI.getCanonicalWindowSize() return w .. 'x' .. h"),
            "300x200");
  c->setSize(250, 150);
  // The canonical size follows a later resize and ignores the scale: 250 by 150, neither the
  // initial 300 by 200 nor 250 by 150 times 1.5.
  EXPECT_EQ(Eval(*c, "local w, h = platformGUI.getCanonicalWindowSize() return w .. 'x' .. h"),
            "250x150");
  // In Lua 0/0 is NaN and 1/0 is infinity, not errors, so both reach setScaling as numbers. NaN
  // fails every ordered comparison and infinity is above 0, so each needs a test that goes beyond
  // comparing with 0.
  for (const char* bad : {"0", "-1", "0/0", "1/0"}) {
    EXPECT_TRUE(EndsWith(Eval(*c, std::string("platformGUI.setScaling(") + bad + ")"),
                         ": bad argument #1 to 'setScaling' (expected a scale above 0)"))
        << bad;
  }
  // A refused value must leave the earlier scale in place, so the check has to come before the
  // assignment.
  EXPECT_EQ(c->scale, 1.5f);
}

TEST(PlatformGui, LargestScaleThatFitsTheScreen) {
  // The component inside a window, as the editor's component is.
  juce::Component window;
  window.setBounds(30, 100, 400, 400);
  window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
  window.setVisible(true);
  auto c = MakeScriptComponent("", 100, 80);
  window.addAndMakeVisible(*c);
  c->setTopLeftPosition(10, 20);
  // Lets the window system place the window before its screen position is read.
  quorvane::guitest::PumpMessages(30);
  const juce::Displays::Display* display =
      juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
  ASSERT_NE(display, nullptr);
  const double bottom = display->totalArea.getBottom();
  const double top = c->getScreenY();
  // The answer is how many times the component's height of 80 fits between its top edge and the
  // bottom of the display's total area. With a bottom of 1080 and a top of 120, that is 960 / 80 =
  // 12.
  EXPECT_NEAR(std::stod(Eval(*c, "return platformGUI.getCurrentMaximumScaling()")),
              (bottom - top) / 80.0, 1e-4);

  // With the scale applied (the component twice as high on the screen, its
  // top edge moved with the scale) the answer is the same fraction; the host
  // window's extra height is left out.
  Eval(*c, "platformGUI.setScaling(2)");
  // The scale moves the component's offset of 20 in the window to 40, so the top has to be read
  // again. With a bottom of 1080 and a top of 140 the answer is 940 * 2 / 160 = 11.75: the space
  // left over the scaled height, times the scale in force.
  const double scaledTop = c->getScreenBounds().getY();
  EXPECT_EQ(c->getScreenBounds().getHeight(), 160);
  EXPECT_NEAR(std::stod(Eval(*c, "return platformGUI.getCurrentMaximumScaling()")),
              (bottom - scaledTop) * 2.0 / 160.0, 1e-4);
  zyq::toolkit::SetExtraWindowHeight(25);
  EXPECT_NEAR(std::stod(Eval(*c, "return platformGUI.getCurrentMaximumScaling()")),
              (bottom - 25 - scaledTop) * 2.0 / 160.0, 1e-4);
  // The extra height is set for the whole process, not for this component, so it goes back to 0 or
  // later tests would measure with 25 too little.
  zyq::toolkit::SetExtraWindowHeight(0);
  window.removeChildComponent(c.get());
}

// The editor's room on its screen: the work area of the display its window
// is on (no window manager here, so no frame), less what the window adds
// below the editor; the main display's before the window shows.
TEST(PlatformGui, TheScreenRoomIsTheWorkAreaLessTheWindowsExtraHeight) {
  const juce::Displays::Display* display =
      juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
  ASSERT_NE(display, nullptr);
  const auto room = [](zyq::LuaComponent& c) {
    return Eval(c, "local w, h = platformGUI.getScreenRoom() return w .. 'x' .. h");
  };
  // The room is taken from the user area, which leaves out space such as task bars, whereas the
  // largest scale above is measured against the total area.
  const std::string full = std::to_string(display->userArea.getWidth()) + "x" +
                           std::to_string(display->userArea.getHeight());
  auto c = MakeScriptComponent("", 100, 80);
  EXPECT_EQ(room(*c), full);  // not on the screen yet
  juce::Component window;
  window.setBounds(30, 100, 400, 400);
  window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
  window.setVisible(true);
  window.addAndMakeVisible(*c);
  quorvane::guitest::PumpMessages(30);
  EXPECT_EQ(room(*c), full);
  zyq::toolkit::SetExtraWindowHeight(25);
  // Only the height shrinks: the extra part lies below the editor and takes nothing from the
  // width.
  EXPECT_EQ(room(*c), std::to_string(display->userArea.getWidth()) + "x" +
                          std::to_string(display->userArea.getHeight() - 25));
  zyq::toolkit::SetExtraWindowHeight(0);
  window.removeChildComponent(c.get());
}

TEST(PlatformGui, TheDisplayForTheLargestScale) {
  using D = juce::Displays::Display;
  const auto display = [](int x, int y, int w, int h) {
    D d;
    d.userArea = {x, y, w, h};
    d.totalArea = {x, y, w, h + 40};
    return d;
  };
  juce::Array<D> displays;
  displays.add(display(0, 0, 1000, 800));
  displays.add(display(1000, 0, 1000, 800));
  displays.add(display(500, 0, 1000, 800));  // overlaps both
  using zyq::toolkit::DisplayForScaling;
  // The last display that contains the point wins.
  EXPECT_EQ(DisplayForScaling(displays, {600, 10}), &displays.getReference(2));
  EXPECT_EQ(DisplayForScaling(displays, {100, 10}), &displays.getReference(0));
  // Outside every display: the nearest centre; on a tie the later one.
  EXPECT_EQ(DisplayForScaling(displays, {-300, 400}), &displays.getReference(0));
  juce::Array<D> pair;
  pair.add(display(0, 0, 100, 100));
  pair.add(display(200, 0, 100, 100));
  // The centres are at x 50 and 250, both 100 away from 150 and equally far vertically. This is an
  // exact tie, and the later display is chosen.
  EXPECT_EQ(DisplayForScaling(pair, {150, 500}), &pair.getReference(1));
  EXPECT_EQ(DisplayForScaling({}, {0, 0}), nullptr);
}

TEST(PlatformGui, HighDpiScreenFollowsTheDesktopScale) {
  auto c = MakeScriptComponent("");
  EXPECT_EQ(Eval(*c, "return platformGUI.hasHighDPIScreen()"), "false");
  juce::Desktop::getInstance().setGlobalScaleFactor(2.0f);
  EXPECT_EQ(Eval(*c, "return platformGUI.hasHighDPIScreen()"), "true");
  // The desktop object is shared by all tests in the process, so the scale factor has to be put
  // back to 1.
  juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);
  EXPECT_EQ(Eval(*c, "return platformGUI.enableHighDPIMode()"), "nil");
}

TEST(PlatformGui, TimerIntervalRestartsTheMeasurement) {
  auto c = MakeScriptComponent("");
  struct Case {
    const char* argument;
    double period;
  };
  // The argument is in seconds and the period in milliseconds, so 0.5 gives 500. Negative numbers,
  // NaN and nil give 0, and so does the string '0.5', although Lua would normally convert it to a
  // number.
  const Case cases[] = {{"0.5", 500.0}, {"-1", 0.0},  {"'0.5'", 0.0},
                        {"nil", 0.0},   {"0/0", 0.0}, {"0.01", 10.0}};
  for (const Case& k : cases) {
    // A value other than 0 is planted so that the check below can see the reset. The lag and the
    // last time are reset even when the argument gives a period of 0.
    c->timerLag = 7.0;
    const double before = juce::Time::getMillisecondCounterHiRes();
    Eval(*c, std::string("platformGUI.setTimerInterval(") + k.argument + ")");
    EXPECT_DOUBLE_EQ(c->timerPeriod, k.period) << k.argument;
    EXPECT_GE(c->lastTimerTime, before);
    EXPECT_EQ(c->timerLag, 0.0);
  }
}

TEST(PlatformGui, TheResizeCorner) {
  auto c = MakeScriptComponent("", 300, 200);
  Eval(*c, "platformGUI.setJuceSizerEnabled(true, 250)");
  ASSERT_NE(c->resizer, nullptr);
  EXPECT_EQ(c->resizer->getParentComponent(), c.get());
  EXPECT_TRUE(c->resizer->isVisible());
  EXPECT_TRUE(c->resizer->isAlwaysOnTop());
  // The corner is 20 by 20 and sits at the bottom right: 300 - 20 = 280 and 200 - 20 = 180.
  EXPECT_EQ(c->resizer->getBounds(), juce::Rectangle<int>(280, 180, 20, 20));
  // The second argument sets the minimum width. The call gives no minimum height, so 100 is what
  // applies without one, and the maximum stays unlimited.
  EXPECT_EQ(c->constrainer.getMinimumWidth(), 250);
  EXPECT_EQ(c->constrainer.getMinimumHeight(), 100);
  EXPECT_EQ(c->constrainer.getMaximumWidth(), INT_MAX);
  EXPECT_EQ(c->constrainer.getMaximumHeight(), INT_MAX);
  EXPECT_TRUE(c->sizeCheckPending);
  // A child added later stays below the corner.
  juce::Component child;
  c->addAndMakeVisible(child);
  // JUCE keeps children in back-to-front order, so the last index is the front. The corner holds
  // it because it is always on top, even against a child added after it.
  EXPECT_EQ(c->getIndexOfChildComponent(c->resizer.get()), c->getNumChildComponents() - 1);
  c->removeChildComponent(&child);
  Eval(*c, "platformGUI.setJuceSizerEnabled(false)");
  // Disabling takes the corner out of the component but keeps the object, so resizer is still not
  // null here.
  EXPECT_EQ(c->resizer->getParentComponent(), nullptr);
}

TEST(PlatformGui, TheStandaloneInterface) {
  struct Standalone : zyq::StandaloneInterface {
    int setups = 0;
    std::vector<lua_State*> states;
    void ShowAudioAndMidiSetup() override { ++setups; }
    void GuiStateCreated(lua_State* L) override { states.push_back(L); }
  } standalone;
  {
    // With no standalone interface set, as in a plugin, the call does nothing and raises no error.
    // This component is gone before the interface is installed, so its state is not among those
    // recorded.
    auto plugin = MakeScriptComponent("");
    EXPECT_EQ(Eval(*plugin, "return platformGUI.showAudioAndMidiSetup()"), "nil");
  }
  zyq::StandaloneInterface::Standalone = &standalone;
  {
    auto c = MakeScriptComponent("");
    Eval(*c, "platformGUI.showAudioAndMidiSetup()");
    EXPECT_EQ(standalone.setups, 1);
    // Making the component reports its state to the interface once, without the script asking for
    // it.
    ASSERT_EQ(standalone.states.size(), 1u);
    EXPECT_EQ(standalone.states[0], c->luaState);
  }
  // The static pointer refers to a local object, so it is cleared before that object goes out of
  // scope. The component using it has already been destroyed with the inner block.
  zyq::StandaloneInterface::Standalone = nullptr;
}

}  // namespace

// platformGUI.Component and platformGUI.Viewport from a script state with the
// product script API: the viewport's colours, parenting without ownership,
// contents a viewport owns and replaces (never deleted twice), the class a
// component reaches scripts with, the references SetParentUnsafe accepts and
// when a script-made viewport ends.
#include <gtest/gtest.h>
#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>

#include "gui/rack/module_gui.h"
#include "gui/rack/rack_system.h"
#include "gui/rack/script/platform_gui_component.h"
#include "gui/rack/tests/gui/support/rack_support.h"
#include "gui/rack/tests/gui/support/scripted_racks.h"
#include "script/lua_bind.h"
#include "script/lua_state.h"
#include "script/toolkit/component_refs.h"

namespace QuorvaneGUI {
namespace {

using Quorvane::CustomViewport;
using racktest::ScriptedRacks;

// Tests run script chunks in the state of racks_ and then look at the native objects behind the
// script's globals. Run gives the error text, or an empty string on success; Eval gives the result
// as text.
class ScriptComponents : public ::testing::Test {
 protected:
  // Hands a native component to the script as the global name.
  void PushGlobal(const char* name, juce::Component* component) {
    // Direct calls on the Lua state are made with its lock held, here and in the tests below.
    zyq::ScopedLuaLock hold(racks_.lock);
    // Push leaves the object on top of the stack and lua_setglobal takes it off again, so the
    // stack ends as it began. The script gets a reference and no ownership.
    zyq::lua::Push(racks_.L, component);
    lua_setglobal(racks_.L, name);
  }
  // The viewport a script object stands for.
  CustomViewport* ViewportOf(const char* expression) {
    zyq::ScopedLuaLock hold(racks_.lock);
    // Prefixing "return " turns the expression into a chunk that leaves its value on the stack.
    const std::string chunk = std::string("return ") + expression;
    if (luaL_dostring(racks_.L, chunk.c_str()) != 0) {
      // A failed chunk leaves its message on the stack in place of a value; it is reported and
      // popped to keep the stack balanced.
      ADD_FAILURE() << lua_tostring(racks_.L, -1);
      lua_pop(racks_.L, 1);
      return nullptr;
    }
    CustomViewport* viewport = zyq::lua::TestObject<CustomViewport>(racks_.L, -1);
    lua_pop(racks_.L, 1);
    return viewport;
  }
  // findColour gives the value set on the bar itself, or else the one from its look, so this reads
  // the colour that is in effect.
  uint32_t Colour(const juce::ScrollBar& bar, int id) { return bar.findColour(id).getARGB(); }

  ScriptedRacks racks_;
};

TEST_F(ScriptComponents, ANewViewportHasTheDefaultLook) {
  racks_.MakeMainComponent();
  ASSERT_EQ(racks_.Run("v = platformGUI.Viewport()"), "");
  CustomViewport* viewport = ViewportOf("v");
  ASSERT_NE(viewport, nullptr);
  EXPECT_EQ(viewport->getScrollBarThickness(), 10);
  for (juce::ScrollBar* bar :
       {&viewport->getVerticalScrollBar(), &viewport->getHorizontalScrollBar()}) {
    EXPECT_EQ(Colour(*bar, juce::ScrollBar::backgroundColourId), 0xFF2D2D2Du);
    EXPECT_EQ(Colour(*bar, juce::ScrollBar::thumbColourId), 0xFF1F4B6Au);
    // The look is checked on each bar, since it is the bars that draw with it.
    EXPECT_NE(dynamic_cast<ScrollbarLook*>(&bar->getLookAndFeel()), nullptr);
  }
  // A new viewport has no size until the script sets one.
  EXPECT_EQ(racks_.Eval("return v:GetWidth()"), "0");
}

// The colour is kept as Lua source and pasted into the chunk, so a case can be an expression as
// well as a number.
struct ColourCase {
  const char* script;
  uint32_t argb;
};

class ViewportColours : public ScriptComponents,
                        public ::testing::WithParamInterface<ColourCase> {};

// Script colours are RGBA, reduced modulo 2^32 with fractions dropped.
TEST_P(ViewportColours, ThumbAndBackgroundOfBothBars) {
  const ColourCase& c = GetParam();
  racks_.MakeMainComponent();
  // The same value goes through both setters, so one expected colour serves for thumb and
  // background on both bars.
  ASSERT_EQ(racks_.Run(std::string("v = platformGUI.Viewport()\n v:SetThumbColor(") + c.script +
                       ")\n v:SetBackgroundColor(" + c.script + ")"),
            "");
  CustomViewport* viewport = ViewportOf("v");
  ASSERT_NE(viewport, nullptr);
  for (juce::ScrollBar* bar :
       {&viewport->getVerticalScrollBar(), &viewport->getHorizontalScrollBar()}) {
    EXPECT_EQ(Colour(*bar, juce::ScrollBar::thumbColourId), c.argb) << c.script;
    EXPECT_EQ(Colour(*bar, juce::ScrollBar::backgroundColourId), c.argb) << c.script;
  }
}

// The last byte is alpha and moves to the front: 0x12345678 is red 12, green 34, blue 56, alpha
// 78, hence 0x78123456. -1 wraps to 0xFFFFFFFF, and 2^32 + 0x80 wraps to 0x80, which is black at
// alpha 80.
INSTANTIATE_TEST_SUITE_P(Cases, ViewportColours,
                         ::testing::Values(ColourCase{"0x1F4B6AFF", 0xFF1F4B6Au},
                                           ColourCase{"0x2D2D2DFF", 0xFF2D2D2Du},
                                           ColourCase{"0", 0x00000000u},
                                           ColourCase{"-1", 0xFFFFFFFFu},
                                           ColourCase{"0x12345678", 0x78123456u},
                                           ColourCase{"0x12345678 + 0.75", 0x78123456u},
                                           ColourCase{"2^32 + 0x80", 0x80000000u}));

TEST_F(ScriptComponents, ArgumentErrorsReachTheScript) {
  racks_.MakeMainComponent();
  ASSERT_EQ(racks_.Run("v = platformGUI.Viewport()"), "");
  EXPECT_NE(racks_.Run("v:SetThumbColor('red')").find("number expected"), std::string::npos);
  EXPECT_NE(racks_.Run("v:SetBounds(0, 0, {}, 10)").find("number expected"), std::string::npos);
  // SetParent insists on a component; detaching with nil is left to SetParentUnsafe.
  EXPECT_NE(racks_.Run("v:SetParent(nil)").find("expect userdata, got nil"), std::string::npos);
  // The dot call passes 5 where the object belongs, so this tests the check on the object itself
  // and not on an argument.
  EXPECT_NE(racks_.Run("v.SetVisible(5, true)").find("expect userdata, got number"),
            std::string::npos);
  // Booleans never fail.
  EXPECT_EQ(racks_.Run("v:SetVisible({}) v:SetScrollBarAutoHide(nil)"), "");
  EXPECT_TRUE(ViewportOf("v")->isVisible());
}

TEST_F(ScriptComponents, SizeAndPositionMethods) {
  racks_.MakeMainComponent();
  // Each later call changes its own half of the bounds: the position goes from 10, 20 to 15, 25
  // and the size from 300, 200 to 310, 210.
  ASSERT_EQ(racks_.Run("v = platformGUI.Viewport()\n v:SetBounds(10, 20, 300, 200)\n"
                       "v:SetTopLeftPosition(15, 25)\n v:SetSize(310, 210)"),
            "");
  EXPECT_EQ(racks_.Eval("return table.concat({v:GetX(), v:GetY(), v:GetWidth(), v:GetHeight()}, "
                        "',')"),
            "15,25,310,210");
  EXPECT_EQ(ViewportOf("v")->getBounds(), juce::Rectangle<int>(15, 25, 310, 210));
}

// A viewport made natively and handed out as a plain component still answers
// the viewport's methods; a plain component does not have them.
TEST_F(ScriptComponents, PushedComponentsTakeTheirMostSpecificClass) {
  CustomViewport native;
  juce::Component plain;
  PushGlobal("asComponent", &native);
  PushGlobal("plain", &plain);
  // PushGlobal passes a juce::Component pointer, so the viewport's methods can be there only if
  // the push looks at the object's actual type. As RGBA, 0xFF0000FF is opaque red, 0xFFFF0000 as
  // ARGB.
  ASSERT_EQ(racks_.Run("asComponent:SetThumbColor(0xFF0000FF)"), "");
  EXPECT_EQ(Colour(native.getVerticalScrollBar(), juce::ScrollBar::thumbColourId), 0xFFFF0000u);
  // The method is read and not called: a missing one gives nil, where a call would raise an error.
  EXPECT_EQ(racks_.Eval("return plain.SetThumbColor"), "nil");
  EXPECT_EQ(racks_.Eval("return type(plain.SetParent)"), "function");
  // Panels reach scripts as components too.
  EXPECT_EQ(racks_.Eval("return quorvaneSynth.getSpecialModuleGUI('Effect/Delay'):GetHeight()"),
            "345");
  // Panel names are matched by case, and an unknown name gives nil instead of an error.
  EXPECT_EQ(racks_.Eval("return quorvaneSynth.getSpecialModuleGUI('effect/delay')"), "nil");
}

// The inner block ends the viewport before the child. The SafePointer turns null if the child is
// deleted, so it shows whether the viewport took the child with it.
TEST_F(ScriptComponents, SetParentOnAViewportShowsTheComponentWithoutOwningIt) {
  auto child = std::make_unique<juce::Component>();
  juce::Component::SafePointer<juce::Component> alive(child.get());
  {
    CustomViewport viewport;
    PushGlobal("v", &viewport);
    PushGlobal("c", child.get());
    ASSERT_EQ(racks_.Run("c:SetParent(v)"), "");
    EXPECT_EQ(viewport.getViewedComponent(), child.get());
    // Viewed and owned contents are kept apart: SetParent sets the first and leaves the second
    // null, which is why the viewport's end spares the child.
    EXPECT_EQ(viewport.GetOwnedContents(), nullptr);
  }
  EXPECT_NE(alive, nullptr);
  EXPECT_EQ(child->getParentComponent(), nullptr);
}

TEST_F(ScriptComponents, SetParentOnAComponentAddsItLastAndKeepsItsVisibility) {
  juce::Component parent, first, hidden;
  // Only this child is made visible. The other keeps the framework's default of hidden, so the
  // test can tell plain adding from adding and showing.
  parent.addAndMakeVisible(first);
  PushGlobal("parent", &parent);
  PushGlobal("hidden", &hidden);
  PushGlobal("first", &first);
  ASSERT_EQ(racks_.Run("hidden:SetParent(parent)"), "");
  ASSERT_EQ(parent.getNumChildComponents(), 2);
  EXPECT_EQ(parent.getChildComponent(1), &hidden);
  EXPECT_FALSE(hidden.isVisible());
  ASSERT_EQ(racks_.Run("hidden:SetVisible(true)"), "");
  EXPECT_TRUE(hidden.isVisible());
  // A component placed inside itself or its own child is refused.
  EXPECT_NE(racks_.Run("parent:SetParent(parent)").find("cannot be placed inside itself"),
            std::string::npos);
  // first is already a child of parent, so accepting this would close a loop in the component
  // tree.
  EXPECT_NE(racks_.Run("parent:SetParent(first)").find("cannot be placed inside itself"),
            std::string::npos);
  EXPECT_EQ(parent.getParentComponent(), nullptr);
}

TEST_F(ScriptComponents, SetParentUnsafeTakesOnlyLiveScriptComponents) {
  zyq::LuaComponent& main = racks_.MakeMainComponent();
  ASSERT_EQ(
      racks_.Run(
          "v = platformGUI.Viewport()\n v:SetParentUnsafe(platformGUI.getMainComponentRef())"),
      "");
  CustomViewport* viewport = ViewportOf("v");
  ASSERT_NE(viewport, nullptr);
  EXPECT_EQ(viewport->getParentComponent(), &main);
  // Taking a parent does not show the viewport; the script has to ask for that.
  EXPECT_FALSE(viewport->isVisible());

  // A forged address and a deleted component's reference are refused.
  int notAComponent = 0;
  {
    zyq::ScopedLuaLock hold(racks_.lock);
    // The address of an int looks like any other light userdata to Lua, so the method must look it
    // up among the live script components before using it as one.
    lua_pushlightuserdata(racks_.L, &notAComponent);
    lua_setglobal(racks_.L, "forged");
  }
  EXPECT_NE(racks_.Run("v:SetParentUnsafe(forged)").find(zyq::kDeletedComponentError),
            std::string::npos);
  // The second SetLuaComponentContents deletes the first contents, so raw keeps an address whose
  // component is gone.
  ASSERT_EQ(racks_.Run("w = platformGUI.Viewport()\n"
                       "raw = platformGUI.createRawLuaComponent(0, 0, 10, 10)\n"
                       "w:SetLuaComponentContents(raw)\n"
                       "w:SetLuaComponentContents(platformGUI.createRawLuaComponent(0, 0, 5, 5))"),
            "");
  EXPECT_NE(racks_.Run("v:SetParentUnsafe(raw)").find(zyq::kDeletedComponentError),
            std::string::npos);
  // Refused calls must leave the viewport with the parent it had.
  EXPECT_EQ(viewport->getParentComponent(), &main);
  // A live script component that is not the main one is taken.
  ASSERT_EQ(racks_.Run("other = platformGUI.createRawLuaComponent(0, 0, 10, 10)\n"
                       "v:SetParentUnsafe(other)"),
            "");
  juce::Component* other = viewport->getParentComponent();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, &main);
  EXPECT_TRUE(zyq::IsLiveLuaComponent(other));
  // v returns to the main component for the checks below. Then w takes other as its contents,
  // which gives it an owner that will delete it.
  ASSERT_EQ(racks_.Run("v:SetParentUnsafe(platformGUI.getMainComponentRef())\n"
                       "w:SetLuaComponentContents(other)"),
            "");

  // A null pointer adds nothing; any other value detaches.
  {
    zyq::ScopedLuaLock hold(racks_.lock);
    // A null light userdata is not the same as nil: null leaves the current parent in place, while
    // nil and other values that are not light userdata detach.
    lua_pushlightuserdata(racks_.L, nullptr);
    lua_setglobal(racks_.L, "null");
  }
  ASSERT_EQ(racks_.Run("v:SetParentUnsafe(null)"), "");
  EXPECT_EQ(viewport->getParentComponent(), &main);
  ASSERT_EQ(racks_.Run("v:SetParentUnsafe(nil)"), "");
  EXPECT_EQ(viewport->getParentComponent(), nullptr);
  ASSERT_EQ(racks_.Run("v:SetParentUnsafe(42)"), "");
  EXPECT_EQ(viewport->getParentComponent(), nullptr);
}

TEST_F(ScriptComponents, ContentsAreReplacedAndDeletedOnce) {
  racks_.MakeMainComponent();
  ASSERT_EQ(racks_.Run("v = platformGUI.Viewport()\n"
                       "a = platformGUI.createRawLuaComponent(0, 0, 50, 40)\n"
                       "b = platformGUI.createRawLuaComponent(0, 0, 60, 30)\n"
                       "v:SetLuaComponentContents(a)"),
            "");
  CustomViewport* viewport = ViewportOf("v");
  ASSERT_NE(viewport, nullptr);
  // Kept as an address. Once the contents are replaced the component is gone, and the pointer
  // serves only for the lookup in IsDeletedLuaComponent.
  juce::Component* a = viewport->GetOwnedContents();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(viewport->getViewedComponent(), a);

  // Not a light userdata: nothing happens.
  ASSERT_EQ(racks_.Run("v:SetLuaComponentContents(nil)\n v:SetLuaComponentContents(3)\n"
                       "v:SetLuaComponentContents({})"),
            "");
  EXPECT_EQ(viewport->GetOwnedContents(), a);

  ASSERT_EQ(racks_.Run("v:SetLuaComponentContents(b)"), "");
  EXPECT_TRUE(zyq::IsDeletedLuaComponent(a));
  juce::Component* b = viewport->GetOwnedContents();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(viewport->getViewedComponent(), b);
  // The first contents' reference now names a deleted component.
  EXPECT_NE(racks_.Run("v:SetLuaComponentContents(a)").find(zyq::kDeletedComponentError),
            std::string::npos);

  {
    zyq::ScopedLuaLock hold(racks_.lock);
    lua_pushlightuserdata(racks_.L, nullptr);
    lua_setglobal(racks_.L, "null");
  }
  // Here null does have an effect: it deletes the owned contents and leaves the viewport empty,
  // whereas nil, a number or a table is ignored.
  ASSERT_EQ(racks_.Run("v:SetLuaComponentContents(null)"), "");
  EXPECT_TRUE(zyq::IsDeletedLuaComponent(b));
  EXPECT_EQ(viewport->getViewedComponent(), nullptr);
  EXPECT_EQ(viewport->GetOwnedContents(), nullptr);

  // The editor's main component belongs to the editor.
  EXPECT_NE(racks_.Run("v:SetLuaComponentContents(platformGUI.getMainComponentRef())")
                .find("main script component"),
            std::string::npos);
  EXPECT_EQ(viewport->getViewedComponent(), nullptr);
}

// Owned contents replaced by SetParent: the framework deletes them once; the
// viewport's own pointer follows, so a later replacement and the viewport's
// end delete nothing twice (ASan would report it).
TEST_F(ScriptComponents, OwnedContentsReplacedBySetParentAreNotDeletedAgain) {
  racks_.MakeMainComponent();
  juce::Component panel;
  PushGlobal("panel", &panel);
  ASSERT_EQ(racks_.Run("v = platformGUI.Viewport()\n"
                       "a = platformGUI.createRawLuaComponent(0, 0, 50, 40)\n"
                       "v:SetLuaComponentContents(a)\n panel:SetParent(v)"),
            "");
  CustomViewport* viewport = ViewportOf("v");
  ASSERT_NE(viewport, nullptr);
  EXPECT_EQ(viewport->getViewedComponent(), &panel);
  // The owned pointer must be cleared together with the deletion of a; left in place, it would be
  // deleted again at the next replacement.
  EXPECT_EQ(viewport->GetOwnedContents(), nullptr);
  // pcall returns false and the message, and select(2, ...) picks the message, so the error is
  // compared whole and not searched for a part.
  EXPECT_EQ(racks_.Eval("return select(2, pcall(function() v:SetLuaComponentContents(a) end))"),
            zyq::kDeletedComponentError);

  ASSERT_EQ(racks_.Run("b = platformGUI.createRawLuaComponent(0, 0, 50, 40)\n"
                       "v:SetLuaComponentContents(b)"),
            "");
  // panel is a local of this test and was never owned by the viewport, so it is detached and not
  // deleted.
  EXPECT_EQ(panel.getParentComponent(), nullptr);
  juce::Component* b = viewport->GetOwnedContents();
  ASSERT_NE(b, nullptr);
  // The state also looks after script-made viewports, so its later end must notice that this one
  // has already gone.
  delete viewport;  // native code ends the viewport: b goes with it, once
  EXPECT_TRUE(zyq::IsDeletedLuaComponent(b));
}

// A viewport a script makes belongs to the state's GUI: it ends with the main
// component (the editor closing), or with the state when there is none.
TEST_F(ScriptComponents, AScriptViewportEndsWithTheMainComponent) {
  racks_.MakeMainComponent();
  ASSERT_EQ(racks_.Run("v = platformGUI.Viewport()\n"
                       "v:SetParentUnsafe(platformGUI.getMainComponentRef())"),
            "");
  // The SafePointer becomes null when the viewport is deleted, so the end can be seen without
  // touching the dead object.
  juce::Component::SafePointer<CustomViewport> viewport(ViewportOf("v"));
  ASSERT_NE(viewport, nullptr);
  // A JUCE parent detaches its children and does not delete them, so being a child of the main
  // component would not be enough: the viewport has to be ended explicitly.
  racks_.DeleteMainComponent();
  EXPECT_EQ(viewport, nullptr);
}

TEST_F(ScriptComponents, AScriptViewportWithoutMainComponentEndsWithTheState) {
  ASSERT_EQ(racks_.Run("v = platformGUI.Viewport()"), "");
  // The viewport is looked up while the state is still open, since the lookup itself runs a chunk
  // in it.
  juce::Component::SafePointer<CustomViewport> viewport(ViewportOf("v"));
  ASSERT_NE(viewport, nullptr);
  // With no main component to end it, the viewport has to go when the state closes, or it would be
  // leaked.
  racks_.CloseState();
  EXPECT_EQ(viewport, nullptr);
}

}  // namespace
}  // namespace QuorvaneGUI

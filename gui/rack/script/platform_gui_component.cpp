/*
 * Gives scripts platformGUI.Component and platformGUI.Viewport and settles who deletes what a
 * script makes or rearranges. A script-made viewport is handed out as a bare reference; its life
 * hangs on a listener at the state's main script component or, when there is none, on a keeper in
 * the Lua registry. Parenting calls pass a cycle check, and addresses of script components are
 * looked up among the live ones before use; a refusal is a C++ exception. Plain parenting leaves
 * ownership where it was, while SetLuaComponentContents hands the component to the viewport.
 */
#include "gui/rack/script/platform_gui_component.h"

#include <lauxlib.h>
#include <lua.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "document/rack_layout.h"
#include "gui/juce/toolkit_hold.h"
#include "gui/rack/script/panel_handles.h"
#include "script/lua_bind.h"
#include "script/toolkit/component_refs.h"
#include "script/toolkit/lua_component.h"

namespace Quorvane {
namespace {

namespace lua = zyq::lua;

constexpr const char* kViewportKeeperKey = "Quorvane.ScriptViewports";

// Deletes a script-made viewport when the script component it belongs to is
// deleted, and then itself.
class DeleteWithOwner : public juce::ComponentListener {
 public:
  DeleteWithOwner(juce::Component& owner, CustomViewport& viewport) : viewport(&viewport) {
    owner.addComponentListener(this);
  }

  void componentBeingDeleted(juce::Component& owner) override {
    // Unregisters first, because the owner's listener list would otherwise keep a pointer to an
    // object that deletes itself two steps later.
    owner.removeComponentListener(this);
    // Does nothing if the viewport has already been deleted elsewhere, since the safe pointer is
    // null then.
    viewport.deleteAndZero();
    delete this;
  }

 private:
  juce::Component::SafePointer<CustomViewport> viewport;
};

// The viewports a state made while it had no main component; deleted when
// the state closes (the keeper is a userdata in the registry).
struct ViewportKeeper {
  std::vector<juce::Component::SafePointer<CustomViewport>> viewports;
};

// The __gc function of the keeper. Lua frees only the raw memory, so the destructor is called by
// hand here. If the framework is not running, the viewports are left alone and just the list of
// pointers goes.
int CollectKeeper(lua_State* L) {
  auto* keeper = static_cast<ViewportKeeper*>(lua_touserdata(L, 1));
  // Components may only be deleted while the framework runs (a collection
  // may run on any thread that holds the state's lock); it cannot end
  // meanwhile.
  if (const quorvane::ToolkitUse toolkit; toolkit) {
    for (auto& viewport : keeper->viewports) viewport.deleteAndZero();
  }
  keeper->~ViewportKeeper();
  return 0;
}

// Finds the state's keeper or makes it on first use; the stack is level again on return.
ViewportKeeper& KeeperOf(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kViewportKeeperKey);
  auto* keeper = static_cast<ViewportKeeper*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (keeper != nullptr) return *keeper;
  // Constructed before the metatable is attached, so that the collector can never run
  // CollectKeeper on raw memory.
  keeper = new (lua_newuserdata(L, sizeof(ViewportKeeper))) ViewportKeeper();
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, &CollectKeeper);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  // The registry entry keeps the userdata reachable, so it is collected no earlier than the
  // closing of the state.
  lua_setfield(L, LUA_REGISTRYINDEX, kViewportKeeperKey);
  return *keeper;
}

CustomViewport* MakeScriptViewport(lua_State* L) {
  auto viewport = std::make_unique<CustomViewport>();
  if (zyq::LuaComponent* main = zyq::GetMainLuaComponent(L)) {
    // Held by nothing but the owner's listener list; it ends itself in componentBeingDeleted.
    new DeleteWithOwner(*main, *viewport);
  } else {
    ViewportKeeper& keeper = KeeperOf(L);
    // Drops entries whose viewport is gone, so the list does not grow with every viewport a
    // long-lived state makes.
    std::erase_if(keeper.viewports, [](const auto& kept) { return kept == nullptr; });
    keeper.viewports.emplace_back(viewport.get());
  }
  // From here the listener or the keeper is responsible for deletion; the script gets a plain
  // pointer.
  return viewport.release();
}

// Parenting that would make a component its own ancestor is refused: the
// framework would loop for ever walking such a hierarchy.
void RequireNoCycle(const juce::Component& child, const juce::Component& parent) {
  // isParentOf looks at ancestors of any depth: with A holding B and B holding C, placing A into C
  // is refused as well as placing it into B.
  if (&child == &parent || child.isParentOf(&parent))
    throw std::runtime_error("a component cannot be placed inside itself");
}

// The script component named by a light userdata. Only references the
// toolkit handed out and whose component is alive count; a forged or stale
// address raises the toolkit's error instead of being used.
zyq::LuaComponent* LiveScriptComponent(lua_State* L, int index) {
  void* address = lua_touserdata(L, index);
  if (!zyq::IsLiveLuaComponent(address)) throw std::runtime_error(zyq::kDeletedComponentError);
  return static_cast<zyq::LuaComponent*>(address);
}

void SetParent(juce::Component* self, juce::Component* parent) {
  RequireNoCycle(*self, *parent);
  if (auto* viewport = dynamic_cast<juce::Viewport*>(parent)) {
    // A viewport scrolls just its viewed component, so a plain child would not move with the bars.
    // The false leaves deletion to whoever owns the component.
    viewport->setViewedComponent(self, false);
  } else {
    // Keeps the visible flag as it is: a component that was never made visible stays hidden until
    // the script calls SetVisible.
    parent->addChildComponent(self);
  }
}

void SetParentUnsafe(juce::Component* self, lua_State* L) {
  // The argument has three cases: anything but a light userdata, such as nil, takes the component
  // out of its parent; a null light userdata changes nothing; any other address must be a live
  // script component.
  if (lua_type(L, 2) != LUA_TLIGHTUSERDATA) {
    if (juce::Component* parent = self->getParentComponent()) parent->removeChildComponent(self);
    return;
  }
  if (lua_touserdata(L, 2) == nullptr) return;
  juce::Component* parent = LiveScriptComponent(L, 2);
  RequireNoCycle(*self, *parent);
  parent->addChildComponent(self);
}

void SetLuaComponentContents(CustomViewport* self, lua_State* L) {
  // Other values are ignored, whereas a null light userdata goes on and clears the owned contents.
  if (lua_type(L, 2) != LUA_TLIGHTUSERDATA) return;
  juce::Component* contents = nullptr;
  if (lua_touserdata(L, 2) != nullptr) {
    zyq::LuaComponent* component = LiveScriptComponent(L, 2);
    // A main component belongs to its editor, which deletes it.
    if (component->luaState != nullptr &&
        zyq::GetMainLuaComponent(component->luaState) == component)
      throw std::runtime_error("the main script component cannot become a viewport's contents");
    // Checked before ownership changes hands, so a refusal leaves the viewport and its present
    // contents untouched.
    RequireNoCycle(*component, *self);
    contents = component;
  }
  self->SetOwnedContents(contents);
}

}  // namespace

CustomViewport::CustomViewport() : juce::Viewport(juce::String()) {
  getVerticalScrollBar().setLookAndFeel(&scrollbarLook);
  getHorizontalScrollBar().setLookAndFeel(&scrollbarLook);
  setScrollBarThickness(kScrollBarThickness);
  SetScrollBarBackgroundColour(kBackgroundColour);
  SetThumbColour(kThumbColour);
}

CustomViewport::~CustomViewport() {
  // Done while the viewport is still whole. The framework's own pointer to its contents is weak,
  // so its destructor finds nothing left to delete.
  ownedContents.deleteAndZero();
  // The look ends before the framework's part: the bars must not keep it.
  getVerticalScrollBar().setLookAndFeel(nullptr);
  getHorizontalScrollBar().setLookAndFeel(nullptr);
}

void CustomViewport::SetThumbColour(uint32_t argb) {
  getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, juce::Colour(argb));
  getHorizontalScrollBar().setColour(juce::ScrollBar::thumbColourId, juce::Colour(argb));
}

void CustomViewport::SetScrollBarBackgroundColour(uint32_t argb) {
  getVerticalScrollBar().setColour(juce::ScrollBar::backgroundColourId, juce::Colour(argb));
  getHorizontalScrollBar().setColour(juce::ScrollBar::backgroundColourId, juce::Colour(argb));
}

void CustomViewport::SetScrollBarAutoHide(bool autoHide) {
  getVerticalScrollBar().setAutoHide(autoHide);
  getHorizontalScrollBar().setAutoHide(autoHide);
}

void CustomViewport::SetOwnedContents(juce::Component* contents) {
  ownedContents.deleteAndZero();
  if (contents == nullptr) return;
  // The true is the framework's delete flag: the viewport deletes the contents when another
  // component replaces them.
  setViewedComponent(contents, true);
  ownedContents = contents;
}

uint32_t ScriptColourToArgb(uint32_t rgba) {
  // Moves alpha from the lowest byte to the highest: 0x1F4B6AFF gives 0x001F4B6A | 0xFF000000 =
  // 0xFF1F4B6A.
  return (rgba >> 8) | (rgba << 24);
}

void PushPanelComponent(lua_State* L, RackPanel& panel) {
  // A cast across to another base class, checked at run time; the component's address may differ
  // from the panel's, so the pointer must come from the cast.
  if (auto* component = dynamic_cast<juce::Component*>(&panel)) {
    lua::Push(L, component);
  } else {
    PushHeadlessPanelHandle(L, panel);
  }
}

void RegisterScriptComponents(lua_State* L) {
  // Component is registered before Viewport, which extends it and so inherits its functions.
  lua::Bind(L)
      .beginModule("platformGUI")
      .beginClass<juce::Component>("Component")
      .addFunction("SetVisible",
                   [](juce::Component* self, bool visible) { self->setVisible(visible); })
      .addFunction("SetBounds", [](juce::Component* self, int x, int y, int width,
                                   int height) { self->setBounds(x, y, width, height); })
      .addFunction("SetTopLeftPosition",
                   [](juce::Component* self, int x, int y) { self->setTopLeftPosition(x, y); })
      .addFunction("SetSize", [](juce::Component* self, int width,
                                 int height) { self->setSize(width, height); })
      .addFunction("GetX", [](juce::Component* self) { return self->getX(); })
      .addFunction("GetY", [](juce::Component* self) { return self->getY(); })
      .addFunction("GetWidth", [](juce::Component* self) { return self->getWidth(); })
      .addFunction("GetHeight", [](juce::Component* self) { return self->getHeight(); })
      .addFunction("SetParent", &SetParent)
      .addFunction("SetParentUnsafe", &SetParentUnsafe)
      .endClass()
      .beginExtendClass<CustomViewport, juce::Component>("Viewport")
      .addFactory([](lua_State* state) { return MakeScriptViewport(state); })
      .addFunction("SetScrollBarsShown",
                   [](CustomViewport* self, bool vertical, bool horizontal) {
                     // The last two arguments forbid scrolling in a direction whose bar is
                     // switched off, so the mouse wheel cannot move the contents there.
                     self->setScrollBarsShown(vertical, horizontal, false, false);
                   })
      .addFunction("SetSingleStepSizes", [](CustomViewport* self, int stepX,
                                            int stepY) { self->setSingleStepSizes(stepX, stepY); })
      .addFunction(
          "SetScrollBarThickness",
          [](CustomViewport* self, int thickness) { self->setScrollBarThickness(thickness); })
      .addFunction("SetThumbColor",
                   [](CustomViewport* self, uint32_t rgba) {
                     self->SetThumbColour(ScriptColourToArgb(rgba));
                   })
      .addFunction("SetBackgroundColor",
                   [](CustomViewport* self, uint32_t rgba) {
                     // Colours the track of the scroll bars, not the area behind the contents.
                     self->SetScrollBarBackgroundColour(ScriptColourToArgb(rgba));
                   })
      .addFunction(
          "SetScrollBarAutoHide",
          [](CustomViewport* self, bool autoHide) { self->SetScrollBarAutoHide(autoHide); })
      .addFunction("SetLuaComponentContents", &SetLuaComponentContents)
      .endClass()
      .endModule();
}

}  // namespace Quorvane

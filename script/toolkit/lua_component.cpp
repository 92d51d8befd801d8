/*
 * Connects a JUCE component to a Lua state: paint, mouse, key, focus, size and timer events become
 * calls of functions in the script's "callbacks" table. Apart from modifierKeysChanged, the event
 * handlers that call the script open a CallbackFrame, which takes the Lua lock and names this
 * component in the registry, where GetLuaComponent finds it. The first non-raw component on a
 * state registers the script API, becomes the main component and runs the timer; later ones share
 * that state. The destructor works in a fixed order: last callbacks, registry entries, text
 * fields, an owned state, and finally its lock.
 */
#include "script/toolkit/lua_component.h"

#include <lauxlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "script/libzyq/libzyq.h"
#include "script/lua_bind.h"
#include "script/lua_bootstrap.h"
#include "script/lua_state.h"
#include "script/toolkit/component_refs.h"
#include "script/toolkit/context_menus.h"
#include "script/toolkit/ng_text_editor.h"
#include "script/toolkit/painter.h"
#include "script/toolkit/painter_object.h"
#include "script/toolkit/platform_gui.h"
#include "script/toolkit/platform_gui_media.h"
#include "script/toolkit/popup_values.h"
#include "script/toolkit/script_errors.h"
#include "script/toolkit/script_objects.h"
#include "script/toolkit/text_fields.h"

namespace zyq {
namespace {

// Registry keys, one set per Lua state: whether the state has been set up, the component that set
// it up, and the one now handling a callback.
constexpr const char* kInitializedKey = "LuaComponentInitialized";
constexpr const char* kMainKey = "LuaMainComponent";
constexpr const char* kCurrentKey = "LuaCurrentComponent";

// Leaves the stack as it found it. An unset key, a value of another type and a stored null pointer
// all give null.
void* RegistryPointer(lua_State* L, const char* key) {
  lua_getfield(L, LUA_REGISTRYINDEX, key);
  void* pointer = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
  lua_pop(L, 1);
  return pointer;
}

void SetRegistryPointer(lua_State* L, const char* key, void* pointer) {
  lua_pushlightuserdata(L, pointer);
  lua_setfield(L, LUA_REGISTRYINDEX, key);
}

// The callback frame: the lock held and "LuaCurrentComponent" naming the
// handling component, both undone when the frame ends by any path.
class CallbackFrame {
 public:
  // The component's state must not be null. lock_ is declared first, so the lock is taken before
  // the registry is touched and given back only after the destructor has restored it. Keeping the
  // previous pointer lets frames nest: when a callback of one component sets off a callback of
  // another, the first is current again afterwards.
  explicit CallbackFrame(LuaComponent& component)
      : lock_(component.luaLock), L_(component.luaState) {
    previous_ = RegistryPointer(L_, kCurrentKey);
    SetRegistryPointer(L_, kCurrentKey, &component);
    top_ = lua_gettop(L_);
  }
  ~CallbackFrame() {
    // Drops the results and error messages that handlers leave on the stack, so they need not pop
    // them on each path.
    lua_settop(L_, top_);
    SetRegistryPointer(L_, kCurrentKey, previous_);
  }
  CallbackFrame(const CallbackFrame&) = delete;
  CallbackFrame& operator=(const CallbackFrame&) = delete;

 private:
  ScopedLuaLock lock_;
  lua_State* L_;
  void* previous_ = nullptr;
  int top_ = 0;
};

// Calls the function below the top argumentCount values; on an error writes
// the message and a line end to stdout (when print) and removes it.
bool CallProtected(lua_State* L, int argumentCount, int resultCount, bool print) {
  // After true, resultCount values lie on top of the stack. After false nothing of the call is
  // left, so callers must not read results.
  if (lua_pcall(L, argumentCount, resultCount, 0) == 0) return true;
  if (print) {
    const char* message = lua_tostring(L, -1);
    std::printf("%s\n", message != nullptr ? message : "(error object is not a string)");
    std::fflush(stdout);
  }
  lua_pop(L, 1);
  return false;
}

// Pushes four values, which callers have to include in their argument count.
void PushMods(lua_State* L, const juce::ModifierKeys& mods) {
  lua_pushboolean(L, mods.isShiftDown());
  lua_pushboolean(L, mods.isCtrlDown());
  lua_pushboolean(L, mods.isAltDown());
  lua_pushboolean(L, mods.isCtrlDown());  // command is the control key
}

// The product is about 128, so a wheel delta of 0.5 reaches the script as about 64.
float ReadWheelFactor() {
  // No wheel-scroll-lines setting to read here: 3 lines.
  return 3.0f * 42.666668f;
}

// The light grey of a PlatformImage size: pixels times "scaling".
double ScaledSize(const juce::Image& image, bool width) {
  // A 200-pixel-wide image with scaling 0.5 reports 100. A missing or zero scaling counts as 1, as
  // in DrawScaledImage, and a null image has size 0.
  if (!image.isValid()) return 0.0;
  const juce::var* value = image.getProperties()->getVarPointer("scaling");
  double scaling = value != nullptr ? static_cast<double>(*value) : 0.0;
  if (scaling == 0.0) scaling = 1.0;
  return (width ? image.getWidth() : image.getHeight()) * scaling;
}

// A registry entry names a component only while that component lives.
LuaComponent* RegistryComponent(lua_State* L, const char* key) {
  void* pointer = RegistryPointer(L, key);
  return pointer != nullptr && IsLiveLuaComponent(pointer) ? static_cast<LuaComponent*>(pointer)
                                                           : nullptr;
}

}  // namespace

LuaComponent* GetMainLuaComponent(lua_State* L) {
  return RegistryComponent(L, kMainKey);
}

// Gives the component handling a callback, or the main one when no current one is alive. With
// required true, a missing component raises a Lua error, so such a call belongs inside a protected
// call; with false the caller must deal with null.
LuaComponent* GetLuaComponent(lua_State* L, bool required) {
  LuaComponent* component = RegistryComponent(L, kCurrentKey);
  if (component == nullptr) component = GetMainLuaComponent(L);
  if (component == nullptr && required)
    toolkit::RaiseScriptError(L, "No GUI is associated to this Lua state.");
  return component;
}

void RegisterToolkitScriptApi(lua_State* L) {
  namespace lua = zyq::lua;
  using zyq::ui::PainterObject;
  using zyq::ui::SharedBuffer;
  using zyq::ui::Waveform;
  toolkit::RegisterPlatformGuiTable(L);
  NGTextEditor::Register(L, GetGlobalLuaLock(L));
  toolkit::RegisterPlatformGuiAdditions(L);
  lua::Bind(L)
      .beginModule("platformGUI")
      .beginClass<juce::Image>("PlatformImage")
      .addReadOnlyProperty("Width",
                           [](const juce::Image* image) { return ScaledSize(*image, true); })
      .addReadOnlyProperty("Height",
                           [](const juce::Image* image) { return ScaledSize(*image, false); })
      .endClass()
      .endModule();
  zyq::ui::ScaledPopupValue::declare_lua(L);
  zyq::ui::ScaledPopupValueEditor::declare_lua(L);
  lua::Bind(L)
      .beginModule("pluginGUI")
      .beginClass<PainterObject>("PainterObject")
      .addReadOnlyProperty("NeedsUpdate",
                           [](PainterObject* object) { return object->NeedsUpdate(); })
      .endClass()
      .beginClass<SharedBuffer>("SharedBuffer")
      .endClass()
      .beginExtendClass<Waveform, PainterObject>("createWaveform")
      .addConstructor<int32_t, int32_t, int32_t>()
      .addFunction(
          "GetValues",
          [](Waveform* waveform) { return const_cast<SharedBuffer*>(&waveform->Values()); })
      .endClass()
      .endModule();
  // Comes after the registrations above, so the standalone application finds those tables and
  // classes in the state.
  if (StandaloneInterface* standalone = StandaloneInterface::Standalone) {
    standalone->GuiStateCreated(L);
  }
  lua_getglobal(L, "plugInFormat");
  // The type test has to come first: lua_tostring gives null for nil, and a string_view must not
  // be built from null.
  if (lua_type(L, -1) == LUA_TSTRING && std::string_view(lua_tostring(L, -1)) == "AU") {
    toolkit::SetAuPluginFormat(true);
  }
  lua_pop(L, 1);
  toolkit::RegisterScriptObjectTypes(L);
  toolkit::InstallBitmapReleaseHook();
  // Both readers take the state as an argument and capture nothing, so one pair serves any number
  // of Lua states.
  toolkit::SetPlatformImageReader([](lua_State* state, int index) -> const juce::Image* {
    return lua::CheckObject<juce::Image>(state, index);
  });
  toolkit::SetPainterObjectReader([](lua_State* state, int index) -> zyq::ui::PainterObject* {
    return lua::CheckObject<zyq::ui::PainterObject>(state, index);
  });
}

// There are three ways to construct. Without an external state the component creates and owns a
// state and a lock, whatever raw says. With one it uses that state and does not close it. With raw
// as well it skips the sizing, scaling, set-up and timer and only stores the state and lock. Each
// way ends with onComponentCreated when a state is there.
LuaComponent::LuaComponent(const char* supportScriptPath_, const char* prologueChunk_,
                           const char* startChunk, int width, int height, float scale_,
                           lua_State* externalState, bool raw, OSLockHandle lock) {
  NoteLuaComponentCreated(this);
  getProperties().set("zyq_is_lua_component", true);

  // The lock.
  if (externalState != nullptr) {
    luaLock = lock != nullptr ? lock : GetGlobalLuaLock(externalState);
    if (luaLock == nullptr) {
      std::fprintf(stderr,
                   "ERROR: LuaComponent created with an external Lua state, but no lock was "
                   "provided.\n");
    }
  } else {
    if (lock != nullptr) {
      std::fprintf(stderr,
                   "ERROR: LuaComponent created with no external Lua state, but a Lua lock was "
                   "provided.\n");
    }
    // A lock passed without a state is reported and left unused; this one is created here and
    // destroyed by the destructor.
    luaLock = OSCreateLock();
  }

  bool setUp = false;
  if (raw && externalState != nullptr) {
    luaState = externalState;
  } else {
    timerPeriod = 1000.0 / 30.0;
    timerLag = 0.0;
    lastTimerTime = juce::Time::getMillisecondCounterHiRes();
    getLookAndFeel().setColour(juce::PopupMenu::backgroundColourId, juce::Colours::black);

    ScopedLuaLock hold(luaLock);
    if (prologueChunk_ != nullptr) prologueChunk = prologueChunk_;
    if (supportScriptPath_ != nullptr) supportScriptPath = supportScriptPath_;
    wheelFactor = ReadWheelFactor();
    // A size below 1 starts as 200. A width or height of 0 also makes the script choose the size
    // further down; a negative one does not.
    const int w = width < 1 ? 200 : width;
    const int h = height < 1 ? 200 : height;
    canonicalWidth = static_cast<float>(w);
    canonicalHeight = static_cast<float>(h);
    setSize(w, h);
    scale = scale_;
    setTransform(juce::AffineTransform::scale(scale));

    if (externalState != nullptr) {
      luaState = externalState;
      RegisterGlobalLuaLock(luaState, luaLock);
    } else {
      luaState = CreateLuaState(this);
      ownsLuaState = true;
      // The lock is registered before libraries and scripts are loaded, so code that knows only
      // the state can look the lock up.
      RegisterGlobalLuaLock(luaState, luaLock);
      OpenLuaLibraries(luaState);
      OpenLibZyq(luaState);
    }

    // The flag lives in the state, not in the component, so a second component on the same state
    // skips SetUpState and the timer.
    lua_getfield(luaState, LUA_REGISTRYINDEX, kInitializedKey);
    const bool initialized = lua_toboolean(luaState, -1) != 0;
    lua_pop(luaState, 1);
    if (!initialized) {
      SetUpState();
      setUp = true;
    }

    // Runs after SetUpState, so the toolkit's tables are in place before the support script and
    // prologue are handed over. On an external state only the start chunk runs.
    if (ownsLuaState) {
      InitLuaEnvironment(luaState,
                         supportScriptPath_ != nullptr ? supportScriptPath.c_str() : nullptr,
                         prologueChunk_ != nullptr ? prologueChunk.c_str() : nullptr);
    }
    if (startChunk != nullptr) LuaDoString(luaState, startChunk, 0);
    // Empties the whole stack, also that of an external state, so the creator must keep no values
    // there across this constructor.
    lua_settop(luaState, 0);

    if (width == 0 || height == 0) {
      if (PushLuaFunction(luaState, "getInitialWindowSize", "callbacks") &&
          LuaPCall(luaState, 0, 2)) {
        const int newWidth = static_cast<int>(lua_tonumber(luaState, -2));
        const int newHeight = static_cast<int>(lua_tonumber(luaState, -1));
        lua_pop(luaState, 2);
        // A result below 1 leaves that dimension as it was: 0 and 600 after a start at 200 by 200
        // give 200 by 600.
        if (newWidth >= 1) canonicalWidth = static_cast<float>(newWidth);
        if (newHeight >= 1) canonicalHeight = static_cast<float>(newHeight);
        setSize(static_cast<int>(canonicalWidth), static_cast<int>(canonicalHeight));
        // The scale is asked for only after the script gave a size. A factor that is not positive
        // becomes 1; without this function the constructor's scale stays.
        if (PushLuaFunction(luaState, "getScaleFactor", "callbacks") && LuaPCall(luaState, 0, 1)) {
          const double factor = lua_tonumber(luaState, -1);
          lua_pop(luaState, 1);
          scale = factor > 0.0 ? static_cast<float>(factor) : 1.0f;
          setTransform(juce::AffineTransform::scale(scale));
        }
      }
    }
    if (setUp) {
      // Loading the scripts may have taken a while; moving the mark keeps that time from counting
      // as missed timer periods.
      lastTimerTime = juce::Time::getMillisecondCounterHiRes();
      startTimer(TimerTickMs());
    }
  }
  if (luaState == nullptr) luaState = externalState;

  setWantsKeyboardFocus(true);
  setMouseClickGrabsKeyboardFocus(true);
  if (luaState != nullptr) {
    ScopedLuaLock hold(luaLock);
    // Raw components are announced too. onComponentDeleted later passes the same address, so a
    // script can pair the two calls.
    if (PushLuaFunction(luaState, "onComponentCreated", "callbacks")) {
      lua_pushlightuserdata(luaState, this);
      LuaPCall(luaState, 1, 0);
    }
  }
}

// The caller must hold the lock. The registry names this component before the API is registered,
// so registration code can already find it. The stack is empty afterwards.
void LuaComponent::SetUpState() {
  lua_State* L = luaState;
  lua_pushboolean(L, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, kInitializedKey);
  SetRegistryPointer(L, kMainKey, this);
  SetRegistryPointer(L, kCurrentKey, this);
  RegisterToolkitScriptApi(L);
  lua_settop(L, 0);
}

LuaComponent::~LuaComponent() {
  textFields.discarding = true;
  {
    ScopedLuaLock hold(luaLock);
    if (luaState != nullptr) {
      lua_State* L = luaState;
      const int top = lua_gettop(L);
      if (GetMainLuaComponent(L) == nullptr) {
        // Raising here would leave the destructor through no protected call:
        // report it and go on cleaning up.
        std::fprintf(stderr, "No main component is associated to this Lua state.\n");
      }
      // Decided while this component is still in the live list, which GetMainLuaComponent
      // consults, and used further down after the callbacks have run.
      const bool isMain = GetMainLuaComponent(L) == this;
      if (PushLuaFunction(L, "onComponentDeleted", "callbacks")) {
        lua_pushlightuserdata(L, this);
        LuaPCall(L, 1, 0);
      }
      stopTimer();
      if (ownsLuaState) {
        // An open field ends as stopTextField ends it.
        toolkit::EndTextFieldEdit(*this, false, false);
        // While a deferred callback is set, willClose is not called.
        if (deferredCallback == nullptr) {
          CallbackFrame frame(*this);
          // An error message stays on the stack while it is printed; the frame's destructor
          // removes it.
          if (PushLuaFunction(L, "willClose", "callbacks") && lua_pcall(L, 0, 0, 0) != 0) {
            const char* message = lua_tostring(L, -1);
            std::printf("Error calling callbacks.willClose: %s", message != nullptr ? message : "");
            std::fflush(stdout);
          }
        }
      } else {
        // A shared state goes on without this component, so the script hears willCloseGUI instead
        // of willClose. Its errors are dropped without a message.
        CallbackFrame frame(*this);
        if (PushLuaFunction(L, "willCloseGUI", "callbacks")) lua_pcall(L, 0, 0, 0);
      }
      // No registry entry may name this component once it is gone.
      if (isMain) SetRegistryPointer(L, kMainKey, nullptr);
      // Tested after the frames above have ended, because each of them puts the previous pointer
      // back, and that may be this component.
      if (RegistryPointer(L, kCurrentKey) == this) SetRegistryPointer(L, kCurrentKey, nullptr);
      lua_settop(L, top);
      toolkit::DiscardTextFields(*this);
      if (ownsLuaState) {
        // No editor may call into a closed state.
        NGTextEditor::DeleteEditorsOf(L);
        // Components made on this state (modal windows and raw components of
        // the dialog's script) outlive it as empty components.
        for (LuaComponent* other : LiveLuaComponents()) {
          if (other != this && other->luaState == L) {
            // The event handlers test luaState before they touch Lua, so null turns their
            // callbacks off. The lock pointer goes too, since that lock is destroyed at the end of
            // this destructor.
            other->luaState = nullptr;
            other->luaLock = nullptr;
          }
        }
        DestroyLuaState(L);
        luaState = nullptr;
      }
    } else {
      stopTimer();
      toolkit::DiscardTextFields(*this);
    }
    NoteLuaComponentDestroyed(this);
  }
  // Stands outside the block so that hold has released the lock before it is destroyed.
  if (ownsLuaState) OSDestroyLock(luaLock);
}

void LuaComponent::addToDesktop(int windowStyleFlags, void* nativeWindowToAttachTo) {
  juce::Component::addToDesktop(windowStyleFlags, nativeWindowToAttachTo);
}

void LuaComponent::paint(juce::Graphics& g) {
  if (luaState == nullptr) return;
  CallbackFrame frame(*this);
  lua_State* L = luaState;
  // onPaint and the list it returns run in one protected call: an error
  // anywhere ends the paint with the message written and the rest skipped.
  struct PaintCall {
    LuaComponent* component;
    juce::Graphics* graphics;
  } call{this, &g};
  // The C function cannot capture, so it gets the component and the graphics context through an
  // upvalue. The pointer leads to this stack frame, which outlives the call.
  lua_pushlightuserdata(L, &call);
  lua_pushcclosure(
      L,
      [](lua_State* state) -> int {
        auto* c = static_cast<PaintCall*>(lua_touserdata(state, lua_upvalueindex(1)));
        if (!PushLuaFunction(state, "onPaint", "callbacks")) return 0;
        // The script gets the rectangle around the clip as x, y, width and height, so it can leave
        // out what need not be redrawn.
        const juce::Rectangle<int> clip = c->graphics->getClipBounds();
        lua_pushinteger(state, clip.getX());
        lua_pushinteger(state, clip.getY());
        lua_pushinteger(state, clip.getWidth());
        lua_pushinteger(state, clip.getHeight());
        // An error here goes straight to CallProtected below, so RenderGC does not run on a failed
        // result.
        lua_call(state, 4, 1);
        RenderGC(c->component, state, *c->graphics);
        return 0;
      },
      1);
  CallProtected(L, 0, 0, true);
}

void LuaComponent::RenderGC(LuaComponent* component, lua_State* L, juce::Graphics& g) {
  // The engine stays 0 for a null component and for one that has no window peer.
  int engine = 0;
  if (component != nullptr) {
    if (auto* peer = component->getPeer()) engine = peer->getCurrentRenderingEngine();
  }
  toolkit::RunDisplayList(L, g, engine);
}

// The common path of the mouse callbacks. The script gets x and y, the extras of the kind and four
// modifiers: 6 arguments for a move, 8 for a button, 9 for the wheel. True means the script's
// first result was truthy; a missing callback or a failed one gives false. A wheel event must come
// with non-null wheel details.
bool LuaComponent::MouseRoutine(const char* callback, MouseKind kind, const juce::MouseEvent& e,
                                const juce::MouseWheelDetails* wheel) {
  if (luaState == nullptr) return false;
  currentMouseEvent = &e;
  lastMouseScreenPosition = e.getScreenPosition();
  // The event belongs to the caller and ends with this call, so the pointer is cleared on each way
  // out.
  struct Reset {
    const juce::MouseEvent*& event;
    ~Reset() { event = nullptr; }
  } reset{currentMouseEvent};
  // JUCE still reports the released button in the modifiers of a mouse-up, so releases pass this
  // test. The screen position above is stored even for a button that the script does not hear of.
  if (kind == MouseKind::kButton && !e.mods.isLeftButtonDown() && !e.mods.isRightButtonDown()) {
    return false;
  }
  CallbackFrame frame(*this);
  lua_State* L = luaState;
  if (!PushLuaFunction(L, callback, "callbacks")) return false;
  const juce::Point<int> position = e.getPosition();
  lua_pushinteger(L, position.x);
  lua_pushinteger(L, position.y);
  int count = 2;
  if (kind == MouseKind::kButton) {
    // With both buttons down the right one wins, so the script sees 2.
    lua_pushinteger(L, e.mods.isRightButtonDown() ? 2 : 1);
    lua_pushinteger(L, e.getNumberOfClicks());
    count += 2;
  } else if (kind == MouseKind::kWheel) {
    lua_pushnumber(L, wheel->deltaX * wheelFactor);
    lua_pushnumber(L, wheel->deltaY * wheelFactor);
    lua_pushboolean(L, 0);
    count += 3;
  }
  // The modifiers are those held at this moment, which may differ from the ones recorded in the
  // event.
  PushMods(L, juce::ModifierKeys::getCurrentModifiersRealtime());
  count += 4;
  if (!CallProtected(L, count, 4, true)) return false;
  // Four results were requested, and Lua fills missing ones with nil, so index -4 is the first
  // one.
  return lua_toboolean(L, -4) != 0;
}

void LuaComponent::mouseMove(const juce::MouseEvent& e) {
  MouseRoutine("onMouseMove", MouseKind::kMove, e, nullptr);
}

void LuaComponent::mouseDown(const juce::MouseEvent& e) {
  MouseRoutine("onMouseDown", MouseKind::kButton, e, nullptr);
}

void LuaComponent::mouseDrag(const juce::MouseEvent& e) {
  // Small jitter during a click is held back until JUCE counts it as a drag. While a drag window
  // is set, it takes the drags and the script gets no onMouseDrag.
  if (!e.mouseWasDraggedSinceMouseDown()) return;
  if (dragWindow != nullptr) {
    dragWindow->mouseDrag(e);
    return;
  }
  MouseRoutine("onMouseDrag", MouseKind::kMove, e, nullptr);
}

void LuaComponent::mouseUp(const juce::MouseEvent& e) {
  unboundedDragEnabled = false;
  if (dragWindow != nullptr) {
    dragWindow->mouseUp(e);
    dragWindow = nullptr;
  }
  // The script hears of the release even when a drag window has just taken it.
  MouseRoutine("onMouseUp", MouseKind::kButton, e, nullptr);
  // Runs after MouseRoutine has returned, so its frame has already restored the registry and
  // released its hold on the lock.
  if (deferredCallback != nullptr) deferredCallback(deferredArgument);
  for (const juce::MouseInputSource& source : juce::Desktop::getInstance().getMouseSources()) {
    if (!source.isUnboundedMouseMovementEnabled()) continue;
    // A MouseInputSource is a light handle, so the copy acts on the same mouse; it is needed
    // because the loop variable is const.
    juce::MouseInputSource(source).enableUnboundedMouseMovement(false);
    const juce::Rectangle<int> bounds = getScreenBounds();
    const juce::Point<float> target = source.getScreenPosition() + warpOffset.toFloat();
    // The pointer reappears at its position plus warpOffset, kept 4 pixels inside the component:
    // one 100 wide at screen x 200 allows 204 to 296. For a width under 8, std::max keeps the
    // upper limit from falling below the lower.
    const float left = static_cast<float>(bounds.getX() + 4);
    const float top = static_cast<float>(bounds.getY() + 4);
    juce::MouseInputSource(source).setScreenPosition(
        {juce::jlimit(left, left + static_cast<float>(std::max(bounds.getWidth() - 8, 0)),
                      target.x),
         juce::jlimit(top, top + static_cast<float>(std::max(bounds.getHeight() - 8, 0)),
                      target.y)});
  }
}

void LuaComponent::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
  // When the script does not claim the wheel, the base class passes the event on to the parent
  // component.
  if (!MouseRoutine("onMouseWheel", MouseKind::kWheel, e, &wheel)) {
    juce::Component::mouseWheelMove(e, wheel);
  }
}

// Named keys are searched before the character range because some codes are in both: code 32 has
// to come back as "space", not as a blank. The result is either static text or points into buffer,
// so it must not outlive buffer. A code with no name outside 0 to 255 gives null.
const char* LuaComponent::KeyName(int keyCode, char buffer[2]) {
  using K = juce::KeyPress;
  struct Name {
    int code;
    const char* name;
  };
  static const Name kNames[] = {
      {K::backspaceKey, "backspace"},
      {K::tabKey, "tab"},
      {K::returnKey, "return"},
      {K::escapeKey, "escape"},
      {K::spaceKey, "space"},
      {K::pageUpKey, "pageUp"},
      {K::pageDownKey, "pageDown"},
      {K::homeKey, "home"},
      {K::endKey, "end"},
      {K::leftKey, "left"},
      {K::upKey, "up"},
      {K::rightKey, "right"},
      {K::downKey, "down"},
      {K::insertKey, "insert"},
      {K::deleteKey, "delete"},
      {K::numberPad0, "numberPad0"},
      {K::numberPad1, "numberPad1"},
      {K::numberPad2, "numberPad2"},
      {K::numberPad3, "numberPad3"},
      {K::numberPad4, "numberPad4"},
      {K::numberPad5, "numberPad5"},
      {K::numberPad6, "numberPad6"},
      {K::numberPad7, "numberPad7"},
      {K::numberPad8, "numberPad8"},
      {K::numberPad9, "numberPad9"},
      {K::numberPadMultiply, "numberPadMultiply"},
      {K::numberPadAdd, "numberPadAdd"},
      {K::numberPadSeparator, "numberPadSeparator"},
      {K::numberPadSubtract, "numberPadSubtract"},
      {K::numberPadDecimalPoint, "numberPadDecimalPoint"},
      {K::numberPadDivide, "numberPadDivide"},
      {K::numberPadEquals, "numberPadEquals"},
      {K::numberPadDelete, "delete"},
      {K::F1Key, "F1"},
      {K::F2Key, "F2"},
      {K::F3Key, "F3"},
      {K::F4Key, "F4"},
      {K::F5Key, "F5"},
      {K::F6Key, "F6"},
      {K::F7Key, "F7"},
      {K::F8Key, "F8"},
      {K::F9Key, "F9"},
      {K::F10Key, "F10"},
      {K::F11Key, "F11"},
      {K::F12Key, "F12"},
      {K::F13Key, "F13"},
      {K::F14Key, "F14"},
      {K::F15Key, "F15"},
      {K::F16Key, "F16"},
  };
  for (const Name& n : kNames) {
    if (n.code == keyCode) return n.name;
  }
  if (keyCode >= 0 && keyCode <= 255) {
    // Code 65 gives "A". keyPressed passes the text to lua_pushstring, which copies it, so a local
    // buffer is enough there.
    buffer[0] = static_cast<char>(keyCode);
    buffer[1] = '\0';
    return buffer;
  }
  return nullptr;
}

// Gives 0 for a number that has no entry; ForwardHostKey then sends a key press that identifies
// the key by its character alone.
int LuaComponent::HostKeyCode(uint8_t virtualKey) {
  using K = juce::KeyPress;
  switch (virtualKey) {
    case 1:
      return K::backspaceKey;
    case 2:
      return K::tabKey;
    case 4:
      return K::returnKey;
    case 6:
      return K::escapeKey;
    case 7:
      return K::spaceKey;
    case 9:
      return K::endKey;
    case 10:
      return K::homeKey;
    case 11:
      return K::leftKey;
    case 12:
      return K::upKey;
    case 13:
      return K::rightKey;
    case 14:
      return K::downKey;
    case 15:
      return K::pageUpKey;
    case 16:
      return K::pageDownKey;
    // Shares its result with case 4, so a script sees "return" for both numbers.
    case 19:
      return K::returnKey;
    case 21:
      return K::insertKey;
    case 22:
      return K::deleteKey;
    case 34:
      return K::numberPadMultiply;
    case 35:
      return K::numberPadAdd;
    case 36:
      return K::numberPadSeparator;
    case 37:
      return K::numberPadSubtract;
    case 38:
      return K::numberPadDecimalPoint;
    case 39:
      return K::numberPadDivide;
    default:
      break;
  }
  // Both ranges map by distance: 26 gives numberPad0 + 2 and 42 gives F1Key + 2. This relies on
  // JUCE numbering these keys without gaps.
  if (virtualKey >= 24 && virtualKey <= 33) return K::numberPad0 + (virtualKey - 24);
  if (virtualKey >= 40 && virtualKey <= 51) return K::F1Key + (virtualKey - 40);
  return 0;
}

// Feeds the key in at the window peer, so it takes JUCE's usual route through the focused
// component instead of going straight to keyPressed. False tells the caller that the key was not
// used or that there is no window.
bool LuaComponent::ForwardHostKey(LuaComponent* component, const HostKey* key) {
  if (key == nullptr || component == nullptr) return false;
  juce::ComponentPeer* peer = component->getPeer();
  if (peer == nullptr) return false;
  // The host had the key event, so the toolkit's own record of the
  // modifiers may be stale: the keyboard's state is asked for.
  return peer->handleKeyPress(juce::KeyPress(HostKeyCode(key->virtualKey),
                                             juce::ModifierKeys::getCurrentModifiersRealtime(),
                                             static_cast<juce::juce_wchar>(key->character)));
}

void LuaComponent::DeferUntilModalClosed(LuaComponent* component, void (*callback)(void*),
                                         void* argument) {
  if (component == nullptr) return;
  // Stored before the modal window is told to close, so the callback is in place while that window
  // unwinds. A second call replaces the first. argument is kept as a bare pointer and has to stay
  // valid until the callback has run.
  component->deferredCallback = callback;
  component->deferredArgument = argument;
  if (component->modalWindow != nullptr) component->modalWindow->exitModalState(0);
}

// The script gets six arguments: character, key name and four modifiers. A missing character or
// name is sent as nil, so the modifiers keep places three to six. Returning true tells JUCE that
// the key is used up.
bool LuaComponent::keyPressed(const juce::KeyPress& key) {
  if (luaState == nullptr) return false;
  CallbackFrame frame(*this);
  lua_State* L = luaState;
  if (!PushLuaFunction(L, "onKeyPressed", "callbacks")) return false;
  const juce::juce_wchar character = key.getTextCharacter();
  if (character != 0) {
    lua_pushstring(L, juce::String::charToString(character).toRawUTF8());
  } else {
    lua_pushnil(L);
  }
  char buffer[2];
  const char* name = KeyName(key.getKeyCode(), buffer);
  if (name != nullptr) {
    lua_pushstring(L, name);
  } else {
    lua_pushnil(L);
  }
  PushMods(L, key.getModifiers());
  if (!CallProtected(L, 6, 1, true)) return false;
  return lua_toboolean(L, -1) != 0;
}

void LuaComponent::modifierKeysChanged(const juce::ModifierKeys& modifiers) {
  if (luaState == nullptr) return;
  // Only the lock is taken here, no CallbackFrame: the registry's current component is left as it
  // is, and the stack has to be restored by hand below.
  ScopedLuaLock hold(luaLock);
  lua_State* L = luaState;
  const int top = lua_gettop(L);
  // Sends the same six arguments as onKeyPressed, with nil for character and name. The result is
  // not used.
  if (PushLuaFunction(L, "onModKeyPressed", "callbacks")) {
    lua_pushnil(L);
    lua_pushnil(L);
    PushMods(L, modifiers);
    CallProtected(L, 6, 1, true);
  }
  lua_settop(L, top);
}

void LuaComponent::focusGained(FocusChangeType) {
  if (luaState == nullptr) return;
  CallbackFrame frame(*this);
  // With print false, an error in the script's focus handler is dropped without a message.
  if (PushLuaFunction(luaState, "onFocusGained", "callbacks")) CallProtected(luaState, 0, 1, false);
}

void LuaComponent::focusLost(FocusChangeType) {
  if (luaState == nullptr) return;
  CallbackFrame frame(*this);
  if (PushLuaFunction(luaState, "onFocusLost", "callbacks")) CallProtected(luaState, 0, 1, false);
}

void LuaComponent::resized() {
  // getWidth and getHeight leave out the component's transform, so the canonical size is the one
  // before scale is applied.
  canonicalWidth = static_cast<float>(getWidth());
  canonicalHeight = static_cast<float>(getHeight());
  if (luaState != nullptr) {
    CallbackFrame frame(*this);
    if (!PushLuaFunction(luaState, "windowSizeChanged", "callbacks")) return;
    lua_pushinteger(luaState, getWidth());
    lua_pushinteger(luaState, getHeight());
    CallProtected(luaState, 2, 1, false);
  }
  if (resizer != nullptr) resizer->setBounds(getWidth() - 20, getHeight() - 20, 20, 20);
}

void LuaComponent::timerCallback() {
  // A request is served once, at the next tick, even when onTimer is switched off. 50 pixels of
  // the display's height are kept free: on a 1920 by 1080 display a height of 1200 becomes 1030.
  if (sizeCheckPending) {
    sizeCheckPending = false;
    if (const juce::Displays::Display* display =
            juce::Desktop::getInstance().getDisplays().getDisplayForPoint(getScreenPosition())) {
      const juce::Rectangle<int> area = display->totalArea;
      if (getWidth() > area.getWidth() || getHeight() > area.getHeight() - 50) {
        setSize(std::min(getWidth(), area.getWidth()),
                std::min(getHeight(), area.getHeight() - 50));
      }
    }
  }
  TimerPass(juce::Time::getMillisecondCounterHiRes());
}

int LuaComponent::TimerTickMs() const {
  // Written as a negation so that a NaN period also ends here instead of reaching the cast below.
  if (!(timerPeriod > 0.0)) return 10;
  // Rounded up and limited: 33.3 gives 34, 4 gives 10 and 5000 gives 1000. TimerPass makes up for
  // the difference between tick and period.
  return static_cast<int>(std::clamp(std::ceil(timerPeriod), 10.0, 1000.0));
}

void LuaComponent::FollowTimerPeriod() {
  // Call this after changing timerPeriod. A component whose timer is not running stays without
  // one.
  if (isTimerRunning()) startTimer(TimerTickMs());
}

void LuaComponent::TimerPass(double now) {
  if (luaState == nullptr) return;
  CallbackFrame frame(*this);
  // A period of zero or less switches onTimer off while the ticks go on.
  if (timerPeriod <= 0.0) return;
  // The lag carries the remainder over, so the average rate holds. With period 40, last time 1000
  // and lag 0, a pass is due at 1040. At 1130 it is 90 late: late is 2, onTimer runs three times,
  // the lag becomes 10 and the next pass is due at 1130 - 10 + 40 = 1160.
  const double due = lastTimerTime - timerLag + timerPeriod;
  // timerBusy keeps out a pass that begins while onTimer is still running, for example from a
  // modal loop the script opened.
  if (now < due || modalWindow != nullptr || timerBusy) return;
  timerBusy = true;
  // The mark is cleared however the pass ends (also when onTimer is missing).
  struct ClearBusy {
    bool& busy;
    ~ClearBusy() { busy = false; }
  } clear{timerBusy};
  // The limit of 3 spreads a long backlog over several passes: 400 ms late at period 40 gives four
  // calls now and leaves a lag of 280 for the next tick.
  const int late = static_cast<int>(std::min(std::floor((now - due) / timerPeriod), 3.0));
  timerLag = (now - due) - timerPeriod * late;
  lastTimerTime = now;
  lua_State* L = luaState;
  for (int call = 0; call <= late; ++call) {
    // Taken a second time under the frame's hold, so the lock must let the same thread in again.
    ScopedLuaLock again(luaLock);
    // Looked up anew for each call, so an onTimer that the script replaces or removes during one
    // call counts from the next.
    if (!PushLuaFunction(L, "onTimer", "callbacks")) return;
    CallProtected(L, 0, 0, true);
  }
}

}  // namespace zyq

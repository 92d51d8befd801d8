/*
 * Lets scripts open, resize, drag and close windows whose content is a LuaComponent.
 * CreateModalWindow puts the content on the caller's own Lua state and returns at once; the result
 * later goes to a script function held in the registry by LuaComponentModalState. ShowModalDialog
 * gives the content a state of its own, blocks in a modal loop and then reads a text back from
 * that state. Closing only ends the modal state: a closed content is deleted later from the
 * message loop, because the closing call can come from a script running in that very component.
 */
#include "script/toolkit/modal_windows.h"

#include <lauxlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "gui/juce/host_paced_timer.h"
#include "script/lua_state.h"
#include "script/toolkit/component_refs.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/script_errors.h"

namespace zyq {
namespace {

constexpr const char* kCurrentKey = "LuaCurrentComponent";
// CloseModalDialog writes this entry in the dialog's state, and ShowModalDialog reads it from the
// same state once the loop has ended.
constexpr const char* kReturnedStringKey = "RETURNED_STRING";

// The largest window content a script may ask for; smaller than any limit of
// the window system and larger than any screen.
constexpr int kMaxContentSize = 16384;

// Cuts the fraction toward zero, so 12.9 gives 12 and -12.9 gives -12. Raises a Lua error when the
// argument is not a number.
int TruncatedOrMinimum(lua_State* L, int index) {
  const double value = std::trunc(luaL_checknumber(L, index));
  // Written as a negated range test so that NaN, which fails both comparisons, takes this branch
  // too; casting such a value to int would be undefined.
  if (!(value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int>(value);
}

// A number a script returned as a size: nil and other values count as 0.
int SizeResult(lua_State* L, int index) {
  // Tests the exact type, so a numeric string such as "300" also counts as 0.
  if (lua_type(L, index) != LUA_TNUMBER) return 0;
  const double value = std::trunc(lua_tonumber(L, index));
  if (!(value > 0.0)) return 0;
  // The limit is applied while the value is still a double: 1e12 becomes 16384 before the cast
  // could overflow.
  return static_cast<int>(std::min(value, static_cast<double>(kMaxContentSize)));
}

// "LuaCurrentComponent" set to a component for a scope, restored on every
// path.
class CurrentComponentScope {
 public:
  CurrentComponentScope(lua_State* L, LuaComponent* component) : L_(L) {
    lua_getfield(L_, LUA_REGISTRYINDEX, kCurrentKey);
    previous_ = lua_touserdata(L_, -1);
    lua_pop(L_, 1);
    lua_pushlightuserdata(L_, component);
    lua_setfield(L_, LUA_REGISTRYINDEX, kCurrentKey);
  }
  ~CurrentComponentScope() {
    lua_pushlightuserdata(L_, previous_);
    lua_setfield(L_, LUA_REGISTRYINDEX, kCurrentKey);
  }
  CurrentComponentScope(const CurrentComponentScope&) = delete;
  CurrentComponentScope& operator=(const CurrentComponentScope&) = delete;

 private:
  lua_State* L_;
  void* previous_ = nullptr;
};

// Calls the function below the top argumentCount values; on an error writes
// prefix and the message to stdout and removes it.
bool CallReporting(lua_State* L, int argumentCount, int resultCount, const char* prefix) {
  // lua_pcall removes the function and its arguments either way, so success leaves resultCount
  // values on the stack and failure, after the pop below, leaves none.
  if (lua_pcall(L, argumentCount, resultCount, 0) == 0) return true;
  const char* message = lua_tostring(L, -1);
  std::printf("%s%s\n", prefix, message != nullptr ? message : "(error object is not a string)");
  std::fflush(stdout);
  lua_pop(L, 1);
  return false;
}

// The text of a string or number at index.
std::optional<std::string> TextOf(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
  size_t length = 0;
  lua_pushvalue(L, index);  // lua_tolstring converts a number in place
  const char* text = lua_tolstring(L, -1, &length);
  // Copied before the pop, since Lua may free the text once no stack slot holds it. The explicit
  // length keeps embedded zero bytes.
  std::string result(text, length);
  lua_pop(L, 1);
  return result;
}

}  // namespace

// The SafePointer turns null if the component dies before the message arrives, so a second request
// for the same component deletes nothing.
void PostComponentDeletion(juce::Component* component) {
  juce::Component::SafePointer<juce::Component> safe(component);
  juce::MessageManager::callAsync([safe]() mutable { safe.deleteAndZero(); });
}

LuaDialogWindow::LuaDialogWindow(const juce::String& title)
    : juce::DialogWindow(title, juce::Colours::white, false, true) {}

LuaDialogWindow::~LuaDialogWindow() {
  // A content whose deletion was never posted ends with its window.
  if (content != nullptr) {
    // The window lets go of its pointer before the content is deleted. It never deletes the
    // content itself, as it was set as non-owned.
    clearContentComponent();
    delete content;
  }
}

void LuaDialogWindow::closeButtonPressed() {
  // The modal end is requested before the deletion is posted, because modalStateFinished skips the
  // script function once the content is gone. The function receives -1 for the close button.
  exitModalState(-1);
  if (content != nullptr) {
    PostComponentDeletion(content);
    // Hands the deletion over to the posted message; otherwise the destructor would delete the
    // content as well.
    content = nullptr;
  }
}

// Expects the script function on top of the stack and pops it. The registry entry, keyed by this
// object's address, keeps the function from being collected while the window is open.
LuaComponentModalState::LuaComponentModalState(OSLockHandle lock, lua_State* L,
                                               LuaComponent* content)
    : lock_(lock), L_(L), content_(content) {
  lua_pushlightuserdata(L_, this);
  // lua_settable wants the key below the value, so the address moves under the function.
  lua_insert(L_, -2);
  lua_settable(L_, LUA_REGISTRYINDEX);
}

// Must pass before L_ is touched: a live content still bound to L_ is the evidence that the state
// exists.
bool LuaComponentModalState::StateLives() const {
  const auto* content = static_cast<const LuaComponent*>(content_.getComponent());
  return content != nullptr && content->luaState == L_;
}

LuaComponentModalState::~LuaComponentModalState() {
  if (!StateLives()) return;
  ScopedLuaLock hold(lock_);
  // Clears the entry so that the function can be collected and a later object at the same address
  // does not find it.
  lua_pushlightuserdata(L_, this);
  lua_pushnil(L_);
  lua_settable(L_, LUA_REGISTRYINDEX);
}

void LuaComponentModalState::modalStateFinished(int result) {
  if (!StateLives()) return;
  ScopedLuaLock hold(lock_);
  const int top = lua_gettop(L_);
  lua_pushlightuserdata(L_, this);
  lua_gettable(L_, LUA_REGISTRYINDEX);
  if (lua_isfunction(L_, -1)) {
    lua_pushinteger(L_, result);
    LuaPCall(L_, 1, 0);
  }
  // Drops whatever the lookup and the call left, including a registry value that was not a
  // function.
  lua_settop(L_, top);
}

TempDialogWindow::TempDialogWindow()
    : juce::DialogWindow("", juce::Colour(255, 255, 255), false, true) {
  // Without a title bar there is nothing to drag the window by; scripts move it through
  // StartDraggingWindow.
  setTitleBarHeight(0);
  setDropShadowEnabled(true);
  setResizable(false, false);
  setAlwaysOnTop(true);
}

namespace toolkit {

// Takes title, function, width, height and an optional close button flag, or the same with x and y
// before the width. Returns a reference to the new content without waiting for the window to
// close.
int CreateModalWindow(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 4 || count > 7) {
    toolkit::RaiseScriptError(
        L,
        "createModalWindow: wrong number of arguments in function call; expected 4 to 7, "
        "got %d\n",
        count);
  }
  size_t titleLength = 0;
  const char* title = luaL_checklstring(L, 1, &titleLength);
  if (!lua_isfunction(L, 2)) {
    toolkit::RaiseScriptError(L, "createModalWindow: expected function for 2nd argument, got %s.\n",
                              luaL_typename(L, 2));
  }
  // The count alone picks the form: 5 arguments mean a size at 3 and 4 with the flag at 5, while 7
  // mean a position at 3 and 4, a size at 5 and 6 and the flag at 7.
  const bool located = count >= 6;
  const int x = located ? TruncatedOrMinimum(L, 3) : -1;
  const int y = located ? TruncatedOrMinimum(L, 4) : -1;
  // A width of 20000 becomes 16384, but one outside the int range arrives as the minimum and so
  // becomes 1.
  const int width = std::clamp(TruncatedOrMinimum(L, located ? 5 : 3), 1, kMaxContentSize);
  const int height = std::clamp(TruncatedOrMinimum(L, located ? 6 : 4), 1, kMaxContentSize);
  const int closeIndex = located ? 7 : 5;
  // Lua truth applies, so the number 0 counts as true.
  const bool closeButton = !lua_isnoneornil(L, closeIndex) && lua_toboolean(L, closeIndex);
  LuaComponent& current = *GetLuaComponent(L, true);

  auto* content = new LuaComponent(nullptr, nullptr, nullptr, 0, 0, 1.0f, L, true, nullptr);
  content->setBounds(0, 0, width, height);

  // The modal state consumes the top value, so it gets a copy of argument 2.
  lua_pushvalue(L, 2);
  auto* modalState = new LuaComponentModalState(GetGlobalLuaLock(L), L, content);

  auto* window = new LuaDialogWindow(juce::String::fromUTF8(title, static_cast<int>(titleLength)));
  window->setResizeLimits(1, 1, 10000, 10000);
  window->setUsingNativeTitleBar(true);
  window->setTitleBarButtonsRequired(closeButton ? juce::DocumentWindow::closeButton : 0, true);
  window->content = content;
  window->setContentNonOwned(content, true);
  window->setContentComponentSize(width, height);
  // The window now belongs to JUCE, which deletes it and modalState after the modal state ends;
  // neither may be deleted here.
  window->enterModalState(true, modalState, true);
  window->setVisible(true);
  window->setAlwaysOnTop(true);
  // Both coordinates must be at least 1 to count: (0, 200) centres the window, as does the short
  // form with its -1, -1.
  if (x < 1 || y < 1) {
    window->centreAroundComponent(&current, window->getWidth(), window->getHeight());
  } else {
    // Placed with its top-left corner at (x, y) of the screen.
    window->setTopLeftPosition(x, y);
  }
  content->grabKeyboardFocus();
  // Passed on so that a ShowModalDialog call made from this window can start its dialog with the
  // same scripts.
  content->supportScriptPath = current.supportScriptPath;
  content->prologueChunk = current.prologueChunk;
  PushComponentReference(L, content);
  return 1;
}

// Accepts a component reference and a result, or just a result for the current component. The
// result defaults to 0 and is what the function given to CreateModalWindow receives.
int CloseModalWindow(lua_State* L) {
  LuaComponent* component = nullptr;
  int result = 0;
  if (IsReferenceArgument(L, 1)) {
    component = CheckComponentReference(L, 1);
    result = static_cast<int>(luaL_optinteger(L, 2, 0));
  } else {
    component = GetLuaComponent(L, true);
    result = static_cast<int>(luaL_optinteger(L, 1, 0));
  }
  auto* window = dynamic_cast<juce::DialogWindow*>(component->getTopLevelComponent());
  if (window == nullptr)
    toolkit::RaiseScriptError(L, "closeModalWindow: no DialogWindow top-level component found\n");
  window->exitModalState(result);
  if (auto* luaWindow = dynamic_cast<LuaDialogWindow*>(window);
      luaWindow != nullptr && luaWindow->content == component) {
    // Only when the closed component is the window's own content does its deletion move to the
    // message posted below; otherwise the window's destructor still deletes the content.
    luaWindow->content = nullptr;
  }
  PostComponentDeletion(component);
  return 0;
}

// Returns the dialog's text, or nil when the dialog could not start or gave none. The two states
// share no Lua values, so only the chunk, the argument and the result cross over, as strings.
int ShowModalDialog(lua_State* L) {
  LuaComponent& owner = *ReferencedOrCurrentComponent(L, 3);
  const std::string chunk = luaL_checkstring(L, 1);
  size_t argumentLength = 0;
  const char* argument = luaL_optlstring(L, 2, "", &argumentLength);

  const auto textOrNull = [](const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
  };
  auto content = std::make_unique<LuaComponent>(textOrNull(owner.supportScriptPath),
                                                textOrNull(owner.prologueChunk), chunk.c_str(), 100,
                                                100, 1.0f, nullptr, false, nullptr);
  int width = 0;
  int height = 0;
  bool show = false;
  {
    // The block ends before content.reset() below, because the content owns this lock and must not
    // be destroyed while it is held.
    ScopedLuaLock hold(content->luaLock);
    lua_State* D = content->luaState;
    // The dialog opens only if initModalDialog and windowSizeChanged both exist and run without
    // error; show stays false on every other path.
    if (PushLuaFunction(D, "initModalDialog", "callbacks")) {
      lua_pushlstring(D, argument, argumentLength);
      if (CallReporting(D, 1, 2, "Error loading modal component script: ")) {
        width = SizeResult(D, -2);
        height = SizeResult(D, -1);
        lua_pop(D, 2);
        if (PushLuaFunction(D, "windowSizeChanged", "callbacks")) {
          lua_pushinteger(D, width);
          lua_pushinteger(D, height);
          show = CallReporting(D, 2, 0, "Error calling windowSizeChanged: ");
        }
      }
    }
    lua_settop(D, 0);
  }
  if (!show) {
    content.reset();
    lua_pushnil(L);
    return 1;
  }

  // Ownership becomes manual here: a script in the loop can close and delete the content, and a
  // unique_ptr would then delete it again.
  juce::Component::SafePointer<LuaComponent> safeContent(content.release());
  auto window = std::make_unique<TempDialogWindow>();
  window->setContentNonOwned(safeContent.getComponent(), true);
  // The window was told to fit its content, so this also sizes the window, before it is centred.
  safeContent->setSize(width, height);
  safeContent->setWantsKeyboardFocus(true);
  safeContent->setVisible(true);
  LuaComponent* main = GetMainLuaComponent(L);
  window->centreAroundComponent(main != nullptr ? main : &owner, window->getWidth(),
                                window->getHeight());
  window->setVisible(true);

  // The main component may be deleted while the loop runs, so it is checked again before
  // modalWindow is reset.
  juce::Component::SafePointer<LuaComponent> safeMain(main);
  if (main != nullptr) main->modalWindow = window.get();
  {
    // Inside a host's idle call: toolkit timers pace the editor meanwhile.
    const quorvane::HostPacedTimer::ScopedToolkitPacing pacing;
    // Blocks until exitModalState is called. The loop's return value is ignored; the result is
    // read from the dialog's registry instead.
    window->runModalLoop();
  }
  if (safeMain != nullptr) safeMain->modalWindow = nullptr;
  window->clearContentComponent();

  std::optional<std::string> result;
  if (safeContent != nullptr) {
    ScopedLuaLock hold(safeContent->luaLock);
    lua_State* D = safeContent->luaState;
    lua_getfield(D, LUA_REGISTRYINDEX, kReturnedStringKey);
    result = TextOf(D, -1);
    lua_pop(D, 1);
    // The script's getDialogResult is asked only if no text was handed to CloseModalDialog.
    if (!result.has_value() && PushLuaFunction(D, "getDialogResult", "callbacks") &&
        LuaPCall(D, 0, 1)) {
      result = TextOf(D, -1);
      lua_pop(D, 1);
    }
  }
  window.reset();
  // Runs after the lock's scope has ended, as the lock goes with the component. Does nothing if
  // the content is already gone.
  delete safeContent.getComponent();
  if (result.has_value()) {
    lua_pushlstring(L, result->data(), result->size());
  } else {
    lua_pushnil(L);
  }
  return 1;
}

// Stores the text first and then ends the modal state; the script carries on after this call, and
// the blocked ShowModalDialog picks the text up later.
int CloseModalDialog(lua_State* L) {
  LuaComponent& component = *GetLuaComponent(L, true);
  if (!lua_isnoneornil(L, 1)) {
    // Raises for a table or boolean before anything is stored or closed; a number passes and is
    // read back as text.
    luaL_checkstring(L, 1);
    lua_pushvalue(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, kReturnedStringKey);
  }
  if (auto* window = component.findParentComponentOfClass<juce::DialogWindow>()) {
    window->exitModalState(0);
  }
  return 0;
}

// Asks the script first: windowSizeChanged gets the requested size before clamping, and the window
// changes only if that function exists and succeeds.
int SetWindowSize(lua_State* L) {
  const int width = TruncatedOrMinimum(L, 1);
  const int height = TruncatedOrMinimum(L, 2);
  LuaComponent& component = *ReferencedOrCurrentComponent(L, 3);
  auto* window = component.findParentComponentOfClass<juce::DialogWindow>();
  if (window == nullptr) return 0;
  // The size may be set for a component other than the current one, so toolkit calls made inside
  // windowSizeChanged must find this one.
  CurrentComponentScope current(L, &component);
  const int top = lua_gettop(L);
  if (!PushLuaFunction(L, "windowSizeChanged", "callbacks")) return 0;
  lua_pushinteger(L, width);
  lua_pushinteger(L, height);
  const bool called = CallReporting(L, 2, 0, "Error calling windowSizeChanged: ");
  lua_settop(L, top);
  if (!called) return 0;

  // The window keeps a content of at least one pixel and of no absurd size.
  const int newWidth = std::clamp(width, 1, kMaxContentSize);
  const int newHeight = std::clamp(height, 1, kMaxContentSize);
  juce::Component* content = window->getContentComponent();
  // Read before the resize, as the centring below needs the old size.
  const int oldWidth = content != nullptr ? content->getWidth() : component.getWidth();
  const int oldHeight = content != nullptr ? content->getHeight() : component.getHeight();
  window->setContentComponentSize(newWidth, newHeight);

  const juce::Rectangle<int> bounds = window->getBounds();
  const juce::Displays::Display* display =
      juce::Desktop::getInstance().getDisplays().getDisplayForRect(bounds);
  // Keeps the centre in place: growing from 400 to 600 at x = 300 gives 300 + (400 - 600) / 2 =
  // 200, and the centre stays at 500.
  int left = bounds.getX() + (oldWidth - newWidth) / 2;
  int topEdge = bounds.getY() + (oldHeight - newHeight) / 2;
  if (display != nullptr) {
    const juce::Rectangle<int> area = display->userArea;
    // With a right limit of 1920, a 600 wide window at 1500 would end at 2100 and moves left by
    // 180 to 1320. The left limit is applied last, so a window wider than the area keeps its left
    // edge visible.
    if (left + bounds.getWidth() > area.getRight())
      left -= left + bounds.getWidth() - area.getRight();
    left = std::max(left, area.getX());
    if (topEdge + bounds.getHeight() > area.getBottom()) {
      topEdge -= topEdge + bounds.getHeight() - area.getBottom();
    }
    topEdge = std::max(topEdge, area.getY());
  }
  window->setTopLeftPosition(left, topEdge);
  return 0;
}

// Works only in a TempDialogWindow, so it does nothing in a window made by CreateModalWindow.
int StartDraggingWindow(lua_State* L) {
  LuaComponent& component = *GetLuaComponent(L, true);
  auto* window = component.findParentComponentOfClass<TempDialogWindow>();
  // Outside a mouse callback there is no press to start the drag with.
  if (window == nullptr || component.currentMouseEvent == nullptr) return 0;
  // Replays the press on the window as if it had been hit directly, with the position converted to
  // the window's coordinates.
  static_cast<juce::Component*>(window)->mouseDown(
      component.currentMouseEvent->getEventRelativeTo(window));
  component.dragWindow = window;
  return 0;
}

}  // namespace toolkit
}  // namespace zyq

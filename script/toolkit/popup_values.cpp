/*
 * Builds and runs the desktop bubbles that scripts open through the pluginGUI factories. A factory
 * takes the message lock, reads its args table into a style, scales and places the window by the
 * script's component, and hands the raw object to the Lua binding, whose Close deletes it. The
 * editing bubble also holds a registry reference to a script callback and passes key and focus
 * events to it. That reference is used and released under the Lua lock, and only while the state's
 * alive flag is set, because the window can outlive the state.
 */
#include "script/toolkit/popup_values.h"

#include <lauxlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "script/lua_state.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/script_errors.h"
#include "script/toolkit/script_objects.h"
#include "script/toolkit/text_editors.h"

namespace zyq::ui {
namespace {

// The literals 23, 25 and 12.5 in PopupValue's bubble follow from this height, so they have to
// change together with it.
constexpr int kBubbleHeight = 25;
constexpr float kCornerSize = 5.0f;
constexpr float kArrowBaseWidth = 5.0f;
// Widths beyond this are no popup a script can mean; they are limited so
// that no window grows past what the window system takes.
constexpr int kMaxWidth = 4096;

// Turns a script's number into a pixel size: 65.9 gives 65, -3 gives 0 and 5000 gives 4096. NaN
// and infinities give 0 before the cast, since converting such a value to int is undefined.
int ClampedWidth(float width) {
  if (!std::isfinite(width)) return 0;
  return static_cast<int>(std::clamp(std::trunc(width), 0.0f, static_cast<float>(kMaxWidth)));
}

// Reads the style keys and the position of the args table at index 1 of the
// factory's arguments (stack index 2) on behalf of the class `name`.
class PopupArguments {
 public:
  PopupArguments(lua_State* L, const char* name) : L_(L), name_(name) {
    if (lua_type(L_, kIndex) != LUA_TTABLE) {
      toolkit::RaiseScriptError(L_, "bad argument #1 to '%s' (table expected, got %s)", name_,
                                luaL_typename(L_, kIndex));
    }
  }

  // The value is popped again, so the stack is as deep after the call as before it.
  bool IsNil(const char* key) {
    lua_getfield(L_, kIndex, key);
    const bool nil = lua_isnil(L_, -1);
    lua_pop(L_, 1);
    return nil;
  }

  // The number under key (the type error when it is no number).
  double Number(const char* key) {
    lua_getfield(L_, kIndex, key);
    // The type is compared strictly because lua_tonumber would also accept a string such as "12".
    if (lua_type(L_, -1) != LUA_TNUMBER) {
      toolkit::RaiseScriptError(L_, "bad argument #1 to '%s' (number expected for '%s', got %s)",
                                name_, key, luaL_typename(L_, -1));
    }
    const double value = lua_tonumber(L_, -1);
    lua_pop(L_, 1);
    return value;
  }

  // A missing key leaves the style's default in place, while a value of another type raises the
  // error from Number. Float and Integer below work the same way.
  void Colour(const char* key, juce::Colour& colour) {
    if (!IsNil(key)) colour = ScriptColour(Number(key));
  }
  void Float(const char* key, float& value) {
    if (!IsNil(key)) value = static_cast<float>(Number(key));
  }
  void Integer(const char* key, int32_t& value) {
    if (!IsNil(key)) value = ClampedWidth(static_cast<float>(Number(key)));
  }

  // The font of the required font object (copied).
  juce::Font Font() {
    lua_getfield(L_, kIndex, "font");
    if (lua_isnil(L_, -1)) toolkit::RaiseScriptError(L_, "font is required.");
    if (!toolkit::HasMetatable(L_, -1, toolkit::kFontMetatable)) {
      toolkit::RaiseScriptError(L_, "bad argument #1 to '%s' (font expected for 'font', got %s)",
                                name_, luaL_typename(L_, -1));
    }
    // CheckFont gets the absolute index of the pushed value. The font is copied before the pop,
    // while the script's object is still held by the stack.
    juce::Font font = toolkit::CheckFont(L_, lua_gettop(L_)).font;
    lua_pop(L_, 1);
    return font;
  }

  // Pushes the value under key.
  void Push(const char* key) { lua_getfield(L_, kIndex, key); }

 private:
  static constexpr int kIndex = 2;
  lua_State* L_;
  const char* name_;
};

// Puts a popup window on the desktop above every other window.
void ShowOnDesktop(juce::Component& window) {
  // The bubble does not fill its rectangle, so the window must stay see-through around the arrow
  // and the rounded corners.
  window.setOpaque(false);
  window.addToDesktop(juce::ComponentPeer::windowIsTemporary, nullptr);
  window.setVisible(true);
  window.setAlwaysOnTop(true);
}

// The message lock is held throughout because JUCE components may be created and shown only on the
// message thread or under this lock.
ScaledPopupValue* CreatePopupValue(lua_State* L) {
  const juce::MessageManagerLock messageLock;
  PopupArguments args(L, "createPopupValue");
  PopupValueStyle style;
  // Tested before anything else so that a missing position gives this message and not the type
  // error that Number would raise.
  if (args.IsNil("x") || args.IsNil("y")) toolkit::RaiseScriptError(L, "x, y are required.");
  style.font = args.Font();
  args.Colour("backgroundColor", style.backgroundColor);
  args.Colour("textColor", style.textColor);
  args.Colour("borderColor", style.borderColor);
  args.Float("borderWidth", style.borderWidth);
  args.Integer("width", style.width);
  const double x = args.Number("x");
  const double y = args.Number("y");
  LuaComponent* component = GetLuaComponent(L, true);
  const float scale = component->scale;
  // The unique_ptr owns the window until release at the end, so an exception on the way deletes
  // it. getHeight below is already the scaled height, which is what PopupValuePosition expects.
  auto popup = std::make_unique<ScaledPopupValue>(scale, style);
  popup->setTopLeftPosition(
      PopupValuePosition(component->getScreenPosition(), x, y, scale, popup->getHeight()));
  ShowOnDesktop(*popup);
  return popup.release();
}

// Differs from CreatePopupValue in reading a callback and taking the keyboard focus. There is no
// separate test for x and y here: a missing one raises the type error from Number.
ScaledPopupValueEditor* CreatePopupValueEditor(lua_State* L) {
  const juce::MessageManagerLock messageLock;
  PopupArguments args(L, "createPopupValueEditor");
  PopupValueEditorStyle style;
  style.font = args.Font();
  args.Colour("backgroundColor", style.backgroundColor);
  args.Colour("textColor", style.textColor);
  args.Colour("borderColor", style.borderColor);
  args.Colour("cursorColor", style.cursorColor);
  args.Colour("highlightColor", style.highlightColor);
  args.Float("borderWidth", style.borderWidth);
  args.Integer("width", style.width);
  args.Integer("height", style.height);
  const double x = args.Number("x");
  const double y = args.Number("y");
  LuaComponent* component = GetLuaComponent(L, true);
  const float scale = component->scale;
  // The callback stays on the stack while the constructor takes its own registry reference, so the
  // pop afterwards cannot lose it.
  args.Push("callback");
  const int callback = lua_gettop(L);
  auto popup =
      std::make_unique<ScaledPopupValueEditor>(scale, style, L, callback, component->luaLock);
  lua_pop(L, 1);
  ShowOnDesktop(*popup);
  popup->setTopLeftPosition(
      PopupValuePosition(component->getScreenPosition(), x, y, scale, popup->getHeight()));
  // The wrapper does not want keyboard focus itself, so JUCE passes the grab on to the text editor
  // inside it. This needs a window that is already showing, hence after ShowOnDesktop.
  popup->setFocusContainerType(juce::Component::FocusContainerType::focusContainer);
  popup->grabKeyboardFocus();
  return popup.release();
}

}  // namespace

juce::Point<int> PopupValuePosition(juce::Point<int> origin, double x, double y, float scale,
                                    int windowHeight) {
  const double left = std::trunc(std::trunc(x) * scale);
  const double top = std::trunc(std::trunc(y) * scale - windowHeight / 2.0);
  // Values that are not finite become 0 and huge ones are limited to a range that int can hold, as
  // the cast would otherwise be undefined.
  const auto toInt = [](double v) {
    return static_cast<int>(std::isfinite(v) ? std::clamp(v, -1.0e9, 1.0e9) : 0.0);
  };
  return origin + juce::Point<int>(toInt(left), toInt(top));
}

PopupValue::PopupValue(const PopupValueStyle& style) : style_(style) {
  setSize(style_.width, kBubbleHeight);
  const auto width = static_cast<float>(style_.width);
  // The arguments are the body, the area it may use, the arrow tip, the corner size and the
  // arrow's base width. At width 65 the body spans x 8 to 64 and y 1 to 24, with the tip at (0,
  // 12.5) on the left edge. The size is fixed, so the path is built once here.
  bubble_.addBubble({8.0f, 1.0f, width - 9.0f, 23.0f}, {0.0f, 0.0f, width, 25.0f}, {0.0f, 12.5f},
                    kCornerSize, kArrowBaseWidth);
}

PopupValue::~PopupValue() = default;

void PopupValue::paint(juce::Graphics& g) {
  g.setColour(style_.backgroundColor);
  g.fillPath(bubble_);
  g.setColour(style_.borderColor);
  g.strokePath(bubble_, juce::PathStrokeType(style_.borderWidth));
  g.setColour(style_.textColor);
  g.setFont(style_.font);
  // The text starts 8 pixels in, past the arrow. The final true shortens a text that is too long
  // with an ellipsis.
  g.drawText(juce::String::fromUTF8(text_.data(), static_cast<int>(text_.size())),
             juce::Rectangle<int>(8, 0, style_.width - 8, getHeight()),
             juce::Justification::centred, true);
}

void PopupValue::SetText(std::string text) {
  text_ = std::move(text);
  repaint();
}

// The main thread of the state is stored because L may be a coroutine that is collected long
// before the callback runs.
PopupValueEditor::PopupValueEditor(const PopupValueEditorStyle& style, lua_State* L,
                                   int callbackIndex, OSLockHandle lock)
    : style_(style),
      luaState_(lua::MainThread(L)),
      luaLock_(lock),
      stateAlive_(GetLuaStateAliveFlag(L)),
      editor_(juce::String(), 0) {
  // luaL_ref pops what it stores, so a copy is pushed and the caller's stack stays unchanged. For
  // any other type callbackRef_ stays LUA_NOREF and Notify does nothing.
  if (lua_type(L, callbackIndex) == LUA_TFUNCTION) {
    lua_pushvalue(L, callbackIndex);
    callbackRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  editor_.setMultiLine(false, true);
  editor_.setReturnKeyStartsNewLine(false);
  // Return and Escape end here and are not passed on to parent components.
  editor_.setEscapeAndReturnKeysConsumed(true);
  editor_.setScrollbarsShown(false);
  editor_.setSelectAllWhenFocused(true);
  // The text editor paints no background or outline of its own, so the bubble drawn by paint shows
  // through.
  const juce::Colour clear(0x00000000u);
  editor_.setColour(juce::TextEditor::backgroundColourId, clear);
  editor_.setColour(juce::TextEditor::outlineColourId, clear);
  editor_.setColour(juce::TextEditor::focusedOutlineColourId, clear);
  editor_.setColour(juce::TextEditor::textColourId, style_.textColor);
  editor_.setColour(juce::CaretComponent::caretColourId, style_.cursorColor);
  editor_.setColour(juce::TextEditor::highlightColourId, style_.highlightColor);
  // Here borderWidth sets the whole-pixel inset of the text, 1.7 giving 1; the bubble's outline in
  // paint is always 1 wide.
  const float border = std::isfinite(style_.borderWidth)
                           ? std::clamp(std::trunc(style_.borderWidth), 0.0f, 100.0f)
                           : 0.0f;
  editor_.setBorder(juce::BorderSize<int>(static_cast<int>(border)));
  editor_.setFont(style_.font);
  editor_.addListener(this);
  setSize(style_.width, kBubbleHeight);
  editor_.setBounds(8, 0, style_.width - 8, kBubbleHeight);
  addAndMakeVisible(editor_);
}

// The listener goes first, so the editor_ member, destroyed after this body, no longer reports to
// a half-destroyed object.
PopupValueEditor::~PopupValueEditor() {
  editor_.removeListener(this);
  ReleaseCallback();
}

void PopupValueEditor::paint(juce::Graphics& g) {
  const auto w = static_cast<float>(getWidth());
  const auto h = static_cast<float>(getHeight());
  juce::Path bubble;
  bubble.addBubble({8.0f, 1.0f, w - 9.0f, h - 2.0f}, getLocalBounds().toFloat(), {0.0f, h / 2.0f},
                   kCornerSize, kArrowBaseWidth);
  g.setColour(style_.backgroundColor);
  g.fillPath(bubble);
  g.setColour(style_.borderColor);
  g.strokePath(bubble, juce::PathStrokeType(1.0f));
}

void PopupValueEditor::SetText(const std::string& text) {
  editor_.setText(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())), true);
  // JUCE limits the range to the text's length, so this selects everything up to 10000 characters.
  editor_.setHighlightedRegion(juce::Range<int>(0, 10000));
}

std::string PopupValueEditor::GetText() const {
  return editor_.getText().toStdString();
}

// May be called repeatedly: Close calls it and the destructor calls it again. The reference is
// cleared before the lock is taken, so a second call returns at once and luaL_unref runs at most
// once.
void PopupValueEditor::ReleaseCallback() {
  if (callbackRef_ == LUA_NOREF) return;
  const int ref = callbackRef_;
  callbackRef_ = LUA_NOREF;
  // A closed state took its references (and perhaps its lock) with it.
  if (stateAlive_ == nullptr || !stateAlive_->load()) return;
  ScopedLuaLock hold(luaLock_);
  luaL_unref(luaState_, LUA_REGISTRYINDEX, ref);
}

void PopupValueEditor::textEditorReturnKeyPressed(juce::TextEditor&) {
  Notify("returnPressed");
}

void PopupValueEditor::textEditorEscapeKeyPressed(juce::TextEditor&) {
  Notify("escapePressed");
}

void PopupValueEditor::textEditorFocusLost(juce::TextEditor&) {
  Notify("lostFocus");
}

// Runs the script function with the event name as its single argument. An error in it is printed
// and goes no further, so it cannot unwind through JUCE's event code.
void PopupValueEditor::Notify(const char* event) {
  const juce::MessageManagerLock messageLock;
  if (callbackRef_ == LUA_NOREF || stateAlive_ == nullptr || !stateAlive_->load()) return;
  ScopedLuaLock hold(luaLock_);
  // The script may close this editor from the callback: nothing of this
  // object is touched once the call has started.
  lua_State* L = luaState_;
  const int top = lua_gettop(L);
  // The traceback handler sits at top + 1, below the function and its argument, and that index is
  // passed to ProtectedCall.
  lua_pushcfunction(L, &lua::TracebackHandler);
  lua_rawgeti(L, LUA_REGISTRYINDEX, callbackRef_);
  if (lua_type(L, -1) == LUA_TFUNCTION) {
    lua_pushstring(L, event);
    if (lua::ProtectedCall(L, 1, 0, top + 1) != 0) {
      std::fprintf(stderr, "Error in popup value editor callback:\n%s\n",
                   lua::ErrorText(L, -1).c_str());
      std::fflush(stderr);
    }
  }
  // Removes the handler and whatever is left above it, be it an error value or something that was
  // no function. It uses only the locals, as the object may be gone.
  lua_settop(L, top);
}

ScaledPopupValue::~ScaledPopupValue() = default;

void ScaledPopupValue::declare_lua(lua_State* L) {
  lua::Bind(L)
      .beginModule("pluginGUI")
      .beginClass<ScaledPopupValue>("createPopupValue")
      .addFactory([](lua_State* S) { return CreatePopupValue(S); })
      .addFunction("SetText", [](ScaledPopupValue* popup,
                                 std::string text) { popup->content.SetText(std::move(text)); })
      .addFunction("Close",
                   [](ScaledPopupValue* popup) {
                     const juce::MessageManagerLock messageLock;
                     delete popup;
                   })
      .endClass()
      .endModule();
}

ScaledPopupValueEditor::~ScaledPopupValueEditor() = default;

void ScaledPopupValueEditor::declare_lua(lua_State* L) {
  lua::Bind(L)
      .beginModule("pluginGUI")
      .beginClass<ScaledPopupValueEditor>("createPopupValueEditor")
      .addFactory([](lua_State* S) { return CreatePopupValueEditor(S); })
      .addFunction("SetText", [](ScaledPopupValueEditor* popup,
                                 const std::string& text) { popup->content.SetText(text); })
      .addFunction("GetText",
                   [](ScaledPopupValueEditor* popup) { return popup->content.GetText(); })
      .addFunction("Close",
                   [](ScaledPopupValueEditor* popup) {
                     const juce::MessageManagerLock messageLock;
                     // Released before the delete so that a loss of focus during destruction finds
                     // no callback and does not call the script.
                     popup->content.ReleaseCallback();
                     delete popup;
                   })
      .endClass()
      .endModule();
}

}  // namespace zyq::ui

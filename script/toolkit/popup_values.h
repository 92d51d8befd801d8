// Popup values: small speech-bubble windows that a GUI script shows next to
// a control while the user drags it (a read-only text) or types a new value
// (an editor that reports Return, Escape and loss of focus to a script
// callback). Both are temporary, always-on-top desktop windows drawn at the
// scale of the script's component, with the bubble's arrow tip on the given
// point. Scripts make them through pluginGUI.createPopupValue and
// pluginGUI.createPopupValueEditor and close them with Close; a closed
// object's methods raise an error.
#pragma once

#include <lauxlib.h>
#include <lua.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "plugin/services/os_helpers.h"
#include "script/lua_bind.h"

namespace zyq::ui {

struct PopupValueStyle {
  juce::Colour backgroundColor{0xFF000000u};
  juce::Colour borderColor{0xFF444444u};
  juce::Colour textColor{0xFFFFFFFFu};
  float borderWidth = 1.0f;
  juce::Font font;  // a copy: the script's font object may go at any time
  int32_t width = 65;
};

struct PopupValueEditorStyle {
  juce::Colour backgroundColor{0xFF000000u};
  juce::Colour borderColor{0xFF444444u};
  juce::Colour textColor{0xFFFFFFFFu};
  juce::Colour cursorColor{0xFFFF0000u};
  juce::Colour highlightColor{0x33888888u};
  float borderWidth = 1.0f;
  juce::Font font;
  int32_t width = 65;
  int32_t height = 25;  // kept; the editor is always 25 pixels high
};

// The read-only bubble, width x 25 at scale 1.
class PopupValue : public juce::Component {
 public:
  explicit PopupValue(const PopupValueStyle& style);
  ~PopupValue() override;
  void paint(juce::Graphics& g) override;

  void SetText(std::string text);
  const std::string& text() const { return text_; }

 private:
  juce::Path bubble_;
  std::string text_;
  PopupValueStyle style_;
};

// The editing bubble, width x 25 at scale 1. Return, Escape and loss of
// focus call the script's callback with "returnPressed", "escapePressed" or
// "lostFocus" under the Lua lock; its errors are printed. Nothing is called
// once the callback was released or the state has closed.
class PopupValueEditor : public juce::Component, public juce::TextEditor::Listener {
 public:
  // The callback is the value at callbackIndex of L (called only when it is
  // a function); the caller holds lock.
  PopupValueEditor(const PopupValueEditorStyle& style, lua_State* L, int callbackIndex,
                   OSLockHandle lock);
  ~PopupValueEditor() override;
  void paint(juce::Graphics& g) override;
  void textEditorReturnKeyPressed(juce::TextEditor&) override;
  void textEditorEscapeKeyPressed(juce::TextEditor&) override;
  void textEditorFocusLost(juce::TextEditor&) override;

  // Replaces the text (with the change notification) and selects it all.
  void SetText(const std::string& text);
  std::string GetText() const;
  // Releases the script callback under the Lua lock (while the state lives).
  void ReleaseCallback();

  juce::TextEditor& textEditor() { return editor_; }
  const PopupValueEditorStyle& style() const { return style_; }

 private:
  void Notify(const char* event);

  PopupValueEditorStyle style_;
  lua_State* luaState_;
  int callbackRef_ = LUA_NOREF;
  OSLockHandle luaLock_;
  std::shared_ptr<const std::atomic<bool>> stateAlive_;
  juce::TextEditor editor_;
};

// Holds a T as its only child, scaled about the origin by scale; its own size
// is T's size times scale (truncated).
template <class T>
class ScalerWrapper : public juce::Component {
 public:
  template <class... A>
  explicit ScalerWrapper(float scale, A&&... arguments) : content(std::forward<A>(arguments)...) {
    setSize(static_cast<int>(static_cast<float>(content.getWidth()) * scale),
            static_cast<int>(static_cast<float>(content.getHeight()) * scale));
    content.setTopLeftPosition(0, 0);
    content.setTransform(juce::AffineTransform::scale(scale));
    addAndMakeVisible(content);
  }
  ~ScalerWrapper() override = default;

  T content;
};

// The window behind a script's popup value; its script objects raise an
// error once it is closed.
class ScaledPopupValue : public ScalerWrapper<PopupValue>, public lua::HandleTarget {
 public:
  using ScalerWrapper<PopupValue>::ScalerWrapper;
  ~ScaledPopupValue() override;
  // Declares pluginGUI.createPopupValue.
  static void declare_lua(lua_State* L);
};

class ScaledPopupValueEditor : public ScalerWrapper<PopupValueEditor>, public lua::HandleTarget {
 public:
  using ScalerWrapper<PopupValueEditor>::ScalerWrapper;
  ~ScaledPopupValueEditor() override;
  // Declares pluginGUI.createPopupValueEditor.
  static void declare_lua(lua_State* L);
};

// Top-left screen position of a popup window of height windowHeight whose
// arrow tip points at (x, y) of a component at screen position origin and
// scale.
juce::Point<int> PopupValuePosition(juce::Point<int> origin, double x, double y, float scale,
                                    int windowHeight);

}  // namespace zyq::ui

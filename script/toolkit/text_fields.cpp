/*
 * Implements the script functions that show, change and close a text field on a script component,
 * and turns editor events into script callbacks. A show function reads its arguments, ends the
 * field already open, makes an editor and stores owner, callbacks and flags in the Lua registry,
 * one set shared by both kinds of field. Listener calls then run the stored callbacks under the
 * component's lock. Ending an edit calls endEdit and then removes the field; cancelling from a
 * script removes it without that call. Serial numbers and a count of running callbacks let a
 * callback remove or replace its own field.
 */
#include "script/toolkit/text_fields.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "script/lua_state.h"
#include "script/toolkit/component_refs.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/script_objects.h"

namespace zyq {
namespace toolkit {
namespace {

// Registry entries written by both show functions. Removing a field sets the owner entry to nil,
// so a non-nil owner is what marks a field as open.
constexpr const char* kOwnerKey = "platformGUI_textFieldOwner";
constexpr const char* kCallbacksKey = "platformGUI_textFieldCallbacks";
constexpr const char* kFlagsKey = "platformGUI_textFieldFlags";
constexpr const char* kCurrentKey = "LuaCurrentComponent";

// Bits of the show functions' flags argument, combined by adding: 5 means multi-line and
// read-only.
constexpr int kFlagMultiLine = 1;
constexpr int kFlagSelectAll = 2;
constexpr int kFlagReadOnly = 4;
constexpr int kFlagDeliverKey = 8;

// The lock of the component's state held, the stack height kept and, for the
// single-line field, "LuaCurrentComponent" naming the component; all undone
// by any path out.
class FieldFrame {
 public:
  // With setCurrent the registry entry is saved first and then pointed at this component, so
  // frames can nest: an inner frame puts back what the outer one had set.
  FieldFrame(LuaComponent& component, bool setCurrent)
      : lock_(component.luaLock), L_(component.luaState), setCurrent_(setCurrent) {
    top_ = lua_gettop(L_);
    if (setCurrent_) {
      lua_getfield(L_, LUA_REGISTRYINDEX, kCurrentKey);
      previous_ = lua_type(L_, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L_, -1) : nullptr;
      lua_pop(L_, 1);
      lua_pushlightuserdata(L_, &component);
      lua_setfield(L_, LUA_REGISTRYINDEX, kCurrentKey);
    }
  }
  // The body runs before the members are destroyed, so the stack and the registry entry are
  // restored while lock_ is still held.
  ~FieldFrame() {
    lua_settop(L_, top_);
    if (setCurrent_) {
      lua_pushlightuserdata(L_, previous_);
      lua_setfield(L_, LUA_REGISTRYINDEX, kCurrentKey);
    }
  }
  FieldFrame(const FieldFrame&) = delete;
  FieldFrame& operator=(const FieldFrame&) = delete;

  // The stack height on entry, for callers that want to drop their temporaries before the frame
  // itself ends.
  int top() const { return top_; }

 private:
  // Declared first so that the lock is taken before the constructor body touches the Lua stack.
  ScopedLuaLock lock_;
  lua_State* L_;
  bool setCurrent_;
  void* previous_ = nullptr;
  int top_ = 0;
};

// Counts a script callback of the fields as running.
class CallbackScope {
 public:
  // A count rather than a flag, because a callback can cause another one to run; Dispose must see
  // a value above 0 until the outermost has returned.
  explicit CallbackScope(TextFieldState& state) : state_(state) { ++state_.callbackDepth; }
  ~CallbackScope() { --state_.callbackDepth; }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  TextFieldState& state_;
};

// Pushes the callbacks table and returns its index, or 0 (nothing pushed)
// when the entry holds no table.
int PushCallbacks(lua_State* L) {
  // The returned index is absolute, so it stays valid while functions and arguments are pushed
  // above the table. The table stays on the stack until the caller's FieldFrame resets the height.
  lua_getfield(L, LUA_REGISTRYINDEX, kCallbacksKey);
  if (lua_istable(L, -1)) return lua_gettop(L);
  lua_pop(L, 1);
  return 0;
}

// Pushes callbacks[name] when it is a function.
bool PushCallback(lua_State* L, int callbacks, const char* name) {
  // Index 0 is accepted so that the result of PushCallbacks can be passed straight in; without a
  // table there is nothing to call and nothing is pushed.
  if (callbacks == 0) return false;
  lua_getfield(L, callbacks, name);
  if (lua_isfunction(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

// Calls the function below argumentCount arguments, counted as a field
// callback; an error message is removed (and returned when wanted).
bool CallField(TextFieldState& state, lua_State* L, int argumentCount,
               std::string* error = nullptr) {
  // The scope covers the whole protected call, so an editor removed by the script during it is
  // handed to a posted call instead of being deleted at once.
  CallbackScope scope(state);
  if (lua_pcall(L, argumentCount, 0, 0) == 0) return true;
  if (error != nullptr) {
    // An error value that is neither a string nor a number gives a null pointer here, which is
    // reported as empty text.
    const char* message = lua_tostring(L, -1);
    *error = message != nullptr ? message : "";
  }
  // A failed lua_pcall replaces the function and its arguments with one error value, so a single
  // pop leaves the stack as it was before the function was pushed.
  lua_pop(L, 1);
  return false;
}

// Lua makes its own copy of the bytes, so the temporary string only has to last for this call.
void PushText(lua_State* L, const juce::TextEditor& editor) {
  lua_pushstring(L, editor.getText().toRawUTF8());
}

// Deletes an editor taken off its component: at once, or by a posted call
// while a field callback runs (the editor may still be inside its own code).
template <class Holder>
void Dispose(TextFieldState& state, Holder holder) {
  // When neither condition asks for a delay, holder is a by-value parameter and what it owns goes
  // when the function returns.
  if (state.callbackDepth > 0 && juce::MessageManager::getInstanceWithoutCreating() != nullptr) {
    // The posted function must be copyable and a unique_ptr is not, so the holder is wrapped in a
    // shared_ptr. The lambda does nothing when run; releasing its capture afterwards is what
    // deletes the object.
    auto kept = std::make_shared<Holder>(std::move(holder));
    juce::MessageManager::callAsync([kept] {});
  }
}

void SetRegistryNil(lua_State* L, const char* key) {
  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, key);
}

// The text size the fields report: the editor's text width, and its text
// height rounded to whole lines of the current font.
std::pair<int32_t, int32_t> TextSize(const juce::TextEditor& editor) {
  // With a font height of 14 and a text height of 30, 30 / 14 + 0.5 is about 2.64, which floors to
  // 2 lines and gives 28. With 14.5 and 44 it is 3 lines, 43.5, rounded up to 44.
  const float fontHeight = editor.getFont().getHeight();
  const double lines = std::floor(editor.getTextHeight() / fontHeight + 0.5);
  return {editor.getTextWidth(), static_cast<int32_t>(std::ceil(lines * fontHeight))};
}

// textChanged(text), then textSizeChanged(width, height) when the size
// differs from the last reported one (both only with a callbacks table).
void RunTextChanged(LuaComponent& component, bool multiLine) {
  TextFieldState& state = component.textFields;
  juce::TextEditor* editor =
      multiLine ? static_cast<juce::TextEditor*>(state.multiLineEditor.get()) : state.editor.get();
  if (editor == nullptr || component.luaState == nullptr) return;
  // A callback may remove the field: keep the editor alive meanwhile.
  std::shared_ptr<MultiLineTextEditor> keep = multiLine ? state.multiLineEditor : nullptr;
  // Removal sets the stored serial to 0 and a new field takes the next number, so comparing with
  // this copy after a callback shows whether the same field is still open.
  const uint64_t serial = multiLine ? state.multiLineSerial : state.serial;
  auto sameField = [&] { return (multiLine ? state.multiLineSerial : state.serial) == serial; };
  lua_State* L = component.luaState;
  // Only the single-line field names its component in the registry while callbacks run; the
  // multi-line field leaves that entry alone.
  FieldFrame frame(component, !multiLine);
  const int callbacks = PushCallbacks(L);
  if (callbacks == 0) return;
  if (PushCallback(L, callbacks, "textChanged")) {
    PushText(L, *editor);
    CallField(state, L, 1);
  }
  // The script may have removed or replaced the field in textChanged. This must be checked before
  // the editor is measured, and before the last sizes, which may by now belong to another field,
  // are touched.
  if (!sameField()) return;
  const auto [width, height] = TextSize(*editor);
  int32_t& lastWidth = multiLine ? state.lastMultiLineWidth : state.lastTextWidth;
  int32_t& lastHeight = multiLine ? state.lastMultiLineHeight : state.lastTextHeight;
  if (width != lastWidth || height != lastHeight) {
    if (PushCallback(L, callbacks, "textSizeChanged")) {
      lua_pushinteger(L, width);
      lua_pushinteger(L, height);
      CallField(state, L, 2);
    }
  }
  // Stored even when there is no textSizeChanged function or its call failed, so the same size is
  // not reported again on the next change.
  lastWidth = width;
  lastHeight = height;
}

void RunTabPressed(LuaComponent& component, bool multiLine, bool shiftDown) {
  if (component.luaState == nullptr) return;
  lua_State* L = component.luaState;
  FieldFrame frame(component, !multiLine);
  // PushCallbacks leaves its table below the function; the frame removes it on return.
  if (PushCallback(L, PushCallbacks(L), "tabPressed")) {
    lua_pushboolean(L, shiftDown);
    CallField(component.textFields, L, 1);
  }
}

void RunVisibleAreaChanged(LuaComponent& component, bool multiLine,
                           const juce::Rectangle<int>& area) {
  if (component.luaState == nullptr) return;
  lua_State* L = component.luaState;
  FieldFrame frame(component, !multiLine);
  if (!PushCallback(L, PushCallbacks(L), "visibleAreaChanged")) return;
  lua_pushinteger(L, area.getX());
  lua_pushinteger(L, area.getY());
  lua_pushinteger(L, area.getWidth());
  lua_pushinteger(L, area.getHeight());
  std::string error;
  // The one field callback whose error text is printed; the others drop theirs in CallField.
  if (!CallField(component.textFields, L, 4, &error)) {
    std::printf("Error calling visibleAreaChanged: %s", error.c_str());
    std::fflush(stdout);
  }
}

// An open field keeps the keyboard focus until its edit ends.
void RunFocusLost(LuaComponent& component, juce::TextEditor& editor) {
  if (component.luaState == nullptr) return;
  lua_State* L = component.luaState;
  bool open = false;
  {
    ScopedLuaLock hold(component.luaLock);
    // The owner entry decides. RemoveTextField and RemoveMultiLineField clear it before they take
    // the editor off the component, so an editor being removed does not pull the focus back.
    lua_getfield(L, LUA_REGISTRYINDEX, kOwnerKey);
    open = !lua_isnil(L, -1);
    lua_pop(L, 1);
  }
  // Done after the lock is released, as moving the focus can run other components' code.
  if (open) editor.grabKeyboardFocus();
}

// endEdit(text or nil, returnPressed, escapePressed) and the key delivery of
// flag 8, for either field. Returns after the callbacks; the caller removes.
void RunEndEdit(LuaComponent& component, const juce::TextEditor& editor, bool cancelled,
                bool byKey) {
  // The caller must hold a FieldFrame: it supplies the lock and later drops the callbacks table
  // left on the stack here.
  lua_State* L = component.luaState;
  if (PushCallback(L, PushCallbacks(L), "endEdit")) {
    if (cancelled) {
      lua_pushnil(L);
    } else {
      PushText(L, editor);
    }
    // Return gives (text, true, false), Escape gives (nil, false, true), and an edit ended by a
    // script function or by a newly shown field gives (text, false, false).
    lua_pushboolean(L, byKey && !cancelled);
    lua_pushboolean(L, cancelled && byKey);
    CallField(component.textFields, L, 3);
  }
  if (byKey) {
    lua_getfield(L, LUA_REGISTRYINDEX, kFlagsKey);
    // A missing or non-numeric entry counts as no flags. For example 9 has bit 8 set and delivers
    // the key, while 3 does not.
    const bool deliver = lua_type(L, -1) == LUA_TNUMBER &&
                         (static_cast<int64_t>(lua_tonumber(L, -1)) & kFlagDeliverKey) != 0;
    lua_pop(L, 1);
    if (deliver) {
      // The component's key handling may run script code that removes the field, so it counts as a
      // callback and the deletion is put off.
      CallbackScope scope(component.textFields);
      component.keyPressed(
          juce::KeyPress(cancelled ? juce::KeyPress::escapeKey : juce::KeyPress::returnKey));
    }
  }
}

void StyleSingleLineEditor(TabAwareTextEditor& editor) {
  // Text colours are transparent as well, so the editor shows just its selection and caret and not
  // the characters. The colours are set before any text is put in, so inserted text takes them.
  const juce::Colour clear(0x00000000u);
  for (int id : {juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                 juce::TextEditor::focusedOutlineColourId, juce::TextEditor::shadowColourId,
                 juce::TextEditor::textColourId, juce::TextEditor::highlightedTextColourId}) {
    editor.setColour(id, clear);
  }
  editor.setColour(juce::TextEditor::highlightColourId, juce::Colour(0x80C8C8C8u));
  // Set on the default look-and-feel and not on this editor, so it reaches other carets that take
  // their colour from there.
  juce::LookAndFeel::getDefaultLookAndFeel().setColour(juce::CaretComponent::caretColourId,
                                                       juce::Colour(200, 200, 200));
  editor.setIndents(0, 0);
  editor.setScrollbarsShown(false);
  editor.setVisible(false);
  editor.setPopupMenuEnabled(true);
}

// Makes the single-line field's editor, ending the edit of an open one.
TabAwareTextEditor& MakeTextField(LuaComponent& component) {
  TextFieldState& state = component.textFields;
  // The old field's endEdit may show a field itself: end (or, when its end
  // already runs, remove) whatever is open until none is.
  while (state.editor != nullptr) {
    if (state.ending) {
      RemoveTextField(component);
    } else {
      EndTextFieldEdit(component, false, false);
    }
  }
  auto editor = std::make_unique<TabAwareTextEditor>();
  StyleSingleLineEditor(*editor);
  // Added as a child without being made visible; ShowTextField makes it visible once bounds, text
  // and flags are in place.
  component.addChildComponent(editor.get());
  // The listener has to exist before the editor is connected to it. The previous one has already
  // been moved out by RemoveTextField, so this assignment does not destroy a listener that is
  // still in use.
  state.listener = std::make_unique<LuaTextFieldListener>(component);
  editor->setEvents(state.listener.get());
  editor->addListener(state.listener.get());
  // The empty editor's size is the baseline that RunTextChanged compares with, so textSizeChanged
  // is first sent when the text measures differently from that.
  state.lastTextHeight = editor->getTextHeight();
  state.lastTextWidth = editor->getTextWidth();
  state.editor = std::move(editor);
  // Both kinds of field draw from the same counter, so a replacement never carries the number of
  // the field it replaced.
  state.serial = state.nextSerial++;
  state.ending = false;
  return *state.editor;
}

// Works like MakeTextField, except that the editor is shared, so that a running function can keep
// it alive after the field is removed, and that the listener belongs to the state and outlives the
// single editors.
std::shared_ptr<MultiLineTextEditor> MakeMultiLineField(LuaComponent& component) {
  TextFieldState& state = component.textFields;
  while (state.multiLineEditor != nullptr) {
    if (state.multiLineEnding) {
      RemoveMultiLineField(component);
    } else {
      EndMultiLineEdit(component, false, false);
    }
  }
  auto editor = std::make_shared<MultiLineTextEditor>();
  component.addChildComponent(editor.get());
  editor->setEvents(&state.multiLineListener);
  editor->addListener(&state.multiLineListener);
  state.lastMultiLineWidth = editor->getTextWidth();
  state.lastMultiLineHeight = editor->getTextHeight();
  state.multiLineEditor = editor;
  state.multiLineSerial = state.nextSerial++;
  state.multiLineEnding = false;
  return editor;
}

// ---- arguments ----

// The component a single-line function acts on: the component reference at
// refIndex, else the current component.
LuaComponent& ReferencedComponent(lua_State* L, int refIndex) {
  // The component reference comes after a function's own arguments, hence the differing refIndex
  // values: 2 for a function with one argument, 4 for one with three.
  return *ReferencedOrCurrentComponent(L, refIndex);
}

int CheckInt(lua_State* L, int index) {
  // A value that cannot be converted raises a Lua error, which leaves the calling function at that
  // point.
  return static_cast<int>(luaL_checkinteger(L, index));
}

void ReadShowArguments(lua_State* L, juce::Rectangle<int>& area, int& flags, int& maxLength) {
  // Layout shared by both show functions: 1 to 4 are x, y, width and height, 5 the owner, 6 the
  // text, 7 the callbacks, 8 the flags and 9 the maximum length. The last two may be left out and
  // are then 0.
  area = {CheckInt(L, 1), CheckInt(L, 2), CheckInt(L, 3), CheckInt(L, 4)};
  flags = static_cast<int>(luaL_optinteger(L, 8, 0));
  maxLength = static_cast<int>(luaL_optinteger(L, 9, 0));
}

// Stores owner, callbacks and flags and sets the editor up (steps shared by
// both fields; bounds are the caller's).
void ApplyShowArguments(lua_State* L, FieldTextEditor& editor, int flags, int maxLength) {
  // These entries replace whatever the other kind of field stored, since both use the same keys.
  lua_pushvalue(L, 5);
  lua_setfield(L, LUA_REGISTRYINDEX, kOwnerKey);
  lua_pushvalue(L, 7);
  lua_setfield(L, LUA_REGISTRYINDEX, kCallbacksKey);
  lua_pushinteger(L, flags);
  lua_setfield(L, LUA_REGISTRYINDEX, kFlagsKey);
  const bool multiLine = (flags & kFlagMultiLine) != 0;
  // The second argument is word wrap, so a multi-line field also wraps its lines.
  editor.setMultiLine(multiLine, multiLine);
  editor.setReturnKeyStartsNewLine(multiLine);
  // A maxLength of 0 sets no limit on the length.
  editor.setInputRestrictions(maxLength, juce::String());
}

void ApplyShowText(lua_State* L, FieldTextEditor& editor, int flags) {
  // A number is accepted and converted to text; with any other type, such as nil, the editor keeps
  // its empty text.
  if (lua_type(L, 6) == LUA_TSTRING || lua_type(L, 6) == LUA_TNUMBER) {
    size_t length = 0;
    const char* text = lua_tolstring(L, 6, &length);
    // The length is passed along, so the conversion does not have to look for a terminator. The
    // false argument stops the toolkit from sending a change message for the initial text.
    editor.setText(juce::String::fromUTF8(text, static_cast<int>(length)), false);
  }
  // Has to follow setText, as there would be nothing to select before it.
  if ((flags & kFlagSelectAll) != 0) editor.selectAll();
  editor.setReadOnly((flags & kFlagReadOnly) != 0);
}

// ---- operations shared by both fields (arguments from index 1) ----

void MoveCaretToPoint(lua_State* L, FieldTextEditor& editor) {
  const int x = CheckInt(L, 1);
  const int y = CheckInt(L, 2);
  editor.setCaretPosition(editor.indexAtTextPoint(x, y));
}

void SetCaretIndex(lua_State* L, FieldTextEditor& editor) {
  const int index = CheckInt(L, 1);
  // Out-of-range positions are clamped: with 5 characters, 9 becomes 5 and -2 becomes 0.
  editor.setCaretPosition(juce::jlimit(0, editor.getTotalNumChars(), index));
}

void SetColors(lua_State* L, FieldTextEditor& editor) {
  const lua_Number highlight = luaL_checknumber(L, 1);
  // The second value must be a number, or a Lua error is raised, but it does not affect the
  // editor.
  luaL_checknumber(L, 2);
  editor.setColour(juce::TextEditor::highlightColourId, ScriptColour(highlight));
}

int SaveEditState(lua_State* L, FieldTextEditor& editor) {
  // The three results are in the order RestoreEditState expects. Without a selection, start and
  // end are equal.
  const juce::Range<int> selection = editor.getHighlightedRegion();
  lua_pushinteger(L, selection.getStart());
  lua_pushinteger(L, selection.getEnd());
  lua_pushinteger(L, editor.getCaretPosition());
  return 3;
}

void RestoreEditState(lua_State* L, FieldTextEditor& editor) {
  const int start = static_cast<int>(luaL_optinteger(L, 1, 0));
  const int end = static_cast<int>(luaL_optinteger(L, 2, 0));
  const int caret = static_cast<int>(luaL_optinteger(L, 3, 0));
  // Placed first because moving the caret clears the selection. Missing arguments count as 0,
  // which puts the caret at the start and selects nothing.
  editor.setCaretPosition(caret);
  if (start < end) {
    // The toolkit leaves the caret at the start of a new selection whose end
    // is where the caret already is; from the start it ends at the end.
    if (editor.getCaretPosition() == end) editor.setCaretPosition(start);
    editor.setHighlightedRegion({start, end});
  }
}

int PushEditorText(lua_State* L, FieldTextEditor& editor) {
  PushText(L, editor);
  return 1;
}

void MoveField(lua_State* L, FieldTextEditor& editor) {
  const int x = CheckInt(L, 1);
  const int y = CheckInt(L, 2);
  // The same one-pixel shift to the left as in the show functions: a field shown at x = 100 sits
  // at 99, and moving it to 100 keeps it there.
  editor.setTopLeftPosition(x - 1, y);
}

}  // namespace

// ---- single-line functions ----

// Runs body(component, editor) on the single-line field of the referenced
// (or current) component; nothing when no field is shown.
template <class Body>
int WithTextField(lua_State* L, int refIndex, Body body) {
  LuaComponent& component = ReferencedComponent(L, refIndex);
  TabAwareTextEditor* editor = component.textFields.editor.get();
  // Comes before the body reads its arguments, so a wrong argument raises an error only while a
  // field is shown.
  if (editor == nullptr) return 0;
  return body(component, *editor);
}

int SetTextFieldFont(lua_State* L) {
  return WithTextField(L, 2, [L](LuaComponent& component, TabAwareTextEditor& editor) {
    const FontRecord& font = CheckFont(L, 1);
    editor.applyFontToAllText(font.font, true);
    // A new font changes the measured size without any typing, so the change is reported here; the
    // script gets textChanged too, although the text is the same.
    RunTextChanged(component, false);
    return 0;
  });
}

int SetTextFieldOrigin(lua_State* L) {
  return WithTextField(L, 3, [L](LuaComponent&, TabAwareTextEditor& editor) {
    const int x = CheckInt(L, 1);
    const int y = CheckInt(L, 2);
    // Has an effect only when the field was shown with the multi-line flag.
    if (editor.isMultiLine()) editor.scrollTextTo(x, y);
    return 0;
  });
}

int MoveTextFieldCaret(lua_State* L) {
  return WithTextField(L, 3, [L](LuaComponent&, TabAwareTextEditor& editor) {
    MoveCaretToPoint(L, editor);
    return 0;
  });
}

int SetTextFieldCaretPosition(lua_State* L) {
  return WithTextField(L, 2, [L](LuaComponent&, TabAwareTextEditor& editor) {
    SetCaretIndex(L, editor);
    return 0;
  });
}

int ShowTextField(lua_State* L) {
  // Everything up to the callbacks at index 7 is required; a shorter call does nothing and leaves
  // an open field alone.
  if (lua_gettop(L) < 7) {
    lua_settop(L, 0);
    return 0;
  }
  LuaComponent& component = ReferencedComponent(L, 10);
  juce::Rectangle<int> area;
  int flags = 0;
  int maxLength = 0;
  // Read before the old field is ended, so a wrong argument raises its error while that field is
  // still open.
  ReadShowArguments(L, area, flags, maxLength);
  // Must come before ApplyShowArguments: ending the old field calls endEdit from the stored
  // callbacks and then clears the owner, which would wipe the new field's entry. The frames used
  // on the way restore the stack height, so the arguments are still at their indexes afterwards.
  TabAwareTextEditor& editor = MakeTextField(component);
  ApplyShowArguments(L, editor, flags, maxLength);
  // For x, y, width and height of 10, 20, 200 and 40, a multi-line field gets bounds of 9, 20, 205
  // and 40, and a single-line one 9, 20, 200 and 40.
  if ((flags & kFlagMultiLine) != 0) area.setWidth(area.getWidth() + 5);
  editor.setBounds(area.translated(-1, 0));
  ApplyShowText(L, editor, flags);
  editor.setVisible(true);
  editor.grabKeyboardFocus();
  lua_settop(L, 0);
  return 0;
}

int GetTextFieldOwner(lua_State* L) {
  // Gives nil when no field is open. The entry is shared, so the owner of an open multi-line field
  // is returned as well.
  lua_getfield(L, LUA_REGISTRYINDEX, kOwnerKey);
  return 1;
}

int StopTextField(lua_State* L) {
  return WithTextField(L, 1, [](LuaComponent& component, TabAwareTextEditor&) {
    // Ends as accepted but not by a key, so endEdit gets the text and two false values, and no key
    // is passed on to the component.
    EndTextFieldEdit(component, false, false);
    return 0;
  });
}

int CancelTextField(lua_State* L) {
  LuaComponent& component = ReferencedComponent(L, 1);
  if (component.textFields.editor != nullptr) {
    // Skips endEdit. Removal normally hands the focus to the component, so both branches leave it
    // there.
    RemoveTextField(component);
  } else {
    component.grabKeyboardFocus();
  }
  return 0;
}

int SetTextFieldColors(lua_State* L) {
  return WithTextField(L, 3, [L](LuaComponent&, TabAwareTextEditor& editor) {
    SetColors(L, editor);
    return 0;
  });
}

int SelectAllTextField(lua_State* L) {
  return WithTextField(L, 1, [](LuaComponent&, TabAwareTextEditor& editor) {
    editor.selectAll();
    return 0;
  });
}

int SaveTextFieldEditState(lua_State* L) {
  return WithTextField(
      L, 1, [L](LuaComponent&, TabAwareTextEditor& editor) { return SaveEditState(L, editor); });
}

int RestoreTextFieldEditState(lua_State* L) {
  return WithTextField(L, 4, [L](LuaComponent&, TabAwareTextEditor& editor) {
    RestoreEditState(L, editor);
    return 0;
  });
}

int SetTextFieldReadOnly(lua_State* L) {
  return WithTextField(L, 2, [L](LuaComponent&, TabAwareTextEditor& editor) {
    // Follows Lua truth rules: nil, false or a missing argument makes the field editable, and any
    // other value, even 0, makes it read-only.
    editor.setReadOnly(lua_toboolean(L, 1) != 0);
    return 0;
  });
}

int GetTextFieldText(lua_State* L) {
  return WithTextField(
      L, 1, [L](LuaComponent&, TabAwareTextEditor& editor) { return PushEditorText(L, editor); });
}

int MoveTextField(lua_State* L) {
  return WithTextField(L, 3, [L](LuaComponent&, TabAwareTextEditor& editor) {
    MoveField(L, editor);
    return 0;
  });
}

int SetTextFieldHighlightColor(lua_State* L) {
  return WithTextField(L, 2, [L](LuaComponent&, TabAwareTextEditor& editor) {
    editor.setColour(juce::TextEditor::highlightColourId, ScriptColour(luaL_checknumber(L, 1)));
    return 0;
  });
}

int SetTextFieldCaretVisible(lua_State* L) {
  return WithTextField(L, 2, [L](LuaComponent&, TabAwareTextEditor& editor) {
    // Unlike the read-only function, this one insists on a real boolean and raises an error for
    // anything else.
    luaL_checktype(L, 1, LUA_TBOOLEAN);
    editor.setCaretVisible(lua_toboolean(L, 1) != 0);
    return 0;
  });
}

// ---- multi-line functions ----

// Runs body(component, editor) on the current component's multi-line field,
// holding the editor for the call; nothing when none is shown.
template <class Body>
int WithMultiLineField(lua_State* L, Body body) {
  LuaComponent& component = *GetLuaComponent(L, true);
  // A copy of the shared pointer, so the editor outlives a removal made by callbacks that the body
  // triggers.
  std::shared_ptr<MultiLineTextEditor> editor = component.textFields.multiLineEditor;
  if (editor == nullptr) return 0;
  return body(component, *editor);
}

int SetMultiLineTextFieldFont(lua_State* L) {
  return WithMultiLineField(L, [L](LuaComponent& component, MultiLineTextEditor& editor) {
    // The font is the fifth argument here, not the first. A value of another type raises an error,
    // whereas a font userdata with an empty slot just prints a message and leaves the editor's
    // font unchanged.
    auto** slot = static_cast<FontRecord**>(luaL_checkudata(L, 5, kFontMetatable));
    if (*slot == nullptr) {
      std::printf("Doesn't exist.\n");
      std::fflush(stdout);
    } else {
      editor.applyFontToAllText((*slot)->font, true);
      // Reports the change through the listener, which ends in RunTextChanged and so can also send
      // textSizeChanged for the new font.
      component.textFields.multiLineListener.textEditorTextChanged(editor);
    }
    lua_settop(L, 0);
    return 0;
  });
}

int SetMultiLineTextFieldOrigin(lua_State* L) {
  return WithMultiLineField(L, [L](LuaComponent&, MultiLineTextEditor& editor) {
    const int x = CheckInt(L, 1);
    const int y = CheckInt(L, 2);
    if (editor.isMultiLine()) editor.scrollTextTo(x, y);
    return 0;
  });
}

int MoveMultiLineTextFieldCaret(lua_State* L) {
  return WithMultiLineField(L, [L](LuaComponent&, MultiLineTextEditor& editor) {
    MoveCaretToPoint(L, editor);
    return 0;
  });
}

int SetMultiLineTextFieldCaretPosition(lua_State* L) {
  return WithMultiLineField(L, [L](LuaComponent&, MultiLineTextEditor& editor) {
    SetCaretIndex(L, editor);
    return 0;
  });
}

int ShowMultiLineTextField(lua_State* L) {
  if (lua_gettop(L) < 7) {
    lua_settop(L, 0);
    return 0;
  }
  LuaComponent& component = *GetLuaComponent(L, true);
  juce::Rectangle<int> area;
  int flags = 0;
  int maxLength = 0;
  ReadShowArguments(L, area, flags, maxLength);
  // Ends the old field first, for the same reason as in ShowTextField: its endEdit still needs the
  // old callbacks, and its removal clears the owner.
  std::shared_ptr<MultiLineTextEditor> editor = MakeMultiLineField(component);
  ApplyShowArguments(L, *editor, flags, maxLength);
  if ((flags & kFlagMultiLine) != 0) {
    editor->setBounds(area.getX() - 1, area.getY(), area.getWidth() + 5, area.getHeight());
  } else {
    // For 10, 20, 200 and 40 this gives 9, 23, 200 and 40, while the multi-line branch gives 9,
    // 20, 205 and 40.
    editor->setBounds(area.getX() - 1, area.getY() + 3, area.getWidth(), area.getHeight());
  }
  ApplyShowText(L, *editor, flags);
  // Only the selection and the caret show until the script sets a colour.
  editor->applyColourToAllText(juce::Colour(0x00000000u), true);
  editor->setVisible(true);
  editor->grabKeyboardFocus();
  lua_settop(L, 0);
  return 0;
}

int GetMultiLineTextFieldOwner(lua_State* L) {
  return GetTextFieldOwner(L);
}

int StopMultiLineTextField(lua_State* L) {
  return WithMultiLineField(L, [](LuaComponent& component, MultiLineTextEditor&) {
    // As with the single-line field, the script's endEdit gets the text and two false values
    // before the field is removed.
    EndMultiLineEdit(component, false, false);
    return 0;
  });
}

int CancelMultiLineTextField(lua_State* L) {
  LuaComponent& component = *GetLuaComponent(L, true);
  if (component.textFields.multiLineEditor != nullptr) {
    // The field goes without endEdit being called.
    RemoveMultiLineField(component);
  } else {
    component.grabKeyboardFocus();
  }
  return 0;
}

int SetMultiLineTextFieldColors(lua_State* L) {
  return WithMultiLineField(L, [L](LuaComponent&, MultiLineTextEditor& editor) {
    SetColors(L, editor);
    return 0;
  });
}

int SetMultiLineTextFieldTextColor(lua_State* L) {
  return WithMultiLineField(L, [L](LuaComponent&, MultiLineTextEditor& editor) {
    // This is what makes the characters visible, since the field is shown with transparent text;
    // text typed later gets the colour as well.
    editor.applyColourToAllText(ScriptColour(luaL_checknumber(L, 1)), true);
    return 0;
  });
}

int SelectAllMultiLineTextField(lua_State* L) {
  return WithMultiLineField(L, [L](LuaComponent&, MultiLineTextEditor& editor) {
    editor.selectAll();
    lua_settop(L, 0);
    return 0;
  });
}

int SaveMultiLineTextFieldEditState(lua_State* L) {
  return WithMultiLineField(
      L, [L](LuaComponent&, MultiLineTextEditor& editor) { return SaveEditState(L, editor); });
}

int RestoreMultiLineTextFieldEditState(lua_State* L) {
  return WithMultiLineField(L, [L](LuaComponent&, MultiLineTextEditor& editor) {
    RestoreEditState(L, editor);
    return 0;
  });
}

int SetMultiLineTextFieldReadOnly(lua_State* L) {
  return WithMultiLineField(L, [L](LuaComponent&, MultiLineTextEditor& editor) {
    editor.setReadOnly(lua_toboolean(L, 1) != 0);
    return 0;
  });
}

int GetMultiLineTextFieldText(lua_State* L) {
  return WithMultiLineField(
      L, [L](LuaComponent&, MultiLineTextEditor& editor) { return PushEditorText(L, editor); });
}

int MoveMultiLineTextField(lua_State* L) {
  return WithMultiLineField(L, [L](LuaComponent&, MultiLineTextEditor& editor) {
    MoveField(L, editor);
    return 0;
  });
}

int SetMultiLineTextFieldScrollPosition(lua_State* L) {
  return WithMultiLineField(L, [L](LuaComponent&, MultiLineTextEditor& editor) {
    const int x = CheckInt(L, 1);
    const int y = CheckInt(L, 2);
    // Scrolls whatever the flags were, whereas SetMultiLineTextFieldOrigin does so only for a
    // multi-line editor.
    editor.scrollTextTo(x, y);
    return 0;
  });
}

void EndTextFieldEdit(LuaComponent& component, bool cancelled, bool byKey) {
  TextFieldState& state = component.textFields;
  // The ending flag makes a nested call return at once, so endEdit runs once per field even if the
  // script stops the field from inside endEdit.
  if (state.editor == nullptr || state.ending || component.luaState == nullptr) return;
  const uint64_t serial = state.serial;
  state.ending = true;
  FieldFrame frame(component, true);
  RunEndEdit(component, *state.editor, cancelled, byKey);
  // Drops what RunEndEdit left on the stack before the removal. The frame still holds the lock
  // that RemoveTextField takes again, so the lock must allow re-entry on the same thread.
  lua_settop(component.luaState, frame.top());
  // A callback may have removed or replaced the field meanwhile.
  if (state.serial == serial) RemoveTextField(component);
}

void RemoveTextField(LuaComponent& component) {
  TextFieldState& state = component.textFields;
  if (state.editor == nullptr) return;
  if (component.luaState != nullptr) {
    ScopedLuaLock hold(component.luaLock);
    // Cleared before the editor is detached, so that RunFocusLost does not see an open field
    // during the removal.
    SetRegistryNil(component.luaState, kOwnerKey);
  }
  // Both are moved out of the state before anything that can call back, so a nested removal finds
  // no editor and returns.
  std::unique_ptr<TabAwareTextEditor> editor = std::move(state.editor);
  std::unique_ptr<LuaTextFieldListener> listener = std::move(state.listener);
  // Tells an EndTextFieldEdit or RunTextChanged further up the call chain that its field is gone.
  state.serial = 0;
  state.ending = false;
  // Both connections are cut before the editor leaves its parent, so the focus change this causes
  // is not reported to the listener.
  editor->setEvents(nullptr);
  editor->removeListener(listener.get());
  component.removeChildComponent(editor.get());
  Dispose(state, std::move(editor));
  // The listener is disposed of in the same way as the editor, since a removal from inside a
  // callback can happen while one of its methods is still running.
  Dispose(state, std::move(listener));
  if (!state.discarding) component.grabKeyboardFocus();
}

void EndMultiLineEdit(LuaComponent& component, bool cancelled, bool byKey) {
  TextFieldState& state = component.textFields;
  // A local copy keeps the editor alive through endEdit even if the script removes the field
  // there.
  std::shared_ptr<MultiLineTextEditor> editor = state.multiLineEditor;
  if (editor == nullptr || state.multiLineEnding || component.luaState == nullptr) return;
  const uint64_t serial = state.multiLineSerial;
  state.multiLineEnding = true;
  FieldFrame frame(component, false);
  RunEndEdit(component, *editor, cancelled, byKey);
  lua_settop(component.luaState, frame.top());
  // If endEdit showed another multi-line field, the serial differs and the new field is left open.
  if (state.multiLineSerial == serial) RemoveMultiLineField(component);
}

void RemoveMultiLineField(LuaComponent& component) {
  TextFieldState& state = component.textFields;
  if (state.multiLineEditor == nullptr) return;
  if (component.luaState != nullptr) {
    ScopedLuaLock hold(component.luaLock);
    SetRegistryNil(component.luaState, kOwnerKey);
  }
  // Emptying the state first makes nested removals return early. The listener is only
  // disconnected, because it is part of the state and serves the next field.
  std::shared_ptr<MultiLineTextEditor> editor = std::move(state.multiLineEditor);
  state.multiLineSerial = 0;
  state.multiLineEnding = false;
  editor->setEvents(nullptr);
  editor->removeListener(&state.multiLineListener);
  component.removeChildComponent(editor.get());
  Dispose(state, std::move(editor));
  if (!state.discarding) component.grabKeyboardFocus();
}

void DiscardTextFields(LuaComponent& component) {
  TextFieldState& state = component.textFields;
  // Set before the removals so that neither gives the component the keyboard focus. It is not
  // reset here, and endEdit is not called for either field.
  state.discarding = true;
  RemoveTextField(component);
  RemoveMultiLineField(component);
}

}  // namespace toolkit

// ---- listeners ----

void LuaTextFieldListener::textEditorTextChanged(juce::TextEditor&) {
  toolkit::RunTextChanged(component_, false);
}

void LuaTextFieldListener::textEditorReturnKeyPressed(juce::TextEditor&) {
  // Accepts the text: endEdit is told that Return was pressed, and flag 8 can pass the key on.
  toolkit::EndTextFieldEdit(component_, false, true);
}

void LuaTextFieldListener::textEditorEscapeKeyPressed(juce::TextEditor&) {
  // Cancels the edit: endEdit gets nil instead of the text, and flag 8 can pass Escape on.
  toolkit::EndTextFieldEdit(component_, true, true);
}

void LuaTextFieldListener::textEditorFocusLost(juce::TextEditor& editor) {
  toolkit::RunFocusLost(component_, editor);
}

void LuaTextFieldListener::tabPressed(juce::TextEditor&, bool shiftDown) {
  toolkit::RunTabPressed(component_, false, shiftDown);
}

void LuaTextFieldListener::visibleAreaChanged(const juce::Rectangle<int>& area) {
  toolkit::RunVisibleAreaChanged(component_, false, area);
}

// The same events as for the single-line field, passed on with multiLine true, so the multi-line
// editor, serial and last sizes are used and the current-component entry is left as it is.
void MultiLineTextEditor::Listener::textEditorTextChanged(juce::TextEditor&) {
  toolkit::RunTextChanged(component_, true);
}

void MultiLineTextEditor::Listener::textEditorReturnKeyPressed(juce::TextEditor&) {
  toolkit::EndMultiLineEdit(component_, false, true);
}

void MultiLineTextEditor::Listener::textEditorEscapeKeyPressed(juce::TextEditor&) {
  toolkit::EndMultiLineEdit(component_, true, true);
}

void MultiLineTextEditor::Listener::textEditorFocusLost(juce::TextEditor& editor) {
  toolkit::RunFocusLost(component_, editor);
}

void MultiLineTextEditor::Listener::tabPressed(juce::TextEditor&, bool shiftDown) {
  toolkit::RunTabPressed(component_, true, shiftDown);
}

void MultiLineTextEditor::Listener::visibleAreaChanged(const juce::Rectangle<int>& area) {
  toolkit::RunVisibleAreaChanged(component_, true, area);
}

}  // namespace zyq

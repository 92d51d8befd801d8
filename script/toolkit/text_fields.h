// Script text fields: the one single-line and the one multi-line text field a
// script component can show, the protocol they share (registry entries
// "platformGUI_textFieldOwner", "platformGUI_textFieldCallbacks" and
// "platformGUI_textFieldFlags"; flags 1 multi-line, 2 select all, 4 read-only,
// 8 deliver the ending Return or Escape to the component; the callbacks
// endEdit, textChanged, textSizeChanged, tabPressed and visibleAreaChanged)
// and the 34 platformGUI functions that drive them (registered by the table
// platformGUI, script/toolkit/platform_gui.h).
#pragma once

#include <lua.h>

#include <cstdint>
#include <memory>

#include "script/toolkit/text_editors.h"

namespace zyq {

class LuaComponent;

// The single-line field's listener: connects its editor to the component.
class LuaTextFieldListener final : public juce::TextEditor::Listener, public TextFieldEvents {
 public:
  explicit LuaTextFieldListener(LuaComponent& component) : component_(component) {}

  void textEditorTextChanged(juce::TextEditor& editor) override;
  void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
  void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;
  void textEditorFocusLost(juce::TextEditor& editor) override;
  void tabPressed(juce::TextEditor& editor, bool shiftDown) override;
  void visibleAreaChanged(const juce::Rectangle<int>& area) override;
  void textChangedNow(juce::TextEditor& editor) override { textEditorTextChanged(editor); }

 private:
  LuaComponent& component_;
};

// The multi-line field's listener, made with the component.
class MultiLineTextEditor::Listener final : public juce::TextEditor::Listener,
                                            public TextFieldEvents {
 public:
  explicit Listener(LuaComponent& component) : component_(component) {}

  void textEditorTextChanged(juce::TextEditor& editor) override;
  void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
  void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;
  void textEditorFocusLost(juce::TextEditor& editor) override;
  void tabPressed(juce::TextEditor& editor, bool shiftDown) override;
  void visibleAreaChanged(const juce::Rectangle<int>& area) override;
  void textChangedNow(juce::TextEditor& editor) override { textEditorTextChanged(editor); }

 private:
  LuaComponent& component_;
};

// The text-field state of one script component.
struct TextFieldState {
  explicit TextFieldState(LuaComponent& component) : multiLineListener(component) {}

  // Single-line field: editor and listener exist together while it is shown.
  std::unique_ptr<TabAwareTextEditor> editor;
  std::unique_ptr<LuaTextFieldListener> listener;
  int32_t lastTextHeight = 0;
  int32_t lastTextWidth = 0;
  uint64_t serial = 0;  // names the field being shown (0: none)
  bool ending = false;  // its end of edit runs

  // Multi-line field.
  std::shared_ptr<MultiLineTextEditor> multiLineEditor;
  MultiLineTextEditor::Listener multiLineListener;
  int32_t lastMultiLineWidth = 0;
  int32_t lastMultiLineHeight = 0;
  uint64_t multiLineSerial = 0;
  bool multiLineEnding = false;

  // Script callbacks of the fields running now. An editor removed meanwhile
  // may still be inside its own code (a key press, a layout pass), so it is
  // taken off the component at once and deleted by a posted call.
  int callbackDepth = 0;
  uint64_t nextSerial = 1;
  // The component is being destroyed: removal gives it no focus.
  bool discarding = false;
};

namespace toolkit {

// Component operations of the fields (the lock is taken inside).
// The single-line field: end its edit (endEdit, key delivery, removal) or
// remove it without a callback.
void EndTextFieldEdit(LuaComponent& component, bool cancelled, bool byKey);
void RemoveTextField(LuaComponent& component);
// The multi-line field: the same.
void EndMultiLineEdit(LuaComponent& component, bool cancelled, bool byKey);
void RemoveMultiLineField(LuaComponent& component);
// Takes both fields off a component that is being destroyed, without script
// calls.
void DiscardTextFields(LuaComponent& component);

// The platformGUI functions of the single-line field (the optional component
// reference follows the fixed arguments) ...
int SetTextFieldFont(lua_State* L);
int SetTextFieldOrigin(lua_State* L);
int MoveTextFieldCaret(lua_State* L);
int SetTextFieldCaretPosition(lua_State* L);
int ShowTextField(lua_State* L);
int GetTextFieldOwner(lua_State* L);
int StopTextField(lua_State* L);
int CancelTextField(lua_State* L);
int SetTextFieldColors(lua_State* L);
int SelectAllTextField(lua_State* L);
int SaveTextFieldEditState(lua_State* L);
int RestoreTextFieldEditState(lua_State* L);
int SetTextFieldReadOnly(lua_State* L);
int GetTextFieldText(lua_State* L);
int MoveTextField(lua_State* L);
int SetTextFieldHighlightColor(lua_State* L);
int SetTextFieldCaretVisible(lua_State* L);
// ... and of the multi-line field (the current component's).
int SetMultiLineTextFieldFont(lua_State* L);
int SetMultiLineTextFieldOrigin(lua_State* L);
int MoveMultiLineTextFieldCaret(lua_State* L);
int SetMultiLineTextFieldCaretPosition(lua_State* L);
int ShowMultiLineTextField(lua_State* L);
int GetMultiLineTextFieldOwner(lua_State* L);
int StopMultiLineTextField(lua_State* L);
int CancelMultiLineTextField(lua_State* L);
int SetMultiLineTextFieldColors(lua_State* L);
int SetMultiLineTextFieldTextColor(lua_State* L);
int SelectAllMultiLineTextField(lua_State* L);
int SaveMultiLineTextFieldEditState(lua_State* L);
int RestoreMultiLineTextFieldEditState(lua_State* L);
int SetMultiLineTextFieldReadOnly(lua_State* L);
int GetMultiLineTextFieldText(lua_State* L);
int MoveMultiLineTextField(lua_State* L);
int SetMultiLineTextFieldScrollPosition(lua_State* L);

}  // namespace toolkit
}  // namespace zyq

// NGTextEditor: the plain single-line text editor that scripts make, place
// in a component, style and focus. The end of each edit (Return, Escape, loss
// of focus) goes to callbacks.heavyControlCallback(editor, "_OnStoppedEditing",
// reason, text). Script objects hold non-owning references: an editor is
// deleted with its parent component (and before its Lua state closes), after
// which its script objects raise "NGTextEditor object has been deleted".
#pragma once

#include <lua.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

#include "plugin/services/os_helpers.h"
#include "script/lua_bind.h"

namespace zyq {

class NGTextEditor : public juce::TextEditor,
                     public juce::TextEditor::Listener,
                     private juce::ComponentListener,
                     public lua::HandleTarget {
 public:
  // An editor whose callbacks run in L under lock (null: unlocked).
  NGTextEditor(lua_State* L, OSLockHandle lock);
  ~NGTextEditor() override;

  // Declares the script class NGTextEditor in L; its editors take lock.
  static void Register(lua_State* L, OSLockHandle lock);
  // Deletes every editor made on L (the state is about to close).
  static void DeleteEditorsOf(lua_State* L);
  // True while address names an editor that has not been deleted.
  static bool IsLiveEditor(const void* address);

  bool keyPressed(const juce::KeyPress& key) override;
  void focusGained(FocusChangeType cause) override;
  void focusLost(FocusChangeType cause) override;
  void parentHierarchyChanged() override;
  // Tab is consumed and lands here.
  virtual void tabPressed() {}
  void textEditorTextChanged(juce::TextEditor&) override {}
  void textEditorReturnKeyPressed(juce::TextEditor&) override;
  void textEditorEscapeKeyPressed(juce::TextEditor&) override;
  void textEditorFocusLost(juce::TextEditor&) override {}

  // Script methods.
  void SetFrame(int32_t x, int32_t y, int32_t width, int32_t height);
  void SetMargins(int32_t left, int32_t right);
  void SetEditorFont(const juce::Font& font);
  void SetTextColour(juce::Colour colour);
  void SetClearSelectionOnFocusLost(bool clear) { clearSelectionOnFocusLost_ = clear; }

  int32_t leftMargin() const { return leftMargin_; }
  int32_t rightMargin() const { return rightMargin_; }
  bool isEditing() const { return editing_; }

 private:
  void componentBeingDeleted(juce::Component& component) override;
  void RecomputeBorder();
  void EndEdit(const char* reason);

  lua_State* luaState_;
  OSLockHandle luaLock_;
  int32_t leftMargin_ = 0;
  int32_t rightMargin_ = 0;
  bool clearSelectionOnFocusLost_ = true;
  bool returnEndsEdit_ = true;
  bool editing_ = false;
  juce::Component* watchedParent_ = nullptr;
};

}  // namespace zyq

/*
 * Implements a text field that scripts style and place, and whose lifetime follows the component
 * it sits in. The constructor enters each editor, with its Lua state, in a table guarded by a
 * mutex; liveness checks and the clean-up before a state closes both work from that table. Once
 * placed, an editor listens to its parent and deletes itself when the parent goes. Return, Escape
 * and focus loss share one closing step, which clears the editing flag, moves the focus away and
 * then calls the script under the state's lock. Register binds all this to the script class.
 */
#include "script/toolkit/ng_text_editor.h"

#include <lauxlib.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "script/lua_state.h"
#include "script/toolkit/component_refs.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/script_errors.h"
#include "script/toolkit/script_objects.h"
#include "script/toolkit/text_editors.h"

namespace zyq {
namespace {

// Every editor not yet deleted, with the state it was made on.
std::mutex liveLock;
// Callers hold liveLock while they use the returned map. The function-local static is built on
// first use, so it does not depend on the initialisation order of other globals.
std::map<const NGTextEditor*, lua_State*>& LiveEditors() {
  static std::map<const NGTextEditor*, lua_State*> live;
  return live;
}

// The component a SetParent argument names: another live editor (its
// UniqueId) or a live script component; any other userdata (forged, deleted,
// full) raises the deleted-object error.
juce::Component& CheckParent(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TLIGHTUSERDATA) {
    void* address = lua_touserdata(L, index);
    // The address is looked up before it is cast. UniqueId hands out the NGTextEditor pointer
    // itself, so the cast back from void* gives the same object despite the several base classes.
    if (NGTextEditor::IsLiveEditor(address)) return *static_cast<NGTextEditor*>(address);
  }
  return *CheckComponentReference(L, index);
}

}  // namespace

NGTextEditor::NGTextEditor(lua_State* L, OSLockHandle lock)
    : juce::TextEditor(juce::String(), 0), luaState_(L), luaLock_(lock) {
  // The indents are zero because RecomputeBorder alone places the text, through the border.
  setIndents(0, 0);
  setScrollbarsShown(false);
  setVisible(false);
  setPopupMenuEnabled(false);
  // The editor is its own listener, which is how Return and Escape reach the textEditor... methods
  // below.
  addListener(this);
  const juce::Colour clear(0x00000000u);
  setColour(backgroundColourId, clear);
  setColour(outlineColourId, clear);
  setColour(focusedOutlineColourId, clear);
  setColour(highlightColourId, juce::Colour(0, 0, 255));
  setSelectAllWhenFocused(true);
  std::lock_guard<std::mutex> hold(liveLock);
  LiveEditors()[this] = L;
}

NGTextEditor::~NGTextEditor() {
  {
    // This lock has a scope of its own. The base destructor later notifies component listeners,
    // which deletes editors placed in this one, and their destructors take the same non-recursive
    // mutex.
    std::lock_guard<std::mutex> hold(liveLock);
    LiveEditors().erase(this);
  }
  editing_ = false;
  // Without this the parent would keep a listener pointer to a destroyed editor.
  if (watchedParent_ != nullptr) watchedParent_->removeComponentListener(this);
  removeListener(this);
}

bool NGTextEditor::IsLiveEditor(const void* address) {
  std::lock_guard<std::mutex> hold(liveLock);
  // The address only serves as a key and is never dereferenced, so a pointer to an already deleted
  // object may be passed.
  return LiveEditors().count(static_cast<const NGTextEditor*>(address)) != 0;
}

void NGTextEditor::DeleteEditorsOf(lua_State* L) {
  // Deleting an editor deletes the editors placed in it as well, so look the
  // next one up each time.
  for (;;) {
    NGTextEditor* next = nullptr;
    {
      std::lock_guard<std::mutex> hold(liveLock);
      for (const auto& [editor, state] : LiveEditors()) {
        if (state == L) {
          next = const_cast<NGTextEditor*>(editor);
          break;
        }
      }
    }
    if (next == nullptr) return;
    // Deleted only after the lock above has been released, because the destructor takes liveLock
    // itself.
    delete next;
  }
}

void NGTextEditor::componentBeingDeleted(juce::Component& component) {
  // JUCE sends this at the start of the parent's destruction, so the destructor can still
  // unregister from it. Nothing may touch this object after the delete.
  if (&component == watchedParent_) delete this;
}

void NGTextEditor::parentHierarchyChanged() {
  juce::TextEditor::parentHierarchyChanged();
  juce::Component* parent = getParentComponent();
  // This is also called when an ancestor further up changes. The direct parent is then the same,
  // and returning here keeps the listener as it is.
  if (parent == watchedParent_) return;
  if (watchedParent_ != nullptr) watchedParent_->removeComponentListener(this);
  // The new parent is null after a removal. The editor then no longer depends on the old parent's
  // life and stays until it is placed again or its state closes.
  watchedParent_ = parent;
  if (watchedParent_ != nullptr) watchedParent_->addComponentListener(this);
}

bool NGTextEditor::keyPressed(const juce::KeyPress& key) {
  if (key.getKeyCode() == juce::KeyPress::tabKey) {
    tabPressed();
    return true;
  }
  return juce::TextEditor::keyPressed(key);
}

void NGTextEditor::focusGained(FocusChangeType cause) {
  editing_ = true;
  juce::TextEditor::focusGained(cause);
}

void NGTextEditor::focusLost(FocusChangeType cause) {
  if (clearSelectionOnFocusLost_) setHighlightedRegion(juce::Range<int>(0, 0));
  // Return and Escape clear editing_ before they move the focus, so the focus loss they cause
  // reports nothing more. Return, for example, yields "Enter" alone and not "Enter" followed by
  // "FocusLost".
  if (editing_) EndEdit("FocusLost");
  juce::TextEditor::focusLost(cause);
}

void NGTextEditor::textEditorReturnKeyPressed(juce::TextEditor&) {
  if (returnEndsEdit_) EndEdit("Enter");
}

void NGTextEditor::textEditorEscapeKeyPressed(juce::TextEditor&) {
  EndEdit("Escape");
}

void NGTextEditor::EndEdit(const char* reason) {
  // This must come before the focus moves, because grabKeyboardFocus can call focusLost on this
  // editor before it returns.
  editing_ = false;
  if (juce::Component* parent = getParentComponent()) {
    parent->grabKeyboardFocus();
  } else {
    juce::Component::unfocusAllComponents();
  }
  const std::string text = getText().toStdString();
  ScopedLuaLock hold(luaLock_);
  lua_State* L = luaState_;
  const int top = lua_gettop(L);
  if (PushLuaFunction(L, "heavyControlCallback", "callbacks")) {
    // The same address that UniqueId returns, so a script can match the callback to its editor.
    lua_pushlightuserdata(L, this);
    lua_pushstring(L, "_OnStoppedEditing");
    lua_pushstring(L, reason);
    lua_pushlstring(L, text.data(), text.size());
    LuaPCall(L, 4, 0);
  }
  // Drops whatever the lookup or the call left, so the stack is balanced whether or not the script
  // has a handler.
  lua_settop(L, top);
}

void NGTextEditor::RecomputeBorder() {
  // Centres one line vertically by splitting the spare height, with an odd pixel going below. A
  // height of 25 and a font height of 14 leave 11, so 5 above and 6 below. Every change of height,
  // font or margins has to come through here again.
  const int e = getHeight() - static_cast<int>(getFont().getHeight() + 0.5f);
  setBorder(juce::BorderSize<int>(e / 2, leftMargin_, e - e / 2, rightMargin_));
}

void NGTextEditor::SetFrame(int32_t x, int32_t y, int32_t width, int32_t height) {
  setBounds(x, y, width, height);
  RecomputeBorder();
}

void NGTextEditor::SetMargins(int32_t left, int32_t right) {
  leftMargin_ = left;
  rightMargin_ = right;
  RecomputeBorder();
}

void NGTextEditor::SetEditorFont(const juce::Font& font) {
  // The second argument also makes this the current font, which RecomputeBorder then reads through
  // getFont.
  applyFontToAllText(font, true);
  RecomputeBorder();
}

void NGTextEditor::SetTextColour(juce::Colour colour) {
  applyColourToAllText(colour, true);
  // Selected text keeps the colour of the rest; only the highlight behind it differs.
  setColour(highlightedTextColourId, colour);
}

void NGTextEditor::Register(lua_State* L, OSLockHandle lock) {
  lua::Bind(L)
      .beginClass<NGTextEditor>("NGTextEditor")
      .addFactory([L, lock]() { return new NGTextEditor(L, lock); })
      .addFunction("UniqueId", [](NGTextEditor* editor) -> void* { return editor; })
      .addFunction("SetParent",
                   [](NGTextEditor* editor, lua_State* S) {
                     // Index 1 is the editor, index 2 the argument. Anything but userdata, such as
                     // nil or no argument, takes the editor out of its parent.
                     const int type = lua_type(S, 2);
                     if (type != LUA_TLIGHTUSERDATA && type != LUA_TUSERDATA) {
                       if (juce::Component* parent = editor->getParentComponent()) {
                         parent->removeChildComponent(editor);
                       }
                       return;
                     }
                     juce::Component& parent = CheckParent(S, 2);
                     // A component placed inside itself or its own descendant would make the
                     // hierarchy a loop.
                     if (&parent == editor || editor->isParentOf(&parent)) {
                       toolkit::RaiseScriptError(
                           S, "SetParent: an editor cannot be placed inside itself");
                     }
                     // The index -1 puts the editor in front of its siblings. Adding it triggers
                     // parentHierarchyChanged, which starts watching the new parent; visibility is
                     // left to SetVisible.
                     parent.addChildComponent(editor, -1);
                   })
      .addFunction("SetVisible",
                   [](NGTextEditor* editor, bool visible) { editor->setVisible(visible); })
      .addFunction("GrabKeyboardFocus", [](NGTextEditor* editor) { editor->grabKeyboardFocus(); })
      .addFunction("SetSelectAllOnFocus",
                   [](NGTextEditor* editor, bool flag) { editor->setSelectAllWhenFocused(flag); })
      .addFunction(
          "SetClearSelectionOnFocusLost",
          [](NGTextEditor* editor, bool flag) { editor->SetClearSelectionOnFocusLost(flag); })
      .addFunction("SetFrame", &NGTextEditor::SetFrame)
      .addFunction("SetText",
                   [](NGTextEditor* editor, std::string_view text) {
                     editor->setText(
                         juce::String::fromUTF8(text.data(), static_cast<int>(text.size())), true);
                   })
      .addFunction("SetFont",
                   [](NGTextEditor* editor, lua_State* S) {
                     auto** slot = static_cast<toolkit::FontRecord**>(
                         luaL_checkudata(S, 2, toolkit::kFontMetatable));
                     // The script's font object can outlive its record. The editor then keeps its
                     // present font.
                     if (*slot == nullptr) {
                       std::printf("Doesn't exist.\n");
                       std::fflush(stdout);
                       return;
                     }
                     editor->SetEditorFont((*slot)->font);
                   })
      .addFunction(
          "SetTextColor",
          [](NGTextEditor* editor, double colour) { editor->SetTextColour(ScriptColour(colour)); })
      .addFunction("SetBackgroundColor",
                   [](NGTextEditor* editor, double colour) {
                     editor->setColour(backgroundColourId, ScriptColour(colour));
                   })
      .addFunction("SetHighlightColor",
                   [](NGTextEditor* editor, double colour) {
                     editor->setColour(highlightColourId, ScriptColour(colour));
                   })
      .addFunction("SetMargins", &NGTextEditor::SetMargins)
      .endClass();
}

}  // namespace zyq

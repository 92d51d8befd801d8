// Modal windows and modal dialogs of scripts.
//
// A modal window (createModalWindow) is a dialog window with a title bar whose
// content is a new script component on the calling Lua state; the call
// returns at once and a script function hears the result when the window
// closes. A modal dialog (showModalDialog) is a borderless window whose
// content runs a Lua state of its own; the call waits in a nested modal loop
// and returns the dialog's result text.
#pragma once

#include <lua.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/services/os_helpers.h"

namespace zyq {

class LuaComponent;

// The window of createModalWindow. Its content is not owned by the window's
// content slot: closing posts the content's deletion to the message thread.
class LuaDialogWindow : public juce::DialogWindow {
 public:
  explicit LuaDialogWindow(const juce::String& title);
  ~LuaDialogWindow() override;
  // Leaves the modal state with -1 and posts the deletion of the content.
  void closeButtonPressed() override;

  LuaComponent* content = nullptr;
};

// The modal callback of createModalWindow: calls the script function stored
// in the state's registry under this object's address with the result. The
// window's content tells whether the state still lives: once the state is
// closed (or the content gone) nothing is called.
class LuaComponentModalState : public juce::ModalComponentManager::Callback {
 public:
  // Takes the function at the top of the stack (and pops it).
  LuaComponentModalState(OSLockHandle lock, lua_State* L, LuaComponent* content);
  ~LuaComponentModalState() override;
  void modalStateFinished(int result) override;

 private:
  bool StateLives() const;

  OSLockHandle lock_;
  lua_State* L_;
  juce::Component::SafePointer<juce::Component> content_;
};

// The borderless, always-on-top window of showModalDialog: handles no key
// and only hides itself when asked to close.
class TempDialogWindow : public juce::DialogWindow {
 public:
  TempDialogWindow();
  bool keyPressed(const juce::KeyPress&) override { return false; }
  juce::BorderSize<int> getBorderThickness() override { return border_; }
  void closeButtonPressed() override { setVisible(false); }

 private:
  juce::BorderSize<int> border_{0, 0, 0, 0};
};

// Posts the deletion of a component to the message thread (it runs after the
// current script call; a component deleted meanwhile is skipped).
void PostComponentDeletion(juce::Component* component);

namespace toolkit {

int CreateModalWindow(lua_State* L);
int CloseModalWindow(lua_State* L);
int ShowModalDialog(lua_State* L);
int CloseModalDialog(lua_State* L);
int SetWindowSize(lua_State* L);
int StartDraggingWindow(lua_State* L);

}  // namespace toolkit
}  // namespace zyq

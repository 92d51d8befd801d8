// The platformGUI functions for components, window size and scaling, the
// mouse, message boxes and the save dialog. The table platformGUI
// (script/toolkit/platform_gui.h) registers them in its order.
#pragma once

#include <lua.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace zyq::toolkit {

// Components.
int Redraw(lua_State* L);
int GetComponentRef(lua_State* L);
int GetMainComponentRef(lua_State* L);
int SetJuceSizerEnabled(lua_State* L);
int CreateRawLuaComponent(lua_State* L);
int ForceOnTop(lua_State* L);

// Window size and scaling.
int SetTimerInterval(lua_State* L);
int IsDebugBuild(lua_State* L);
int GetWindowSize(lua_State* L);
int GetCanonicalWindowSize(lua_State* L);
int HasHighDPIScreen(lua_State* L);
int EnableHighDPIMode(lua_State* L);
int SetScaling(lua_State* L);
int GetScaling(lua_State* L);
int GetCurrentMaximumScaling(lua_State* L);
// The editor's room on the screen its window is on (the main screen before
// the window shows): width and height of the screen's work area less the
// window's frame and what the window adds below the editor.
int GetScreenRoom(lua_State* L);

// Mouse.
int EnableUnboundedMouseDrag(lua_State* L);
int OffsetMouseWarp(lua_State* L);
int IsUnboundedMouseDragEnabled(lua_State* L);
int SetMouseCursor(lua_State* L);
int DragFile(lua_State* L);
int GetMouseEventScreenPosition(lua_State* L);

// Message boxes, the save dialog and the standalone's set-up dialog.
int ShowYesNoBox(lua_State* L);
int ShowOkCancelBox(lua_State* L);
int ShowMessageBox(lua_State* L);
int ShowSaveDialog(lua_State* L);
// showOpenDialog(title, initialPath, patterns) -> path or nil: the file
// chooser for an existing file.
int ShowOpenDialog(lua_State* L);
int ShowAudioAndMidiSetup(lua_State* L);

// The cursor that setMouseCursor showed last (normal before any); for tests
// and diagnostics, as no toolkit call reads the cursor of a mouse source.
juce::MouseCursor::StandardCursorType LastShownCursor();

// The display getCurrentMaximumScaling measures against, for a centre point:
// from the last display to the first, the first whose user area contains it;
// else the one whose user-area centre is nearest (a later one wins a tie).
// Null when there are no displays.
const juce::Displays::Display* DisplayForScaling(
    const juce::Array<juce::Displays::Display>& displays, juce::Point<int> centre);

}  // namespace zyq::toolkit

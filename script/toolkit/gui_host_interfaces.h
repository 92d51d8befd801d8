// What the script toolkit knows of the programs that host its components:
// the plug-in GUI root's repaint notification, the standalone application's
// interface and the extra height a host window adds below the GUI.
#pragma once

#include <lua.h>

#include <cstdint>

namespace zyq {

// The owner of a script component that wants to hear of every rectangle a
// script asks that component to redraw (the plug-in GUI root derives from it).
class BigHackForCarbon {
 public:
  virtual ~BigHackForCarbon() = default;
  virtual void RectRepainted(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
};

// The standalone application's interface to the engine GUI; the pointer is
// null in the plug-in and set by the standalone application before its GUI
// exists.
class StandaloneInterface {
 public:
  virtual ~StandaloneInterface() = default;
  // Opens the audio and MIDI set-up dialog (GUI thread).
  virtual void ShowAudioAndMidiSetup() = 0;
  // Receives the Lua state of a newly set-up GUI state.
  virtual void GuiStateCreated(lua_State* L) = 0;

  static inline StandaloneInterface* Standalone = nullptr;
};

namespace toolkit {

// The height in pixels that the host window adds below the GUI (the
// standalone's status bar); 0 until set. The largest usable scale leaves it
// out.
void SetExtraWindowHeight(int32_t pixels);
int32_t GetExtraWindowHeight();

}  // namespace toolkit
}  // namespace zyq

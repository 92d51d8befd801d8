// The editor root: a native window that holds one script-driven component
// (zyq::LuaComponent running "require 'app'") in the synth controller's Lua
// state, under the same lock. It is made the first time a host opens the
// editor, hidden (never destroyed) when the host closes it, shown again at
// the next open and destroyed with the editor.
//
// On Linux the window is a child X11 window of the host's parent window
// (made again at each show, so that the host may destroy its own window
// after a close), or a top-level window when there is no parent. Without a
// toolkit event loop of its own, the host's idle calls drive the toolkit's
// messages (Idle).
//
// The free functions here also serve the shell and the standalone program:
// the screen scale, the toolkit's global scale and the extra height a host
// window adds below the GUI. Every function that takes a GUI root accepts
// null and then does nothing (or answers null, 0 or false). Everything runs
// on the host UI thread.
#pragma once

#include <lua.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gui/juce/toolkit_hold.h"
#include "plugin/services/os_helpers.h"
#include "script/toolkit/gui_host_interfaces.h"
#include "script/toolkit/lua_component.h"

class ZyqGUIImp final : public zyq::BigHackForCarbon {
 public:
  // Flag bit of Create: the window takes key presses.
  static constexpr std::uint32_t kTakesKeyPresses = 1;

  // The top component that becomes the native window: paints black and
  // follows the scaled size of its script component.
  //
  // It also takes the keys that reach the window while no component of it
  // has the toolkit's keyboard focus: the toolkit drops its focus whenever
  // the X input focus leaves the window (a host or window manager taking it
  // at a click), yet the keys still come (XTEST, a host forwarding them).
  // They go to the component the user last clicked that takes keys (a text
  // field, else the script component above a knob or panel) and up its
  // parents, as the toolkit gives a focused component's keys.
  class ScalableWrapperComponent final : public juce::Component {
   public:
    ScalableWrapperComponent();
    ~ScalableWrapperComponent() override;
    void paint(juce::Graphics& g) override;
    void childBoundsChanged(juce::Component* child) override;
    // (Named so that its definition beside the X11 headers, which define
    // KeyPress, can name it.)
    using Key = juce::KeyPress;
    bool keyPressed(const Key& key) override;

    // Sees every click inside the wrapper: it listens to the mouse of all
    // its nested children. (Not a global listener: the toolkit polls the
    // pointer through the X server 10 to 50 times a second while one is
    // registered.)
    void mouseDown(const juce::MouseEvent& e) override;

   private:
    juce::Component::SafePointer<juce::Component> keyTarget_;
  };

  // Counts a live GUI (the first one starts the GUI toolkit) and builds the
  // root; parentWindow is the host's X11 window id, or null for a top-level
  // window.
  static ZyqGUIImp* Create(const char* supportScriptPath, const char* prologue, lua_State* L,
                           OSLockHandle lock, std::int32_t width, std::int32_t height, float scale,
                           std::uint32_t flags, void* parentWindow);
  // Deletes the root; with a script modal dialog running, after the dialog
  // has closed. The last live GUI shuts the toolkit down.
  static void Destroy(ZyqGUIImp* gui);
  static void Show(ZyqGUIImp* gui, void* parentWindow);
  // Ends every modal component of the process with result 0, hides the
  // window and takes it out of its parent.
  static void Hide(ZyqGUIImp* gui);
  static void ResetPosition(ZyqGUIImp* gui);
  static lua_State* GetLuaState(ZyqGUIImp* gui);
  static void Lock(ZyqGUIImp* gui);
  static void Unlock(ZyqGUIImp* gui);
  static std::int32_t KeyPressed(ZyqGUIImp* gui, const zyq::LuaComponent::HostKey* key);
  // True while a call into the GUI's Lua state runs further down this
  // thread's stack (the state's lock is held here), or a blocking modal
  // dialog of its script is open.
  static bool ScriptCallRunning(ZyqGUIImp* gui);
  // Ends the script's blocking modal dialog (result 0), then runs work from
  // the toolkit's message loop as soon as ScriptCallRunning is false: the
  // dialog's call has returned and nothing of the state is left on this
  // thread's stack. work may destroy this root, also the last one.
  static void RunWhenScriptsReturn(ZyqGUIImp* gui, std::function<void()> work);

  // The screen's logical pixels per inch (X resource Xft.dpi; 96 when the
  // server gives none) divided by 96.
  static float GetScreenScaleFactor();
  // The toolkit's global scale (juce::Desktop); kept and applied whenever
  // the toolkit starts.
  static void SetGlobalScaleFactor(float scale);
  static void SetExtraWindowHeight(std::int32_t pixels);
  static std::int32_t GetExtraWindowHeight();

  // Runs the toolkit's pending messages (timers, repaints, window events)
  // when called on its message thread; bounded, so a busy GUI never holds
  // the host's idle call for long.
  static void Idle();
  // Makes the calling thread the toolkit's message thread. A host may make
  // the plug-in (which starts the toolkit) on one thread and drive its editor
  // from another (Ardour's X11 editor thread): the thread that opens and
  // idles the editor must be the one that dispatches the toolkit's messages,
  // or nothing is shown or painted.
  static void TakeMessageThread();
  // Live GUI roots of the process.
  static std::int32_t LiveCount();
  // Whether the calling thread is the toolkit's message thread (or no
  // toolkit runs, so any thread may be it). Any thread.
  static bool OnToolkitThread();
  // Lets go the toolkit holds of roots destroyed inside the toolkit's own
  // callbacks; outside every dispatch, on the toolkit's thread (or as the
  // last plug-in's end, when no other thread reaches it).
  static void ReleaseParkedToolkits();
  // Starts the toolkit (or counts one more user of it) until the result is
  // destroyed, with the display prepared for the editor's windows first.
  // The first start makes the toolkit's process-wide objects on the calling
  // thread before other threads may reach them (gui/juce/toolkit_hold.h).
  static std::unique_ptr<quorvane::ToolkitHold> StartToolkit();

  void RectRepainted(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}

  zyq::LuaComponent* component() const { return component_.get(); }
  juce::Component* wrapper() const { return wrapper_.get(); }
  // The host window the root is shown in, or null.
  void* parentWindow() const { return parentWindow_; }
  // Keeps a part that the GUI's scripts reach (a controller, an endpoint, a
  // listener) alive until the script component is gone, also when the
  // root's destruction waits for a modal dialog.
  void Adopt(std::shared_ptr<void> part) { adopted_.push_back(std::move(part)); }

  ~ZyqGUIImp() override;

 private:
  ZyqGUIImp(lua_State* L, OSLockHandle lock, std::uint32_t flags);
  void AttachTo(void* parentWindow);
  void CloseWindowsOfState();
  static void DestroyDeferred(void* gui);

  // First member: the toolkit lives as long as any root does.
  std::unique_ptr<quorvane::ToolkitHold> toolkit_;
  std::unique_ptr<ScalableWrapperComponent> wrapper_;
  std::unique_ptr<zyq::LuaComponent> component_;
  lua_State* luaState_;
  OSLockHandle luaLock_;
  std::uint32_t flags_;
  void* parentWindow_ = nullptr;
  std::vector<std::shared_ptr<void>> adopted_;
};

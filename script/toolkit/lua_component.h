// A GUI component whose behaviour is a Lua script: painting, mouse, keys,
// focus, size and timer events go to functions of the script table
// `callbacks`, and the display list that onPaint returns is drawn. The first
// component of a Lua state sets the state up for GUI scripts (registry
// entries, the toolkit's script tables and object types) and is its main
// component, the only one whose timer calls onTimer.
#pragma once

#include <lua.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "gui/juce/host_paced_timer.h"
#include "plugin/services/os_helpers.h"
#include "script/toolkit/component_refs.h"
#include "script/toolkit/gui_host_interfaces.h"
#include "script/toolkit/text_fields.h"

namespace zyq {

class LuaComponent : public juce::Component,
                     public juce::FileDragAndDropTarget,
                     public quorvane::HostPacedTimer {
 public:
  // A VST2 key record: the character and the virtual key code.
  struct HostKey {
    int32_t character = 0;
    uint8_t virtualKey = 0;
  };

  // supportScriptPath, prologueChunk, startChunk may be null. Without an
  // external state the component makes and owns its state and lock.
  LuaComponent(const char* supportScriptPath, const char* prologueChunk, const char* startChunk,
               int width, int height, float scale, lua_State* externalState, bool raw,
               OSLockHandle lock);
  ~LuaComponent() override;

  void mouseMove(const juce::MouseEvent& e) override;
  void mouseEnter(const juce::MouseEvent&) override {}
  void mouseExit(const juce::MouseEvent&) override {}
  void mouseDown(const juce::MouseEvent& e) override;
  void mouseDrag(const juce::MouseEvent& e) override;
  void mouseUp(const juce::MouseEvent& e) override;
  void mouseDoubleClick(const juce::MouseEvent&) override {}
  void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
  void visibilityChanged() override {}
  void addToDesktop(int windowStyleFlags, void* nativeWindowToAttachTo = nullptr) override;
  void paint(juce::Graphics& g) override;
  bool keyPressed(const juce::KeyPress& key) override;
  bool keyStateChanged(bool) override { return false; }
  void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
  void focusGained(FocusChangeType) override;
  void focusLost(FocusChangeType) override;
  void resized() override;
  void timerCallback() override;
  bool isInterestedInFileDrag(const juce::StringArray&) override { return false; }
  void fileDragEnter(const juce::StringArray&, int, int) override {}
  void fileDragMove(const juce::StringArray&, int, int) override {}
  void fileDragExit(const juce::StringArray&) override {}
  void filesDropped(const juce::StringArray&, int, int) override {}

  // Delivers a key press the host passed to the editor to the window peer.
  static bool ForwardHostKey(LuaComponent* component, const HostKey* key);
  // Stores a callback that mouseUp runs; leaves a running modal dialog.
  static void DeferUntilModalClosed(LuaComponent* component, void (*callback)(void*),
                                    void* argument);
  // Runs the display list at the top of the state's stack onto g.
  static void RenderGC(LuaComponent* component, lua_State* L, juce::Graphics& g);

  // One timer pass at the given millisecond time (timerCallback passes the
  // high-resolution counter).
  void TimerPass(double now);
  // The toolkit timer's interval in ms: the script's period rounded up (10
  // to 1000), so that a tick finds onTimer due instead of polling for it
  // every 10 ms; 10 without a period. TimerPass still catches up lateness.
  int TimerTickMs() const;
  // Restarts the running toolkit timer at TimerTickMs (after a new period).
  void FollowTimerPeriod();

  // The toolkit key name of a key code (nil: empty optional).
  static const char* KeyName(int keyCode, char buffer[2]);
  // The toolkit key code of a host virtual key code (0 outside the table).
  static int HostKeyCode(uint8_t virtualKey);

  juce::Point<int> warpOffset{-1, -1};
  lua_State* luaState = nullptr;
  bool ownsLuaState = false;
  std::set<juce::Image*> editableBitmaps;
  juce::Point<int> lastMouseScreenPosition;
  bool sizeCheckPending = false;
  juce::ComponentBoundsConstrainer constrainer;
  std::unique_ptr<juce::ResizableCornerComponent> resizer;
  double timerPeriod = 1000.0 / 30.0;
  double lastTimerTime = 0.0;
  double timerLag = 0.0;
  float wheelFactor = 128.0f;
  BigHackForCarbon* repaintOwner = nullptr;
  const juce::MouseEvent* currentMouseEvent = nullptr;
  juce::Component* dragWindow = nullptr;
  OSLockHandle luaLock = nullptr;
  juce::Component* modalWindow = nullptr;
  void (*deferredCallback)(void*) = nullptr;
  void* deferredArgument = nullptr;
  bool unboundedDragEnabled = false;
  std::string prologueChunk;
  std::string supportScriptPath;
  float scale = 1.0f;
  float canonicalWidth = 0.0f;
  float canonicalHeight = 0.0f;
  bool timerBusy = false;
  // The single-line and the multi-line text field (text_fields.h).
  TextFieldState textFields{*this};

 private:
  enum class MouseKind { kMove, kButton, kWheel };
  bool MouseRoutine(const char* callback, MouseKind kind, const juce::MouseEvent& e,
                    const juce::MouseWheelDetails* wheel);
  void SetUpState();
};

// The component a toolkit function acts for: "LuaCurrentComponent", else
// "LuaMainComponent". With required, raises "No GUI is associated to this Lua
// state." when neither names one; otherwise returns null.
LuaComponent* GetLuaComponent(lua_State* L, bool required);
// The main component of the state, or null.
LuaComponent* GetMainLuaComponent(lua_State* L);

// Registers the toolkit's script tables and object types in a state (done by
// the first component of a state; exposed for tests of the script API).
void RegisterToolkitScriptApi(lua_State* L);

}  // namespace zyq

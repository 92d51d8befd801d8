// The editor view of the VST3 plug-in: opens the engine's editor inside the
// host's X11 window, passes keys and sizes on, and answers the engine's
// resize requests through the host's frame. On Linux the host's run loop
// (IRunLoop, offered through the frame) drives the engine's editor idle with
// a timer on the host's UI thread; the view never starts a thread.
#pragma once

#include <atomic>

#include "pluginterfaces/gui/iplugview.h"

namespace Steinberg::Vst {

class GenericVst3Plugin;

class View : public IPlugView {
 public:
  // Interval of the editor idle timer.
  static constexpr Linux::TimerInterval kIdleIntervalMs = 15;

  // One reference, held by the caller. The view holds a reference to its
  // plug-in and reaches the engine through it, so it never uses an engine
  // that is gone or was never made.
  explicit View(GenericVst3Plugin* plugin);
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Answers IPlugView only.
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override;
  uint32 PLUGIN_API release() override;

  tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override;
  tresult PLUGIN_API attached(void* parent, FIDString type) override;
  tresult PLUGIN_API removed() override;
  tresult PLUGIN_API onWheel(float distance) override;
  tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
  tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
  tresult PLUGIN_API getSize(ViewRect* size) override;
  tresult PLUGIN_API onSize(ViewRect* newSize) override;
  tresult PLUGIN_API onFocus(TBool state) override;
  tresult PLUGIN_API setFrame(IPlugFrame* frame) override;
  tresult PLUGIN_API canResize() override;
  tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override;

  // The engine's audioMasterSizeWindow: asks the frame to resize the view;
  // true when the host answered with onSize during the request.
  bool RequestResize(int32 width, int32 height);
  // The plug-in is going away or was terminated: the engine's editor is no
  // longer there.
  void EngineGone();

 private:
  // The timer handler registered with the host's run loop; a part of the
  // view, which unregisters it before it goes, so it counts no references.
  class IdleTimer : public Linux::ITimerHandler {
   public:
    explicit IdleTimer(View* view) : view_(view) {}
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    void PLUGIN_API onTimer() override;

   private:
    View* view_;
  };

  void startIdleTimer();
  void stopIdleTimer();
  void onIdle();

  std::atomic<uint32> references_{1};
  GenericVst3Plugin* plugin_;
  IPlugFrame* frame_ = nullptr;  // not referenced: the host owns it
  bool resizeRequested_ = false;
  bool resizeAnswered_ = false;
  bool attached_ = false;
  bool editorOpen_ = false;
  IdleTimer timer_{this};
  Linux::IRunLoop* runLoop_ = nullptr;  // referenced while the timer is registered
};

}  // namespace Steinberg::Vst

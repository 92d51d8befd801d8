// Base of a VST2 plug-in editor: the object the host opens inside its window,
// closes and asks for its size. The plug-in owns it (PluginBase::setEditor)
// and reaches it through the dispatcher's editor opcodes.
#pragma once

#include "plugin/vst2/vst2_abi.h"

namespace Vst2 {

class PluginBase;

class EditorBase {
 public:
  explicit EditorBase(PluginBase* effect) : effect_(effect) {}
  virtual ~EditorBase() = default;
  EditorBase(const EditorBase&) = delete;
  EditorBase& operator=(const EditorBase&) = delete;

  // effEditGetRect: hands the host a pointer to the editor's rectangle, which
  // must stay valid while the editor lives. rect is never null.
  virtual bool getRect(ERect** rect) {
    *rect = nullptr;
    return false;
  }
  // effEditOpen with the host's parent window (may be null: no parent).
  virtual bool open(void* parentWindow) {
    systemWindow_ = parentWindow;
    return false;
  }
  // effEditClose.
  virtual void close() { systemWindow_ = nullptr; }
  virtual bool isOpen() { return systemWindow_ != nullptr; }
  // effEditIdle.
  virtual void idle() {}
  // effEditKeyDown and effEditKeyUp: true when the editor used the key.
  virtual bool onKeyDown(VstKeyCode& key) {
    (void)key;
    return false;
  }
  virtual bool onKeyUp(VstKeyCode& key) {
    (void)key;
    return false;
  }
  virtual bool onWheel(float distance) {
    (void)distance;
    return false;
  }
  virtual bool setKnobMode(std::int32_t mode) {
    (void)mode;
    return false;
  }

 protected:
  PluginBase* effect_;
  void* systemWindow_ = nullptr;
};

}  // namespace Vst2

// GenericVSTPluginEditor: the VST2 editor that the host opens, closes, idles
// and asks for its size. It lives as long as the plug-in. The first open
// builds the editor root (ZyqGUIImp, whose script component runs "require
// 'app'" in the synth controller's Lua state) and the GUI side of the
// plug-in: the message endpoint, the parameter controller, their listener
// and the script table controller. A close only hides the root; the next
// open shows it again in the host's new window.
#pragma once

#include <cstdint>
#include <memory>

#include "plugin/gui_message_channel.h"
#include "plugin/multi_parameter_controller.h"
#include "plugin/script/zyq_multi_parameter_controller.h"
#include "plugin/vst2/editor_base.h"

class GenericVSTPlugin;
class ZyqGUIImp;

class GenericVSTPluginEditor final : public Vst2::EditorBase {
 public:
  // width, height: the canonical size from the scripts; scale: theirs. The
  // rectangle is that size times scale times the global UI scale.
  GenericVSTPluginEditor(GenericVSTPlugin* plugin, std::int32_t width, std::int32_t height,
                         float scale);
  ~GenericVSTPluginEditor() override;

  bool getRect(ERect** rect) override;
  bool open(void* parentWindow) override;
  void close() override;
  // Runs the GUI toolkit's pending work (the host's idle drives it on Linux).
  void idle() override;
  bool onKeyDown(Vst2::VstKeyCode& key) override;

  // The size given to the host (also changed by host.resizeWindow).
  ERect& rect() { return rect_; }
  // The editor root, null until the first open.
  ZyqGUIImp* gui() const { return gui_; }

 private:
  ERect rect_{};
  GenericVSTPlugin* plugin_;
  std::shared_ptr<ZyqMultiParameterController> guiParameters_;
  std::shared_ptr<ZyqSimpleGUICommunicationForGUI> guiEndpoint_;
  std::shared_ptr<LuaGUIListener> listener_;
  ZyqGUIImp* gui_ = nullptr;
  std::int32_t width_;
  std::int32_t height_;
  float scale_;
};

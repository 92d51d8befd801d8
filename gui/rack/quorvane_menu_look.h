#pragma once
// The look of the rack editor's popup menus (the module menu and the jack
// menu): the context-menu look with the product's font and a dark body. One
// per rack system.

#include "script/toolkit/context_menus.h"

namespace QuorvaneGUI {

class QuorvaneMenuLook : public zyq::ui::ContextMenuLook {
 public:
  static constexpr const char* kFontFile = "RobotoDroidBold.ttf";
  static constexpr float kFontHeight = 10.5f;
  static constexpr uint32_t kBodyColour = 0xFF333333;

  QuorvaneMenuLook();
};

}  // namespace QuorvaneGUI

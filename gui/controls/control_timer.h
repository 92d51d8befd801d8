#pragma once
// The refresh tick of controls that follow module values (LEDs, meters, text
// displays, buttons, panels that follow values themselves): called every
// 33 ms on the message thread by the panel's service provider.

namespace QuorvaneGUI {

class ControlTimer {
 public:
  virtual ~ControlTimer() = default;
  virtual void Tick() = 0;
};

}  // namespace QuorvaneGUI

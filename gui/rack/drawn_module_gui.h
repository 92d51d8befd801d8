#pragma once
// The panel of a module type whose panel class and bitmap do not exist yet:
// drawn, not loaded. The strip shows the type's display name; below it one
// jack per output (dark rings), then per audio and MIDI input and last per CV
// input (light rings), each kind in the order the module declares it, as many
// as fit, each with its port name.

#include <string>
#include <vector>

#include "gui/rack/module_gui.h"

namespace QuorvaneGUI {

class DrawnModuleGUI : public ModuleGUI {
 public:
  static constexpr int kJackDiameter = 16;
  static constexpr int kCellWidth = 26;
  static constexpr int kCellHeight = 30;

  DrawnModuleGUI(ModuleServiceProvider* provider, Quorvane::Module* module, int width,
                 bool oneUnit);
  ~DrawnModuleGUI() override;

  void paint(juce::Graphics& g) override;

  struct Port {
    std::string name;
    bool isOutput = false;
  };
  // The ports of a module that take cables, in the order they are shown.
  static std::vector<Port> CableablePorts(Quorvane::Module& module);
};

}  // namespace QuorvaneGUI

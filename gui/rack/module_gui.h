#pragma once
// The base of every module panel: the on-screen face of one module, holding
// its controls and living in the services of a ModuleServiceProvider.
//
// This is the part of the panel base that the panel services rely on:
// construction and destruction with the provider, the module reference, the
// control lists and the panel's own timer. Definition loading, painting,
// moving and the module menu build on it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "gui/rack/control_timer.h"

namespace Quorvane {
class Module;
class UndoRedoManager;
}  // namespace Quorvane

namespace QuorvaneGUI {

class ModuleServiceProvider;

class ModuleGUI : public juce::Component, public ControlTimer {
 public:
  static constexpr int kOneUnitHeight = 138;
  static constexpr int kFullHeight = 345;

  // Requires a provider. Sizes the panel to width x (oneUnit ? 138 : 345),
  // takes a reference on the module (may be null) and registers the panel.
  ModuleGUI(ModuleServiceProvider* provider, Quorvane::Module* module, int width, bool oneUnit);
  // Unregisters the panel (its timers stop), releases the module and deletes
  // the owned controls.
  ~ModuleGUI() override;
  ModuleGUI(const ModuleGUI&) = delete;
  ModuleGUI& operator=(const ModuleGUI&) = delete;

  // The panel's own tick; registered only by RegisterOwnControlTimer.
  void Tick() override {}

  // Adds a control as a child of the panel: made visible when makeVisible,
  // owned when takeOwnership, and ticked when it is a ControlTimer.
  void Add(juce::Component* control, bool makeVisible, bool takeOwnership);
  // Adds the panel's own Tick to the provider's clients.
  void RegisterOwnControlTimer();

  Quorvane::Module* GetModule() const { return module; }
  const std::vector<juce::Component*>& GetControls() const { return controls; }
  ModuleServiceProvider* GetProvider() const { return provider; }
  Quorvane::UndoRedoManager* GetUndoRedoManager() const;

 protected:
  Quorvane::Module* module;                     // counted reference
  std::vector<juce::Component*> ownedControls;  // deleted with the panel
  std::vector<juce::Component*> controls;       // every control, in order
  ModuleServiceProvider* provider;              // not owned
};

}  // namespace QuorvaneGUI

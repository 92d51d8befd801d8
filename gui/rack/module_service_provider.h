#pragma once
// The services a module panel is built with, whatever holds it: the 33 ms
// tick of its controls (one framework timer ticks every provider, so panels
// in the racks and outside them move in the same message), the registry of
// panels by module and, in the rack system that derives from it, the cable
// handler, the module mover and the document's undo manager. A plain
// provider serves panels shown outside the racks and offers none of the
// three. Message thread only.

#include <juce_events/juce_events.h>

#include <map>
#include <vector>

#include "gui/controls/control_timer.h"

namespace Quorvane {
class Module;
class RackLayout;
class UndoRedoManager;
}  // namespace Quorvane

namespace QuorvaneGUI {

class ConnectionHandler;
class ModuleGUI;
class ModuleMover;

class SharedTick;

class ModuleServiceProvider {
 public:
  static constexpr int kTickMilliseconds = 33;

  // Joins the shared tick (starting it with the first provider).
  ModuleServiceProvider();
  virtual ~ModuleServiceProvider();
  ModuleServiceProvider(const ModuleServiceProvider&) = delete;
  ModuleServiceProvider& operator=(const ModuleServiceProvider&) = delete;

  // Whether the shared tick runs, and its period: for tests.
  static bool TickRunning();
  static int TickInterval();

  // Hooks told after a panel was registered and after it was unregistered.
  virtual void PanelRegistered(ModuleGUI* panel);
  virtual void PanelUnregistered(ModuleGUI* panel);

  virtual bool HasConnectionHandler();
  virtual ConnectionHandler* GetConnectionHandler();
  virtual bool HasModuleMover();
  virtual ModuleMover* GetModuleMover();
  virtual Quorvane::UndoRedoManager* GetUndoRedoManager();
  // The racks that panels made with this provider belong to; null for a
  // provider of panels shown outside the racks.
  virtual Quorvane::RackLayout* GetRackLayout();

  // From the panel's constructor: enters the panel under its module (when it
  // has one; a second panel of a module leaves the first entry), then
  // PanelRegistered.
  void RegisterPanel(ModuleGUI* panel);
  // From the panel's destructor: removes its entry, every control of the
  // panel that is a ControlTimer and the panel's own timer from the clients,
  // then PanelUnregistered.
  void UnregisterPanel(ModuleGUI* panel);

  // Appends a client; a client added twice is ticked twice.
  void AddControlTimer(ControlTimer* client);
  // Ticks every client in the order of registration.
  void TimerTick();

  // The panel registered for module, or null.
  ModuleGUI* GetPanel(Quorvane::Module* module) const;

 protected:
  std::vector<ControlTimer*> controlTimers;
  std::map<Quorvane::Module*, ModuleGUI*> panels;

 private:
  void RemoveControlTimer(ControlTimer* client);

  // Held by every provider: made with the first, gone with the last.
  juce::SharedResourcePointer<SharedTick> tick;
};

}  // namespace QuorvaneGUI

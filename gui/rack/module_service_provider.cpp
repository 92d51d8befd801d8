#include "gui/rack/module_service_provider.h"

#include <algorithm>

#include "gui/controls/connection_handler.h"
#include "gui/rack/module_gui.h"

namespace QuorvaneGUI {

ModuleServiceProvider::ModuleServiceProvider() {
  startTimer(kTickMilliseconds);
}

ModuleServiceProvider::~ModuleServiceProvider() {
  stopTimer();
}

void ModuleServiceProvider::timerCallback() {
  TimerTick();
}

void ModuleServiceProvider::PanelRegistered(ModuleGUI* /*panel*/) {}
void ModuleServiceProvider::PanelUnregistered(ModuleGUI* /*panel*/) {}

bool ModuleServiceProvider::HasConnectionHandler() {
  return false;
}
ConnectionHandler* ModuleServiceProvider::GetConnectionHandler() {
  return nullptr;
}
bool ModuleServiceProvider::HasModuleMover() {
  return false;
}
ModuleMover* ModuleServiceProvider::GetModuleMover() {
  return nullptr;
}
Quorvane::UndoRedoManager* ModuleServiceProvider::GetUndoRedoManager() {
  return nullptr;
}
Quorvane::RackLayout* ModuleServiceProvider::GetRackLayout() {
  return nullptr;
}

void ModuleServiceProvider::RegisterPanel(ModuleGUI* panel) {
  if (Quorvane::Module* module = panel->GetModule(); module != nullptr) {
    panels.emplace(module, panel);
  }
  PanelRegistered(panel);
}

void ModuleServiceProvider::UnregisterPanel(ModuleGUI* panel) {
  if (Quorvane::Module* module = panel->GetModule(); module != nullptr) {
    // Only the panel's own entry: a second panel of the module never had one.
    if (auto entry = panels.find(module); entry != panels.end() && entry->second == panel) {
      panels.erase(entry);
    }
    if (HasConnectionHandler()) {
      if (ConnectionHandler* handler = GetConnectionHandler()) handler->RemoveModule(module);
    }
  }
  for (juce::Component* control : panel->GetControls()) {
    if (auto* client = dynamic_cast<ControlTimer*>(control)) RemoveControlTimer(client);
  }
  RemoveControlTimer(panel);
  PanelUnregistered(panel);
}

void ModuleServiceProvider::AddControlTimer(ControlTimer* client) {
  controlTimers.push_back(client);
}

void ModuleServiceProvider::RemoveControlTimer(ControlTimer* client) {
  std::erase(controlTimers, client);
}

void ModuleServiceProvider::TimerTick() {
  // By index: a client may register further clients while it ticks.
  for (size_t i = 0; i < controlTimers.size(); ++i) controlTimers[i]->Tick();
}

ModuleGUI* ModuleServiceProvider::GetPanel(Quorvane::Module* module) const {
  const auto entry = panels.find(module);
  return entry == panels.end() ? nullptr : entry->second;
}

}  // namespace QuorvaneGUI

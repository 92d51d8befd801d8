#include "gui/rack/module_service_provider.h"

#include <algorithm>

#include "gui/controls/connection_handler.h"
#include "gui/juce/host_paced_timer.h"
#include "gui/rack/module_gui.h"

namespace QuorvaneGUI {

// The one timer of every provider: each timer of its own would wake the
// message thread apart, at its own phase.
class SharedTick final : public quorvane::HostPacedTimer {
 public:
  ~SharedTick() override { stopTimer(); }

  void Add(ModuleServiceProvider* provider) {
    providers.push_back(provider);
    if (!isTimerRunning()) startTimer(ModuleServiceProvider::kTickMilliseconds);
  }

  // A provider that goes during a tick leaves an empty place until its end.
  void Remove(ModuleServiceProvider* provider) {
    const auto found = std::find(providers.begin(), providers.end(), provider);
    if (found == providers.end()) return;
    if (ticking) {
      *found = nullptr;
    } else {
      providers.erase(found);
    }
    if (std::none_of(providers.begin(), providers.end(), [](auto* p) { return p != nullptr; }))
      stopTimer();
  }

  void timerCallback() override {
    ticking = true;
    // By index: a tick may make a further provider.
    for (size_t i = 0; i < providers.size(); ++i) {
      if (providers[i] != nullptr) providers[i]->TimerTick();
    }
    ticking = false;
    std::erase(providers, nullptr);
  }

 private:
  std::vector<ModuleServiceProvider*> providers;
  bool ticking = false;
};

ModuleServiceProvider::ModuleServiceProvider() {
  tick->Add(this);
}

ModuleServiceProvider::~ModuleServiceProvider() {
  tick->Remove(this);
}

bool ModuleServiceProvider::TickRunning() {
  const juce::SharedResourcePointer<SharedTick> tick;
  return tick->isTimerRunning();
}

int ModuleServiceProvider::TickInterval() {
  const juce::SharedResourcePointer<SharedTick> tick;
  return tick->getTimerInterval();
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

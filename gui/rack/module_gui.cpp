#include "gui/rack/module_gui.h"

#include <stdexcept>

#include "engine/module.h"
#include "gui/rack/module_service_provider.h"

namespace QuorvaneGUI {

namespace {
ModuleServiceProvider* Required(ModuleServiceProvider* provider) {
  if (provider == nullptr) throw std::invalid_argument("ModuleGUI needs a service provider");
  return provider;
}
}  // namespace

ModuleGUI::ModuleGUI(ModuleServiceProvider* provider, Quorvane::Module* module, int width,
                     bool oneUnit)
    : module(module), provider(Required(provider)) {
  setSize(width, oneUnit ? kOneUnitHeight : kFullHeight);
  if (module != nullptr) module->Retain();
  provider->RegisterPanel(this);
}

ModuleGUI::~ModuleGUI() {
  provider->UnregisterPanel(this);
  if (module != nullptr) module->Release();
  for (juce::Component* control : ownedControls) delete control;
}

void ModuleGUI::Add(juce::Component* control, bool makeVisible, bool takeOwnership) {
  if (makeVisible) control->setVisible(true);
  addChildComponent(control);
  if (takeOwnership) ownedControls.push_back(control);
  controls.push_back(control);
  if (auto* client = dynamic_cast<ControlTimer*>(control)) provider->AddControlTimer(client);
}

void ModuleGUI::RegisterOwnControlTimer() {
  provider->AddControlTimer(this);
}

Quorvane::UndoRedoManager* ModuleGUI::GetUndoRedoManager() const {
  return provider->GetUndoRedoManager();
}

}  // namespace QuorvaneGUI

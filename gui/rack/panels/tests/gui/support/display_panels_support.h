// Shared set-up of the display panel tests: the staged product's panel
// definitions, bitmaps and fonts, the registered module and panel types, and a
// small stopped graph whose blocks the test evaluates itself.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/module.h"
#include "engine/module_factory.h"
#include "engine/synth_state.h"
#include "gui/controls/font_factory.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/image_factory.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/module_service_provider.h"
#include "gui/rack/panels/panel_registration.h"
#include "modules/module_types.h"

namespace QuorvaneGUI::displaytest {

inline const std::filesystem::path kProduct = QUORVANE_STAGED_PRODUCT;

inline void UseStagedProduct() {
  Quorvane::RegisterAllModuleTypes();
  RegisterModulePanels();
  GUIDefinitionLoader::SetDefinitionPath((kProduct / "Modules").string());
  ImageFactory::SetImagePath((kProduct / "Bitmaps").string());
  FontFactory::SetFontPath((kProduct / "Fonts").string());
}

// The services of a panel outside a rack: no cable handler, so its jacks are
// linked to their ports and take no cables.
using PanelServices = ModuleServiceProvider;

// A graph at 44.1 kHz with 22-sample blocks, stopped, so the test thread
// applies edits and evaluates blocks itself.
class Graph {
 public:
  Graph() : state(new Quorvane::SynthState(44100.0f, 22)) {}
  ~Graph() {
    for (Quorvane::Module* m : modules) m->Release();
    state->Release();
  }
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  Quorvane::Module& Add(const std::string& type) {
    Quorvane::Module* m = Quorvane::ModuleFactory::GetInstance().CreateModule(type, *state);
    if (m == nullptr) throw std::runtime_error("no module type " + type);
    modules.push_back(m);
    return *m;
  }
  void Connect(Quorvane::Module& from, const std::string& output, Quorvane::Module& to,
               const std::string& input) {
    state->Connect(&from, output, &to, input, 0);
  }
  void Run(int blocks) {
    for (int i = 0; i < blocks; ++i) state->EvaluateBlock();
  }
  static void Set(Quorvane::Module& m, const std::string& input, float value) {
    float* v = m.GetCVInputValue(input);
    if (v == nullptr) throw std::runtime_error("no input " + input);
    Quorvane::StoreSharedValue(v, value);
  }

  Quorvane::SynthState* state;
  std::vector<Quorvane::Module*> modules;
};

// The panel of the module, made through its registered creator (which also
// fits its controls).
template <class Panel>
std::unique_ptr<Panel> MakePanel(ModuleServiceProvider& provider, Quorvane::Module* module,
                                 const std::string& type) {
  ModuleGUI* panel =
      Quorvane::ModuleFactory::GetInstance().CreateModuleGUI(type, &provider, module);
  auto* typed = dynamic_cast<Panel*>(panel);
  if (typed == nullptr) {
    delete panel;
    throw std::runtime_error("no panel of the expected class for " + type);
  }
  return std::unique_ptr<Panel>(typed);
}

}  // namespace QuorvaneGUI::displaytest

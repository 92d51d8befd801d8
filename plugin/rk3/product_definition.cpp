// The product's wiring: the one place that names Quorvane RK-3 and installs
// the process-wide hooks that join the generic layers into this product.
//
// It defines what the generic VST2 shell carries as this product
// (product_definition.h: names, unique id, version, support script and its
// prologue, inputs and outputs, the synth factory), and createSynth installs,
// once per process before the first engine exists:
// - Quorvane::Synth::SetScriptApiHandler (through InstallProductScriptApi):
//   every engine answers the scripts' kRequestInstallScript with the product
//   script API;
// - Quorvane::SetScriptPanelPusher (through InstallProductScriptApi): module
//   panels reach scripts as platformGUI.Component objects;
// - Quorvane::ModuleFactory::SetPanelSupport and each module type's panel
//   class (through RegisterModulePanels).
// entry/vst_main.cpp exports the engine library's VSTPluginMain and main.
#include "plugin/vst2/shell/product_definition.h"

#include "engine/facade/synth.h"
#include "generated/build_version.h"
#include "gui/rack/panels/panel_registration.h"
#include "gui/rack/script/product_script_api.h"

const char* const kProductName = "Quorvane RK-3";
const char* const kVendorName = "Kestrune Audio";
const char* const kShortProductName = "Quorvane RK3";
// 'U' 'J' 'I' 'K', the first character in the most significant byte.
const std::int32_t kUniqueId = 0x554A494B;
const std::int32_t kVendorVersion = static_cast<std::int32_t>(Quorvane::kProductVersion);
// Paths use the Linux separator.
const char* const kSupportScriptPath = "$(PROGRAMFILES)/Kestrune Audio/Quorvane RK-3/support.lua";
const char* const kScriptPrologue = "PRODUCT_DIRECTORY=[[quorvane_rk3]] STANDARD_VERSION=true ";
const bool kIsEffect = false;

// Static initialisation in this order: inputs, outputs, the status-bar flag.
std::vector<IoDescriptor> gProductInputs;
std::vector<IoDescriptor> gProductOutputs = makeIoDescriptors("Output", 1, 0);
bool kShowStandaloneStatusBar = false;

ZyqDSPInterface* createSynth() {
  // Every engine answers kRequestInstallScript with the product script API
  // (set once).
  Quorvane::InstallProductScriptApi();
  // Every module type's panel class, before the first patch is shown (once).
  QuorvaneGUI::RegisterModulePanels();
  return new Quorvane::Synth();
}

void destroySynth(ZyqDSPInterface* synth) {
  delete synth;
}

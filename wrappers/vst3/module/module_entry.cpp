// The Linux entry points of the VST3 module; the only symbols the module
// exports (exports.map).
#include "pluginterfaces/base/ipluginbase.h"
#include "wrappers/vst3/plugin_factory.h"

extern "C" {

// Nothing to set up or tear down per load: the factory is made on demand and
// the engine library is loaded by the first plug-in instance.
SMTG_EXPORT_SYMBOL bool ModuleEntry(void*) {
  return true;
}
SMTG_EXPORT_SYMBOL bool ModuleExit() {
  return true;
}

SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {
  return Steinberg::QuorvanePluginFactory::Get();
}

}  // extern "C"

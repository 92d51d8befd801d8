// quorvane_rk3_standalone: the synthesizer without a plug-in host. It hosts
// its own engine in-process through its exported VST2 entry point.
#include "plugin/vst2/shell/generic_vst_plugin.h"
#include "plugin/vst2/shell/product_definition.h"
#include "standalone/app/standalone_application.h"

QUORVANE_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {
  return GenericVSTPluginMain(host);
}

int main(int argc, char** argv) {
  zyq::ApplicationOptions options;
  options.entry = &VSTPluginMain;
  options.statusBarShown = kShowStandaloneStatusBar;
  return zyq::RunStandaloneApplication(argc, argv, std::move(options));
}

// The exported entry of the engine library: VSTPluginMain, and the same
// entry under the name main for older Linux hosts.
#include "plugin/vst2/shell/generic_vst_plugin.h"

QUORVANE_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {
  return GenericVSTPluginMain(host);
}

QUORVANE_VST2_MAIN_ALIAS(VSTPluginMain)

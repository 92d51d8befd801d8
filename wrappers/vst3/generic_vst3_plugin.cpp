#include "wrappers/vst3/generic_vst3_plugin.h"

namespace Steinberg::Vst {

FUID GenericVst3Plugin::ClassId() {
  FUID id;
  id.fromString(kClassIdText);
  return id;
}

FUnknown* GenericVst3Plugin::createInstance(void*) {
  // Not built yet: the component itself (initialize, buses, parameters,
  // processing, state and editor view) follows.
  return nullptr;
}

}  // namespace Steinberg::Vst

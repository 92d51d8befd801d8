// The single-component VST3 plug-in that drives one engine instance through
// the engine library's VST2 interface: its identity, as the factory lists it,
// and its create function.
#pragma once

#include "pluginterfaces/base/funknown.h"

namespace Steinberg::Vst {

class GenericVst3Plugin {
 public:
  // "VST", the engine's VST2 unique ID "UJIK" and "quorvane " (the first nine
  // characters of the name in lower case), as 32 hexadecimal digits.
  static constexpr char kClassIdText[] = "565354554A494B71756F7276616E6520";
  static constexpr char kName[] = "Quorvane RK-3";
  static constexpr char kCategory[] = "Audio Module Class";
  static constexpr char kSubCategories[] = "Instrument";
  static constexpr char kVersion[] = "1";
  static constexpr char kSdkVersion[] = "VST 3.6.7";

  static FUID ClassId();

  // A new plug-in object (its IAudioProcessor interface, one reference), or
  // null when none can be made. The component (processor and edit controller
  // in one object) is not built yet, so no object can be made so far.
  static FUnknown* createInstance(void* context);
};

}  // namespace Steinberg::Vst

/*
 * Registers the library's module types in a fixed order, once per process. The order lives in a
 * constant table of plain function pointers, which RegisterAllModuleTypes walks from first to last
 * behind a once flag. An entry such as RegisterAudioDelayType hands the type's name and wrapper
 * class to the module factory. Since the table takes the address of each function, the linker must
 * keep that function even when it comes from a static library, and registration does not depend on
 * the order in which static objects are initialized.
 */
#include "modules/module_types.h"

#include <mutex>

#include "modules/processors/audio_delay.h"
#include "modules/processors/bias_scale.h"
#include "modules/processors/level_meter.h"
#include "modules/processors/logic.h"
#include "modules/processors/mixers.h"
#include "modules/processors/output_delay.h"
#include "modules/processors/output_reverb.h"
#include "modules/processors/patch_info.h"
#include "modules/processors/quantizer.h"
#include "modules/processors/sample_and_hold.h"
#include "modules/processors/sarvel_filter.h"
#include "modules/processors/slew.h"
#include "modules/processors/stereo_output.h"
#include "modules/processors/svf.h"
#include "modules/processors/vca.h"
#include "modules/sources/adsr.h"
#include "modules/sources/clocks.h"
#include "modules/sources/gate_sequencers.h"
#include "modules/sources/lfo.h"
#include "modules/sources/macros.h"
#include "modules/sources/midi_to_cv.h"
#include "modules/sources/noise.h"
#include "modules/sources/onscreen_keyboard.h"
#include "modules/sources/oscillators.h"
#include "modules/sources/pulse.h"

namespace Quorvane {

namespace {

using RegistrationFunction = void (*)();

// One line per module type, in the order of the registry's type lists. A type
// whose family is not built yet is a comment holding its place.
constexpr RegistrationFunction kModuleTypeRegistrations[] = {
    &QuorvaneModules::RegisterStereoAudioOutType,          //  1 "StereoAudioOut"
    &QuorvaneModules::RegisterInternalStereoAudioOutType,  //  2 "InternalStereoAudioOut"
    &QuorvaneModules::RegisterADSRType,                    //  3 "ADSR"
    &QuorvaneModules::RegisterMacros4SmallType,            //  4 "Macros4Small"
    &QuorvaneModules::RegisterVoltage4Type,                //  5 "Voltage4"
    &QuorvaneModules::RegisterLFOType,                     //  6 "LFO"
    &QuorvaneModules::RegisterGateSequencer8Type,          //  7 "GateSequencer8"
    &QuorvaneModules::RegisterGateCVSequencer8Type,        //  8 "GateCVSequencer8"
    &QuorvaneModules::RegisterVCAType,                     //  9 "VCA"
    &QuorvaneModules::RegisterDualVCAType,                 // 10 "DualVCA"
    &QuorvaneModules::RegisterSVFType,                     // 11 "SVF"
    &QuorvaneModules::RegisterMasterClockType,             // 12 "MasterClock"
    &QuorvaneModules::RegisterClockType,                   // 13 "Clock"
    &QuorvaneModules::RegisterNoiseSourceType,             // 14 "NoiseSource"
    &QuorvaneModules::RegisterMixer5Type,                  // 15 "Mixer5"
    &QuorvaneModules::RegisterPolarizingMixer5Type,        // 16 "PolarizingMixer5"
    &QuorvaneModules::RegisterMiniMixerType,               // 17 "MiniMixer"
    &QuorvaneModules::RegisterDualMixerType,               // 18 "DualMixer"
    &QuorvaneModules::RegisterQuantizerType,               // 19 "Quantizer"
    &QuorvaneModules::RegisterPulseType,                   // 20 "Pulse"
    &QuorvaneModules::RegisterLevelType,                   // 21 "Level"
    &QuorvaneModules::RegisterAudioDelayType,              // 22 "AudioDelay"
    &QuorvaneModules::RegisterDualAudioDelayType,          // 23 "DualAudioDelay"
    &QuorvaneModules::RegisterSampleAndHoldType,           // 24 "SampleAndHold"
    &QuorvaneModules::RegisterQuorvaneMidiInputType,       // 25 "QuorvaneMidiInput"
    &QuorvaneModules::RegisterMasterMidiToCVType,          // 26 "MasterMidiToCV"
    &QuorvaneModules::RegisterOutputEffectDelayType,       // 27 "OutputEffectDelay"
    &QuorvaneModules::RegisterOutputEffectReverbType,      // 28 "OutputEffectReverb"
    &QuorvaneModules::RegisterSarvelFilterType,            // 29 "SarvelFilter"
    &QuorvaneModules::RegisterOnScreenSmallKeyboardType,   // 30 "OnScreenSmallKeyboard"
    &QuorvaneModules::RegisterCompactVCOType,              // 31 "CompactVCO"
    &QuorvaneModules::RegisterClassicVCOType,              // 32 "ClassicVCO"
    &QuorvaneModules::RegisterSlewLimiterType,             // 33 "SlewLimiter"
    &QuorvaneModules::RegisterPortamentoType,              // 34 "Portamento"
    &QuorvaneModules::RegisterPatchInfoType,               // 35 "PatchInfo"
    &QuorvaneModules::RegisterMultiLogicType,              // 36 "MultiLogic"
    &QuorvaneModules::RegisterMultiInverterType,           // 37 "MultiInverter"
    &QuorvaneModules::RegisterBiasType,                    // 38 "Bias"
    &QuorvaneModules::RegisterScaleType,                   // 39 "Scale"
};

}  // namespace

// When a call returns normally, the whole table has been run: a thread that arrives while another
// is registering waits inside call_once until that one finishes, and then sees its results.
void RegisterAllModuleTypes() {
  // The flag must outlive the call, hence static. Its constructor is constexpr, so it is ready
  // before any dynamic initialization and an early call also works.
  static std::once_flag registered;
  // If a registration throws, the flag stays unset and the exception reaches the caller. The next
  // call then starts again at the first entry, so those that had succeeded run a second time. A
  // registration function must not call RegisterAllModuleTypes itself, as it would re-enter
  // call_once on the flag that is still being run.
  std::call_once(registered, [] {
    // Array order is registration order: the entry marked 22 has index 21 and runs after 21
    // others. Inserting an entry in the middle moves all later types back by one, while appending
    // leaves the existing positions alone.
    for (const RegistrationFunction registerType : kModuleTypeRegistrations) registerType();
  });
}

}  // namespace Quorvane

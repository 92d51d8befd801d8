/*
 * Gives the module tests one shared list of type ids, used both as the set of types to run through
 * and as the order that registry lists are checked against.
 */
#pragma once
// Every module type, in the order of the registration table.

#include <string>
#include <vector>

namespace module_types_test {

// Position matters: a type placed wrongly here fails the order test. Being inline, the list is one
// object in a program however many sources include it.
inline const std::vector<std::string> kAllModuleTypes = {
    "StereoAudioOut",
    "InternalStereoAudioOut",
    "ADSR",
    "Macros4Small",
    "Voltage4",
    "LFO",
    "GateSequencer8",
    "GateCVSequencer8",
    "VCA",
    "DualVCA",
    "SVF",
    "MasterClock",
    "Clock",
    "NoiseSource",
    "Mixer5",
    "PolarizingMixer5",
    "MiniMixer",
    "DualMixer",
    "Quantizer",
    "Pulse",
    "Level",
    "AudioDelay",
    "DualAudioDelay",
    "SampleAndHold",
    "QuorvaneMidiInput",
    "MasterMidiToCV",
    "OutputEffectDelay",
    "OutputEffectReverb",
    "SarvelFilter",
    "OnScreenSmallKeyboard",
    "CompactVCO",
    "ClassicVCO",
    "SlewLimiter",
    "Portamento",
    "PatchInfo",
    "MultiLogic",
    "MultiInverter",
    "Bias",
    "Scale",
};

}  // namespace module_types_test

// The VST2 C ABI as this product uses it: the records and the correctly
// numbered constants come from FST's headers (fst-dev); the public values FST
// lacks or carries only as placeholders are defined here in namespace Vst2.
//
// Never use FST's placeholder enumerators (they are numbered 100000 and up,
// and the pin flags are 0): they are deprecated there, and every target that
// includes this header turns their use into an error
// (-Werror=deprecated-declarations). FST's headers carry #warning lines, so
// users compile with -Wno-cpp (the CMake target passes both options on).
#pragma once

#include <pluginterfaces/fst/aeffect.h>
#include <pluginterfaces/fst/aeffectx.h>

#include <cstddef>
#include <cstdint>

namespace Vst2 {

// Plug-in (dispatcher) opcodes that FST lacks or numbers as placeholders.
inline constexpr std::int32_t effGetParameterProperties = 56;
inline constexpr std::int32_t effEditKeyDown = 59;
inline constexpr std::int32_t effEditKeyUp = 60;
inline constexpr std::int32_t effGetNumMidiInputChannels = 78;

// Host (audioMaster) opcodes that FST carries only as placeholders.
inline constexpr std::int32_t audioMasterVendorSpecific = 35;
inline constexpr std::int32_t audioMasterUpdateDisplay = 42;

// Answer of audioMasterGetCurrentProcessLevel for the host's user thread.
inline constexpr std::int32_t kVstProcessLevelUser = 1;

// Flags of VstPinProperties.
inline constexpr std::int32_t kVstPinIsActive = 1;
inline constexpr std::int32_t kVstPinIsStereo = 2;

// The key a host hands to the editor with effEditKeyDown and effEditKeyUp
// (index = character, value = virtual key, opt = modifier bits).
struct VstKeyCode {
  std::int32_t character;  // the key's character, 0 for none
  std::uint8_t virt;       // the VST2 virtual key number, 0 for none
  std::uint8_t modifier;   // modifier bits
};

// Magic answer of effIdentify: the four characters 'N' 'v' 'E' 'f'.
inline constexpr std::int32_t kEffectIdentity = 0x4E764566;

// Texts handed to a host are cut to these many characters, then terminated.
inline constexpr std::size_t kMaxProgramNameLength = 24;
inline constexpr std::size_t kMaxEffectNameLength = 32;
inline constexpr std::size_t kMaxVendorStringLength = 64;
inline constexpr std::size_t kMaxProductStringLength = 64;
inline constexpr std::size_t kMaxParameterNameLength = 64;
// Display texts and labels go into 8-byte buffers: 7 characters and the terminator.
inline constexpr std::size_t kMaxParameterTextLength = 7;

// Public record sizes where FST's declarations are shorter: a plug-in's
// AEffect reserves 56 bytes after processDoubleReplacing, a pin record 48
// bytes after shortLabel. Hosts allocate pin records of the full size.
inline constexpr std::size_t kAEffectSize = 192;
inline constexpr std::size_t kPinPropertiesSize = 128;

// FST's records must lay out as the public 64-bit ABI does.
static_assert(sizeof(void*) == 8, "the VST2 records here are laid out for 64-bit targets");
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, resvd2) == 72);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(sizeof(AEffect) <= kAEffectSize);
static_assert(offsetof(VstEvents, events) == 16);
static_assert(offsetof(VstMidiEvent, deltaFrames) == 8);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstTimeInfo, sampleRate) == 8);
static_assert(offsetof(VstTimeInfo, ppqPos) == 24);
static_assert(offsetof(VstTimeInfo, tempo) == 32);
static_assert(offsetof(VstTimeInfo, flags) == 84);
static_assert(offsetof(VstPinProperties, flags) == 64);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);
static_assert(sizeof(VstPinProperties) <= kPinPropertiesSize);
static_assert(sizeof(VstKeyCode) == 8);
static_assert(sizeof(ERect) == 8);

}  // namespace Vst2

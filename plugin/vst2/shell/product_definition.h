// What makes the generic VST2 shell a particular product: its names and
// identifiers, the script paths and text that start its scripts, its audio
// buses and the factory of its engine. The shell declares them here; one
// product library defines them (plugin/rk3 for this product), so a
// second product is the same shell linked with another definition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ZyqDSPInterface;

// One audio bus of the product.
struct IoDescriptor {
  std::string name;           // at most 63 characters (a VST2 pin label)
  std::int32_t channels = 0;  // 2 for a stereo pair, 1 for a mono bus
};

// A bus list named after base: the first stereo pair is base itself, further
// pairs "base 3/4", "base 5/6", ..., then the mono buses "base <2P + i>".
std::vector<IoDescriptor> makeIoDescriptors(const std::string& base, std::uint32_t stereoPairs,
                                            std::uint32_t monoBuses);

// --- Defined by the product library.
extern const char* const kProductName;
extern const char* const kVendorName;
// The short name of vendor-specific request 0x6000: a field of 16 bytes.
extern const char* const kShortProductName;
extern const std::int32_t kUniqueId;
extern const std::int32_t kVendorVersion;
// The support script that the synth controller and the GUI load ("$(VAR)"
// macros are expanded by the script bootstrap).
extern const char* const kSupportScriptPath;
// The head of the script prologue; the shell appends the host's part.
extern const char* const kScriptPrologue;
// False: the plug-in is an instrument.
extern const bool kIsEffect;
// Read by the standalone program: a status bar below the editor.
extern bool kShowStandaloneStatusBar;
// The product's buses; at most 16 channels each way.
extern std::vector<IoDescriptor> gProductInputs;
extern std::vector<IoDescriptor> gProductOutputs;

// The engine of one plug-in instance, and its destruction.
ZyqDSPInterface* createSynth();
void destroySynth(ZyqDSPInterface* synth);

// The product string that the product's own standalone program answers to
// audioMasterGetProductString; a plug-in made under a host answering it knows
// it runs inside that program (IsRunningInOwnStandalone).
inline constexpr const char* kStandaloneHostProductString = "Quorvane RK-3 Standalone Host";

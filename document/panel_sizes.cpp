/*
 * Looks up a module type's start size in a fixed table of widths, deriving the height from a flag
 * in the row, and gives nothing for a name without a row.
 */
#include "document/panel_sizes.h"

#include <array>

namespace Quorvane {
namespace {

struct PanelRow {
  std::string_view typeName;
  int width;
  bool oneUnit;
};

// The count must match the rows: too many rows do not compile, and too few leave blank ones that
// an empty name would match.
constexpr std::array<PanelRow, 37> kPanelRows{{
    {"StereoAudioOut", 70, true},
    {"ADSR", 120, false},
    {"Macros4Small", 0, true},
    {"Voltage4", 60, false},
    {"LFO", 100, false},
    {"GateSequencer8", 140, false},
    {"GateCVSequencer8", 140, false},
    {"VCA", 80, false},
    {"DualVCA", 80, false},
    {"SVF", 160, false},
    {"MasterClock", 240, true},
    {"Clock", 160, false},
    {"NoiseSource", 100, false},
    {"Mixer5", 100, false},
    {"PolarizingMixer5", 120, false},
    {"MiniMixer", 50, false},
    {"DualMixer", 50, false},
    {"Quantizer", 60, false},
    {"Pulse", 160, false},
    {"Level", 50, false},
    {"AudioDelay", 60, false},
    {"DualAudioDelay", 60, false},
    {"SampleAndHold", 60, false},
    {"MasterMidiToCV", 222, true},
    {"OutputEffectDelay", 60, false},
    {"OutputEffectReverb", 60, false},
    {"SarvelFilter", 105, false},
    {"OnScreenSmallKeyboard", 222, true},
    {"CompactVCO", 100, false},
    {"ClassicVCO", 160, false},
    {"SlewLimiter", 60, false},
    {"Portamento", 50, false},
    {"PatchInfo", 60, false},
    {"MultiLogic", 50, false},
    {"MultiInverter", 50, false},
    {"Bias", 50, false},
    {"Scale", 50, false},
}};

}  // namespace

// The match is exact and case-sensitive: ADSR gives 120 by 345, MasterClock 240 by 138.
// Macros4Small is found with width 0, so a present result can still have no width.
std::optional<PanelSize> GetStartPanelSize(std::string_view typeName) {
  for (const PanelRow& row : kPanelRows) {
    if (row.typeName == typeName) {
      return PanelSize{row.width, row.oneUnit ? kOneUnitPanelHeight : kTallPanelHeight};
    }
  }
  return std::nullopt;
}

}  // namespace Quorvane

#pragma once

#include <optional>
#include <string_view>

namespace Quorvane {

// Start size of a module's panel: the width its panel class passes to the
// panel base and the height of its unit class. A panel's bitmap may resize it
// later; until panels draw themselves, this is the size the racks place.
struct PanelSize {
  int width = 0;
  int height = 0;
};

inline constexpr int kOneUnitPanelHeight = 138;
inline constexpr int kTallPanelHeight = 345;

// The start size of the panel of a module type, or nothing for a type that has
// no panel (the MIDI input, the internal output, unknown names).
std::optional<PanelSize> GetStartPanelSize(std::string_view typeName);

}  // namespace Quorvane

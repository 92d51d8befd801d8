// How the AAX plug-in describes its engine to the host: the effect ID, the
// short package name and the description entry (GetEffectDescriptions, in
// aax_entry_points.h), made from a temporary engine instance.
#pragma once

#include <string>

namespace AaxDescription {

// The reverse-domain prefix of every effect ID.
inline constexpr char kEffectIdPrefix[] = "com.kestrune.aax.";
// Package names are cut to this many characters.
inline constexpr std::size_t kShortNameLength = 16;
inline constexpr char kMidiNodeSuffix[] = " MIDI In";

// The effect ID of an engine with this product string: the prefix, then a
// fixed name for the product strings of the maker's other engines, else the
// product string followed by " AAX".
std::string EffectId(const std::string& productString);

}  // namespace AaxDescription

#pragma once
// Small readers and makers of patch-text values that the document's
// construction, saving and loading share.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

#include "document/llon.h"
#include "engine/module.h"

namespace Quorvane::patch_values {

// Patch numbers are outside input: NaN, infinities and values beyond the
// target type give nothing instead of an undefined conversion.
inline std::optional<int32_t> TruncateToInt32(double value) {
  if (!std::isfinite(value)) {
    return std::nullopt;
  }
  const double truncated = std::trunc(value);
  if (truncated < -2147483648.0 || truncated > 2147483647.0) {
    return std::nullopt;
  }
  return static_cast<int32_t>(truncated);
}

inline std::optional<int64_t> TruncateToInt64(double value) {
  if (!std::isfinite(value)) {
    return std::nullopt;
  }
  const double truncated = std::trunc(value);
  if (truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(truncated);
}

template <class Map>
auto ToOrderedMap(const Map& map) {
  return std::map<typename Map::key_type, typename Map::mapped_type>(map.begin(), map.end());
}

inline zyq::Llon EmptyTable() {
  return zyq::Llon(zyq::Llon::Array{});
}

inline bool IsTable(const zyq::Llon& value) {
  return value.type == zyq::Llon::kTable;
}

// The user values of a module row of a well-formed size, with the given
// version: knob values (item 6), audio levels (item 7) and, when the row
// has them, strings (item 8).
inline Module::UserValues UserValuesOfRow(zyq::Llon& row, uint32_t version, bool withStrings) {
  Module::UserValues values;
  values.version = version;
  values.cvInputValues = ToOrderedMap(row[5].ToFloatVectorMap());
  values.audioInputLevels = ToOrderedMap(row[6].ToFloatMap());
  if (withStrings) {
    values.strings = ToOrderedMap(row[7].ToStringMap());
  }
  return values;
}

// A number of the text that does not fit a float (1e300) reaches the stored
// values as an infinity; the module refuses it and keeps its own value.
inline bool AllValuesFit(const Module::UserValues& values) {
  for (const auto& [name, entry] : values.cvInputValues) {
    for (float value : entry) {
      if (!std::isfinite(value)) return false;
    }
  }
  for (const auto& [name, level] : values.audioInputLevels) {
    if (!std::isfinite(level)) return false;
  }
  return true;
}

}  // namespace Quorvane::patch_values

#pragma once

#include <cstdint>
#include <string>

namespace Quorvane {

// The product that writes a patch: its name and its version packed as
// 0x00MMmmpp (major in bits 16 to 23, minor in 8 to 15, patch in 0 to 7).
struct ProductVersion {
  std::string name;
  uint32_t version = 0;
};

}  // namespace Quorvane

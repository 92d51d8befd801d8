// Bytes from the operating system's random source (getrandom).
#pragma once

#include <cstddef>

namespace zyq {

// Fills the buffer; false when the system source fails.
bool FillOSRandom(void* buffer, std::size_t size);

}  // namespace zyq

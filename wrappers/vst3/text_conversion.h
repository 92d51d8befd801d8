// Text conversions between the engine's UTF-8 and the VST3 interfaces'
// UTF-16 texts. Every conversion is bounded by its destination and never
// splits a character: a text that does not fit is cut at the last whole
// character. Malformed input becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pluginterfaces/base/ftypes.h"

namespace quorvane::vst3 {

// UTF-8 text into a NUL-terminated UTF-16 buffer of capacity units: at most
// capacity - 1 units and the terminator (127 for a String128).
void Utf8ToUtf16(std::string_view text, Steinberg::char16* destination, std::size_t capacity);

// A NUL-terminated UTF-16 text of at most maxUnits units as UTF-8; surrogate
// pairs give one character, lone surrogates U+FFFD.
std::string Utf16ToUtf8(const Steinberg::char16* text, std::size_t maxUnits);

// Copies text into a byte buffer of capacity bytes: at most capacity - 1
// bytes, cut at a character boundary, and the terminator. Returns the bytes
// copied, the terminator not counted.
std::size_t CopyUtf8(std::string_view text, char* destination, std::size_t capacity);

}  // namespace quorvane::vst3

// Text rules of the utf8 script module: UTF-8 decoding and encoding, case
// mapping and the logical order of file listings.
#pragma once

#include <string>
#include <string_view>

namespace zyq {

// Decodes UTF-8; every invalid or truncated sequence becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view text);
std::string EncodeUtf8(std::u32string_view text);

// Upper- or lower-cases every character by the C library's wide-character
// rules under the process locale (in the "C" locale only ASCII letters
// change). Invalid UTF-8 comes back with U+FFFD in its place.
std::string UpperUtf8(std::string_view text);
std::string LowerUtf8(std::string_view text);

// The order of file listings: runs of ASCII digits compare by their numeric
// value, letters compare without regard to case ("file2" < "file10",
// "File" == "file"). True when a sorts strictly before b.
bool LogicalLess(std::string_view a, std::string_view b);

}  // namespace zyq

#pragma once
// Patch file fingerprints as tests need them: the shape earlier versions
// wrote, and the edit that shape cannot see.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace Quorvane::test {

// A fingerprint as earlier versions wrote it: the size and Adler-32.
inline std::string OldFingerprint(const std::string& bytes) {
  std::uint32_t a = 1, b = 0;
  for (const unsigned char c : bytes) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>((b << 16) | a));
  return std::to_string(bytes.size()) + " " + hex;
}

// Another program's edit that keeps the size and the Adler-32 sum of the
// bytes: the first "12" made "21", and a "21" after it made "12". Nothing
// when the text holds no such pair.
inline std::optional<std::string> WithDigitsSwapped(std::string text) {
  const std::size_t twelve = text.find("12");
  if (twelve == std::string::npos) return std::nullopt;
  const std::size_t twentyOne = text.find("21", twelve + 2);
  if (twentyOne == std::string::npos) return std::nullopt;
  std::swap(text[twelve], text[twelve + 1]);
  std::swap(text[twentyOne], text[twentyOne + 1]);
  return text;
}

}  // namespace Quorvane::test

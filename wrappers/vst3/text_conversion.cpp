/*
 * Converts text between UTF-8 and the UTF-16 of the VST3 interfaces, and copies UTF-8 into fixed
 * buffers. Both conversions go one code point at a time through the helpers for UTF-8, while
 * surrogate pairs are split and joined in the public functions. Malformed input becomes U+FFFD
 * instead of an error. The functions that fill a buffer always terminate it if it has room for
 * anything, and shorten text only between characters.
 */
#include "wrappers/vst3/text_conversion.h"

#include <cstdint>

namespace quorvane::vst3 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at text[i], advancing i; malformed or overlong
// sequences and surrogates give U+FFFD and advance by one byte.
char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int length = 0;
  char32_t value = 0;
  // The smallest value that needs this length. C0 AF decodes to 0x2F, below 0x80, and is therefore
  // refused as overlong.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + static_cast<std::size_t>(length) > text.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char next = byte(i + static_cast<std::size_t>(k));
    if ((next & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the bytes behind it are decoded afresh: E2 41 42 gives
      // U+FFFD, 'A', 'B'.
      ++i;
      return kReplacement;
    }
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += static_cast<std::size_t>(length);
  return value;
}

std::size_t EncodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

void Utf8ToUtf16(std::string_view text, Steinberg::char16* destination, std::size_t capacity) {
  if (destination == nullptr || capacity == 0) return;
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] != '\0') {
    const char32_t c = DecodeUtf8(text, i);
    const std::size_t units = c >= 0x10000 ? 2 : 1;
    // One unit is kept for the terminator, and a pair is written whole or not at all: with
    // capacity 4 and two units used, it is dropped.
    if (used + units > capacity - 1) break;
    if (units == 2) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      const char32_t v = c - 0x10000;
      destination[used++] = static_cast<Steinberg::char16>(0xD800 + (v >> 10));
      destination[used++] = static_cast<Steinberg::char16>(0xDC00 + (v & 0x3FF));
    } else {
      destination[used++] = static_cast<Steinberg::char16>(c);
    }
  }
  destination[used] = 0;
}

std::string Utf16ToUtf8(const Steinberg::char16* text, std::size_t maxUnits) {
  std::string result;
  if (text == nullptr) return result;
  for (std::size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
    char32_t c = static_cast<char16_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate in the last permitted unit has no partner, so text[i + 1] is not read
      // there.
      const char32_t low = i + 1 < maxUnits ? static_cast<char16_t>(text[i + 1]) : 0;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = kReplacement;
    }
    char bytes[4];
    // The encoder has filled bytes before append reads them, since arguments are evaluated before
    // the call.
    result.append(bytes, EncodeUtf8(c, bytes));
  }
  return result;
}

// Returns the bytes copied without the terminator. With capacity 2, C3 A9 is cut after C3; the
// first dropped byte is a continuation, so the length falls to 0.
std::size_t CopyUtf8(std::string_view text, char* destination, std::size_t capacity) {
  if (destination == nullptr || capacity == 0) return 0;
  std::size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
  // Back off continuation bytes when the cut falls inside a character.
  if (length < text.size()) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  for (std::size_t i = 0; i < length; ++i) destination[i] = text[i];
  destination[length] = '\0';
  return length;
}

}  // namespace quorvane::vst3

/*
 * Turns UTF-8 into code points and back, and builds case mapping and the listing order on top of
 * that. Text is decoded to UTF-32 first, so the later steps work on whole characters and never on
 * single bytes. Bad input does not stop the work: both directions put U+FFFD in its place. Case
 * mapping follows the process locale, whereas the comparison folds case through a locale object of
 * its own, created once and shared by later calls.
 */
#include "script/libzyq/text_rules.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace zyq {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// A locale with Unicode case tables, so the listing order folds case for
// every script whatever the process locale is.
locale_t FoldingLocale() {
  // Created at the first call and kept for the life of the process. newlocale returns 0 when the
  // system lacks this locale, which FoldCase has to check.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

char32_t FoldCase(char32_t c) {
  const locale_t locale = FoldingLocale();
  if (locale != static_cast<locale_t>(0)) {
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
  }
  // Without the Unicode locale, folding depends on the process locale.
  return static_cast<char32_t>(towlower(static_cast<wint_t>(c)));
}

bool IsDigit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

// Maps one code point to one code point, so the character count stays the same although the byte
// count may change.
template <wint_t (*Map)(wint_t)>
std::string MapCase(std::string_view text) {
  std::u32string wide = DecodeUtf8(text);
  for (char32_t& c : wide) c = static_cast<char32_t>(Map(static_cast<wint_t>(c)));
  return EncodeUtf8(wide);
}

}  // namespace

// A sequence that breaks off consumes just the bytes that fitted: E2 82 41 gives one U+FFFD, then
// "A", because 41 is read again as a lead byte.
std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      // C0 and C1 could only start overlong forms and F5 upwards would exceed U+10FFFF, so they
      // fall to the last branch.
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    int taken = 1;
    while (taken < length && i + taken < text.size() &&
           IsContinuation(static_cast<unsigned char>(text[i + taken]))) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
      ++taken;
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800, and becomes a single
    // U+FFFD. Surrogates are rejected too.
    if (taken < length || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(kReplacement);
    } else {
      out.push_back(c);
    }
    i += static_cast<std::size_t>(taken);
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // Replacing before the length is chosen sends U+FFFD through the three-byte branch.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string UpperUtf8(std::string_view text) {
  return MapCase<towupper>(text);
}
std::string LowerUtf8(std::string_view text) {
  return MapCase<towlower>(text);
}

bool LogicalLess(std::string_view a, std::string_view b) {
  const std::u32string left = DecodeUtf8(a);
  const std::u32string right = DecodeUtf8(b);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < left.size() && j < right.size()) {
    if (IsDigit(left[i]) && IsDigit(right[j])) {
      // Compare the digit runs as numbers: skip leading zeros, then the
      // longer run is larger, else the first differing digit decides.
      while (i < left.size() && left[i] == U'0') ++i;
      while (j < right.size() && right[j] == U'0') ++j;
      std::size_t endLeft = i;
      std::size_t endRight = j;
      while (endLeft < left.size() && IsDigit(left[endLeft])) ++endLeft;
      while (endRight < right.size() && IsDigit(right[endRight])) ++endRight;
      const std::size_t lengthLeft = endLeft - i;
      const std::size_t lengthRight = endRight - j;
      // Comparing lengths instead of converting to integers means that a run of digits of any
      // length cannot overflow: "file2" has 1 digit against 2 in "file10" and sorts first.
      if (lengthLeft != lengthRight) return lengthLeft < lengthRight;
      for (; i < endLeft; ++i, ++j) {
        if (left[i] != right[j]) return left[i] < right[j];
      }
      // Equal runs are now consumed on both sides, zeros included, so "a01" and "a1" come out
      // equal.
      continue;
    }
    const char32_t x = FoldCase(left[i]);
    const char32_t y = FoldCase(right[j]);
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  // One text has run out: the shorter one sorts first, and equal texts give false, as a strict
  // order for sorting requires.
  return i == left.size() && j < right.size();
}

}  // namespace zyq

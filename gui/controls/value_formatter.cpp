/*
 * Turns voltages into display text in two layers. The formatter classes scale or exponentiate the
 * voltage and add the unit, while the helpers above them choose the decimals, round and print.
 * Printing goes through std::to_chars, which ignores the process locale. Values are checked or
 * clamped before a cast to an integer, because casting a NaN or an out-of-range double is
 * undefined. The formatters hold no state, so one constant instance of a class can serve many
 * users.
 */
#include "gui/controls/value_formatter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace QuorvaneGUI {

namespace {

// Integer displays convert only values well inside the 32-bit range.
constexpr double kIntegerLimit = 2147483647.0;

// False for NaN, infinities and magnitudes from the limit up; callers ask before they cast.
bool FitsInteger(double value) {
  return std::isfinite(value) && std::fabs(value) < kIntegerLimit;
}

// value with a fixed count of decimals, as the C conversion %.<decimals>f
// prints it in the C locale.
std::string Fixed(double value, int decimals) {
  if (!std::isfinite(value)) return kNoNumberText;
  // The largest double has 309 integer digits.
  std::string text(320 + static_cast<size_t>(decimals), '\0');
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                    std::chars_format::fixed, decimals);
  // to_chars writes no terminator, so the end pointer it returns gives the length.
  text.resize(static_cast<size_t>(result.ptr - text.data()));
  return text;
}

std::string Integer(int64_t value) {
  // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, result.ptr);
}

// Truncates value + 0.5 (value - 0.5 when negative is set) toward zero.
std::string RoundedInteger(double value, bool negative) {
  // With the matching sign, halves go away from zero: 2.5 becomes 3.0 and prints 3, -2.5 becomes
  // -3.0 and prints -3.
  const double rounded = value + (negative ? -0.5 : 0.5);
  if (!FitsInteger(rounded)) return kNoNumberText;
  return Integer(static_cast<int64_t>(rounded));
}

// The integer nearest to x, halves away from zero; x lies within 0..200.
int Nearest(double x) {
  return static_cast<int>(std::round(x));
}

std::string SharesText(int left, int right) {
  return Integer(left) + "%" + kThinSpace + "/" + kThinSpace + Integer(right) + "%";
}

std::string LinearDecibels(double amplitude) {
  // The factor is 20 / ln 10, which turns the natural logarithm into 20 log10. An amplitude of 0.5
  // gives -6.02 and prints "-6.0dB".
  if (amplitude > 0.0) return FormatDecibels(8.685889638042577 * std::log(amplitude));
  return std::string("-\xE2\x88\x9E") + kThinSpace + "dB";
}

}  // namespace

bool ValueFormatter::CanParse() const {
  return false;
}
// A placeholder result for formatters that cannot parse; ask CanParse first, as 0 is also a valid
// value.
double ValueFormatter::Parse(const std::string&) const {
  return 0.0;
}

std::string FormatNumber(double value, int digits, unsigned decimals) {
  if (!std::isfinite(value)) return kNoNumberText;
  // Half a unit of the last decimal: the exponent is -log2(10) per decimal, so 3 decimals give
  // 0.0005. Smaller magnitudes print as an unsigned zero, which also keeps zero away from log10
  // below.
  const double threshold = 0.5 * std::exp2(decimals * -3.321928094887362);
  const double magnitude = std::fabs(value);
  if (magnitude < threshold) return "0." + std::string(decimals, '0');
  // Counts the digits before the point: 12.5 has 2, and 0.5 counts as 1.
  const int d = static_cast<int>(std::trunc(std::log10(magnitude))) + 1;
  int shown = 0;
  // Decimals fill the places the integer digits leave free. With 4 digits and 3 decimals, 12.5
  // prints as "12.50" and 123.4 as "123.4".
  if (d < digits) shown = std::min(static_cast<int>(decimals), digits - d);
  return Fixed(value, shown);
}

std::string FormatFixed(double value, int decimals) {
  std::string text = Fixed(value, decimals);
  // Looks for a character other than zeros and the point after the minus: "-0.00" loses its sign,
  // while "---" and "-0.01" stay as they are.
  if (text.size() > 1 && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos)
    text.erase(0, 1);
  return text;
}

std::string FormatDecibels(double decibels) {
  std::string text = Fixed(decibels, 1);
  if (decibels > -100.0 && decibels < 100.0) {
    // Only rounding up to 100 makes the text too long here: 99.96 prints as "100.0", is cut to
    // "100." and then loses the bare point.
    const size_t limit = text[0] == '-' ? 5 : 4;
    if (text.size() > limit) {
      text.resize(limit);
      if (text.back() == '.') text.pop_back();
    }
  }
  // Small negative levels such as -0.04 round to "-0.0".
  if (text == "-0.0") text = "0.0";
  return text + "dB";
}

std::string FormatNote(double volts, bool arrows, bool cents) {
  static constexpr const char* kNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                           "F#", "G",  "G#", "A",  "A#", "B"};
  // Semitone number with 60 at 0 V; the extra half makes truncation pick the nearest semitone for
  // positive w.
  const double w = 12.0 * volts + 60.5;
  if (!FitsInteger(w)) return kNoNumberText;
  const int index = static_cast<int>(w);
  // Position within the semitone in hundredths, with 50 meaning in tune. At 0.02 V, w is 60.74, so
  // c is 74 and the cents text is "+24ct".
  const double c = 100.0 * (w - index);
  const int t = static_cast<int>(c - 49.5);
  // Integer division truncates toward zero, so negative indices are shifted first to round down.
  // Index 60 gives octave 4, and index -1 gives octave -2 with note 11, a B.
  const int octave = (index >= 0 ? index / 12 : (index - 11) / 12) - 1;
  const int note = ((index % 12) + 12) % 12;

  std::string core = std::string(kNames[note]) + Integer(octave);
  if (cents && t != 0) core += std::string(" ") + (t > 0 ? "+" : "") + Integer(t) + "ct";
  if (!arrows) return core;

  // Deviation in cents. The limits split the 50 cents on either side into rough thirds for one to
  // three arrows; the tests rely on their order, as the later ones check only one bound.
  const double y = c - 50.0;
  auto spaces = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += kEnSpace;
    return text;
  };
  if (y > -1.0 && y < 1.0) return ">" + core + "<";
  // The side without arrows gets as many en spaces as there are arrows, which keeps the note name
  // in the middle.
  if (y > -16.7 && y <= -1.0) return ">" + core + spaces(1);
  if (y > -33.3 && y <= -16.7) return ">>" + core + spaces(2);
  if (y <= -33.3) return ">>>" + core + spaces(3);
  if (y < 16.7) return spaces(1) + core + "<";
  if (y < 33.3) return spaces(2) + core + "<<";
  return spaces(3) + core + "<<<";
}

std::string FormatHertz(float hertz) {
  // Decimals shrink as the integer part grows, for about five digits in total: 261.62558 prints as
  // "261.63". NaN fails every comparison and reaches Fixed with 0 decimals.
  int decimals = 0;
  if (hertz < 100.0f) {
    decimals = 3;
  } else if (hertz < 1000.0f) {
    decimals = 2;
  } else if (hertz < 10000.0f) {
    decimals = 1;
  }
  return Fixed(hertz, decimals) + kThinSpace + "Hz";
}

std::string FormatPercent(float fraction, bool negative) {
  // The caller passes the sign so that halves round away from zero.
  return RoundedInteger(static_cast<double>(fraction) * 100.0, negative) + "%";
}

std::string VoltsFormatter::Format(double value) const {
  return FormatNumber(value, 4, 3) + "V";
}

std::string DecibelsLin5VFormatter::Format(double value) const {
  // 0.2 is one over 5 V: 2.5 V is half amplitude and prints "-6.0dB".
  return LinearDecibels(0.2 * value);
}

std::string DecibelsLin10VFormatter::Format(double value) const {
  return LinearDecibels(0.1 * value);
}

std::string DecibelsLin5VWithPolarityInversionFormatter::Format(double value) const {
  std::string text = LinearDecibels(0.2 * std::fabs(value));
  if (!(value >= 0.0)) text += " (inv)";
  return text;
}

std::string DecibelsExpFormatter::Format(double value) const {
  // 6.02 dB is 20 log10 of 2, one doubling per volt.
  return FormatDecibels(6.0205999133 * value);
}

std::string LinearHertzFine::Format(double value) const {
  std::string text = FormatFixed(value, 2);
  // Testing the printed text keeps the plus off values that round to zero, such as 0.004.
  if (value > 0.0 && text != "0.00") text.insert(0, "+");
  return text + kThinSpace + "Hz";
}

std::string BPMFormatter::Format(double value) const {
  // 0 V is 60 BPM, and each volt up doubles it: 1 V prints 120.0.
  return Fixed(60.0 * std::exp2(value), 1) + kThinSpace + "BPM";
}

std::string Cents5VPerSemitoneFormatter::Format(double value) const {
  // 100 cents over 5 V make 20 cents a volt.
  return RoundedInteger(20.0 * value, value < 0.0) + kThinSpace + "ct";
}

std::string StandardTuning5VPerSemitoneFormatter::Format(double value) const {
  // An octave is 12 semitones of 5 V, hence 60. At 5 V this is 466.16, rounded to "A=466".
  const double hertz = std::floor(440.0 * std::exp2(value / 60.0) + 0.5);
  if (!FitsInteger(hertz)) return std::string("A=") + kNoNumberText;
  return "A=" + Integer(static_cast<int64_t>(hertz));
}

std::string ResonanceFormatter::Format(double value) const {
  return FormatNumber(static_cast<float>(std::exp2(value)), 3, 3);
}

std::string NoteFormatter::Format(double value) const {
  return FormatNote(value, true, false);
}

std::string SecondsFormatter::Format(double value) const {
  return FormatNumber(static_cast<float>(std::exp2(value)), 3, 2) + " s";
}

std::string SecondsAndMillisFormatter::Format(double value) const {
  const float seconds = static_cast<float>(std::exp2(value));
  // Below one second the figure switches to milliseconds: -1 V is 0.5 s and prints "500 ms".
  if (seconds >= 1.0f) return FormatNumber(seconds, 3, 2) + " s";
  return FormatNumber(1000.0 * seconds, 3, 2) + " ms";
}

std::string MixMiddle100Formatter::Format(double value) const {
  // std::clamp lets NaN through, and Nearest would then cast it to int. Infinities need no test,
  // as they clamp to the ends.
  if (std::isnan(value)) return kNoNumberText;
  const double a = std::clamp(value, 0.0, 10.0);
  // One share stays at 100 while the other falls by 20 points a volt away from the middle: 2.5 V
  // gives 100 and 50, 7.5 V gives 50 and 100.
  const int left = a >= 5.0 ? Nearest(200.0 - 20.0 * a) : 100;
  const int right = a < 5.0 ? Nearest(20.0 * a) : 100;
  return SharesText(left, right);
}

std::string BalanceMiddle100Formatter::Format(double value) const {
  if (std::isnan(value)) return kNoNumberText;
  const double a = std::clamp(value, -5.0, 5.0);
  // The same shape centred on 0 V: -2.5 V keeps the left at 100 and lowers the right to 50.
  const int left = a < 0.0 ? 100 : Nearest(100.0 - 20.0 * a);
  const int right = a >= 0.0 ? 100 : Nearest(100.0 + 20.0 * a);
  return SharesText(left, right);
}

std::string BalanceMiddle100InvertedFormatter::Format(double value) const {
  // The qualified name bypasses virtual dispatch; a plain Format call would recurse without end.
  // Negating swaps the sides, so 2.5 V shows 100 and 50.
  return BalanceMiddle100Formatter::Format(-value);
}

// constinit guarantees that these are ready before any dynamic initialisation, so static objects
// in other files may use them. The header's extern declarations give the const objects external
// linkage.
constinit const PlainFormatter<2> sharedPlainFormatter2;
constinit const VoltsFormatter sharedVoltsFormatter;
constinit const DecibelsLin5VFormatter sharedDecibelsLin5VFormatter;
constinit const DecibelsLin10VFormatter sharedDecibelsLin10VFormatter;
constinit const DecibelsLin5VWithPolarityInversionFormatter
    sharedDecibelsLin5VWithPolarityInversionFormatter;
constinit const DecibelsExpFormatter sharedDecibelsExpFormatter;
constinit const HertzFormatter<nd4::units::Hertz> sharedHertzFormatter;
constinit const HertzFormatter<nd4::units::LowHertz> sharedLowHertzFormatter;
constinit const LinearHertzFine sharedLinearHertzFine;
constinit const BPMFormatter sharedBPMFormatter;
constinit const PercentFormatter<nd4::units::LinearScale<5, 1>> sharedPercent5VFormatter;
constinit const PercentFormatter<nd4::units::LinearScale<10, 1>> sharedPercent10VFormatter;
constinit const Cents5VPerSemitoneFormatter sharedCents5VPerSemitoneFormatter;
constinit const StandardTuning5VPerSemitoneFormatter sharedStandardTuning5VPerSemitoneFormatter;
constinit const ResonanceFormatter sharedResonanceFormatter;
constinit const NoteFormatter sharedNoteFormatter;
constinit const SecondsFormatter sharedSecondsFormatter;
constinit const SecondsAndMillisFormatter sharedSecondsAndMillisFormatter;
constinit const MixMiddle100Formatter sharedMixMiddle100Formatter;
constinit const BalanceMiddle100InvertedFormatter sharedBalanceMiddle100InvertedFormatter;

}  // namespace QuorvaneGUI

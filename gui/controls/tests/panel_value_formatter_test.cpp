/*
 * Pins the exact bytes that the shared formatters and the free text functions produce, so a change
 * in rounding, sign, unit or spacing shows up as a failed comparison. The first test goes through
 * the formatters, so its rows check the conversion and the text together, while the second feeds
 * the free functions directly. The last checks the display widths and that these formatters do not
 * parse.
 */
#include "gui/controls/value_formatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace QuorvaneGUI {
namespace {

// Exact UTF-8 bytes: thin space, en space, minus infinity in decibels.
#define TS "\xE2\x80\x89"
// Kept as a literal of its own because a hex escape takes in every hex digit that follows: in EN
// "C4<" the C and the 4 would join \x82 if both stood in one literal.
#define EN "\xE2\x80\x82"
#define MINUS_INFINITY_DB "-\xE2\x88\x9E" TS "dB"

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct FormatCase {
  const ValueFormatter* formatter;
  // Holds the variable's own spelling, made by CASE, since a pointer in a failure message would
  // not tell which formatter failed.
  const char* name;
  double value;
  const char* text;
};

#define CASE(formatter, value, text)    \
  FormatCase {                          \
    &formatter, #formatter, value, text \
  }

// Several formatters double per unit of input. sharedHertzFormatter gives 261.63 at 0, so 4 gives
// 261.6256 * 16 = 4186.0, and 2000 overflows a double and shows dashes. The linear decibel
// formatters take 20 * log10(value / reference): 2.5 against 5 is -6.0dB. For the plain 5 V one,
// zero, negative and NaN inputs give minus infinity, but +infinity gives dashes. The polarity
// variant uses the magnitude of a negative value and adds (inv).
TEST(ValueFormatter, EveryFormatterEdgeCaseByteExact) {
  // Notes count 1/12 per semitone from C4 at 0. 0.75 - 0.2 / 12 is 20 cents below A4, so two
  // arrows stand on the left and two en spaces balance them on the right; an exact hit has one
  // arrow on both sides. The mix pair is clamped to 0 to 100%: 7.5 gives (10 - 7.5) / 5 = 50% for
  // the first part and 100% for the second, and 12 gives the same as 10.
  const FormatCase cases[] = {
      CASE(sharedPlainFormatter2, 1.234, "1.23"),
      CASE(sharedPlainFormatter2, -1.5, "-1.50"),
      CASE(sharedPlainFormatter2, -0.001, "0.00"),
      CASE(sharedPlainFormatter2, kNaN, "---"),
      CASE(sharedVoltsFormatter, 0.0, "0.000V"),
      CASE(sharedVoltsFormatter, 0.0004, "0.000V"),
      CASE(sharedVoltsFormatter, 10.0, "10.00V"),
      CASE(sharedVoltsFormatter, -5.0, "-5.000V"),
      CASE(sharedVoltsFormatter, kInf, "---V"),
      CASE(sharedDecibelsLin5VFormatter, 5.0, "0.0dB"),
      CASE(sharedDecibelsLin5VFormatter, 2.5, "-6.0dB"),
      CASE(sharedDecibelsLin5VFormatter, 10.0, "6.0dB"),
      CASE(sharedDecibelsLin5VFormatter, 0.0, MINUS_INFINITY_DB),
      CASE(sharedDecibelsLin5VFormatter, -1.0, MINUS_INFINITY_DB),
      CASE(sharedDecibelsLin5VFormatter, -kInf, MINUS_INFINITY_DB),
      CASE(sharedDecibelsLin5VFormatter, kNaN, MINUS_INFINITY_DB),
      CASE(sharedDecibelsLin5VFormatter, kInf, "---dB"),
      CASE(sharedDecibelsLin10VFormatter, 10.0, "0.0dB"),
      CASE(sharedDecibelsLin10VFormatter, 5.0, "-6.0dB"),
      CASE(sharedDecibelsLin5VWithPolarityInversionFormatter, -5.0, "0.0dB (inv)"),
      CASE(sharedDecibelsLin5VWithPolarityInversionFormatter, -2.5, "-6.0dB (inv)"),
      CASE(sharedDecibelsLin5VWithPolarityInversionFormatter, 5.0, "0.0dB"),
      CASE(sharedDecibelsLin5VWithPolarityInversionFormatter, 0.0, MINUS_INFINITY_DB),
      CASE(sharedDecibelsExpFormatter, 1.0, "6.0dB"),
      CASE(sharedDecibelsExpFormatter, -1.0, "-6.0dB"),
      CASE(sharedDecibelsExpFormatter, 0.0, "0.0dB"),
      CASE(sharedHertzFormatter, 0.0, "261.63" TS "Hz"),
      CASE(sharedHertzFormatter, -5.0, "8.176" TS "Hz"),
      CASE(sharedHertzFormatter, 6.0, "16744" TS "Hz"),
      CASE(sharedHertzFormatter, 4.0, "4186.0" TS "Hz"),
      CASE(sharedHertzFormatter, 2000.0, "---" TS "Hz"),
      CASE(sharedLowHertzFormatter, 0.0, "1.000" TS "Hz"),
      CASE(sharedLowHertzFormatter, 10.0, "1024.0" TS "Hz"),
      CASE(sharedLinearHertzFine, 1.5, "+1.50" TS "Hz"),
      CASE(sharedLinearHertzFine, 0.001, "0.00" TS "Hz"),
      CASE(sharedLinearHertzFine, -0.5, "-0.50" TS "Hz"),
      CASE(sharedLinearHertzFine, -0.001, "0.00" TS "Hz"),
      CASE(sharedBPMFormatter, 1.0, "120.0" TS "BPM"),
      CASE(sharedBPMFormatter, 0.0, "60.0" TS "BPM"),
      CASE(sharedPercent5VFormatter, 2.5, "50%"),
      CASE(sharedPercent5VFormatter, -2.5, "-50%"),
      CASE(sharedPercent5VFormatter, 0.024, "0%"),
      CASE(sharedPercent5VFormatter, 5.0, "100%"),
      CASE(sharedPercent5VFormatter, kNaN, "---%"),
      CASE(sharedPercent5VFormatter, 1e30, "---%"),
      CASE(sharedPercent5VFormatter, -kInf, "---%"),
      CASE(sharedPercent10VFormatter, 5.0, "50%"),
      CASE(sharedPercent10VFormatter, -10.0, "-100%"),
      CASE(sharedCents5VPerSemitoneFormatter, 0.1, "2" TS "ct"),
      CASE(sharedCents5VPerSemitoneFormatter, -0.1, "-2" TS "ct"),
      CASE(sharedCents5VPerSemitoneFormatter, 2.5, "50" TS "ct"),
      CASE(sharedCents5VPerSemitoneFormatter, -5.0, "-100" TS "ct"),
      CASE(sharedCents5VPerSemitoneFormatter, 1e300, "---" TS "ct"),
      CASE(sharedCents5VPerSemitoneFormatter, kNaN, "---" TS "ct"),
      CASE(sharedStandardTuning5VPerSemitoneFormatter, 0.0, "A=440"),
      CASE(sharedStandardTuning5VPerSemitoneFormatter, 5.0, "A=466"),
      CASE(sharedStandardTuning5VPerSemitoneFormatter, -kInf, "A=0"),
      CASE(sharedStandardTuning5VPerSemitoneFormatter, kInf, "A=---"),
      CASE(sharedStandardTuning5VPerSemitoneFormatter, kNaN, "A=---"),
      CASE(sharedResonanceFormatter, 0.0, "1.00"),
      CASE(sharedResonanceFormatter, -1.0, "0.50"),
      CASE(sharedResonanceFormatter, 5.0, "32.0"),
      CASE(sharedNoteFormatter, 0.0, ">C4<"),
      CASE(sharedNoteFormatter, 1.0, ">C5<"),
      CASE(sharedNoteFormatter, -1.0, ">C3<"),
      CASE(sharedNoteFormatter, 1.0 / 12.0, ">C#4<"),
      CASE(sharedNoteFormatter, 0.75 - 0.2 / 12.0, ">>A4" EN EN),
      CASE(sharedNoteFormatter, -0.05 / 12.0, ">C4" EN),
      CASE(sharedNoteFormatter, -0.4 / 12.0, ">>>C4" EN EN EN),
      CASE(sharedNoteFormatter, 0.1 / 12.0, EN "C4<"),
      CASE(sharedNoteFormatter, 0.2 / 12.0, EN EN "C4<<"),
      CASE(sharedNoteFormatter, 0.4 / 12.0, EN EN EN "C4<<<"),
      CASE(sharedNoteFormatter, kNaN, "---"),
      CASE(sharedNoteFormatter, -kInf, "---"),
      CASE(sharedNoteFormatter, 1e12, "---"),
      CASE(sharedSecondsFormatter, 0.0, "1.00 s"),
      CASE(sharedSecondsFormatter, 5.0, "32.0 s"),
      CASE(sharedSecondsFormatter, 10.0, "1024 s"),
      CASE(sharedSecondsAndMillisFormatter, 0.0, "1.00 s"),
      CASE(sharedSecondsAndMillisFormatter, -1.0, "500 ms"),
      CASE(sharedSecondsAndMillisFormatter, -10.0, "0.98 ms"),
      CASE(sharedSecondsAndMillisFormatter, kNaN, "--- ms"),
      CASE(sharedMixMiddle100Formatter, 0.0, "100%" TS "/" TS "0%"),
      CASE(sharedMixMiddle100Formatter, 3.7, "100%" TS "/" TS "74%"),
      CASE(sharedMixMiddle100Formatter, 5.0, "100%" TS "/" TS "100%"),
      CASE(sharedMixMiddle100Formatter, 7.5, "50%" TS "/" TS "100%"),
      CASE(sharedMixMiddle100Formatter, 10.0, "0%" TS "/" TS "100%"),
      CASE(sharedMixMiddle100Formatter, 12.0, "0%" TS "/" TS "100%"),
      CASE(sharedMixMiddle100Formatter, kNaN, "---"),
      CASE(sharedBalanceMiddle100InvertedFormatter, 5.0, "100%" TS "/" TS "0%"),
      CASE(sharedBalanceMiddle100InvertedFormatter, 2.5, "100%" TS "/" TS "50%"),
      CASE(sharedBalanceMiddle100InvertedFormatter, 0.0, "100%" TS "/" TS "100%"),
      CASE(sharedBalanceMiddle100InvertedFormatter, -5.0, "0%" TS "/" TS "100%"),
      CASE(sharedBalanceMiddle100InvertedFormatter, -9.0, "0%" TS "/" TS "100%"),
      CASE(sharedBalanceMiddle100InvertedFormatter, kNaN, "---"),
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(c.formatter->Format(c.value), c.text) << c.name << " of " << c.value;
  }
}

TEST(ValueFormatter, TextFunctionsByteExact) {
  struct NumberCase {
    double value;
    int digits;
    unsigned decimals;
    const char* text;
  };
  // The digit count covers the whole number and the decimal limit caps the rest: with 4 and 3,
  // 12.3456 has two digits before the point and keeps two after it, 12.35. Digits before the point
  // are not cut, so 12345.6 becomes 12346, and 0.05 stops at three decimals as 0.050.
  const NumberCase numbers[] = {
      {1.23456, 4, 3, "1.235"}, {12.3456, 4, 3, "12.35"}, {123.456, 4, 3, "123.5"},
      {0.05, 4, 3, "0.050"},    {0.0004, 4, 3, "0.000"},  {-2.5, 4, 3, "-2.500"},
      {12345.6, 4, 3, "12346"}, {0.3, 4, 0, "0."},        {kNaN, 4, 3, "---"},
      {-kInf, 4, 3, "---"},
  };
  for (const NumberCase& c : numbers)
    EXPECT_EQ(FormatNumber(c.value, c.digits, c.decimals), c.text) << c.value;

  // A negative value that rounds to zero has to lose its sign at each precision tried here; -0.06
  // rounds to -0.1 and keeps it.
  EXPECT_EQ(FormatFixed(-0.004, 2), "0.00");
  EXPECT_EQ(FormatFixed(-0.04, 1), "0.0");
  EXPECT_EQ(FormatFixed(-0.4, 0), "0");
  EXPECT_EQ(FormatFixed(-0.06, 1), "-0.1");
  // 1e20 is beyond the range of a 64-bit integer, so a conversion through one would fail here.
  EXPECT_EQ(FormatFixed(1e20, 1), "100000000000000000000.0");

  struct DecibelCase {
    double value;
    const char* text;
  };
  // 99.96 rounds up to 100.0 at one decimal and then drops the decimal, while 150.0 starts above
  // 100 and keeps it.
  const DecibelCase decibels[] = {
      {12.34, "12.3dB"},    {-6.02, "-6.0dB"},  {99.97, "100dB"},
      {99.96, "100dB"},     {-99.96, "-100dB"}, {150.0, "150.0dB"},
      {-150.0, "-150.0dB"}, {-0.04, "0.0dB"},   {kNaN, "---dB"},
  };
  for (const DecibelCase& c : decibels) EXPECT_EQ(FormatDecibels(c.value), c.text) << c.value;

  struct NoteCase {
    double volts;
    bool arrows, cents;
    const char* text;
  };
  // The cents are cut toward zero, not rounded: 0.75 - 0.2 / 12 lands a hair short of 20 cents
  // below A4 in floating point and prints -19ct. An offset of zero leaves out the cents part. With
  // both flags on, the arrows enclose the note and the cents together.
  const NoteCase notes[] = {
      {0.0, false, false, "C4"},
      {0.75 - 0.2 / 12.0, false, true, "A4 -19ct"},
      {0.1 / 12.0, false, true, "C4 +10ct"},
      {0.1 / 12.0, true, true, EN "C4 +10ct<"},
      {0.0, false, true, "C4"},
      {-2.0 / 12.0, false, false, "A#3"},
      {-5.0, false, false, "C-1"},
      {11.0 / 12.0, false, false, "B4"},
  };
  for (const NoteCase& c : notes)
    EXPECT_EQ(FormatNote(c.volts, c.arrows, c.cents), c.text) << c.volts;
}

TEST(ValueFormatter, SharedInstancesAndDisplayWidths) {
  struct WidthCase {
    const ValueFormatter* formatter;
    float width;
  };
  // The widths go with the text length: -100% has five characters, and the polarity variant has
  // 13, six more than the plain decibel one, matching the six characters of " (inv)".
  const WidthCase widths[] = {
      {&sharedPlainFormatter2, 7},
      {&sharedVoltsFormatter, 7},
      {&sharedDecibelsLin5VFormatter, 7},
      {&sharedDecibelsLin10VFormatter, 7},
      {&sharedDecibelsLin5VWithPolarityInversionFormatter, 13},
      {&sharedDecibelsExpFormatter, 7},
      {&sharedHertzFormatter, 9},
      {&sharedLowHertzFormatter, 9},
      {&sharedLinearHertzFine, 7.5f},
      {&sharedBPMFormatter, 7},
      {&sharedPercent5VFormatter, 5},
      {&sharedPercent10VFormatter, 5},
      {&sharedCents5VPerSemitoneFormatter, 7},
      {&sharedStandardTuning5VPerSemitoneFormatter, 5},
      {&sharedResonanceFormatter, 5},
      {&sharedNoteFormatter, 10},
      {&sharedSecondsFormatter, 6},
      {&sharedSecondsAndMillisFormatter, 7},
      {&sharedMixMiddle100Formatter, 10},
      {&sharedBalanceMiddle100InvertedFormatter, 10},
  };
  for (const WidthCase& c : widths) {
    // Exact comparison works for these floats, since 7.5 and small whole numbers have exact binary
    // forms.
    EXPECT_EQ(c.formatter->DisplayWidth(), c.width);
    EXPECT_FALSE(c.formatter->CanParse());
    EXPECT_EQ(c.formatter->Parse("12"), 0.0);
  }
}

}  // namespace
}  // namespace QuorvaneGUI

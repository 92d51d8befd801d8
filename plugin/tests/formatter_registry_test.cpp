// The value formatter registry: number printing, every default formatter's
// text, parse functions, unknown names, and printing under a locale whose
// decimal point is a comma.

#include "plugin/formatter_registry.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale>
#include <string>

#include <gtest/gtest.h>

namespace {

using zyq::Formatter;

// size is what FormatNumber is told the buffer holds, so it must not exceed the real 64 bytes.
std::string Number(double value, uint32_t decimals, const char* unit, uint64_t size = 64) {
  char text[64];
  Formatter::FormatNumber(value, text, size, decimals, unit);
  return text;
}

std::string Significant(double value, uint32_t digits, const char* unit) {
  char text[64];
  Formatter::FormatSignificant(value, text, sizeof text, digits, unit);
  return text;
}

// Looks the formatter up by name on each call, so a replaced entry is used at once. size may be
// smaller than the buffer, to test cutting, but not larger than 1024.
std::string Format(const char* name, double value, double min = 0.0, double max = 1.0,
                   double mid = 0.5, uint64_t size = 1024) {
  char text[1024];
  Formatter::Get(name).format(value, min, max, mid, text, size);
  return text;
}

// digits counts decimals in the FormatNumber test and significant digits in the FormatSignificant
// test.
struct NumberCase {
  double value;
  uint32_t digits;
  const char* unit;
  const char* text;
};

TEST(FormatNumberTest, FixedDecimals) {
  // At most three decimals are printed, so 7.0 with 5 gives 7.000. Halves round away from zero:
  // -1.5 gives -2 and -0.25 gives -0.3. A value that rounds to zero loses its minus sign, as
  // -0.004 does with two decimals. The unit is appended as it stands, with no space added.
  const NumberCase cases[] = {
      {2.999, 2, "V", "3.00V"},         {-0.004, 2, nullptr, "0.00"},
      {-1.5, 0, "st", "-2st"},          {7.0, 5, nullptr, "7.000"},
      {440.0, 0, "Hz", "440Hz"},        {-0.25, 1, nullptr, "-0.3"},
      {0.05, 1, nullptr, "0.1"},        {-0.4, 0, nullptr, "0"},
      {12.5, 2, " : 1", "12.50 : 1"},   {1.004, 3, nullptr, "1.004"},
      {0.0, 2, "%", "0.00%"},           {-3.0, 1, "dB", "-3.0dB"},
      {123456.0, 0, nullptr, "123456"}, {0.999, 0, nullptr, "1"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(Number(c.value, c.digits, c.unit), c.text) << c.value << " " << c.digits;
  }
}

TEST(FormatNumberTest, KeepsToTheBufferAndCountsWhatItWrote) {
  char text[8];
  // The count leaves out the terminating zero, so a size of 8 holds 7 characters: -1234.568Hz is
  // cut to -1234.5. A size of 1 has room for the terminator only, and a null buffer gives 0.
  EXPECT_EQ(Formatter::FormatNumber(-1234.5678, text, 8, 3, "Hz"), 7u);
  EXPECT_STREQ(text, "-1234.5");
  EXPECT_EQ(Formatter::FormatNumber(3.0, text, 1, 2, "V"), 0u);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(Formatter::FormatNumber(3.0, text, 3, 2, "V"), 2u);
  EXPECT_STREQ(text, "3.");
  EXPECT_EQ(Formatter::FormatNumber(3.0, nullptr, 8, 2, "V"), 0u);
}

TEST(FormatNumberTest, ValuesBeyondTheIntegerRangePrintSaturated) {
  // The whole part stops at 2147483647, the largest signed 32-bit integer, on both sides of zero.
  // Infinity is treated the same, and a NaN prints as zero.
  EXPECT_EQ(Number(1e12, 0, nullptr), "2147483647");
  EXPECT_EQ(Number(-1e12, 1, nullptr), "-2147483647.0");
  EXPECT_EQ(Number(INFINITY, 0, "dB"), "2147483647dB");
  EXPECT_EQ(Number(NAN, 2, nullptr), "0.00");
}

TEST(FormatSignificantTest, SignificantDigits) {
  // Digits before the point use up the count first and the rest become decimals, so 44.1 with 3
  // gets one. Whole digits are not dropped: 250 with 1 stays 250. The rounded value decides, so
  // 9.9996 becomes 10.0 and not 10.00. Below 1 the leading zero does not count, and 0.5 with 3
  // gives 0.500.
  const NumberCase cases[] = {
      {440.0, 3, "Hz", "440Hz"},   {44.1, 3, "Hz", "44.1Hz"},      {0.5, 3, "Hz", "0.500Hz"},
      {1234.5, 3, "Hz", "1235Hz"}, {9.9996, 3, "Hz", "10.0Hz"},    {99.96, 3, nullptr, "100"},
      {0.25, 1, "ms", "0.3ms"},    {-2.5, 3, "s", "-2.50s"},       {250.0, 1, "ms", "250ms"},
      {0.0, 3, nullptr, "0.000"},  {-0.0001, 3, nullptr, "0.000"}, {999.6, 3, nullptr, "1000"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(Significant(c.value, c.digits, c.unit), c.text) << c.value << " " << c.digits;
  }
}

// Written out by hand: a default that is missing here is not checked by the test below.
const char* const kDefaultNames[] = {"generic linear",
                                     "generic exponential",
                                     "hertz",
                                     "transpose",
                                     "bpm",
                                     "seconds",
                                     "seconds per octave",
                                     "milliseconds",
                                     "ratio to one",
                                     "millimeters",
                                     "centimeters",
                                     "meters",
                                     "cents",
                                     "semitones",
                                     "octaves",
                                     "decibels",
                                     "decibels per octave",
                                     "decibels per second",
                                     "volts",
                                     "plain switch",
                                     "gain in decibels",
                                     "gain in decibels (square)",
                                     "bipolar percent",
                                     "bpm from 5 to 500",
                                     "gain in decibels per octave",
                                     "gain in decibels per second",
                                     "dynamics in decibels",
                                     "percent",
                                     "hertz in kilohertz",
                                     "semitones in cents",
                                     "seconds in milliseconds",
                                     "percent normal (flex)",
                                     "percent normal (square)",
                                     "percent normal (cube)",
                                     "percent normal (quad)",
                                     "power of 2 modulation",
                                     "bipolar mix",
                                     "full stereo pan"};

TEST(FormatterRegistryTest, EveryDefaultIsRegisteredAndOnlyTwoCannotParse) {
  for (const char* name : kDefaultNames) {
    EXPECT_TRUE(Formatter::Exists(name)) << name;
    const bool cannotParse =
        std::string(name) == "bipolar mix" || std::string(name) == "full stereo pan";
    EXPECT_EQ(Formatter::SupportsStringToValue(Formatter::Get(name)), !cannotParse) << name;
  }
  EXPECT_FALSE(Formatter::Exists("Hertz"));
  EXPECT_FALSE(Formatter::Exists(nullptr));
}

// min, max and mid stand last and have defaults, so a row gives them only when its formatter
// depends on the range.
struct DisplayCase {
  const char* name;
  double value;
  const char* text;
  double min = 0.0;
  double max = 1.0;
  double mid = 0.5;
};

TEST(FormatterRegistryTest, DefaultFormattersPrintTheirTexts) {
  // Gain is 20 log10 of the magnitude: 0.5 gives -6.02 and -2 gives 6.02, while zero has no
  // logarithm and prints -inf. Dynamics multiplies by about 6.02 instead and keeps the sign. Plain
  // switch counts from 1, so 0 prints 1. Power of 2 modulation raises 2 to the value, so -1 prints
  // 0.50.
  const DisplayCase cases[] = {
      {"generic linear", 1.234, "1.23"},
      {"generic exponential", 1.2345, "1.23"},
      {"hertz", 440.0, "440Hz"},
      {"hertz", 44.1, "44.1Hz"},
      {"transpose", -12.0, "-12.00st"},
      {"bpm", 120.4, "120BPM"},
      {"seconds", 1.5, "1.50s"},
      {"seconds per octave", 0.125, "0.125s/oct"},
      {"milliseconds", 12.34, "12ms"},
      {"ratio to one", 4.0, "4.00:1"},
      {"millimeters", 2.25, "2.3mm"},
      {"centimeters", 10.0, "10.0cm"},
      {"meters", 3.14159, "3.14m"},
      {"cents", -50.0, "-50.00ct"},
      {"semitones", 7.0, "7.00st"},
      {"octaves", 2.0, "2.0oct"},
      {"decibels", -6.02, "-6.0dB"},
      {"decibels per octave", 12.0, "12.0dB/o"},
      {"decibels per second", 3.0, "3.0dB/s"},
      {"volts", 2.999, "3.00V"},
      {"plain switch", 0.0, "1"},
      {"plain switch", 2.0, "3"},
      {"gain in decibels", 0.5, "-6.0dB"},
      {"gain in decibels", 1.0, "0.0dB"},
      {"gain in decibels", -2.0, "6.0dB"},
      {"gain in decibels", 0.0, "-inf dB"},
      {"gain in decibels per octave", 0.0, "-inf dB/o"},
      {"gain in decibels per octave", 2.0, "6.0dB/o"},
      {"gain in decibels per second", 0.0, "-inf dB/s"},
      {"dynamics in decibels", 1.0, "6.0dB"},
      {"dynamics in decibels", -2.0, "-12.0dB"},
      {"percent", 0.5, "50.0%"},
      {"hertz in kilohertz", 2.0, "2000kHz"},
      {"semitones in cents", 0.25, "25ct"},
      {"seconds in milliseconds", 0.25, "250ms"},
      {"seconds in milliseconds", 0.0005, "0.5ms"},
      {"percent normal (flex)", 1000.0, "50.0%", 20.0, 20000.0, 1000.0},
      {"percent normal (flex)", 20000.0, "100.0%", 20.0, 20000.0, 1000.0},
      {"percent normal (flex)", 5.0, "50.0%", 0.0, 10.0, 5.0},
      {"percent normal (square)", 0.25, "50.0%"},
      {"percent normal (cube)", 0.125, "50.0%"},
      {"percent normal (quad)", 0.0625, "50.0%"},
      {"percent normal (square)", 6.0, "50.0%", 2.0, 18.0, 10.0},
      {"power of 2 modulation", 1.0, "2.00 : 1"},
      {"power of 2 modulation", -1.0, "0.50 : 1"},
      {"bipolar mix", 0.3, "D 70"},
      {"bipolar mix", -1.0, "W 0"},
      {"bipolar mix", 0.004, "100"},
      {"bipolar mix", 1.0, "D 0"},
      {"bipolar mix", -0.5, "W 50"},
      {"full stereo pan", -0.3, "L 30"},
      {"full stereo pan", 1.0, "R 100"},
      {"full stereo pan", -0.005, "Center"},
  };
  // The square, cube and quad rows take the root of the value's place in its range: 6 in 2 to 18
  // is 4 / 16 = 0.25, whose square root gives 50.0%. The flex rows put mid at 50%. Bipolar mix
  // prints 100 less the distance from the centre, D above and W below: 0.3 gives D 70. Pan prints
  // the distance itself, so -0.3 gives L 30.
  for (const DisplayCase& c : cases) {
    EXPECT_EQ(Format(c.name, c.value, c.min, c.max, c.mid), c.text) << c.name << " " << c.value;
  }
}

TEST(FormatterRegistryTest, BipolarTextsKeepToSmallBuffers) {
  // Sizes 1 and 2 give an empty string; from 3 on the text is cut to size - 1 characters, so L 30
  // in 4 bytes becomes L 3.
  EXPECT_EQ(Format("bipolar mix", 0.3, 0, 1, 0.5, 2), "");
  EXPECT_EQ(Format("full stereo pan", 0.0, 0, 1, 0.5, 2), "");
  EXPECT_EQ(Format("bipolar mix", 0.3, 0, 1, 0.5, 3), "D ");
  EXPECT_EQ(Format("full stereo pan", 0.0, 0, 1, 0.5, 4), "Cen");
  EXPECT_EQ(Format("full stereo pan", -0.3, 0, 1, 0.5, 4), "L 3");
  char one[1] = {'x'};
  Formatter::Get("bipolar mix").format(0.3, 0, 1, 0.5, one, 1);
  EXPECT_EQ(one[0], '\0');
}

TEST(FormatterRegistryTest, ParseFunctions) {
  // a stands for the number in the text and b for the second number, which the decibel formatters
  // answer for infinity.
  const auto parse = [](const char* name, const char* text, double a, double b) {
    return Formatter::Get(name).parse(text, std::string(text).size(), a, b, 0.0, 0.0);
  };
  EXPECT_EQ(parse("hertz", "440", 440.0, 7.0), 440.0);
  // Parsing undoes the printing: a switch shown as 3 is 2, since the shown numbers start at 1.
  EXPECT_EQ(parse("plain switch", "3", 3.0, 0.0), 2.0);
  EXPECT_DOUBLE_EQ(parse("percent", "50", 50.0, 0.0), 0.5);
  EXPECT_DOUBLE_EQ(parse("hertz in kilohertz", "2000", 2000.0, 0.0), 2.0);
  EXPECT_DOUBLE_EQ(parse("semitones in cents", "25", 25.0, 0.0), 0.25);
  EXPECT_DOUBLE_EQ(parse("seconds in milliseconds", "250", 250.0, 0.0), 0.25);
  // Decibel gain: a text that says infinity answers the second number.
  for (const char* infinity : {"-inf", "-Inf dB", "INF", "-\xE2\x88\x9E dB"}) {
    // The last spelling is the infinity sign in UTF-8. inf, Inf and INF are known, but a mix such
    // as iNf below is not, and then the first number is the answer.
    EXPECT_EQ(parse("gain in decibels", infinity, -6.0, -120.0), -120.0) << infinity;
    EXPECT_EQ(parse("dynamics in decibels", infinity, -6.0, -120.0), -120.0) << infinity;
  }
  EXPECT_EQ(parse("gain in decibels", "-6.0dB", -6.0, -120.0), -6.0);
  EXPECT_EQ(parse("gain in decibels", "iNf", -6.0, -120.0), -6.0);
  // Only the given length is read.
  EXPECT_EQ(Formatter::Get("gain in decibels").parse("-6 inf", 2, -6.0, -120.0, 0, 0), -6.0);
  EXPECT_EQ(Formatter::Get("gain in decibels").parse(nullptr, 0, -6.0, -120.0, 0, 0), -6.0);
}

TEST(FormatterRegistryTest, UnknownNamePrintsItsMessageAndFallsBack) {
  testing::internal::CaptureStdout();
  // The fallback prints like generic linear but is an entry of its own, which cannot parse and
  // answers the first number. A null name does not count as unknown: it gives generic linear
  // itself, without a message.
  const zyq::FormatterEntry& entry = Formatter::Get("furlongs");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No formatter named 'furlongs' was defined.\n");
  char text[16];
  entry.format(1.234, 0, 1, 0.5, text, sizeof text);
  EXPECT_STREQ(text, "1.23");
  EXPECT_FALSE(Formatter::SupportsStringToValue(entry));
  EXPECT_EQ(entry.parse("x", 1, 4.5, 0, 0, 0), 4.5);
  EXPECT_NE(&entry, &Formatter::Get("generic linear"));

  testing::internal::CaptureStdout();
  EXPECT_EQ(&Formatter::Get(nullptr), &Formatter::Get("generic linear"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(FormatterRegistryTest, AddingEntersOrReplacesAName) {
  // The same name is entered three times, each entry replacing the one before. Nothing takes it
  // out afterwards, so it must not be a name that another test relies on.
  Formatter::AddBasicLinear("test furlongs", "fur", 1);
  EXPECT_EQ(Format("test furlongs", 2.25), "2.3fur");
  Formatter::AddExponentialWithTransform(
      "test furlongs", "kfur", [](double v) { return v / 1000.0; },
      [](double a) { return a * 1000.0; }, 3);
  // 1234 / 1000 = 1.234 prints as 1.23 with three significant digits; parsing applies the second
  // function, 1.5 * 1000 = 1500.
  EXPECT_EQ(Format("test furlongs", 1234.0), "1.23kfur");
  EXPECT_EQ(Formatter::Get("test furlongs").parse("", 0, 1.5, 0, 0, 0), 1500.0);
  Formatter::Add(
      "test furlongs",
      [](double, double, double, double, char* text, uint64_t size) {
        Formatter::FormatNumber(42.0, text, size, 0, nullptr);
      },
      [](const char*, uint64_t, double, double, double, double) { return 7.0; });
  EXPECT_EQ(Format("test furlongs", 1.0), "42");
  EXPECT_TRUE(Formatter::SupportsStringToValue(Formatter::Get("test furlongs")));
}

// A locale whose numbers use a decimal comma, as a German user's would.
struct CommaDecimalPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

// Each of these texts has a decimal point, so a comma taken from the locale would show in any of
// them.
void ExpectLocaleIndependentTexts() {
  EXPECT_EQ(Number(2.999, 2, "V"), "3.00V");
  EXPECT_EQ(Significant(44.1, 3, "Hz"), "44.1Hz");
  EXPECT_EQ(Format("gain in decibels", 0.5), "-6.0dB");
  EXPECT_EQ(Format("percent", 0.123), "12.3%");
}

TEST(FormatterLocaleTest, NumbersIgnoreTheProcessLocale) {
  // The C++ global locale and the C locale are tested apart: a locale built with a facet object
  // has no name, so making it global leaves the C locale as it was. The locale owns the new facet
  // and deletes it.
  const std::locale before =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimalPoint));
  ExpectLocaleIndependentTexts();

  // Copied into a string, because a later setlocale call may overwrite the text this one returns.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  if (german) {
    ASSERT_EQ(*std::localeconv()->decimal_point, ',');
    ExpectLocaleIndependentTexts();
  }
  // Both locales are process-wide, so they are put back for the tests that follow.
  std::setlocale(LC_ALL, previous.c_str());
  std::locale::global(before);
  // Without a de_DE locale (scripts/install-deps.sh makes one) the comma
  // std::locale above is the check.
  if (!german) std::printf("note: no de_DE.UTF-8 locale on this machine\n");
}

}  // namespace

/*
 * Turns values into display text such as "-6.0dB" or "D 70", and displayed numbers back into
 * values, through a registry of named formatters. An entry is a pair of functions: format writes
 * into the caller's buffer, parse answers a value. The built-in entries are made when the registry
 * is first used; the Add functions insert or replace entries by name, and Get hands out a
 * reference to one. Numbers are split, rounded and carried in FormatNumber or FormatSignificant,
 * then written by PrintFixed through BoundedText, which keeps to the size given.
 */
#include "plugin/formatter_registry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace zyq {
namespace {

// Parse of formatters that cannot turn text into a value: answers a. A type
// of its own, so that an entry can be asked whether it holds it.
struct PlaceholderParse {
  double operator()(const char*, uint64_t, double a, double, double, double) const { return a; }
};

// Answers the same as PlaceholderParse, but being a plain function it makes SupportsStringToValue
// say true for the entries that hold it.
double BasicParse(const char*, uint64_t, double a, double, double, double) {
  return a;
}

// Decibel-gain parse: b for a text that says infinity, else a.
double DecibelGainParse(const char* text, uint64_t length, double a, double b, double, double) {
  if (text == nullptr) return a;
  // The length bounds the search, so the text needs no terminating zero. A match anywhere counts:
  // "-inf dB", which FormatGainInDecibels prints for a gain of 0, answers b.
  const std::string_view view(text, length);
  for (const std::string_view infinity : {"inf", "Inf", "INF", "\xE2\x88\x9E"}) {
    if (view.find(infinity) != std::string_view::npos) return b;
  }
  return a;
}

// Writes characters into a caller's buffer: at most size - 1 of them, always
// zero-terminated (nothing at all for size 0).
class BoundedText {
 public:
  // A null buffer counts as size 0, which turns the later writes into nothing. Terminating at once
  // leaves a valid empty string even if no character follows.
  BoundedText(char* text, uint64_t size) : text_(text), size_(text == nullptr ? 0 : size) {
    Terminate();
  }

  void Put(char c) {
    // One place is kept for the zero: a size of 4 takes 3 characters, and further ones are dropped
    // without notice.
    if (written_ + 1 < size_) {
      text_[written_++] = c;
      Terminate();
    }
  }
  void Put(std::string_view part) {
    for (const char c : part) Put(c);
  }
  uint64_t Written() const { return written_; }

 private:
  void Terminate() {
    if (size_ > 0) text_[written_] = '\0';
  }

  char* text_;
  uint64_t size_;
  uint64_t written_ = 0;
};

// The integer part as a 32-bit number: saturated at the type's limits, and 0
// for a value that is not a number, so that any double prints.
int32_t IntegerPart(double integer) {
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so these cases,
  // infinities included, are answered before the cast.
  if (std::isnan(integer)) return 0;
  if (integer >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (integer <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(integer);
}

// Sign, integer part, and k decimals R (0 <= R < 10^k), then the unit. The
// number is printed by hand so that no locale can change it.
uint64_t PrintFixed(char* text, uint64_t size, double value, double integer, float fraction, int k,
                    const char* unit) {
  BoundedText out(text, size);
  // A negative value that rounds to nothing loses its sign: -0.001 with two decimals prints 0.00,
  // not -0.00.
  const bool roundsToZero = integer == 0.0 && (fraction == 0.0f || k == 0);
  if (value < 0.0 && !roundsToZero) out.Put('-');

  char digits[16];
  auto printed = std::to_chars(digits, digits + sizeof digits, IntegerPart(integer));
  out.Put(std::string_view(digits, static_cast<size_t>(printed.ptr - digits)));
  if (k > 0) {
    out.Put('.');
    printed = std::to_chars(digits, digits + sizeof digits, static_cast<int32_t>(fraction));
    const auto length = static_cast<int>(printed.ptr - digits);
    // Printing R as an integer loses its leading zeros. For 1.05 with k = 2, R is 5, so one 0 is
    // put in front of it.
    for (int pad = length; pad < k; ++pad) out.Put('0');
    out.Put(std::string_view(digits, static_cast<size_t>(length)));
  }
  if (unit != nullptr) out.Put(unit);
  return out.Written();
}

// k has to be from 0 to 3; both callers cap it first.
double PowerOfTen(int k) {
  static constexpr double kPowers[] = {1.0, 10.0, 100.0, 1000.0};
  return kPowers[k];
}

// R = floor(F * s + 0.5), kept in single precision.
float RoundedFraction(double fraction, double scale) {
  // The result can reach s itself: F = 0.996 with s = 100 gives 100. The callers have to turn that
  // into a carry before printing.
  return static_cast<float>(std::floor(fraction * scale + 0.5));
}

// Formatters that print text of their own.

void FormatGainInDecibels(double value, const char* unit, char* text, uint64_t size) {
  // Without this case the logarithm would be minus infinity and print as the saturated
  // -2147483647.0. The unit must not be null here, since it becomes a string_view.
  if (value == 0.0) {
    BoundedText out(text, size);
    out.Put("-inf ");
    out.Put(unit);
    return;
  }
  // The sign of the gain is dropped: 0.5 and -0.5 both show as -6.0 with the unit.
  Formatter::FormatNumber(20.0 * std::log10(std::fabs(value)), text, size, 1, unit);
}

// Where value sits on a knob from min to max whose middle is mid.
double SkewedPosition(double value, double min, double max, double mid) {
  // The curve is bent so that mid lands on 0.5. For min 0, max 1 and mid 0.25, h is 0.25, g is log
  // 3 and expm1(2g) is 8; the value 0.25 then gives log(1 + 8 x 0.25) x 0.5 / log 3 = 0.5.
  const double range = max - min;
  const double h = (mid - min) / range;
  // With mid at the centre g is 0 and the formula would divide 0 by 0. The curve is then a
  // straight line, which the last return computes.
  if (std::fabs(0.5 - h) > 0.0001) {
    const double g = std::log(1.0 / h - 1.0);
    return std::log1p(std::expm1(2.0 * g) * (value - min) / range) * 0.5 / g;
  }
  return (value - min) / range;
}

// "D 70" / "W 0" / "R 30" / "L 30": a letter for the side, a blank, a whole
// number; centre text when the value is within 0.005 of zero.
void FormatBipolar(double magnitudeText, char positive, char negative, bool isPositive,
                   const char* centre, bool isCentre, char* text, uint64_t size) {
  BoundedText out(text, size);
  // The size is unsigned, so size - 2 below would wrap round for a smaller buffer.
  if (size <= 2) return;
  if (isCentre) {
    out.Put(centre);
    return;
  }
  out.Put(isPositive ? positive : negative);
  out.Put(' ');
  // Continues right after the letter and the blank, overwriting the zero that ended them.
  Formatter::FormatNumber(magnitudeText, text + 2, size - 2, 0, nullptr);
}

struct Registry {
  Registry();

  void Enter(const char* name, FormatterEntry entry) {
    // A name entered again has its entry replaced in place. Map elements do not move, so a
    // reference from Get stays valid and then sees the new functions.
    entries.insert_or_assign(std::string(name), std::move(entry));
  }

  // Kept outside the map, so that Get can answer an unknown name while Exists still says false.
  FormatterEntry fallback;
  std::map<std::string, FormatterEntry, std::less<>> entries;
};

// Here digits means decimals. A null toDisplay shows the value as it is, and a null fromDisplay
// makes the parse answer a unchanged.
FormatterEntry LinearEntry(const char* unit, uint32_t digits, Formatter::Transform toDisplay,
                           Formatter::Transform fromDisplay) {
  // The closure holds this copy, so the caller's unit string need not outlive the call.
  std::string unitText = unit == nullptr ? "" : unit;
  FormatterEntry entry;
  entry.format = [unitText, digits, toDisplay](double value, double, double, double, char* text,
                                               uint64_t size) {
    Formatter::FormatNumber(toDisplay == nullptr ? value : toDisplay(value), text, size, digits,
                            unitText.c_str());
  };
  if (fromDisplay == nullptr) {
    entry.parse = BasicParse;
  } else {
    entry.parse = [fromDisplay](const char*, uint64_t, double a, double, double, double) {
      return fromDisplay(a);
    };
  }
  return entry;
}

// Takes the parse from LinearEntry and replaces only the format. Here digits means significant
// digits: with 1, the value 0.5 prints as 0.5 and 12.3 as 12.
FormatterEntry ExponentialEntry(const char* unit, uint32_t digits, Formatter::Transform toDisplay,
                                Formatter::Transform fromDisplay) {
  FormatterEntry entry = LinearEntry(unit, digits, toDisplay, fromDisplay);
  std::string unitText = unit == nullptr ? "" : unit;
  entry.format = [unitText, digits, toDisplay](double value, double, double, double, char* text,
                                               uint64_t size) {
    Formatter::FormatSignificant(toDisplay == nullptr ? value : toDisplay(value), text, size,
                                 digits, unitText.c_str());
  };
  return entry;
}

// The closure keeps the pointer itself, so the unit has to live as long as the entry, as the
// string literals passed below do.
FormatterEntry GainInDecibelsEntry(const char* unit) {
  return {[unit](double value, double, double, double, char* text, uint64_t size) {
            FormatGainInDecibels(value, unit, text, size);
          },
          DecibelGainParse};
}

// "percent normal (square)" and its kin: 100 x a root of the position in
// min..max.
FormatterEntry PercentOfRootEntry(double (*root)(double)) {
  // With a square root, 0.25 in the range 0 to 1 prints as 50.0%. A value below min makes that
  // root NaN, which prints as 0.0%.
  return {[root](double value, double min, double max, double, char* text, uint64_t size) {
            Formatter::FormatNumber(100.0 * root((value - min) / (max - min)), text, size, 1, "%");
          },
          BasicParse};
}

// Works on the registry it is given and must not call Instance(), because the Registry constructor
// runs it while Instance() is still building that object.
void EnterDefaults(Registry& registry) {
  const auto linear = [&registry](const char* name, const char* unit, uint32_t digits) {
    registry.Enter(name, LinearEntry(unit, digits, nullptr, nullptr));
  };
  const auto exponential = [&registry](const char* name, const char* unit, uint32_t digits) {
    registry.Enter(name, ExponentialEntry(unit, digits, nullptr, nullptr));
  };

  linear("generic linear", nullptr, 2);
  exponential("generic exponential", nullptr, 3);
  exponential("hertz", "Hz", 3);
  linear("transpose", "st", 2);
  linear("bpm", "BPM", 0);
  exponential("seconds", "s", 3);
  exponential("seconds per octave", "s/oct", 3);
  exponential("milliseconds", "ms", 1);
  linear("ratio to one", ":1", 2);
  linear("millimeters", "mm", 1);
  linear("centimeters", "cm", 1);
  linear("meters", "m", 2);
  linear("cents", "ct", 2);
  linear("semitones", "st", 2);
  linear("octaves", "oct", 1);
  linear("decibels", "dB", 1);
  linear("decibels per octave", "dB/o", 1);
  linear("decibels per second", "dB/s", 1);
  linear("volts", "V", 2);
  // Counts switch positions from 1: the value 0 prints as 1, and 1 parses back to 0.
  registry.Enter("plain switch", LinearEntry(
                                     nullptr, 0, [](double v) { return v + 1.0; },
                                     [](double a) { return a - 1.0; }));
  registry.Enter("gain in decibels", GainInDecibelsEntry("dB"));
  // The gain of a square-law volume knob: the value squared, in decibels.
  registry.Enter("gain in decibels (square)",
                 {[](double value, double, double, double, char* text, uint64_t size) {
                    // A knob at 0.5 has a gain of 0.25 and shows -12.0dB.
                    FormatGainInDecibels(value * value, "dB", text, size);
                  },
                  DecibelGainParse});
  // A 0..1 position shown as -100 % .. +100 %.
  registry.Enter("bipolar percent", LinearEntry(
                                        "%", 1, [](double v) { return v * 200.0 - 100.0; },
                                        [](double a) { return (a + 100.0) / 200.0; }));
  // A 0..1 position of a tempo knob exponential from 5 to 500 BPM.
  registry.Enter("bpm from 5 to 500",
                 ExponentialEntry(
                     "BPM", 3, [](double v) { return 5.0 * std::pow(100.0, v); },
                     [](double a) { return std::log(a / 5.0) / std::log(100.0); }));
  registry.Enter("gain in decibels per octave", GainInDecibelsEntry("dB/o"));
  registry.Enter("gain in decibels per second", GainInDecibelsEntry("dB/s"));
  registry.Enter("dynamics in decibels",
                 {[](double value, double, double, double, char* text, uint64_t size) {
                    // 20 x log10(2) in single precision.
                    Formatter::FormatNumber(value * 6.020599842071533, text, size, 1, "dB");
                  },
                  DecibelGainParse});
  registry.Enter("percent", LinearEntry(
                                "%", 1, [](double v) { return v * 100.0; },
                                [](double a) { return a * 0.01; }));
  // The value is shown as it is, times 1000.
  registry.Enter("hertz in kilohertz", LinearEntry(
                                           "kHz", 0, [](double v) { return v * 1000.0; },
                                           [](double a) { return a * 0.001; }));
  registry.Enter("semitones in cents", LinearEntry(
                                           "ct", 0, [](double v) { return v * 100.0; },
                                           [](double a) { return a * 0.01; }));
  // One significant digit keeps a decimal only below 1 ms: 0.0005 prints as 0.5ms and 0.25 as
  // 250ms.
  registry.Enter("seconds in milliseconds", ExponentialEntry(
                                                "ms", 1, [](double v) { return v * 1000.0; },
                                                [](double a) { return a * 0.001; }));
  registry.Enter("percent normal (flex)",
                 {[](double value, double min, double max, double mid, char* text, uint64_t size) {
                    // The default entry that uses mid: a value equal to mid prints as 50.0%.
                    Formatter::FormatNumber(100.0 * SkewedPosition(value, min, max, mid), text,
                                            size, 1, "%");
                  },
                  BasicParse});
  registry.Enter("percent normal (square)",
                 PercentOfRootEntry([](double r) { return std::sqrt(r); }));
  registry.Enter("percent normal (cube)",
                 PercentOfRootEntry([](double r) { return std::cbrt(r); }));
  registry.Enter("percent normal (quad)",
                 PercentOfRootEntry([](double r) { return std::sqrt(std::sqrt(r)); }));
  registry.Enter("power of 2 modulation",
                 {[](double value, double, double, double, char* text, uint64_t size) {
                    // The value is an exponent: 3 prints as 8.00 : 1 and -1 as 0.50 : 1.
                    Formatter::FormatNumber(std::exp2(value), text, size, 2, " : 1");
                  },
                  BasicParse});
  registry.Enter("bipolar mix",
                 {[](double value, double, double, double, char* text, uint64_t size) {
                    const double magnitude = std::fabs(value);
                    // The number falls as the magnitude grows: 0.3 gives floor(70.5), shown as D
                    // 70, and -1 gives W 0. It is rounded here, so FormatNumber receives a whole
                    // number.
                    FormatBipolar(std::floor(100.5 - 100.0 * magnitude), 'D', 'W', value >= 0.0,
                                  "100", magnitude <= 0.005, text, size);
                  },
                  PlaceholderParse{}});
  registry.Enter("full stereo pan",
                 {[](double value, double, double, double, char* text, uint64_t size) {
                    const double magnitude = std::fabs(value);
                    FormatBipolar(std::floor(100.0 * magnitude + 0.5), 'R', 'L', value >= 0.0,
                                  "Center", magnitude <= 0.005, text, size);
                  },
                  PlaceholderParse{}});
}

Registry::Registry() {
  fallback.format = [](double value, double, double, double, char* text, uint64_t size) {
    Formatter::FormatNumber(value, text, size, 2, nullptr);
  };
  // Makes SupportsStringToValue answer false for a name that was not found.
  fallback.parse = PlaceholderParse{};
  EnterDefaults(*this);
}

// Made and filled on first use, on whichever thread comes first.
Registry& Instance() {
  // C++ runs this initialisation once, and a thread arriving meanwhile waits until the registry is
  // filled.
  static Registry registry;
  return registry;
}

}  // namespace

void Formatter::Add(const char* name, FormatterEntry::FormatFunction format,
                    FormatterEntry::ParseFunction parse) {
  // A null name is ignored, as no std::string key can be made from it.
  if (name == nullptr) return;
  Instance().Enter(name, {std::move(format), std::move(parse)});
}

void Formatter::AddBasicLinear(const char* name, const char* unit, uint32_t digits) {
  if (name == nullptr) return;
  Instance().Enter(name, LinearEntry(unit, digits, nullptr, nullptr));
}

void Formatter::AddLinearWithTransform(const char* name, const char* unit, Transform toDisplay,
                                       Transform fromDisplay, uint32_t digits) {
  if (name == nullptr) return;
  Instance().Enter(name, LinearEntry(unit, digits, toDisplay, fromDisplay));
}

void Formatter::AddBasicExponential(const char* name, const char* unit, uint32_t digits) {
  if (name == nullptr) return;
  Instance().Enter(name, ExponentialEntry(unit, digits, nullptr, nullptr));
}

void Formatter::AddExponentialWithTransform(const char* name, const char* unit, Transform toDisplay,
                                            Transform fromDisplay, uint32_t digits) {
  if (name == nullptr) return;
  Instance().Enter(name, ExponentialEntry(unit, digits, toDisplay, fromDisplay));
}

const FormatterEntry& Formatter::Get(const char* name) {
  Registry& registry = Instance();
  // A null name asks for the default formatter and is not reported as missing.
  const std::string_view key = name == nullptr ? "generic linear" : name;
  const auto found = registry.entries.find(key);
  if (found != registry.entries.end()) return found->second;
  // Printed on each failed lookup; the caller still gets a working entry, with two decimals and no
  // unit.
  std::printf("No formatter named '%s' was defined.\n", std::string(key).c_str());
  return registry.fallback;
}

bool Formatter::Exists(const char* name) {
  if (name == nullptr) return false;
  const Registry& registry = Instance();
  return registry.entries.find(std::string_view(name)) != registry.entries.end();
}

bool Formatter::SupportsStringToValue(const FormatterEntry& entry) {
  // The target is non-null only when the function object holds exactly this type, so the type
  // decides and not what the parse would answer.
  return entry.parse.target<PlaceholderParse>() == nullptr;
}

void Formatter::RegisterDefaults() {
  // Built-in names get their first entries back, while entries added under other names stay.
  EnterDefaults(Instance());
}

uint64_t Formatter::FormatNumber(double value, char* text, uint64_t size, uint32_t decimals,
                                 const char* unit) {
  double integer = 0.0;
  // Works on the magnitude; PrintFixed takes the sign from value itself.
  const double fraction = std::modf(std::fabs(value), &integer);
  const int k = static_cast<int>(std::min<uint32_t>(decimals, 3));
  const double scale = PowerOfTen(k);
  float rounded = RoundedFraction(fraction, scale);
  // The carry: 1.999 with two decimals rounds to R = 100 and becomes 2.00. The negated comparison
  // also catches NaN, so R is 0 before it is cast to an integer.
  if (!(rounded < scale)) {
    integer += 1.0;
    rounded = 0.0f;
  }
  return PrintFixed(text, size, value, integer, rounded, k, unit);
}

uint64_t Formatter::FormatSignificant(double value, char* text, uint64_t size, uint32_t digits,
                                      const char* unit) {
  double integer = 0.0;
  const double fraction = std::modf(std::fabs(value), &integer);
  // Integer digits now, and the most there can be after a carry.
  double integerDigits = integer != 0.0 ? std::floor(std::log10(integer)) + 1.0 : 0.0;
  const double mostDigits = std::floor(std::log10(integer + 1.0)) + 1.0;
  const double wanted = digits;

  int k = 0;
  float rounded = 0.0f;
  for (;;) {
    // Integer digits use up the wanted ones but are never cut: with 3 digits, 1234.2 prints 1234.
    // An integer part of 0 uses none, so 0.5 prints 0.500.
    const double decimals = wanted >= integerDigits ? wanted - integerDigits : 0.0;
    k = static_cast<int>(std::min(decimals, 3.0));
    const double scale = PowerOfTen(k);
    rounded = RoundedFraction(fraction, scale);
    if (rounded < scale) break;
    // A carry may lengthen the integer part, so the rounding is tried again with one digit more.
    // With 3 digits, 9.996 first gives R = 100 at k = 2, then R = 10 at k = 1, and prints 10.0
    // instead of 10.00.
    if (k > 0 && integerDigits < mostDigits) {
      integerDigits += 1.0;  // one decimal fewer
      continue;
    }
    // No longer integer part is possible or no decimal is left to give up, so the carry is made
    // here and the loop ends.
    integer += 1.0;
    rounded = 0.0f;
    break;
  }
  return PrintFixed(text, size, value, integer, rounded, k, unit);
}

}  // namespace zyq

#pragma once
// The process-wide registry of value formatters: a name ("hertz", "percent",
// "gain in decibels", ...) for a pair of functions, one that prints a value as
// display text and one that turns text back into a value. Host parameter
// descriptions name their formatter; the plug-in prints parameter values
// through it and scripts reach the same entries by name.
//
// The registry is filled on first use with the default set and read-only
// afterwards, so it needs no lock. Printing never allocates and never depends
// on the process locale.

#include <cstdint>
#include <functional>

namespace zyq {

// One registered formatter.
struct FormatterEntry {
  // Writes the display text of value into text, zero-terminated, at most
  // size - 1 characters. min, max and mid describe the parameter's range;
  // only some formatters use them.
  using FormatFunction = std::function<void(double value, double min, double max, double mid,
                                            char* text, uint64_t size)>;
  // The value for a text; the number arguments stand for what the caller
  // already read from it (no parse reads a number from the text itself).
  using ParseFunction = std::function<double(const char* text, uint64_t length, double a, double b,
                                             double c, double d)>;

  FormatFunction format;
  ParseFunction parse;
};

class Formatter {
 public:
  using Transform = double (*)(double);

  // Enters or replaces a name. Like the builders below, meant for start-up,
  // before any other thread reads the registry.
  static void Add(const char* name, FormatterEntry::FormatFunction format,
                  FormatterEntry::ParseFunction parse);
  // Fixed decimals; parse answers its first number.
  static void AddBasicLinear(const char* name, const char* unit, uint32_t digits);
  // Fixed decimals of toDisplay(value); parse answers fromDisplay(a).
  static void AddLinearWithTransform(const char* name, const char* unit, Transform toDisplay,
                                     Transform fromDisplay, uint32_t digits);
  // Significant digits; parse answers its first number.
  static void AddBasicExponential(const char* name, const char* unit, uint32_t digits);
  // Significant digits of toDisplay(value); parse answers fromDisplay(a).
  static void AddExponentialWithTransform(const char* name, const char* unit, Transform toDisplay,
                                          Transform fromDisplay, uint32_t digits);

  // The registered entry (null means "generic linear"). An unknown name
  // prints "No formatter named '<name>' was defined." on the standard output
  // and answers the default entry. Entries stay valid until process exit.
  static const FormatterEntry& Get(const char* name);
  static bool Exists(const char* name);
  // False exactly when the entry cannot turn text into a value (its parse is
  // the placeholder).
  static bool SupportsStringToValue(const FormatterEntry& entry);
  // Enters the default set again (it is entered when the registry is first
  // used); start-up only.
  static void RegisterDefaults();

  // value with decimals (at most 3 count) and unit right after the number
  // ("3.00V"); a value that rounds to zero shows no minus. Answers the
  // characters written. Unit null means none.
  static uint64_t FormatNumber(double value, char* text, uint64_t size, uint32_t decimals,
                               const char* unit);
  // value with significant digits (at most 3 decimals): 440Hz, 44.1Hz,
  // 0.500Hz, 1235Hz.
  static uint64_t FormatSignificant(double value, char* text, uint64_t size, uint32_t digits,
                                    const char* unit);
};

}  // namespace zyq

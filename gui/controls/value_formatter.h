#pragma once
// Value formatters turn a module value (a voltage) into the text a value
// bubble or text display shows: a pitch, a frequency, a time, a level in
// decibels, a percentage. Texts are UTF-8; a thin space (U+2009) separates a
// number from its unit, en spaces (U+2002) pad note names. Numbers follow the
// C locale whatever the process locale is.
//
// A value that cannot be shown as a number (not finite, or too large for an
// integer display) prints the fixed text "---" in place of the number.
//
// Each formatter class of the family below has one constant shared instance
// for the whole run; users pass pointers to them and never delete them.

#include <cmath>
#include <string>

namespace nd4::units {

// 261.62558 Hz times two to the power of the voltage.
struct Hertz {
  static constexpr double kBase = 261.62558;
};
// 1 Hz times two to the power of the voltage.
struct LowHertz {
  static constexpr double kBase = 1.0;
};
// A linear scale whose full value is Full volts.
template <int Full, int Unit>
struct LinearScale {
  static constexpr float kScale = 1.0f / static_cast<float>(Full);
};

}  // namespace nd4::units

namespace QuorvaneGUI {

inline constexpr const char* kThinSpace = "\xE2\x80\x89";
inline constexpr const char* kEnSpace = "\xE2\x80\x82";
// Shown in place of a number that cannot be printed.
inline constexpr const char* kNoNumberText = "---";

class ValueFormatter {
 public:
  constexpr ValueFormatter() = default;
  virtual std::string Format(double value) const = 0;
  virtual bool CanParse() const;
  virtual double Parse(const std::string& text) const;
  // The widest text to expect, in digit widths.
  virtual float DisplayWidth() const = 0;
  virtual constexpr ~ValueFormatter() = default;
};

// At most digits significant digits and at most decimals decimals.
std::string FormatNumber(double value, int digits, unsigned decimals);
// Note name and octave of a pitch voltage (1/12 V a semitone, 0 V is C4),
// optionally with tuning arrows and a cents deviation.
std::string FormatNote(double volts, bool arrows, bool cents);
// Fixed decimals; no minus sign on a value that prints as zero.
std::string FormatFixed(double value, int decimals);
// A decibel figure of at most four characters (five with a minus) below 100
// in magnitude, followed by "dB".
std::string FormatDecibels(double decibels);

template <int Decimals>
class PlainFormatter : public ValueFormatter {
 public:
  constexpr PlainFormatter() = default;
  std::string Format(double value) const override { return FormatFixed(value, Decimals); }
  float DisplayWidth() const override { return 7.0f; }
};

class VoltsFormatter : public ValueFormatter {
 public:
  constexpr VoltsFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 7.0f; }
};

class DecibelsLinFormatter : public ValueFormatter {
 public:
  constexpr DecibelsLinFormatter() = default;
};

// 20 log10 of the value over 5 V; "-∞ dB" for zero and below.
class DecibelsLin5VFormatter : public DecibelsLinFormatter {
 public:
  constexpr DecibelsLin5VFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 7.0f; }
};

class DecibelsLin10VFormatter : public DecibelsLinFormatter {
 public:
  constexpr DecibelsLin10VFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 7.0f; }
};

// The level of the magnitude, marked " (inv)" for a negative value.
class DecibelsLin5VWithPolarityInversionFormatter : public DecibelsLinFormatter {
 public:
  constexpr DecibelsLin5VWithPolarityInversionFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 13.0f; }
};

// 1 V is a doubling.
class DecibelsExpFormatter : public ValueFormatter {
 public:
  constexpr DecibelsExpFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 7.0f; }
};

// A frequency with 3 to 0 decimals as it grows, a thin space and "Hz".
std::string FormatHertz(float hertz);

template <class Unit>
class HertzFormatter : public ValueFormatter {
 public:
  constexpr HertzFormatter() = default;
  std::string Format(double value) const override {
    return FormatHertz(static_cast<float>(Unit::kBase * std::exp2(value)));
  }
  float DisplayWidth() const override { return 9.0f; }
};

class LinearHertzFine : public ValueFormatter {
 public:
  constexpr LinearHertzFine() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 7.5f; }
};

class BPMFormatter : public ValueFormatter {
 public:
  constexpr BPMFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 7.0f; }
};

// Whole percent of the scale's full value, rounded half away from zero.
std::string FormatPercent(float fraction, bool negative);

template <class Scale>
class PercentFormatter : public ValueFormatter {
 public:
  constexpr PercentFormatter() = default;
  std::string Format(double value) const override {
    return FormatPercent(static_cast<float>(value) * Scale::kScale, value < 0.0);
  }
  float DisplayWidth() const override { return 5.0f; }
};

// 5 V is a semitone.
class Cents5VPerSemitoneFormatter : public ValueFormatter {
 public:
  constexpr Cents5VPerSemitoneFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 7.0f; }
};

// The frequency of A4 ("A=440"), 5 V a semitone.
class StandardTuning5VPerSemitoneFormatter : public ValueFormatter {
 public:
  constexpr StandardTuning5VPerSemitoneFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 5.0f; }
};

class ResonanceFormatter : public ValueFormatter {
 public:
  constexpr ResonanceFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 5.0f; }
};

class NoteFormatter : public ValueFormatter {
 public:
  constexpr NoteFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 10.0f; }
};

class SecondsFormatter : public ValueFormatter {
 public:
  constexpr SecondsFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 6.0f; }
};

class SecondsAndMillisFormatter : public ValueFormatter {
 public:
  constexpr SecondsAndMillisFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 7.0f; }
};

// Dry and wet share of a 0..10 V mix: "100% / 0%" .. "100% / 100%" .. "0% / 100%".
class MixMiddle100Formatter : public ValueFormatter {
 public:
  constexpr MixMiddle100Formatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 10.0f; }
};

// Left and right share of a -5..5 V balance.
class BalanceMiddle100Formatter : public ValueFormatter {
 public:
  constexpr BalanceMiddle100Formatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 10.0f; }
};

class BalanceMiddle100InvertedFormatter : public BalanceMiddle100Formatter {
 public:
  constexpr BalanceMiddle100InvertedFormatter() = default;
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 10.0f; }
};

// The shared instances, in order of declaration.
extern const PlainFormatter<2> sharedPlainFormatter2;
extern const VoltsFormatter sharedVoltsFormatter;
extern const DecibelsLin5VFormatter sharedDecibelsLin5VFormatter;
extern const DecibelsLin10VFormatter sharedDecibelsLin10VFormatter;
extern const DecibelsLin5VWithPolarityInversionFormatter
    sharedDecibelsLin5VWithPolarityInversionFormatter;
extern const DecibelsExpFormatter sharedDecibelsExpFormatter;
extern const HertzFormatter<nd4::units::Hertz> sharedHertzFormatter;
extern const HertzFormatter<nd4::units::LowHertz> sharedLowHertzFormatter;
extern const LinearHertzFine sharedLinearHertzFine;
extern const BPMFormatter sharedBPMFormatter;
extern const PercentFormatter<nd4::units::LinearScale<5, 1>> sharedPercent5VFormatter;
extern const PercentFormatter<nd4::units::LinearScale<10, 1>> sharedPercent10VFormatter;
extern const Cents5VPerSemitoneFormatter sharedCents5VPerSemitoneFormatter;
extern const StandardTuning5VPerSemitoneFormatter sharedStandardTuning5VPerSemitoneFormatter;
extern const ResonanceFormatter sharedResonanceFormatter;
extern const NoteFormatter sharedNoteFormatter;
extern const SecondsFormatter sharedSecondsFormatter;
extern const SecondsAndMillisFormatter sharedSecondsAndMillisFormatter;
extern const MixMiddle100Formatter sharedMixMiddle100Formatter;
extern const BalanceMiddle100InvertedFormatter sharedBalanceMiddle100InvertedFormatter;

}  // namespace QuorvaneGUI

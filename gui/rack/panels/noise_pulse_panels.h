#pragma once
// The noise source and pulse panels, whose bubbles use formatters that
// belong to the panel: the noise filter frequencies shown for the audio
// output and, 20 times lower, for the CV output; the pulse length in
// milliseconds, or in seconds while the module's x100 switch is on.

#include <string>
#include <utility>

#include "gui/controls/value_formatter.h"
#include "gui/rack/module_gui.h"

namespace QuorvaneGUI {

class NoiseSourceGUI : public ModuleGUI {
 public:
  // The hertz text of value + offset octaves behind a prefix.
  class CustomFreqFormatter : public ValueFormatter {
   public:
    CustomFreqFormatter(std::string prefix, double offset)
        : prefix(std::move(prefix)), offset(offset) {}
    std::string Format(double value) const override;
    bool CanParse() const override;
    // The hertz formatter's reading of the text, minus the offset.
    double Parse(const std::string& text) const override;
    float DisplayWidth() const override;

   private:
    std::string prefix;
    double offset;  // octaves
  };

  // -log2 20 in single precision: the CV output's filters sit 20 times lower.
  static constexpr double kCVOffset = static_cast<double>(-4.321928024291992f);

  NoiseSourceGUI(ModuleServiceProvider* provider, Quorvane::Module* module);
  ~NoiseSourceGUI() override;

 private:
  CustomFreqFormatter audioFrequencyFormatter{"Audio: ", 0.0};
  CustomFreqFormatter cvFrequencyFormatter{"CV: ", kCVOffset};
};

// The pulse length of a knob value x (log2 of microseconds): 2^x / 1000 ms,
// or with the module's x100 switch on (its value above 2) 2^x / 10000 s.
class PulseTimeDisplay : public ValueFormatter {
 public:
  // x100: the module's "inX100" user value; null shows milliseconds.
  explicit PulseTimeDisplay(const float* x100 = nullptr) : x100(x100) {}
  std::string Format(double value) const override;
  float DisplayWidth() const override { return 8.0f; }

  void SetX100(const float* value) { x100 = value; }

 private:
  const float* x100;  // not owned
};

class PulseGUI : public ModuleGUI {
 public:
  PulseGUI(ModuleServiceProvider* provider, Quorvane::Module* module);
  ~PulseGUI() override;

 private:
  PulseTimeDisplay pulseLengthFormatter;
};

}  // namespace QuorvaneGUI

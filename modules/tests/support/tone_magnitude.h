#pragma once
// Measuring one frequency component of a recorded signal (a single DFT bin).

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace filter_test {

// Amplitude of the component at hz in signal[begin, end) sampled at rate: the
// peak value of a sine of that frequency. Over many periods the error of a
// window that is not a whole number of periods is negligible.
inline double ToneMagnitude(const std::vector<float>& signal, double hz, double rate,
                            std::size_t begin, std::size_t end) {
  const double omega = 2.0 * std::numbers::pi * hz / rate;
  double re = 0.0;
  double im = 0.0;
  for (std::size_t i = begin; i < end; ++i) {
    re += signal[i] * std::cos(omega * static_cast<double>(i));
    im += signal[i] * std::sin(omega * static_cast<double>(i));
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(end - begin);
}

inline std::vector<float> Sine(double amplitude, double hz, double rate, std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<float>(
        amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return samples;
}

}  // namespace filter_test

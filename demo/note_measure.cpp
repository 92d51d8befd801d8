/*
 * Measures how a rendered note sounds and judges whether it is the expected one. MeasureNote scans
 * the samples once for peak, rms and pitch, and NoteProblem compares that result with the key's
 * equal-tempered frequency and the limits in the header. NoteProblem returns the first problem it
 * finds, so broken samples are reported before level, and level before pitch.
 */
#include "demo/note_measure.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace Demo {

double NoteSound::PeakDb() const {
  return peak > 0.0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

double EqualTemperedHz(int key) {
  return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

NoteSound MeasureNote(const float* samples, std::size_t count, double sampleRate) {
  NoteSound sound;
  double sum = 0.0;
  double firstRise = -1.0, lastRise = -1.0;
  std::size_t rises = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double s = samples[i];
    if (!std::isfinite(s)) {
      sound.finite = false;
      continue;
    }
    sound.peak = std::fmax(sound.peak, std::fabs(s));
    sum += s * s;
    // A crossing needs two neighbouring finite samples, so the first sample and one right after a
    // NaN or infinity are skipped.
    if (i == 0 || !std::isfinite(samples[i - 1])) continue;
    const double before = samples[i - 1];
    if (before < 0.0 && s >= 0.0) {
      // With before = -0.25 and s = 0.75 the crossing lies 0.25 of a sample after i - 1.
      const double at = static_cast<double>(i - 1) + before / (before - s);
      if (rises == 0) firstRise = at;
      lastRise = at;
      ++rises;
    }
  }
  if (count > 0) sound.rms = std::sqrt(sum / static_cast<double>(count));
  // Four rises spanning 300 samples at 48000 Hz enclose three periods, giving 480 Hz.
  if (rises >= 2 && lastRise > firstRise)
    sound.hz = static_cast<double>(rises - 1) * sampleRate / (lastRise - firstRise);
  return sound;
}

std::string NoteProblem(const NoteSound& sound, int key) {
  char text[200];
  const double expected = EqualTemperedHz(key);
  if (!sound.finite) {
    std::snprintf(text, sizeof text, "note %d holds samples that are not finite numbers", key);
    return text;
  }
  if (!(sound.PeakDb() > kQuietestPeakDb)) {
    std::snprintf(text, sizeof text,
                  "note %d is silent or too quiet: peak %.1f dBFS, at least %.0f", key,
                  sound.PeakDb(), kQuietestPeakDb);
    return text;
  }
  // An hz of 0, when no period was found, gives a deviation of 1 and so also ends here.
  if (!(std::fabs(sound.hz / expected - 1.0) <= kPitchTolerance)) {
    std::snprintf(text, sizeof text,
                  "note %d is off pitch: %.1f Hz, expected %.1f Hz within %.0f %%", key, sound.hz,
                  expected, kPitchTolerance * 100.0);
    return text;
  }
  return {};
}

}  // namespace Demo

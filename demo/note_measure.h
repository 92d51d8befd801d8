// What the demo hears in a rendered note: its level and its pitch, and
// whether that is the note that was played.
#pragma once

#include <cstddef>
#include <string>

namespace Demo {

// A played note must come within 1 % of its equal-tempered pitch and peak
// above -30 dBFS.
constexpr double kPitchTolerance = 0.01;
constexpr double kQuietestPeakDb = -30.0;

struct NoteSound {
  double peak = 0.0;  // largest magnitude, 1.0 is full scale
  double rms = 0.0;
  double hz = 0.0;     // 0 when no whole period was found
  bool finite = true;  // false when a sample was NaN or infinite
  double PeakDb() const;
};

// The equal-tempered pitch of a MIDI key (A4, key 69, at 440 Hz).
double EqualTemperedHz(int key);

// Level and pitch of count samples. The pitch comes from the rising zero
// crossings (placed between samples by linear interpolation): the number of
// whole periods between the first and the last one over the time they span.
NoteSound MeasureNote(const float* samples, std::size_t count, double sampleRate);

// Empty when the sound is the key's note at a level one hears; otherwise
// what is wrong with it, for the user.
std::string NoteProblem(const NoteSound& sound, int key);

}  // namespace Demo

#pragma once
// Object tables of the Sarvel resonator filter: for each of six resonating
// objects, the modal frequency ratios and 64 rows of modal excitation
// amplitudes over the folded excitation position (row r is position r / 126,
// 0 to 0.5), with the interpolations that morph between objects and
// positions.

#include <array>

namespace QuorvaneModules::sarvel {

inline constexpr int kObjectTypes = 6;
inline constexpr int kRatioEntries = 24;  // 21 ratios, then 3 zeros
inline constexpr int kRows = 64;
inline constexpr int kRowEntries = 21;
inline constexpr int kModes = 17;  // entries the filter uses
inline constexpr float kRowsPerPosition = 126.0f;

using ModeSet = std::array<float, kModes>;
using AmplitudeRow = std::array<float, kRowEntries>;

struct ObjectTable {
  std::array<float, kRatioEntries> ratios;
  std::array<AmplitudeRow, kRows> rows;
};

// The six objects: 0 to 2 two-dimensional (2 has the squared ratios of 0),
// 1 the circular membrane, 3 the harmonic string, 4 the free-free beam, 5 a
// stiffer beam. Built once on first use; constant afterwards.
const std::array<ObjectTable, kObjectTypes>& ObjectTables();

// Ratios of entries 0 to 16 for a continuous object type (limited to 0..5);
// the blend between types 3 and 4 uses the squared fraction.
void InterpolateRatios(float objectType, ModeSet& ratios);

// Amplitudes of the first count modes (the rest 0) for an object type and an
// excitation position 0..1 (folded at 0.5). With normalise, they are scaled
// to sum to NormalisationReference().
void InterpolateAmplitudes(float objectType, float position, int count, bool normalise,
                           ModeSet& amplitudes);

// The sum of type 3's amplitudes at folded position 0.17; computed on first use.
float NormalisationReference();

}  // namespace QuorvaneModules::sarvel

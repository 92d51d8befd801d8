#include "modules/processors/sarvel_tables.h"

#include <cmath>
#include <numbers>

namespace QuorvaneModules::sarvel {
namespace {

// Modal frequency ratios, entries 0 to 20 of each object (21 to 23 are 0).
constexpr float kRatios[kObjectTypes][kRowEntries] = {
    {1.0f,      1.454387f, 1.698457f, 1.993484f, 2.0f,      2.420482f, 2.454796f,
     2.564412f, 2.672314f, 2.908774f, 3.0f,      3.14991f,  3.22859f,  3.396915f,
     3.406204f, 3.436087f, 3.660296f, 3.743147f, 3.866259f, 3.986968f, 4.0f},
    {1.0f,      1.59334f,  2.135549f, 2.295417f, 2.653067f, 2.917297f, 3.155466f,
     3.500147f, 3.598484f, 3.647451f, 4.058932f, 4.131738f, 4.230439f, 4.601044f,
     4.831885f, 4.90328f,  5.130768f, 5.412118f, 5.540399f, 5.650842f, 5.97654f},
    {1.0f,      2.115242f, 2.884758f, 3.973978f, 4.0f,      5.858736f, 6.026022f,
     6.576209f, 7.141264f, 8.460966f, 9.0f,      9.921934f, 10.42379f, 11.53903f,
     11.60223f, 11.80669f, 13.39777f, 14.01115f, 14.94796f, 15.89591f, 16.0f},
    {1.0f,  2.0f,  3.0f,  4.0f,  5.0f,  6.0f,  7.0f,  8.0f,  9.0f,  10.0f, 11.0f,
     12.0f, 13.0f, 14.0f, 15.0f, 16.0f, 17.0f, 18.0f, 19.0f, 20.0f, 21.0f},
    {1.0f,      2.756443f, 5.404397f, 8.933106f, 13.34452f, 18.63821f, 24.81418f,
     31.87244f, 39.81298f, 48.63581f, 58.3409f,  68.92829f, 80.39796f, 92.7499f,
     105.9841f, 120.1007f, 135.0995f, 150.9805f, 167.7439f, 185.3895f, 203.9174f},
    {1.0f,      3.960352f, 10.66927f, 19.1707f,  27.00483f, 37.2757f,  49.62741f,
     63.74365f, 79.62443f, 97.26972f, 116.6796f, 137.8539f, 160.7928f, 185.4962f,
     211.9642f, 240.1967f, 270.1937f, 301.9552f, 335.4813f, 370.7719f, 407.827f},
};

// Amplitude rows.
//
// The harmonic string (type 3) excited at folded position row r holds, for
// mode m = 1..21, scale(r) x |sin(m x angle(r))|: the shape of mode m at the
// excitation point. Three fixed reference rows anchor the construction:
//   row 0  begins 0.03131 0.06198 0.09139 0.1189          angle/pi 0.0456875, scale 0.2189285
//   row 12 begins 0.1472 0.2806 0.3876 0.4586 0.4878     angle/pi 0.0973125, scale 0.4882055
//   row 63 is 0.5 for odd m and a node (0.00001) for even m: angle/pi 0.5, scale 0.5
// (angle and scale are fitted to the fixed values, which are
// then written over the generated ones). The angle is linear in the row between
// these rows. The scale is linear in the row between rows 0, 12, 21-22 and 63;
// rows 21 and 22 share the scale that makes the normalisation reference, the
// sum at row coordinate 21.42, equal to kReference.
//
// The other objects use the same rows with each mode's wavenumber in place of
// m: for the string, the membranes (types 0 and 1) the wavenumber is the
// frequency ratio; the plate (type 2) has the squared ratios of type 0, so its
// wavenumbers, the square roots, are type 0's ratios. The beams (types 4 and
// 5) take the string's rows times the square root of 2.
//
// An amplitude below 0.00001 (a node) is stored as 0.00001, so every entry is
// positive, and so is every row sum.
constexpr double kReference = 4.5537;
constexpr float kNode = 0.00001f;

struct Anchor {
  double row;
  double value;
};
constexpr Anchor kAngleAnchors[] = {{0.0, 0.0456875}, {12.0, 0.0973125}, {63.0, 0.5}};

constexpr float kReferenceRow0[] = {0.03131f, 0.06198f, 0.09139f, 0.1189f};
constexpr float kReferenceRow12[] = {0.1472f, 0.2806f, 0.3876f, 0.4586f, 0.4878f};

template <std::size_t N>
double Piecewise(const Anchor (&anchors)[N], double row) {
  for (std::size_t i = 1; i < N; ++i) {
    if (row <= anchors[i].row || i == N - 1) {
      const Anchor& a = anchors[i - 1];
      const Anchor& b = anchors[i];
      return a.value + (b.value - a.value) * (row - a.row) / (b.row - a.row);
    }
  }
  return anchors[0].value;
}

double Angle(int row) {
  return std::numbers::pi * Piecewise(kAngleAnchors, row);
}

// The wavenumber of each mode of an object (types 0 to 3).
double Wavenumber(int type, int mode) {
  return type == 2 ? kRatios[0][mode] : kRatios[type][mode];
}

// Sum of the unscaled shapes of type 3's first 17 modes, weighted as the
// reference lookup weighs rows 21 and 22.
double ReferenceShapeSum() {
  double sum = 0.0;
  for (int mode = 0; mode < kModes; ++mode) {
    sum += 0.58 * std::fabs(std::sin(Wavenumber(3, mode) * Angle(21))) +
           0.42 * std::fabs(std::sin(Wavenumber(3, mode) * Angle(22)));
  }
  return sum;
}

std::array<ObjectTable, kObjectTypes> BuildTables() {
  const double referenceScale = kReference / ReferenceShapeSum();
  const Anchor scaleAnchors[] = {{0.0, 0.2189285},
                                 {12.0, 0.4882055},
                                 {21.0, referenceScale},
                                 {22.0, referenceScale},
                                 {63.0, 0.5}};

  std::array<ObjectTable, kObjectTypes> tables{};
  for (int type = 0; type < kObjectTypes; ++type) {
    ObjectTable& table = tables[type];
    table.ratios.fill(0.0f);
    for (int i = 0; i < kRowEntries; ++i) table.ratios[i] = kRatios[type][i];
    if (type > 3) continue;
    for (int row = 0; row < kRows; ++row) {
      const double scale = Piecewise(scaleAnchors, row);
      for (int mode = 0; mode < kRowEntries; ++mode) {
        const auto value =
            static_cast<float>(scale * std::fabs(std::sin(Wavenumber(type, mode) * Angle(row))));
        table.rows[row][mode] = value < kNode ? kNode : value;
      }
    }
  }

  std::array<AmplitudeRow, kRows>& string = tables[3].rows;
  for (std::size_t i = 0; i < std::size(kReferenceRow0); ++i) string[0][i] = kReferenceRow0[i];
  for (std::size_t i = 0; i < std::size(kReferenceRow12); ++i) string[12][i] = kReferenceRow12[i];
  for (int mode = 0; mode < kRowEntries; ++mode) string[63][mode] = mode % 2 == 0 ? 0.5f : kNode;

  for (int type : {4, 5}) {
    for (int row = 0; row < kRows; ++row) {
      for (int mode = 0; mode < kRowEntries; ++mode) {
        tables[type].rows[row][mode] =
            static_cast<float>(std::numbers::sqrt2 * static_cast<double>(string[row][mode]));
      }
    }
  }
  return tables;
}

// x limited to lo..hi; not a number gives lo.
float Limit(float x, float lo, float hi) {
  return x >= lo ? (x <= hi ? x : hi) : lo;
}

// Integer part and fraction of a limited object type; the fraction is squared
// between types 3 and 4.
struct TypeBlend {
  int type;
  int next;
  float fraction;
};

TypeBlend BlendOf(float objectType) {
  const float x = Limit(objectType, 0.0f, static_cast<float>(kObjectTypes - 1));
  const int type = static_cast<int>(x);
  float fraction = x - static_cast<float>(type);
  if (type == 3) fraction *= fraction;
  const int next = 1.0f - fraction != 1.0f ? type + 1 : type;
  return {type, next, fraction};
}

}  // namespace

const std::array<ObjectTable, kObjectTypes>& ObjectTables() {
  static const std::array<ObjectTable, kObjectTypes> tables = BuildTables();
  return tables;
}

void InterpolateRatios(float objectType, ModeSet& ratios) {
  const auto& tables = ObjectTables();
  const TypeBlend blend = BlendOf(objectType);
  const auto& from = tables[blend.type].ratios;
  const auto& to = tables[blend.next].ratios;
  const float a = blend.fraction;
  for (int i = 0; i < kModes; ++i) ratios[i] = from[i] * (1.0f - a) + to[i] * a;
}

void InterpolateAmplitudes(float objectType, float position, int count, bool normalise,
                           ModeSet& amplitudes) {
  const auto& tables = ObjectTables();
  const TypeBlend blend = BlendOf(objectType);
  float p = Limit(position, 0.0f, 1.0f);
  if (p > 0.5f) p = 1.0f - p;
  const float coordinate = p * kRowsPerPosition;
  const int row = static_cast<int>(coordinate);
  const float c = coordinate - static_cast<float>(row);
  const int nextRow = c != 0.0f ? row + 1 : row;
  const auto& from = tables[blend.type].rows;
  const auto& to = tables[blend.next].rows;
  const float t = blend.fraction;

  const int used = count < 0 ? 0 : (count > kModes ? kModes : count);
  float sum = 0.0f;
  for (int i = 0; i < used; ++i) {
    amplitudes[i] = (to[nextRow][i] * c + to[row][i] * (1.0f - c)) * t +
                    (from[nextRow][i] * c + from[row][i] * (1.0f - c)) * (1.0f - t);
    sum += amplitudes[i];
  }
  for (int i = used; i < kModes; ++i) amplitudes[i] = 0.0f;
  if (normalise && used > 0) {
    const float scale = NormalisationReference() / sum;
    for (int i = 0; i < used; ++i) amplitudes[i] *= scale;
  }
}

float NormalisationReference() {
  static const float reference = [] {
    ModeSet amplitudes{};
    InterpolateAmplitudes(3.0f, 0.17f, kModes, false, amplitudes);
    float sum = 0.0f;
    for (const float a : amplitudes) sum += a;
    return sum;
  }();
  return reference;
}

}  // namespace QuorvaneModules::sarvel

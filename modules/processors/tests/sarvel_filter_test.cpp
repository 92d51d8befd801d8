/*
 * Checks a filter built from 17 resonant sections, each tuned to one mode of an object and
 * weighted by an amplitude. Tables hold the mode ratios and amplitude rows of the object types;
 * interpolation blends two neighbouring types and two rows, and can scale the amplitudes so that
 * they sum to a fixed reference. The DSP turns the control voltages into section coefficients for
 * each block and ramps gains and amplitudes across it. The tests follow the same path, from tables
 * to interpolation to sound, so the first failing group points to the layer that changed; the last
 * test covers the module's ports.
 */
#include "modules/processors/sarvel_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <numeric>
#include <vector>

#include "engine/module_factory.h"
#include "modules/tests/support/module_harness.h"
#include "modules/tests/support/tone_magnitude.h"

namespace QuorvaneModules {
namespace {

using sarvel::kModes;
using sarvel::ModeSet;
using sarvel::ObjectTables;

constexpr std::uint64_t kBlock = 22;
constexpr double kMiddleC = 261.62558;

// Ratios of modes 0 to 16 of the objects the tests tune to.
constexpr float kHarmonic[kModes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
constexpr float kBeam[kModes] = {1.0f,      2.756443f, 5.404397f, 8.933106f, 13.34452f, 18.63821f,
                                 24.81418f, 31.87244f, 39.81298f, 48.63581f, 58.3409f,  68.92829f,
                                 80.39796f, 92.7499f,  105.9841f, 120.1007f, 135.0995f};
constexpr float kStiffBeam[kModes] = {1.0f,      3.960352f, 10.66927f, 19.1707f,  27.00483f,
                                      37.2757f,  49.62741f, 63.74365f, 79.62443f, 97.26972f,
                                      116.6796f, 137.8539f, 160.7928f, 185.4962f, 211.9642f,
                                      240.1967f, 270.1937f};

float SumOf(const ModeSet& set) {
  return std::accumulate(set.begin(), set.end(), 0.0f);
}

// Quiet noise (0.01 V peak): the sections stay below their limiters.
std::vector<float> Noise(std::size_t count, std::uint32_t seed = 1) {
  std::vector<float> samples(count);
  for (float& s : samples) {
    // Unsigned arithmetic wraps, so a seed gives the same noise on every run; read as signed and
    // divided by 2^31 it spans -1 to 1 before scaling.
    seed = seed * 1664525u + 1013904223u;
    s = 0.01f * static_cast<float>(static_cast<std::int32_t>(seed)) / 2147483648.0f;
  }
  return samples;
}

// Feeds in through the filter in blocks of 22 samples.
std::vector<float> Feed(SarvelFilterImp& filter, std::vector<float> in) {
  // The parameter is a copy, alive for the whole call. The filter keeps its state between calls,
  // so a second Feed continues where the first stopped. The last block may be short: 44100 samples
  // make 2004 full blocks and one of 12.
  std::vector<float> out;
  for (std::size_t start = 0; start < in.size(); start += kBlock) {
    const std::uint64_t n = std::min<std::uint64_t>(kBlock, in.size() - start);
    filter.inAudio.data = in.data() + start;
    filter.Process(n);
    out.insert(out.end(), filter.outAudio.samples, filter.outAudio.samples + n);
  }
  // The copy dies on return, and the filter must not keep a pointer into it.
  filter.inAudio.data = nullptr;
  return out;
}

// --- tables -----------------------------------------------------------------

TEST(SarvelTables, FixedReferenceRowsAreKept) {
  // Index 3 is the harmonic type, whose ratios are 1, 2, 3 and so on. Row 63 is the middle
  // position, where the modes with even ratios have a node; they hold 0.00001 and not 0.
  const auto& string = ObjectTables()[3].rows;
  const float row0[] = {0.03131f, 0.06198f, 0.09139f, 0.1189f};
  const float row12[] = {0.1472f, 0.2806f, 0.3876f, 0.4586f, 0.4878f};
  for (std::size_t i = 0; i < std::size(row0); ++i) EXPECT_EQ(string[0][i], row0[i]) << i;
  for (std::size_t i = 0; i < std::size(row12); ++i) EXPECT_EQ(string[12][i], row12[i]) << i;
  for (int i = 0; i < sarvel::kRowEntries; ++i) {
    EXPECT_EQ(string[63][i], i % 2 == 0 ? 0.5f : 0.00001f) << i;
  }
}

TEST(SarvelTables, BeamRowsAreTheStringsTimesRootTwo) {
  const auto& tables = ObjectTables();
  for (int row = 0; row < sarvel::kRows; ++row) {
    for (int i = 0; i < sarvel::kRowEntries; ++i) {
      // Types 4 and 5 have equal rows and differ in their ratios, so moving between them changes
      // the tuning and not the amplitudes.
      EXPECT_EQ(tables[4].rows[row][i], tables[5].rows[row][i]) << row << " " << i;
      EXPECT_NEAR(tables[4].rows[row][i], std::numbers::sqrt2 * tables[3].rows[row][i], 1.5e-7)
          << row << " " << i;
    }
  }
}

TEST(SarvelTables, EntriesInRangeAndRowSumsPositive) {
  for (const sarvel::ObjectTable& table : ObjectTables()) {
    for (const sarvel::AmplitudeRow& row : table.rows) {
      float used = 0.0f;
      for (int i = 0; i < sarvel::kRowEntries; ++i) {
        EXPECT_GE(row[i], -0.00001f);
        EXPECT_LE(row[i], 0.70711f);
        EXPECT_NE(row[i], 0.0f);  // nodes hold plus or minus 0.00001
        // Only the modes in use are summed, since a sum of 0 could not be scaled to the reference.
        if (i < kModes) used += row[i];
      }
      EXPECT_GT(used, 0.0f);
    }
  }
}

TEST(SarvelTables, Ratios) {
  const auto& tables = ObjectTables();
  for (int i = 0; i < sarvel::kRowEntries; ++i) {
    const float plate = tables[0].ratios[i] * tables[0].ratios[i];
    EXPECT_NEAR(tables[2].ratios[i], plate, plate * 2e-6f) << i;
    EXPECT_EQ(tables[3].ratios[i], static_cast<float>(i + 1)) << i;
  }
  for (int i = 0; i < kModes; ++i) {
    EXPECT_EQ(tables[4].ratios[i], kBeam[i]) << i;
    EXPECT_EQ(tables[5].ratios[i], kStiffBeam[i]) << i;
  }
  for (const sarvel::ObjectTable& table : tables) {
    EXPECT_EQ(table.ratios[0], 1.0f);
    for (int i = sarvel::kRowEntries; i < sarvel::kRatioEntries; ++i)
      EXPECT_EQ(table.ratios[i], 0.0f);
  }
  // Beyond the 17 modes in use the tables still hold real ratios, up to kRowEntries; the zeros
  // start after that.
  EXPECT_EQ(tables[5].ratios[20], 407.827f);
}

TEST(SarvelTables, NormalisationReferenceIsTheStringAtPositionPointSeventeen) {
  const auto& string = ObjectTables()[3].rows;
  float sum = 0.0f;
  // Position 0.17 maps to row 0.17 x 126 = 21.42, so row 22 gets the weight 0.42 and row 21 gets
  // 0.58.
  for (int i = 0; i < kModes; ++i) sum += string[22][i] * 0.42000008f + string[21][i] * 0.5799999f;
  EXPECT_NEAR(sarvel::NormalisationReference(), sum, 1e-5f);
  EXPECT_NEAR(sarvel::NormalisationReference(), 4.5537f, 5e-4f);
}

// --- interpolation ----------------------------------------------------------

TEST(SarvelInterpolation, RatiosBlendNeighbouringTypes) {
  struct Case {
    float objectType;
    int from, to;
    float weight;  // of the type "to"
  };
  // Type 2.5 takes half of each neighbour, but between 3 and 4 the fraction is squared: 3.5 gives
  // 0.5 x 0.5 = 0.25. A type outside 0 to 5 ends at the nearer table and NaN goes to type 0, so
  // that no voltage picks a table that does not exist.
  const Case cases[] = {
      {0.0f, 0, 0, 0.0f},
      {0.25f, 0, 1, 0.25f},
      {2.5f, 2, 3, 0.5f},
      {3.0f, 3, 3, 0.0f},
      {3.5f, 3, 4, 0.25f},  // squared between 3 and 4
      {4.5f, 4, 5, 0.5f},
      {5.0f, 5, 5, 0.0f},
      {7.0f, 5, 5, 0.0f},
      {-1.0f, 0, 0, 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0.0f},
  };
  const auto& tables = ObjectTables();
  for (const Case& c : cases) {
    ModeSet ratios{};
    sarvel::InterpolateRatios(c.objectType, ratios);
    for (int i = 0; i < kModes; ++i) {
      const float expected =
          tables[c.from].ratios[i] * (1.0f - c.weight) + tables[c.to].ratios[i] * c.weight;
      EXPECT_NEAR(ratios[i], expected, expected * 1e-6f) << c.objectType << " " << i;
    }
  }
}

TEST(SarvelInterpolation, AmplitudeRowsFoldAtTheMiddle) {
  const auto& tables = ObjectTables();
  const auto& string = tables[3].rows;
  struct Case {
    float objectType, position;
    int row, nextRow;
    float rowFraction;  // weight of nextRow
    float typeWeight;   // weight of type 4 against type 3
  };
  // The row is 126 x position up to 0.5, then 126 x (1 - position), so 0.29 and 0.71 both give
  // 36.54. At 0.5 the next row would lie past the last one, so row 63 serves as both. Position 2.0
  // folds to -1 and is held at row 0.
  const Case cases[] = {
      {3.0f, 0.29f, 36, 37, 0.54f, 0.0f},  // the module's fixed position: 36.54
      {3.0f, 0.71f, 36, 37, 0.54f, 0.0f},  // folded
      {3.0f, 0.5f, 63, 63, 0.0f, 0.0f},   {3.0f, 0.0f, 0, 0, 0.0f, 0.0f},
      {3.0f, 1.0f, 0, 0, 0.0f, 0.0f},     {3.0f, 2.0f, 0, 0, 0.0f, 0.0f},
      {3.5f, 0.5f, 63, 63, 0.0f, 0.25f},
  };
  for (const Case& c : cases) {
    ModeSet amplitudes{};
    sarvel::InterpolateAmplitudes(c.objectType, c.position, kModes, false, amplitudes);
    for (int i = 0; i < kModes; ++i) {
      auto at = [&](const std::array<sarvel::AmplitudeRow, sarvel::kRows>& rows) {
        return rows[c.row][i] * (1.0f - c.rowFraction) + rows[c.nextRow][i] * c.rowFraction;
      };
      const float expected = at(string) * (1.0f - c.typeWeight) + at(tables[4].rows) * c.typeWeight;
      EXPECT_NEAR(amplitudes[i], expected, 2e-5f) << c.objectType << " " << c.position << " " << i;
    }
  }
}

TEST(SarvelInterpolation, NormalisedAmplitudesSumToTheReference) {
  const float reference = sarvel::NormalisationReference();
  // Steps of 0.25 are exact in binary, so the loop really reaches 5.0.
  for (float objectType = 0.0f; objectType <= 5.0f; objectType += 0.25f) {
    for (const float position : {0.0f, 0.1f, 0.29f, 0.5f, 0.77f, 1.0f}) {
      ModeSet amplitudes{};
      sarvel::InterpolateAmplitudes(objectType, position, kModes, true, amplitudes);
      EXPECT_NEAR(SumOf(amplitudes), reference, reference * 2e-6f) << objectType << " " << position;
    }
  }
  ModeSet five{};
  sarvel::InterpolateAmplitudes(1.3f, 0.4f, 5, true, five);
  EXPECT_NEAR(SumOf(five), reference, reference * 2e-6f);
  for (int i = 5; i < kModes; ++i) EXPECT_EQ(five[i], 0.0f);
}

// --- the DSP ----------------------------------------------------------------

// Section m's prewarped coefficient for a mode at hz.
float Coefficient(double hz, double rate) {
  // The tangent makes up for the bend of the frequency axis in the bilinear transform, so a
  // section is tuned to the frequency asked for. At 44.1 kHz middle C gives about 0.01864.
  return static_cast<float>(std::tan(std::numbers::pi * hz / rate));
}

TEST(SarvelDsp, ObjectTunesTheSections) {
  struct Case {
    float object;  // V
    const float* from;
    const float* to;
    float weight;
  };
  // The type is the voltage times 0.5, so 7 V is type 3.5, with the squared weight 0.25.
  const Case cases[] = {
      {6.0f, kHarmonic, kHarmonic, 0.0f},  // the default: modes at 1 to 17 times the cutoff
      {7.0f, kHarmonic, kBeam, 0.25f},     // type 3.5
      {9.0f, kBeam, kStiffBeam, 0.5f},     // type 4.5
      {10.0f, kStiffBeam, kStiffBeam, 0.0f},
  };
  const double rate = 44100.0;
  for (const Case& c : cases) {
    SarvelFilterImp filter(static_cast<float>(rate));
    filter.inResonator.value = c.object;
    // At -2 V the cutoff is 65.4 Hz, and the highest ratio, 270.19, gives 17.7 kHz; at 0 V it
    // would ask for 70.7 kHz and meet the limit.
    filter.inCutoff.value = -2.0f;  // keeps every mode below fmax
    filter.Process(kBlock);
    for (int m = 0; m < kModes; ++m) {
      const double ratio = c.from[m] * (1.0 - c.weight) + c.to[m] * c.weight;
      const float expected = Coefficient(ratio * kMiddleC / 4.0, rate);
      EXPECT_NEAR(filter.sections[m].J, expected, expected * 1e-5f) << c.object << " " << m;
    }
  }
  SarvelFilterImp harmonic(44100.0f);
  harmonic.Process(kBlock);
  EXPECT_NEAR(harmonic.sections[16].J, Coefficient(17.0 * kMiddleC, rate), 1e-6f);  // 4447.6 Hz
}

// fmax is 0.45 x rate below 40 kHz and 20 kHz from there on (so 20 kHz at
// 44.1 kHz as at 48 kHz); a mode never goes above 0.49 x rate.
TEST(SarvelDsp, HighModesStopAtFmax) {
  EXPECT_EQ(SarvelFilterImp::MaxModeFrequency(32000.0f), 14400.0f);
  EXPECT_EQ(SarvelFilterImp::MaxModeFrequency(44100.0f), 20000.0f);
  EXPECT_EQ(SarvelFilterImp::MaxModeFrequency(48000.0f), 20000.0f);
  struct Case {
    float rate;
    double topHz;
  };
  const Case cases[] = {{44100.0f, 20000.0},
                        {48000.0f, 20000.0},
                        {96000.0f, 20000.0},
                        {40000.0f, 19600.0},  // 0.49 x rate is lower than 20 kHz
                        {32000.0f, 14400.0}};
  for (const Case& c : cases) {
    SarvelFilterImp filter(c.rate);
    // 6 V puts mode 0 at 16.7 kHz, so from mode 1 on each section asks for more than the limit.
    filter.inCutoff.value = 6.0f;
    filter.Process(kBlock);
    const float expected = Coefficient(c.topHz, c.rate);
    EXPECT_NEAR(filter.sections[16].J, expected, expected * 1e-5f) << c.rate;
    EXPECT_NEAR(filter.sections[1].J, expected, expected * 1e-5f) << c.rate;  // 33.5 kHz asked
  }
  SarvelFilterImp low(44100.0f);
  low.inCutoff.value = -4.0f;
  low.inModularPitch.value = -10.0f;  // below 1 Hz: raised to 1 Hz
  low.Process(kBlock);
  EXPECT_NEAR(low.sections[0].J, Coefficient(1.0, 44100.0), 1e-9f);
}

TEST(SarvelDsp, QDividesEveryDampingByTwoToTheQ) {
  for (const float q : {1.0f, 5.0f, 13.0f}) {
    for (const float object : {6.0f, 10.0f}) {
      SarvelFilterImp filter(44100.0f);
      filter.inQ.value = q;
      filter.inResonator.value = object;
      filter.Process(kBlock);
      const float* ratios = object == 6.0f ? kHarmonic : kStiffBeam;
      // At 6 V and a Q of 5, modes 0 and 1 both get 2 / 32 = 0.0625 and mode 16 gets 17 / 32; with
      // its own ratio, mode 0 would get 1 / 32.
      const float divisor = std::exp2(q);
      // Mode 0 takes its damping from the second ratio.
      EXPECT_FLOAT_EQ(filter.sections[0].k, ratios[1] / divisor) << q << " " << object;
      for (int m = 1; m < kModes; ++m) {
        EXPECT_FLOAT_EQ(filter.sections[m].k, ratios[m] / divisor) << q << " " << object << m;
      }
    }
  }
}

TEST(SarvelDsp, GainsAreTwoToTheirVoltage) {
  // The input has to be quiet here: once a limiter acts, the output no longer scales with the
  // input gain.
  const std::vector<float> input = Noise(20 * kBlock);
  SarvelFilterImp unity(44100.0f);
  const std::vector<float> reference = Feed(unity, input);
  struct Case {
    float outputGain, inputGain, factor;
  };
  // 3.321928 is log2 of 10, so the ends of the output gain's range are a factor of 10 up and down.
  const Case cases[] = {{3.321928f, 0.0f, 10.0f}, {-3.321928f, 0.0f, 0.1f}, {0.0f, 1.0f, 2.0f}};
  for (const Case& c : cases) {
    SarvelFilterImp filter(44100.0f);
    filter.inOutputGain.value = c.outputGain;
    filter.inInputGain.value = c.inputGain;
    const std::vector<float> out = Feed(filter, input);
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_NEAR(out[i], reference[i] * c.factor,
                  std::fabs(reference[i] * c.factor) * 1e-5f + 1e-9f)
          << c.outputGain << " " << i;
    }
  }
}

TEST(SarvelDsp, GainChangesRampOverOneBlock) {
  const std::vector<float> input = Noise(2 * kBlock);
  const std::vector<float> firstBlock(input.begin(), input.begin() + kBlock);
  const std::vector<float> secondBlock(input.begin() + kBlock, input.end());
  SarvelFilterImp steady(44100.0f);
  SarvelFilterImp ramped(44100.0f);
  // One block at equal gain brings both filters to the same state and gets the amplitude fade-in
  // out of the way, so afterwards the gain is the sole difference.
  Feed(steady, firstBlock);
  Feed(ramped, firstBlock);
  ramped.inOutputGain.value = 1.0f;  // 2^0 to 2^1 over the next block
  const std::vector<float> a = Feed(steady, secondBlock);
  const std::vector<float> b = Feed(ramped, secondBlock);
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The ramp starts at the old gain and stops one step short of the new one: sample 11 has 1.5,
    // sample 21 about 1.95, and 2 comes with the next block.
    const float gain = 1.0f + static_cast<float>(i) / kBlock;
    EXPECT_NEAR(b[i], a[i] * gain, std::fabs(a[i]) * 1e-5f) << i;
  }
}

TEST(SarvelDsp, AmplitudesSumToTheReferenceAtTheFixedPosition) {
  for (float object = 0.0f; object <= 10.0f; object += 0.5f) {
    SarvelFilterImp filter(44100.0f);
    filter.inResonator.value = object;
    filter.Process(kBlock);
    ModeSet expected{};
    sarvel::InterpolateAmplitudes(object * 0.5f, 2.9f * 0.1f, kModes, true, expected);
    for (int m = 0; m < kModes; ++m) {
      EXPECT_FLOAT_EQ(filter.previousAmplitudes[m], expected[m]) << object << " " << m;
    }
    EXPECT_NEAR(SumOf(filter.previousAmplitudes), sarvel::NormalisationReference(), 1e-4f);
  }
}

// After a reset or a change of rate the filter starts over as a fresh one:
// empty sections and amplitudes fading in from 0 over one block.
TEST(SarvelDsp, RestartsFadeInLikeAFreshFilter) {
  const std::vector<float> before = Noise(30 * kBlock, 7);
  const std::vector<float> after = Noise(10 * kBlock, 9);
  for (const bool rateChange : {false, true}) {
    SarvelFilterImp used(44100.0f);
    Feed(used, before);
    // Guards the comparison: if the first run had left the filter silent, a restart that cleared
    // nothing could pass.
    ASSERT_NE(used.outAudio.samples[0], 0.0f);
    if (rateChange) {
      used.SetSampleRate(48000.0f);
    } else {
      used.Reset();
    }
    SarvelFilterImp fresh(rateChange ? 48000.0f : 44100.0f);
    const std::vector<float> restarted = Feed(used, after);
    EXPECT_EQ(restarted, Feed(fresh, after)) << rateChange;
    EXPECT_EQ(restarted[0], 0.0f);
  }
}

TEST(SarvelDsp, ResonatesAtTheModesOfTheObject) {
  const double rate = 44100.0;
  auto response = [&](double hz) {
    SarvelFilterImp filter(static_cast<float>(rate));
    filter.inQ.value = 9.0f;
    const std::vector<float> out = Feed(filter, filter_test::Sine(0.01, hz, rate, 44100));
    // The tone lasts one second and its second half is measured, so that the ring-up at the start
    // does not count.
    return filter_test::ToneMagnitude(out, hz, rate, 22050, 44100);
  };
  // Harmonic object at 261.6 Hz: modes at 2 and 3 times the cutoff, not between.
  EXPECT_GT(response(2.0 * kMiddleC), 10.0 * response(2.5 * kMiddleC));
  EXPECT_GT(response(3.0 * kMiddleC), 10.0 * response(2.5 * kMiddleC));
}

// A section driven at its mode with a high Q would ring up to about 10^5 V;
// its band-pass is held below 10, so the sum stays below 10 x the reference
// plus the low-pass of mode 0.
TEST(SarvelDsp, SoftLimiterHoldsARingingSection) {
  const double rate = 44100.0;
  SarvelFilterImp filter(static_cast<float>(rate));
  filter.inQ.value = 13.0f;
  const std::vector<float> out =
      Feed(filter, filter_test::Sine(100.0, 2.0 * kMiddleC, rate, 44100));
  float peak = 0.0f;
  for (const float v : out) peak = std::max(peak, std::fabs(v));
  // The lower bound shows that the section really rings, since a silent filter would pass the
  // upper one. The limited sections can add up to about 10 x 4.55 = 45.5, so 100 leaves room for
  // the low-pass of mode 0.
  EXPECT_GT(peak, 5.0f);
  EXPECT_LT(peak, 100.0f);
}

// The band-pass sections run four at a time in the lanes of a vector: every
// output sample is bit for bit what each section's recursion gives on its
// own, summed in section order - in blocks of any length, with the object
// and cutoff changing, and while the limiter holds some sections and not
// others.
TEST(SarvelDsp, SectionsInLanesComputeWhatEachSectionComputesAlone) {
  SarvelFilterImp filter(44100.0f);
  filter.inQ.value = 13.0f;
  const SoftLimiter limiter(SarvelFilterImp::kLimiterThreshold);
  std::vector<float> in = filter_test::Sine(60.0, 3.0 * kMiddleC, 44100.0, 30000);
  // These include a block of one sample and blocks longer than the usual 22, so the amplitude ramp
  // is tested with several divisors.
  const std::uint64_t lengths[] = {22, 1, 7, 256, 3, 64};
  int mixedSamples = 0;  // samples where some sections were limited and some not
  std::size_t start = 0;
  for (int block = 0; start < in.size(); ++block) {
    const std::uint64_t n =
        std::min<std::uint64_t>(lengths[block % std::size(lengths)], in.size() - start);
    if (block % 50 == 49) {
      filter.inResonator.value = static_cast<float>(block % 11);
      filter.inCutoff.value = 0.1f * static_cast<float>(block % 13);
    }
    // Process overwrites the sections and previousAmplitudes, so the starting values have to be
    // copied first.
    const auto before = filter.sections;
    ModeSet from = filter.previousAmplitudes;
    if (block == 0) from.fill(0.0f);
    filter.inAudio.data = in.data() + start;
    filter.Process(n);
    const ModeSet& to = filter.previousAmplitudes;

    // The reference starts from the old states but uses the new coefficients, which hold for the
    // whole block; the amplitudes alone ramp.
    auto state = before;
    for (std::uint64_t i = 0; i < n; ++i) {
      const float x = in[start + i];
      float sum = 0.0f;
      int limited = 0;
      for (int m = 0; m < SarvelFilterImp::kSections; ++m) {
        auto& section = state[m];
        const auto& tuned = filter.sections[m];
        // The step is computed before it is multiplied by i. Another order would round differently
        // and break the exact comparison, and the same goes for the other expressions in this
        // loop.
        const float amplitude =
            from[m] + static_cast<float>(i) * ((to[m] - from[m]) / static_cast<float>(n));
        const float t =
            tuned.J * (x - tuned.jPlusK * section.s1 - section.s2) * tuned.inverseDenominator;
        const float unlimited = section.s1 + t;
        // The limited value goes on into both states, so the limit holds back the ringing itself
        // and not only the output.
        const float bp = limiter.Apply(unlimited);
        limited += bp != unlimited ? 1 : 0;
        section.s1 = bp + t;
        if (m == 0) {
          // The 1e-22 keeps a dying state from fading into denormal numbers, which are slow to
          // compute; next to a signal of normal size it vanishes in rounding.
          const float lp = section.s2 + tuned.J * bp + 1e-22f;
          section.s2 = lp + tuned.J * bp;
          sum = lp * amplitude;
        } else {
          // The two steps of mode 0 in one, since these sections do not need the low-pass value.
          // On paper both add 2 x J x bp, but they round differently, so neither form can replace
          // the other here.
          section.s2 = section.s2 + 1e-22f + 2.0f * tuned.J * bp;
          sum += bp * amplitude;
        }
      }
      if (limited > 0 && limited < SarvelFilterImp::kSections) ++mixedSamples;
      ASSERT_EQ(filter.outAudio.samples[i], sum) << "block " << block << " sample " << i;
    }
    // An error in a state reaches the output only from the next sample on, so the states left by
    // each block's last sample are compared directly.
    for (int m = 0; m < SarvelFilterImp::kSections; ++m) {
      ASSERT_EQ(filter.sections[m].s1, state[m].s1) << m;
      ASSERT_EQ(filter.sections[m].s2, state[m].s2) << m;
    }
    start += n;
  }
  filter.inAudio.data = nullptr;
  // Without enough mixed samples the lanes would hardly have had to limit some sections and pass
  // others, and the test would prove little.
  EXPECT_GT(mixedSamples, 100);
}

// --- the module -------------------------------------------------------------

TEST(SarvelModule, DeclaresItsControlsAndKeepsTheHiddenInputsAtTheirInitialValues) {
  module_test::ModuleHarness harness;
  SarvelFilterModule& sarvel = harness.Add<SarvelFilterModule>();
  using Desc = Quorvane::VarInputDesc;
  struct Input {
    const char* port;
    const char* name;
    std::int32_t kind;
    float min, max;
    bool hasDefault;
    float defaultValue, userValue;
  };
  const float noLimit = std::numeric_limits<float>::max();
  // inQ has a starting value but no default, so its 5 V is checked as the user value only.
  const Input inputs[] = {
      {"inCutoff", "Cutoff", Desc::kKnob, -4.0f, 6.0f, true, 0.0f, 0.0f},
      {"inQ", "Q", Desc::kKnob, 1.0f, 13.0f, false, 0.0f, 5.0f},
      {"inResonator", "Object", Desc::kKnob, 0.0f, 10.0f, true, 6.0f, 6.0f},
      {"inOutputGain", "Out Gain", Desc::kKnob, -3.321928f, 3.321928f, true, 0.0f, 0.0f},
      {"inModularPitch", "Pitch", Desc::kPlain, -noLimit, noLimit, false, 0.0f, 0.0f},
  };
  for (const Input& input : inputs) {
    const Desc* desc = sarvel.GetCVInputDesc(input.port);
    ASSERT_NE(desc, nullptr) << input.port;
    EXPECT_EQ(desc->displayName, input.name);
    EXPECT_EQ(desc->kind, input.kind) << input.port;
    EXPECT_EQ(desc->minimum, input.min) << input.port;
    EXPECT_EQ(desc->maximum, input.max) << input.port;
    EXPECT_EQ(desc->hasDefault, input.hasDefault) << input.port;
    if (input.hasDefault) {
      EXPECT_EQ(desc->defaultValue, input.defaultValue) << input.port;
    }
    EXPECT_EQ(desc->userValue, input.userValue) << input.port;
  }
  // An exact count, so that a control added to the module has to be added to this list too.
  EXPECT_EQ(sarvel.GetVarInputs().size(), std::size(inputs));
  EXPECT_TRUE(sarvel.HasAudioInput("inAudio"));
  EXPECT_TRUE(sarvel.HasAudioOutput("outAudio"));

  for (const char* hidden : {"inPosition", "inLowCutMode", "inInputGain"}) {
    EXPECT_FALSE(sarvel.HasCVInput(hidden)) << hidden;
  }
  harness.RunBlock();
  const SarvelFilterImp& imp = sarvel.GetImp();
  // Nothing in this test sets the hidden inputs, so they have to read what they were given when
  // the module was created.
  EXPECT_EQ(imp.inPosition.Read(), 2.9f);
  EXPECT_EQ(imp.inLowCutMode.Read(), 0.0f);
  EXPECT_EQ(imp.inInputGain.Read(), 0.0f);
  ModeSet expected{};
  sarvel::InterpolateAmplitudes(3.0f, 2.9f * 0.1f, kModes, true, expected);  // "inPosition" x 0.1
  for (int m = 0; m < kModes; ++m) EXPECT_FLOAT_EQ(imp.previousAmplitudes[m], expected[m]) << m;
  EXPECT_EQ(imp.outAudio.length, static_cast<std::int64_t>(kBlock));
  EXPECT_EQ(imp.outAudio.zeroCount, 0);
}

}  // namespace
}  // namespace QuorvaneModules

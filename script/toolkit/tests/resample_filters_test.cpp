// The resampling kernels and the streaming resampler.
#include "script/toolkit/resample_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using zyq::toolkit::FindResampleFilter;
using zyq::toolkit::ResampleFilter;
using zyq::toolkit::ResampleFilters;
using zyq::toolkit::Resampler;

// Throws for a missing name, so the test fails with that name instead of following a null pointer.
// An ASSERT would not compile here, as it needs a function returning void.
const ResampleFilter& Filter(const char* name) {
  const ResampleFilter* filter = FindResampleFilter(name);
  if (filter == nullptr) throw std::runtime_error(std::string("no filter ") + name);
  return *filter;
}

TEST(ResampleFilters, EveryNameIsFoundAndUnknownNamesAreNot) {
  const char* names[] = {
      "box",          "tent",     "bell",       "b-spline",         "mitchell",
      "lanczos3",     "blackman", "lanczos4",   "lanczos6",         "lanczos12",
      "kaiser",       "gaussian", "catmullrom", "quadratic_interp", "quadratic_approx",
      "quadratic_mix"};
  // Equal counts, together with each of these distinct names being found below, mean the table
  // holds no other filter. A new filter has to be added to this list as well.
  ASSERT_EQ(ResampleFilters().size(), std::size(names));
  for (const char* name : names) {
    const ResampleFilter* filter = FindResampleFilter(name);
    ASSERT_NE(filter, nullptr) << name;
    EXPECT_EQ(filter->name, name);
  }
  // Lookup wants the exact name: no nearest match and no change of case.
  EXPECT_EQ(FindResampleFilter("lanczos5"), nullptr);
  EXPECT_EQ(FindResampleFilter("Lanczos4"), nullptr);
  EXPECT_EQ(FindResampleFilter(""), nullptr);
}

// Known values of each kernel at the centre and where it must vanish.
TEST(ResampleFilters, KernelValues) {
  struct Case {
    const char* name;
    double support;
    double atZero;
    double atHalf;
  };
  // The values follow from the kernel formulas. The cubic B-spline at 0.5 is 2/3 - 0.25 + 0.0625 =
  // 23/48, and lanczos3 there is sinc(0.5) * sinc(0.5 / 3), about 0.6366 * 0.9549 = 0.6079.
  const Case cases[] = {
      {"box", 0.5, 1.0, 0.0},  // [-0.5, 0.5)
      {"tent", 1.0, 1.0, 0.5},
      {"bell", 1.5, 0.75, 0.5},
      {"b-spline", 2.0, 2.0 / 3.0, 23.0 / 48.0},
      {"mitchell", 2.0, 16.0 / 18.0, 77.0 / 144.0},
      {"catmullrom", 2.0, 1.0, 0.5625},
      {"lanczos3", 3.0, 1.0, 0.6079271018540267},
      {"lanczos4", 4.0, 1.0, 0.6203830132406946},
      {"quadratic_interp", 1.5, 1.0, 0.5},
      {"quadratic_approx", 1.5, 0.75, 0.5},
  };
  for (const Case& c : cases) {
    const ResampleFilter& f = Filter(c.name);
    EXPECT_DOUBLE_EQ(f.support, c.support) << c.name;
    EXPECT_NEAR(f.weight(0.0), c.atZero, 1e-9) << c.name;
    EXPECT_NEAR(f.weight(0.5), c.atHalf, 1e-9) << c.name;
    EXPECT_EQ(f.weight(c.support), 0.0) << c.name;
    // Tested slightly beyond the negative end, because the half-open box still has weight at
    // exactly -0.5.
    EXPECT_EQ(f.weight(-c.support - 0.01), 0.0) << c.name;
  }
  // Symmetric kernels (the box is half-open).
  for (const ResampleFilter& f : ResampleFilters()) {
    if (f.name == "box") continue;
    for (double t : {0.3, 0.9, 1.4, 2.7}) EXPECT_DOUBLE_EQ(f.weight(t), f.weight(-t)) << f.name;
  }
}

// Interpolating kernels pass through the samples: 0 at every other integer.
TEST(ResampleFilters, InterpolatingKernelsVanishAtOtherSamples) {
  for (const char* name : {"tent", "catmullrom", "lanczos3", "lanczos4", "lanczos6", "lanczos12",
                           "blackman", "kaiser", "quadratic_interp"}) {
    const ResampleFilter& f = Filter(name);
    // 12 reaches the outer end of lanczos12. The tolerance is needed because a computed sine of a
    // multiple of pi is not exactly 0.
    for (int k = 1; k <= 12; ++k) EXPECT_NEAR(f.weight(k), 0.0, 1e-6) << name << " at " << k;
  }
}

// The polynomial kernels sum to 1 over the integers at any offset.
TEST(ResampleFilters, PolynomialKernelsArePartitionsOfUnity) {
  for (const char* name : {"box", "tent", "bell", "b-spline", "mitchell", "catmullrom",
                           "quadratic_interp", "quadratic_approx", "quadratic_mix"}) {
    const ResampleFilter& f = Filter(name);
    // At 0.25 the tent gives 0.75 + 0.25. At 0.5 the box depends on its half-open range: -0.5
    // counts 1 and 0.5 counts 0, where a closed range would sum to 2.
    for (double offset : {0.0, 0.25, 0.4, 0.5, 0.75}) {
      double sum = 0.0;
      for (int k = -4; k <= 4; ++k) sum += f.weight(offset + k);
      EXPECT_NEAR(sum, 1.0, 1e-12) << name << " at offset " << offset;
    }
  }
}

TEST(ResampleWeights, ReductionSpreadsTheKernelAndClampsEdges) {
  const auto weights = zyq::toolkit::ComputeResampleWeights(9, 3, Filter("box"));
  ASSERT_EQ(weights.samples.size(), 3u);
  // A box reduction by 3 averages three source samples each.
  for (int i = 0; i < 3; ++i) {
    // The kernel is widened by the reduction factor, so the box's support of 0.5 becomes 1.5
    // source samples on either side of the centre 3 * i + 1.
    const auto& s = weights.samples[static_cast<size_t>(i)];
    EXPECT_EQ(s.firstSource, 3 * i);
    EXPECT_EQ(s.lastSource, 3 * i + 2);
    float sum = 0.0f;
    for (const auto& tap : s.taps) {
      EXPECT_NEAR(tap.weight, 1.0f / 3.0f, 1e-6f);
      sum += tap.weight;
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
  }
  // Lanczos reaching past the edges reads the edge samples.
  const auto wide = zyq::toolkit::ComputeResampleWeights(10, 5, Filter("lanczos4"));
  // At a factor of 2 lanczos4 reaches 8 source samples to either side. The first output, centred
  // at 0.5, would start near -7.5, so its range has to be cut off at 0, and the last one likewise
  // at 9.
  EXPECT_EQ(wide.samples.front().firstSource, 0);
  EXPECT_EQ(wide.samples.back().lastSource, 9);
}

// Feeds a whole image row by row and collects the output rows in order. The resampler has to be
// new, since it accepts no more lines once the image is complete.
std::vector<float> Stream(Resampler& resampler, const std::vector<float>& image, int width,
                          int height, int dstWidth, int dstHeight) {
  std::vector<float> out;
  for (int y = 0; y < height; ++y) {
    // Output is drained after each input row, because one row may complete none (reducing) or
    // several (enlarging). Each returned row is copied before the resampler is called again.
    EXPECT_TRUE(resampler.PutLine(&image[static_cast<size_t>(y * width)]));
    while (const float* row = resampler.GetLine()) out.insert(out.end(), row, row + dstWidth);
  }
  // A line beyond the source height must be refused.
  EXPECT_FALSE(resampler.PutLine(image.data()));
  EXPECT_EQ(out.size(), static_cast<size_t>(dstWidth * dstHeight));
  return out;
}

TEST(Resampler, ConstantImagesStayConstantWithEveryKernel) {
  const std::vector<float> image(20 * 12, 0.6f);
  for (const ResampleFilter& f : ResampleFilters()) {
    // One size reduces and the other enlarges in both directions. Weights that did not sum to 1
    // would shift the constant, also for kernels with negative lobes.
    for (auto [w, h] : {std::pair{7, 5}, std::pair{33, 17}}) {
      Resampler resampler(20, 12, w, h, f);
      for (float v : Stream(resampler, image, 20, 12, w, h)) {
        ASSERT_NEAR(v, 0.6f, 2e-5f) << f.name << " to " << w << "x" << h;
      }
    }
  }
}

TEST(Resampler, BoxReductionAveragesBlocks) {
  // 4 x 2 source, reduced to 2 x 1: each output averages a 2 x 2 block.
  const std::vector<float> image = {0.0f, 1.0f, 0.2f, 0.2f,  //
                                    1.0f, 0.0f, 0.6f, 0.2f};
  Resampler resampler(4, 2, 2, 1, Filter("box"));
  const std::vector<float> out = Stream(resampler, image, 4, 2, 2, 1);
  // (0 + 1 + 1 + 0) / 4 = 0.5 for the left block and (0.2 + 0.2 + 0.6 + 0.2) / 4 = 0.3 for the
  // right.
  EXPECT_NEAR(out[0], 0.5f, 1e-6f);
  EXPECT_NEAR(out[1], 0.3f, 1e-6f);
}

TEST(Resampler, SameSizeWithAnInterpolatingKernelKeepsTheImage) {
  std::vector<float> image(9 * 7);
  // Steps of 0.1 from 0 to 1 (0, 0.4, 0.8, 0.1 and so on), so limiting to the sample range changes
  // nothing.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<float>((i * 37) % 11) / 10.0f;
  // At equal size each output falls on a source sample, where these kernels weigh 1 and the
  // neighbours 0. Mitchell would not do, with 8/9 at its centre.
  for (const char* name : {"tent", "lanczos4", "catmullrom"}) {
    Resampler resampler(9, 7, 9, 7, Filter(name));
    const std::vector<float> out = Stream(resampler, image, 9, 7, 9, 7);
    for (size_t i = 0; i < image.size(); ++i) ASSERT_NEAR(out[i], image[i], 1e-5f) << name;
  }
}

// Ringing of a sharp edge stays within the sample range 0..1.
TEST(Resampler, ResultsAreLimitedToTheSampleRange) {
  std::vector<float> image(16 * 4);
  // The left half keeps the vector's initial 0, which makes a sharp vertical edge at x = 8.
  for (int y = 0; y < 4; ++y) {
    for (int x = 8; x < 16; ++x) image[static_cast<size_t>(y * 16 + x)] = 1.0f;
  }
  Resampler resampler(16, 4, 37, 4, Filter("lanczos12"));
  bool hitTop = false;
  for (float v : Stream(resampler, image, 16, 4, 37, 4)) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
    // Makes sure the output does reach the upper limit, so the two range checks are not met merely
    // by an image that stays below it.
    hitTop = hitTop || v == 1.0f;
  }
  EXPECT_TRUE(hitTop);
}

TEST(Resampler, ChannelsShareTheWeightsOfTheFirst) {
  Resampler first(40, 30, 13, 11, Filter("mitchell"));
  Resampler second(40, 30, 13, 11, first.SharedWeights());
  EXPECT_EQ(first.SharedWeights().get(), second.SharedWeights().get());
  // Shared weights belong to one pair of sizes. A target width of 14 does not fit weights made for
  // 13 and is rejected at construction.
  EXPECT_THROW(Resampler(40, 30, 14, 11, first.SharedWeights()), std::invalid_argument);
}

}  // namespace

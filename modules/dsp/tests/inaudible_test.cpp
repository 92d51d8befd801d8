#include "modules/dsp/inaudible.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace QuorvaneModules {
namespace {

// One audible sample anywhere (in the vector part or the tail, in a ring's
// first or wrapped part) makes the samples audible; at most the level, of
// either sign, is not.
TEST(Inaudible, OneAudibleSampleAnywhereIsFound) {
  const float audible[] = {1.0001e-10f, -2e-10f, 1.0f, std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
  std::vector<float> samples(13, 0.0f);
  samples[1] = kInaudibleLevel;
  samples[2] = -kInaudibleLevel;
  samples[3] = -0.0f;
  samples[4] = std::numeric_limits<float>::denorm_min();
  ASSERT_TRUE(AllInaudible(samples.data(), samples.size()));
  for (const float value : audible) {
    for (std::size_t at = 0; at < samples.size(); ++at) {
      std::vector<float> loud = samples;
      loud[at] = value;
      EXPECT_FALSE(AllInaudible(loud.data(), loud.size())) << value << " at " << at;
      EXPECT_TRUE(AllInaudible(loud.data(), at)) << "before " << at;
    }
  }
  // Stereo: a side's first sample, a later one, or a block constant.
  const float quiet = 0.0f;
  const float loud = 0.5f;
  EXPECT_TRUE(AllInaudible(samples.data(), samples.size(), &quiet, 1));
  EXPECT_FALSE(AllInaudible(samples.data(), samples.size(), &loud, 1));
  EXPECT_FALSE(AllInaudible(&loud, 1, samples.data(), samples.size()));
  std::vector<float> lateSound = samples;
  lateSound[11] = loud;
  EXPECT_FALSE(AllInaudible(samples.data(), samples.size(), lateSound.data(), lateSound.size()));
  EXPECT_FALSE(AllInaudible(lateSound.data(), lateSound.size(), &quiet, 1));

  // A ring of 16 from slot 12 on: slots 12 to 15, then 0 to 3.
  std::vector<float> ring(16, 0.0f);
  ring[6] = 1.0f;
  EXPECT_TRUE(AllInaudibleInRing(ring.data(), 15, 12, 8));
  ring[2] = 1.0f;
  EXPECT_FALSE(AllInaudibleInRing(ring.data(), 15, 12, 8));
  EXPECT_TRUE(AllInaudibleInRing(ring.data(), 15, 28, 4)) << "the start wraps too";
}

// Lines are quiet once a whole ring's worth of inaudible blocks ran, and
// stay so until an audible one.
TEST(Inaudible, LinesAreQuietAfterAWholeRingOfInaudibleBlocks) {
  InaudibleLines lines;
  EXPECT_TRUE(lines.Quiet()) << "new lines are zero";
  lines.Ran(false, 64, 1024);
  EXPECT_FALSE(lines.Quiet());
  for (int block = 0; block < 15; ++block) lines.Ran(true, 64, 1024);
  EXPECT_FALSE(lines.Quiet()) << "960 of 1024 samples";
  lines.PositionsMoved();
  lines.Ran(true, 64, 1024);
  EXPECT_FALSE(lines.Quiet()) << "the count began again";
  for (int block = 0; block < 15; ++block) lines.Ran(true, 64, 1024);
  EXPECT_TRUE(lines.Quiet());
  lines.Ran(true, 64, 1024);
  EXPECT_TRUE(lines.Quiet());
  lines.Ran(false, 1, 1024);
  EXPECT_FALSE(lines.Quiet());
  lines.Cleared();
  EXPECT_TRUE(lines.Quiet());
}

}  // namespace
}  // namespace QuorvaneModules

// Rendering is bit-exact: the same patch renders the same samples every time
// and for every slice size the host may use.

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "bench/render/reference_render.h"

namespace {

using QuorvaneBench::ReferencePatch;
using QuorvaneBench::RenderReferencePatch;
using QuorvaneBench::StereoRender;

// One second: four notes of the melody and several sequencer steps.
constexpr uint64_t kFrames = 48000;

void ExpectAudible(const StereoRender& render) {
  double energy = 0.0;
  for (size_t i = 0; i < render.left.size(); ++i) {
    ASSERT_TRUE(std::isfinite(render.left[i]) && std::isfinite(render.right[i])) << "frame " << i;
    energy += static_cast<double>(render.left[i]) * render.left[i];
  }
  EXPECT_GT(energy, 1.0);
}

class RenderDeterminism : public testing::TestWithParam<ReferencePatch> {};

TEST_P(RenderDeterminism, SameSamplesEveryTimeAndForEverySliceSize) {
  const StereoRender reference = RenderReferencePatch(GetParam(), kFrames, 512);
  ExpectAudible(reference);
  EXPECT_EQ(
      QuorvaneBench::FirstDifferingFrame(reference, RenderReferencePatch(GetParam(), kFrames, 512)),
      -1)
      << "a second rendering";
  for (uint64_t slice : {uint64_t{64}, uint64_t{1}, uint64_t{100}}) {
    EXPECT_EQ(QuorvaneBench::FirstDifferingFrame(reference,
                                                 RenderReferencePatch(GetParam(), kFrames, slice)),
              -1)
        << "slices of " << slice;
  }
}

INSTANTIATE_TEST_SUITE_P(ReferencePatches, RenderDeterminism,
                         testing::Values(ReferencePatch::kOneVoice, ReferencePatch::kLarge),
                         [](const testing::TestParamInfo<ReferencePatch>& info) {
                           return info.param == ReferencePatch::kOneVoice ? "OneVoice" : "Large";
                         });

// The comparison notices a change: other seeds give the noise source of the
// large patch other samples.
TEST(RenderDeterminismControl, OtherSeedsGiveOtherSamples) {
  const StereoRender seeded = RenderReferencePatch(ReferencePatch::kLarge, kFrames / 4, 512);
  const StereoRender reseeded = RenderReferencePatch(ReferencePatch::kLarge, kFrames / 4, 512,
                                                     QuorvaneBench::kDefaultSeed + 1);
  EXPECT_NE(QuorvaneBench::FirstDifferingFrame(seeded, reseeded), -1);
}

}  // namespace

/*
 * Checks edge detection at a level of 2: an edge is a value of at least 2 after one that was not.
 * RisingEdge also stores the value it read as the input's last value, so a second call on the same
 * value finds no edge.
 */
#include "modules/dsp/rising_edge.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace QuorvaneModules {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(RisingEdge, HighAfterNotHighIsAnEdge) {
  // A NaN counts as not high on either side, so NaN to 5 is an edge and 5 to NaN is none.
  const struct {
    float previous;
    float current;
    bool edge;
  } cases[] = {{0.0f, 2.0f, true},   {1.9999999f, 10.0f, true}, {2.0f, 10.0f, false},
               {10.0f, 0.0f, false}, {0.0f, 1.9999999f, false}, {-5.0f, -1.0f, false},
               {kNaN, 5.0f, true},   {5.0f, kNaN, false},       {kNaN, kNaN, false},
               {-10.0f, 1e30f, true}};
  for (const auto& c : cases)
    EXPECT_EQ(IsRisingEdge(c.previous, c.current), c.edge) << c.previous << " -> " << c.current;
}

TEST(RisingEdge, AnInputRisesOnceUntilItFallsAgain) {
  nd4::InputVar input(nullptr, "inTrig", 0.0f);
  float blockValue = 0.0f;
  input.valueAddress = &blockValue;
  const std::vector<float> blocks = {0.0f, 5.0f, 5.0f, 10.0f, 1.0f, 2.0f, 2.0f};
  const std::vector<bool> expected = {false, true, false, false, false, true, false};
  for (size_t b = 0; b < blocks.size(); ++b) {
    blockValue = blocks[b];
    EXPECT_EQ(RisingEdge(input), expected[b]) << "block " << b;
    EXPECT_EQ(input.lastValue, blocks[b]);
  }
}

}  // namespace
}  // namespace QuorvaneModules

// A CV input whose modulation slots are unpatched and at rest skips their
// arithmetic. Its block value must stay bit for bit what the plain sum gives,
// through amount changes, cables into the slots, signed zeros and values that
// are not numbers. A model of the plain sum runs beside the graph.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "engine/tests/support/test_graph.h"

namespace {

using graph_test::SinkModule;
using graph_test::TestGraph;
using graph_test::TestModule;
using Quorvane::GlideState;
using Quorvane::StoreSharedValue;
using Quorvane::VarInputDesc;

// The block value of a CV input as written: main value, then each slot's
// glided amount x 0.2 x its source, added in order.
struct InputModel {
  GlideState main;
  GlideState amounts[VarInputDesc::kModulationSlots];

  float Next(const VarInputDesc& input) {
    const float source = *input.sourceValueAddress;
    float value = input.glide ? main.Advance(source) : source;
    for (int i = 0; i < VarInputDesc::kModulationSlots; ++i) {
      const float amount = amounts[i].Advance(*input.modulation[i].amountAddress);
      value = value + amount * 0.2f * *input.modulation[i].sourceValueAddress;
    }
    return value;
  }
};

uint32_t Bits(float value) {
  return std::bit_cast<uint32_t>(value);
}

// Bit for bit, except that any two values that are not numbers match: which
// NaN an addition passes on depends on the order of its operands, which the
// compiler may choose.
::testing::AssertionResult SameFloat(float actual, float expected) {
  if ((std::isnan(actual) && std::isnan(expected)) || Bits(actual) == Bits(expected))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual << " (bits " << Bits(actual) << ") instead of "
                                       << expected << " (bits " << Bits(expected) << ")";
}

TEST(RestingSlots, BlockValuesMatchThePlainSumThroughEdits) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // Values the edits draw from: signed zeros, small and large numbers,
  // and a few that are not finite.
  const float values[] = {0.0f,   -0.0f,   1.0f,  -1.0f, 5.0f,     -2.5f,
                          1e-30f, -1e-30f, 7.25f, kNaN,  kInfinity};

  for (bool running : {false, true}) {
    TestGraph graph;
    TestModule* source = graph.Add<TestModule>();
    auto* consumer = graph.Add<SinkModule>();
    if (running) graph.state->MarkRunning();
    InputModel knobModel;
    InputModel plainModel;
    std::mt19937 random(running ? 5 : 4);
    bool patched[VarInputDesc::kModulationSlots] = {};

    for (int block = 0; block < 3000; ++block) {
      // Long quiet stretches, so that the slots come to rest in between.
      if (random() % 40 == 0) {
        const int slot = static_cast<int>(random() % VarInputDesc::kModulationSlots);
        const char* input = random() % 2 ? "inKnob" : "inPlain";
        switch (random() % 4) {
          case 0:
            StoreSharedValue(consumer->GetCVInputModulationAmount(input, slot),
                             values[random() % (std::size(values) - 2)]);
            break;
          case 1:
            StoreSharedValue(consumer->GetCVInputValue(input),
                             values[random() % std::size(values)]);
            break;
          case 2:
            source->Dsp().cvStep = values[random() % (std::size(values) - 2)];
            break;
          default:
            if (patched[slot])
              graph.state->Disconnect(source, "outCV", consumer, "inPlain", slot + 1);
            else
              graph.state->Connect(source, "outCV", consumer, "inPlain", slot + 1);
            patched[slot] = !patched[slot];
            graph.state->TryProcessOperations();
            break;
        }
      }
      // Now and then an amount that is not a number, put right again.
      if (block % 997 == 500)
        StoreSharedValue(consumer->GetCVInputModulationAmount("inKnob", 2), kNaN);
      if (block % 997 == 520)
        StoreSharedValue(consumer->GetCVInputModulationAmount("inKnob", 2), 3.0f);

      graph.RunBlock();
      ASSERT_TRUE(SameFloat(consumer->Var("inKnob").value, knobModel.Next(consumer->Var("inKnob"))))
          << "knob, block " << block << (running ? ", running" : "");
      ASSERT_TRUE(
          SameFloat(consumer->Var("inPlain").value, plainModel.Next(consumer->Var("inPlain"))))
          << "plain, block " << block << (running ? ", running" : "");
    }
  }
}

// The cases the shortcut has to get right, one block each after the slots
// have come to rest.
TEST(RestingSlots, SignedZerosAndNotANumber) {
  struct Case {
    float value;
    float amounts[4];
    float expected;
  };
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {-0.0f, {1.0f, 1.0f, 1.0f, 1.0f}, 0.0f},       // a +0 term turns -0 into +0
      {-0.0f, {-1.0f, -2.0f, -0.0f, -5.0f}, -0.0f},  // only -0 terms keep it
      {-0.0f, {-1.0f, 0.0f, -1.0f, -1.0f}, 0.0f},    // one +0 term is enough
      {0.0f, {-1.0f, -1.0f, -1.0f, -1.0f}, 0.0f},    // +0 stays +0
      {2.5f, {-3.0f, 4.0f, 0.0f, -0.0f}, 2.5f},      // zeros leave a number alone
      {kNaN, {1.0f, 1.0f, 1.0f, 1.0f}, kNaN},
  };
  for (const Case& c : cases) {
    TestGraph graph;
    auto* consumer = graph.Add<SinkModule>();
    for (int slot = 0; slot < 4; ++slot)
      StoreSharedValue(consumer->GetCVInputModulationAmount("inPlain", slot), c.amounts[slot]);
    // Written straight into the field: the shared-value path refuses NaN.
    test_support::StoreRaw(consumer->GetCVInputValue("inPlain"), c.value);
    for (int block = 0; block < 3; ++block) graph.RunBlock();
    EXPECT_TRUE(SameFloat(consumer->Var("inPlain").value, c.expected))
        << c.value << " " << c.amounts[0];
  }
}

}  // namespace

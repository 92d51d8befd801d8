/*
 * Runs the bias and scale processors for single 22-sample blocks and compares their outputs
 * exactly with worked values. Table rows go through CheckConstants, which serves both classes
 * because OutputsOf hides their member names. No output has an audio reader there, so one value is
 * expected; the last two tests set readerCount to 1 before Process and expect a whole block.
 */
#include "modules/processors/bias_scale.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "modules/tests/support/utility_inputs.h"

namespace {

using QuorvaneModules::BiasImp;
using QuorvaneModules::ScaleImp;
using utility_test::BlockConstant;
using utility_test::SourceBuffer;

constexpr float kRate = 44100.0f;
constexpr std::uint64_t kBlock = 22;

// The order fixes which column of Case::expected belongs to which output, so reordering here means
// reordering the table rows.
std::array<nd4::OutputBuffer*, 6> OutputsOf(BiasImp& bias) {
  return {&bias.outMinus5, &bias.outMinus2, &bias.outMinus1,
          &bias.outPlus5,  &bias.outPlus2,  &bias.outPlus1};
}
std::array<nd4::OutputBuffer*, 6> OutputsOf(ScaleImp& scale) {
  return {&scale.outDiv10,  &scale.outDiv5,  &scale.outDiv2,
          &scale.outMult10, &scale.outMult5, &scale.outMult2};
}

struct Case {
  std::optional<float> input;  // none: unconnected
  std::array<float, 6> expected;
};

// Only CV inputs read the outputs: one value per block each.
template <class Dsp>
void CheckConstants(const Case& c) {
  Dsp dsp(kRate);
  BlockConstant in{c.input.value_or(0.0f)};
  // With nullopt the input stays unconnected, and in.value is 0 only for the trace text.
  if (c.input) in.Feed(dsp.inSignal);
  const auto outputs = OutputsOf(dsp);
  // Poisoning must come before Process: slot 1 still reading -123 afterwards shows that a single
  // value was written.
  for (nd4::OutputBuffer* out : outputs) utility_test::Poison(*out);
  dsp.Process(kBlock);
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "output " << k + 1 << " input " << in.value);
    EXPECT_EQ(outputs[k]->samples[0], c.expected[k]);
    EXPECT_EQ(outputs[k]->length, 1);
    EXPECT_EQ(outputs[k]->zeroCount, 0);
    EXPECT_EQ(outputs[k]->samples[1], -123.0f);
  }
}

TEST(Bias, EveryOutputAndItsLimit) {
  // Results stop at 100 either way: 98 + 5 = 103 gives 100, and -98 - 2 lands exactly on -100.
  const Case cases[] = {
      {std::nullopt, {-5.0f, -2.0f, -1.0f, 5.0f, 2.0f, 1.0f}},
      {98.0f, {93.0f, 96.0f, 97.0f, 100.0f, 100.0f, 99.0f}},
      {-98.0f, {-100.0f, -100.0f, -99.0f, -93.0f, -96.0f, -97.0f}},
      {0.5f, {-4.5f, -1.5f, -0.5f, 5.5f, 2.5f, 1.5f}},
  };
  for (const Case& c : cases) CheckConstants<BiasImp>(c);
}

TEST(Scale, EveryOutputAndItsLimit) {
  // The products with 0.1f are spelled out because the comparison is exact and must include float
  // rounding. 15 * 10 = 150 is held at 100.
  const Case cases[] = {
      {std::nullopt, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
      {15.0f, {15.0f * 0.1f, 3.0f, 7.5f, 100.0f, 75.0f, 30.0f}},
      {-30.0f, {-30.0f * 0.1f, -6.0f, -15.0f, -100.0f, -100.0f, -60.0f}},
      {2000.0f, {100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f}},
  };
  for (const Case& c : cases) CheckConstants<ScaleImp>(c);
}

TEST(Bias, AnOutputReadByAnAudioInputCarriesTheWholeBlock) {
  BiasImp bias(kRate);
  SourceBuffer in;
  std::vector<float> ramp(kBlock);
  for (std::uint64_t i = 0; i < kBlock; ++i) ramp[i] = static_cast<float>(i);
  in.Set(ramp);
  in.Feed(bias.inSignal);
  bias.outPlus1.readerCount = 1;
  utility_test::Poison(bias.outMinus1);

  bias.Process(kBlock);
  EXPECT_EQ(bias.outPlus1.length, static_cast<std::int64_t>(kBlock));
  for (std::uint64_t i = 0; i < kBlock; ++i) {
    EXPECT_EQ(bias.outPlus1.samples[i], static_cast<float>(i) + 1.0f) << i;
  }
  EXPECT_EQ(bias.outMinus1.length, 1);
  // The single value comes from the first ramp sample: 0 - 1 = -1.
  EXPECT_EQ(bias.outMinus1.samples[0], -1.0f);
  EXPECT_EQ(bias.outMinus1.samples[1], -123.0f);
}

TEST(Scale, AConstantInputFillsEveryStepOfABufferOutput) {
  ScaleImp scale(kRate);
  BlockConstant in{4.0f};
  in.Feed(scale.inSignal);
  scale.outMult2.readerCount = 1;
  scale.Process(kBlock);
  EXPECT_EQ(scale.outMult2.length, static_cast<std::int64_t>(kBlock));
  for (std::uint64_t i = 0; i < kBlock; ++i) EXPECT_EQ(scale.outMult2.samples[i], 8.0f) << i;
}

}  // namespace

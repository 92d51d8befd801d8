/*
 * Checks the logic gates and the four-channel inverter, both as bare processors and behind the
 * fronts that CreateModuleOf builds. Inputs are set or fed first, one Process call runs a block,
 * and then samples and LEDs are compared exactly. LEDs keep state between blocks, so tables use a
 * new processor for each case, while the decay checks run two blocks on the same one. The fixtures
 * own a synth state and a module, and release the module first.
 */
#include "modules/processors/logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/synth_state.h"
#include "modules/tests/support/utility_inputs.h"

namespace {

using QuorvaneModules::MultiInverter;
using QuorvaneModules::MultiInverterImp;
using QuorvaneModules::MultiLogic;
using QuorvaneModules::MultiLogicImp;
using utility_test::BlockConstant;
using utility_test::SourceBuffer;

constexpr float kRate = 44100.0f;
constexpr std::uint64_t kBlock = 22;

// Gives all three outputs an audio reader, so that Process fills the whole block and the truth
// table test can compare every sample.
void ReadAsBuffer(MultiLogicImp& logic) {
  for (nd4::OutputBuffer* out : {&logic.outAnd, &logic.outOr, &logic.outXor}) out->readerCount = 1;
}

// Outputs of the three functions for inputs (A, B) = 00, 01, 10, 11, as
// "1" for 10 V and "0" for 0 V.
struct TruthRow {
  // notA and notB invert an input before the function, notOut inverts the result after it.
  bool notA, notB, notOut;
  const char* andOut;
  const char* orOut;
  const char* xorOut;
};

TEST(MultiLogic, TruthTablesWithEveryInversion) {
  // Example: with only notA set, OR is low just for A = 1, B = 0, which is index 2, hence "1101".
  // Setting notOut flips each digit of the matching row in the first half.
  const TruthRow rows[] = {
      {false, false, false, "0001", "0111", "0110"}, {true, false, false, "0100", "1101", "1001"},
      {false, true, false, "0010", "1011", "1001"},  {true, true, false, "1000", "1110", "0110"},
      {false, false, true, "1110", "1000", "1001"},  {true, false, true, "1011", "0010", "0110"},
      {false, true, true, "1101", "0100", "0110"},   {true, true, true, "0111", "0001", "1001"},
  };
  // Levels on both sides of the 2 V threshold.
  const float lows[] = {0.0f, 1.99f};
  // 2 V itself counts as high and 1.99 V as low; the pairs are used by index, one level for both
  // inputs.
  const float highs[] = {5.0f, 2.0f};
  for (const TruthRow& row : rows) {
    for (int level = 0; level < 2; ++level) {
      // Bit 1 of inputs is A and bit 0 is B, so the number is also the index into the row's
      // strings: 2 means A high, B low.
      for (int inputs = 0; inputs < 4; ++inputs) {
        // A new processor for each case, because a LED lit by the case before would still be
        // decaying where 0 is expected.
        MultiLogicImp logic(kRate);
        ReadAsBuffer(logic);
        BlockConstant a{inputs & 2 ? highs[level] : lows[level]};
        BlockConstant b{inputs & 1 ? highs[level] : lows[level]};
        a.Feed(logic.inA);
        b.Feed(logic.inB);
        logic.inANot.value = row.notA ? 10.0f : 0.0f;
        logic.inBNot.value = row.notB ? 10.0f : 0.0f;
        logic.inOutNot.value = row.notOut ? 10.0f : 0.0f;
        logic.Process(kBlock);

        SCOPED_TRACE(testing::Message() << "switches " << row.notA << row.notB << row.notOut
                                        << " a=" << a.value << " b=" << b.value);
        // Captures inputs, so one column string gives the level for the current A and B, for
        // samples and LEDs alike.
        auto expected = [&](const char* column) { return column[inputs] == '1' ? 10.0f : 0.0f; };
        for (std::uint64_t i = 0; i < kBlock; ++i) {
          ASSERT_EQ(logic.outAnd.samples[i], expected(row.andOut));
          ASSERT_EQ(logic.outOr.samples[i], expected(row.orOut));
          ASSERT_EQ(logic.outXor.samples[i], expected(row.xorOut));
        }
        EXPECT_EQ(logic.outAndLed.value, expected(row.andOut));
        EXPECT_EQ(logic.outOrLed.value, expected(row.orOut));
        EXPECT_EQ(logic.outXorLed.value, expected(row.xorOut));
        // The switch LEDs follow the switches alone, whatever A and B are.
        EXPECT_EQ(logic.outANotLed.value, row.notA ? 10.0f : 0.0f);
        EXPECT_EQ(logic.outBNotLed.value, row.notB ? 10.0f : 0.0f);
        EXPECT_EQ(logic.outOutNotLed.value, row.notOut ? 10.0f : 0.0f);
      }
    }
  }
}

TEST(MultiLogic, UnconnectedInputsAreLow) {
  MultiLogicImp logic(kRate);
  logic.inANot.value = 10.0f;
  logic.Process(kBlock);
  // A is low but inverted to high and B is low, so OR and XOR are high and AND is low. Without
  // audio readers only the first sample is checked.
  EXPECT_EQ(logic.outOr.samples[0], 10.0f);
  EXPECT_EQ(logic.outAnd.samples[0], 0.0f);
  EXPECT_EQ(logic.outXor.samples[0], 10.0f);
  // The "A" LED shows the inverted signal: lit for a low A with "Not A" on.
  EXPECT_EQ(logic.outALed.value, 10.0f);
  EXPECT_EQ(logic.outBLed.value, 0.0f);
}

TEST(MultiLogic, InputLedsFallFasterThanTheOthers) {
  MultiLogicImp logic(kRate);
  BlockConstant a{5.0f};
  BlockConstant b{5.0f};
  a.Feed(logic.inA);
  b.Feed(logic.inB);
  // The first block lights the LEDs at the full 10, the starting point for the single decay step
  // measured below.
  logic.Process(kBlock);
  ASSERT_EQ(logic.outALed.value, 10.0f);
  ASSERT_EQ(logic.outAndLed.value, 10.0f);

  a.value = 0.0f;
  b.value = 0.0f;
  logic.Process(kBlock);
  // The input factor is about 0.996 * 0.996, so these LEDs fall in one block as far as the
  // function LEDs do in two.
  EXPECT_EQ(logic.outALed.value, 0.99201596f * 10.0f);
  EXPECT_EQ(logic.outBLed.value, 0.99201596f * 10.0f);
  EXPECT_EQ(logic.outAndLed.value, 0.996f * 10.0f);
  EXPECT_EQ(logic.outOrLed.value, 0.996f * 10.0f);
}

TEST(MultiLogic, ComputesOnlyWhatItsReadersNeed) {
  MultiLogicImp logic(kRate);
  SourceBuffer a;
  BlockConstant b{5.0f};
  std::vector<float> square = utility_test::Square(kBlock);
  // Starting high makes the first sample differ from the second for AND and XOR, so the single
  // value computed for XOR can be told from the rest of the block.
  std::rotate(square.begin(), square.begin() + 1, square.end());  // 5, 0, 5, 0, ...
  a.Set(square);
  a.Feed(logic.inA);
  b.Feed(logic.inB);
  logic.outAnd.readerCount = 1;  // an audio input reads AND; only CV inputs read OR and XOR
  utility_test::Poison(logic.outOr);
  utility_test::Poison(logic.outXor);

  logic.Process(kBlock);
  for (std::uint64_t i = 0; i < kBlock; ++i) {
    EXPECT_EQ(logic.outAnd.samples[i], i % 2 == 0 ? 10.0f : 0.0f) << i;
  }
  EXPECT_EQ(logic.outOr.samples[0], 10.0f);
  EXPECT_EQ(logic.outXor.samples[0], 0.0f);  // A is high at the first sample
  EXPECT_EQ(logic.outOr.samples[1], -123.0f);
  EXPECT_EQ(logic.outXor.samples[1], -123.0f);
  for (const nd4::OutputBuffer* out : {&logic.outAnd, &logic.outOr, &logic.outXor}) {
    // The length is the full block even for OR and XOR, where only the first sample was written; a
    // reader cannot tell from it how much is valid.
    EXPECT_EQ(out->length, static_cast<std::int64_t>(kBlock));
    EXPECT_EQ(out->zeroCount, 0);
  }
  // XOR would be high at every second sample, but only its first is computed.
  EXPECT_EQ(logic.outXorLed.value, 0.0f);
  EXPECT_EQ(logic.outAndLed.value, 10.0f);

  // The single-value entry computes one sample even for an audio reader, and
  // the LEDs see only that sample.
  a.Set(utility_test::Square(kBlock));  // 0, 5, 0, 5, ...
  utility_test::Poison(logic.outAnd);
  // A now starts low, so AND is 0 at the first sample. The A LED, at 10 after the block before,
  // decays one step because the high second sample is not seen.
  logic.ProcessSecond(kBlock);
  EXPECT_EQ(logic.outAnd.samples[0], 0.0f);
  EXPECT_EQ(logic.outAnd.samples[1], -123.0f);
  EXPECT_EQ(logic.outAnd.length, static_cast<std::int64_t>(kBlock));
  EXPECT_EQ(logic.outALed.value, 0.99201596f * 10.0f);
}

class LogicModule : public testing::Test {
 protected:
  // The module was created on the state, so it is released before it.
  ~LogicModule() override {
    module->Release();
    state->Release();
  }

  Quorvane::SynthState* state = new Quorvane::SynthState(kRate, kBlock);
  // Members initialize in declaration order, so state must stay declared above module. Version 2
  // is set before any test loads values, which makes a version 1 snapshot an old one.
  MultiLogic* module = [this] {
    auto* front = static_cast<MultiLogic*>(Quorvane::CreateModuleOf<MultiLogic>(*state));
    front->SetStateVersion(2);
    return front;
  }();
};

TEST_F(LogicModule, VersionOneSnapshotLoadsWithAudioInputs) {
  // The level is moved off 5 first, so that reading 5 after the load shows the load set it and not
  // the default.
  Quorvane::StoreSharedValue(module->GetAudioInputLevel("inA"), 1.0f);
  Quorvane::Module::UserValues old;
  old.version = 1;
  old.cvInputValues["inA"] = {3.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  old.cvInputValues["inB"] = {7.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  old.cvInputValues["inANot"] = {10.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  old.audioInputLevels["inB"] = 2.5f;  // a level already stored stays

  EXPECT_EQ(module->LoadUserValues(old), Quorvane::Module::kLoadGood);
  // The old CV value 3 is not taken over as a level: inA gets 5, while inB keeps its stored 2.5
  // and inANot is still a CV input.
  EXPECT_EQ(*module->GetAudioInputLevel("inA"), 5.0f);
  EXPECT_EQ(*module->GetAudioInputLevel("inB"), 2.5f);
  EXPECT_EQ(*module->GetCVInputValue("inANot"), 10.0f);

  const Quorvane::Module::UserValues upgraded = module->UpgradeUserValues(old);
  EXPECT_EQ(upgraded.version, 2u);
  EXPECT_EQ(upgraded.cvInputValues.count("inA") + upgraded.cvInputValues.count("inB"), 0u);
  const Quorvane::Module::UserValues current = module->GetUserValues();
  // Values already at the current version must come through the upgrade unchanged.
  EXPECT_EQ(module->UpgradeUserValues(current), current);
}

TEST_F(LogicModule, DeclaresSwitchesAndLevels) {
  for (const char* name : {"inANot", "inBNot", "inOutNot"}) {
    const Quorvane::VarInputDesc* desc = module->GetCVInputDesc(name);
    ASSERT_NE(desc, nullptr) << name;
    EXPECT_EQ(desc->kind, Quorvane::VarInputDesc::kSwitch);
  }
  EXPECT_EQ(*module->GetAudioInputLevel("inA"), 5.0f);
  EXPECT_FALSE(module->HasCVInput("inA"));
  EXPECT_TRUE(module->HasAudioOutput("outXor"));
  EXPECT_TRUE(module->HasLedOutput("outOutNotLed"));
}

// An inverter front as its creator builds it, driven block by block.
class InverterModule : public testing::Test {
 protected:
  ~InverterModule() override {
    module->Release();
    state->Release();
  }

  // Writes through valueAddress and sets all three CV inputs on each call, so nothing carries over
  // from an earlier block except LED and output state. The audio input is left as the test fed it.
  void Run(float gate, float env, float lfo) {
    *imp.inGate.valueAddress = gate;
    *imp.inEnv.valueAddress = env;
    *imp.inLFO.valueAddress = lfo;
    imp.Process(kBlock);
  }

  Quorvane::SynthState* state = new Quorvane::SynthState(kRate, kBlock);
  MultiInverter* module =
      static_cast<MultiInverter*>(Quorvane::CreateModuleOf<MultiInverter>(*state));
  // A reference into module: it must be declared after it and is not valid once the module is
  // released.
  MultiInverterImp& imp = module->GetImp();
};

TEST_F(InverterModule, GateChannel) {
  struct Case {
    float in, out, inLed, outLed;
  };
  for (const Case& c : {Case{0.0f, 10.0f, 0.0f, 10.0f}, Case{1.99f, 10.0f, 0.0f, 10.0f},
                        Case{2.0f, 0.0f, 10.0f, 0.0f}, Case{8.0f, 0.0f, 10.0f, 0.0f}}) {
    // The bare processor is enough here, and a new one for each case keeps held LEDs out of the
    // expected zeros.
    MultiInverterImp inverter(kRate);
    inverter.inGate.value = c.in;
    inverter.Process(kBlock);
    EXPECT_EQ(inverter.outGate.value, c.out) << c.in;
    EXPECT_EQ(inverter.outInGateLed.value, c.inLed) << c.in;
    EXPECT_EQ(inverter.outOutGateLed.value, c.outLed) << c.in;
  }
  // The gate LEDs hold and decay.
  Run(5.0f, 0.0f, 0.0f);
  // The input LED was lit at 10 by the 5 V block, so one low block leaves 9.96.
  Run(0.0f, 0.0f, 0.0f);
  EXPECT_EQ(imp.outInGateLed.value, 0.996f * 10.0f);
}

TEST_F(InverterModule, EnvelopeChannelAndItsLevelLeds) {
  Run(0.0f, 3.0f, 0.0f);
  // The envelope output is 10 minus the input: 10 - 3 = 7.
  EXPECT_EQ(imp.outEnv.value, 7.0f);
  EXPECT_EQ(imp.outInEnvLed.value, 3.0f);
  EXPECT_EQ(imp.outOutEnvLed.value, 7.0f);

  Run(0.0f, 12.0f, 0.0f);
  // The output itself is not limited, 10 - 12 = -2, but the LEDs stay within 0 to 10.
  EXPECT_EQ(imp.outEnv.value, -2.0f);
  EXPECT_EQ(imp.outInEnvLed.value, 10.0f);
  EXPECT_EQ(imp.outOutEnvLed.value, 0.0f);

  // Level LEDs follow the signal down at once (decay 0 set by the front).
  Run(0.0f, 1.0f, 0.0f);
  EXPECT_EQ(imp.outInEnvLed.value, 1.0f);
  EXPECT_EQ(imp.outOutEnvLed.value, 9.0f);
}

TEST_F(InverterModule, LfoChannelAndItsLeds) {
  struct Case {
    float in, out, inLevel, outLevel, inPos, inNeg, outPos, outNeg;
  };
  // Level LEDs show the signal plus 5 and polarity LEDs twice its size, both held within 0 to 10.
  // For 2 V in, the levels are 7 and 3, the input's positive LED is 4 and the output's negative
  // LED is 4; at 7 V, 12 and 14 both become 10.
  const Case cases[] = {
      {2.0f, -2.0f, 7.0f, 3.0f, 4.0f, 0.0f, 0.0f, 4.0f},
      {-3.0f, 3.0f, 2.0f, 8.0f, 0.0f, 6.0f, 6.0f, 0.0f},
      {0.0f, -0.0f, 5.0f, 5.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {7.0f, -7.0f, 10.0f, 0.0f, 10.0f, 0.0f, 0.0f, 10.0f},
  };
  for (const Case& c : cases) {
    // Each case gets its own state and front: polarity LEDs would otherwise carry over, and the
    // front is what sets the level LEDs' decay to 0.
    Quorvane::SynthState* fresh = new Quorvane::SynthState(kRate, kBlock);
    auto* inverter = static_cast<MultiInverter*>(Quorvane::CreateModuleOf<MultiInverter>(*fresh));
    MultiInverterImp& dsp = inverter->GetImp();
    *dsp.inLFO.valueAddress = c.in;
    dsp.Process(kBlock);
    SCOPED_TRACE(c.in);
    EXPECT_EQ(dsp.outLFO.value, c.out);
    EXPECT_EQ(dsp.outInLFOLed.value, c.inLevel);
    EXPECT_EQ(dsp.outOutLFOLed.value, c.outLevel);
    EXPECT_EQ(dsp.outInLFOPosLed.value, c.inPos);
    EXPECT_EQ(dsp.outInLFONegLed.value, c.inNeg);
    EXPECT_EQ(dsp.outOutLFOPosLed.value, c.outPos);
    EXPECT_EQ(dsp.outOutLFONegLed.value, c.outNeg);
    inverter->Release();
    fresh->Release();
  }
  // Level LEDs have no hold, polarity LEDs do.
  Run(0.0f, 0.0f, 4.0f);
  // From 4 V to -1 V the level LED goes straight to -1 + 5 = 4, while the positive LED only decays
  // from 8.
  Run(0.0f, 0.0f, -1.0f);
  EXPECT_EQ(imp.outInLFOLed.value, 4.0f);
  EXPECT_EQ(imp.outInLFOPosLed.value, 0.996f * 8.0f);
}

TEST_F(InverterModule, AudioChannel) {
  // Unconnected: silent, and not written again while it stays silent.
  Run(0.0f, 0.0f, 0.0f);
  // Silence is published as 256 zero samples, more than the 22 of a block.
  EXPECT_EQ(imp.outAudio.zeroCount, 256);
  EXPECT_EQ(imp.outAudio.length, 256);
  imp.outAudio.samples[3] = 1.0f;  // would be cleared by a rewrite
  Run(0.0f, 0.0f, 0.0f);
  // The planted 1 surviving shows that the second silent block skipped the write.
  EXPECT_EQ(imp.outAudio.samples[3], 1.0f);

  SourceBuffer in;
  std::vector<float> samples(kBlock, 0.0f);
  samples[1] = 2.5f;
  samples[2] = -4.0f;
  in.Set(samples);
  in.Feed(imp.inAudio);
  Run(0.0f, 0.0f, 0.0f);
  // A connected input ends the silent state: the length returns to the block's 22 and the zero
  // count to 0.
  EXPECT_EQ(imp.outAudio.length, static_cast<std::int64_t>(kBlock));
  EXPECT_EQ(imp.outAudio.zeroCount, 0);
  EXPECT_EQ(imp.outAudio.samples[1], -2.5f);
  EXPECT_EQ(imp.outAudio.samples[2], 4.0f);
  // The sign bit is tested because -0 and 0 compare equal, so EXPECT_EQ could not tell them apart.
  EXPECT_TRUE(std::signbit(imp.outAudio.samples[0]));  // a sign flip: 0 becomes -0
}

}  // namespace

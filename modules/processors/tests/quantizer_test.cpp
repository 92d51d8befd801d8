/*
 * Checks a quantiser that moves a voltage, at one volt per octave, to a note among twelve
 * switchable semitones and lights an LED for the note chosen. The DSP tests drive the bare object
 * through Rig, which feeds one constant per block and reads the first output sample. The output is
 * one value per block until readerCount says it is read as audio; then each sample is computed and
 * the LEDs decay per sample too. The fixture at the end creates the registered module by name and
 * checks its ports and the upgrade of version 1 snapshots.
 */
#include "modules/processors/quantizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/module_factory.h"
#include "engine/synth_state.h"

namespace QuorvaneModules {
namespace {

constexpr std::uint64_t kBlock = 22;
// Outputs lie this far below the exact semitone. It is five times the 2e-6 tolerance used below,
// so a result without the offset fails.
constexpr double kOffset = 0.00001;

// A quantiser fed one value per block, its output read as a constant.
struct Rig {
  // The input keeps the address of this Rig's own member, so a Rig must stay where it was built; a
  // copy would still read the old one.
  Rig() {
    q.inSignal.data = &input;
    q.inSignal.carriesBlockConstant = true;
  }
  void EnableOnly(std::initializer_list<int> notes) {
    for (auto& active : q.inActive) active.value = 0.0f;
    for (int k : notes) q.inActive[static_cast<std::size_t>(k)].value = 10.0f;
  }
  float Quantise(float x) {
    input = x;
    q.Process(kBlock);
    return q.outQuantized.samples[0];
  }

  QuantizerImp q{44100.0f};
  float input = 0.0f;
};

// Note `semitones` above the octave boundary `octave`, less the grid offset.
double Note(int octave, int semitones) {
  return octave + semitones / 12.0 - kOffset;
}

TEST(Quantizer, ChoosesAmongTheEnabledNotes) {
  struct Case {
    std::vector<int> enabled;
    float in;
    double out;
    int playLed;  // index of the LED that lights (note mod 12)
  };
  const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // With all notes on, the input rounds to the nearest twelfth: -0.3 is 0.7 above -1, and 0.7 x 12
  // = 8.4 gives note 8. With gaps, a note of the octave below can win, so 0.05 with 9 to 11
  // enabled gives -1 + 11/12, and so can note 0 of the octave above. Note 1 of the octave above
  // cannot: 0.99 gives 1/12, although 13/12 is nearer.
  const Case cases[] = {
      {all, 0.03f, Note(0, 0), 0},
      {all, 0.05f, Note(0, 1), 1},
      {all, 1.0f / 24.0f, Note(0, 1), 1},  // half-way goes up
      {all, 0.99f, Note(1, 0), 0},         // note 0 of the next octave
      {all, -0.3f, Note(-1, 8), 8},
      {all, 2.5f, Note(2, 6), 6},
      {{9, 10, 11}, 0.05f, Note(-1, 11), 11},
      {{1}, 0.99f, Note(0, 1), 1},  // not note 1 of the octave above
      {{0}, 0.6f, Note(1, 0), 0},
      {{0}, 0.4f, Note(0, 0), 0},
      {{4, 7}, 0.0f, Note(0, 4), 4},
      {{4, 7}, 0.9f, Note(0, 7), 7},
      {{4, 7}, 0.2f, Note(0, 4), 4},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.EnableOnly({});
    for (int k : c.enabled) rig.q.inActive[static_cast<std::size_t>(k)].value = 10.0f;
    EXPECT_NEAR(rig.Quantise(c.in), c.out, 2e-6) << c.in;
    for (int k = 0; k < 12; ++k) {
      EXPECT_EQ(rig.q.outPlayLed[static_cast<std::size_t>(k)].value, k == c.playLed ? 10.0f : 0.0f)
          << c.in << " LED " << k + 1;
    }
  }
}

TEST(Quantizer, QuantisingAnOutputAgainKeepsItsNote) {
  Rig rig;
  // An octave boundary is the hard case: note 0 at 1 V comes out as 0.99999, below the boundary,
  // and must give 0.99999 again the second time.
  for (float x = -3.0f; x < 3.0f; x += 0.0137f) {
    const float once = rig.Quantise(x);
    EXPECT_NEAR(rig.Quantise(once), once, 1e-6f) << x;
  }
}

TEST(Quantizer, FineOffsetShiftsUpToOneSemitone) {
  for (const float x : {0.03f, 0.44f, -1.7f}) {
    Rig rig;
    const float plain = rig.Quantise(x);
    rig.q.inFineTune.value = 5.0f;
    // 5 V is one semitone, so the shift is volts / 60 and 2.5 V gives 1/24. Measuring against the
    // plain result cancels the note and the grid offset.
    EXPECT_NEAR(rig.Quantise(x) - plain, 1.0f / 12.0f, 1e-6f);
    rig.q.inFineTune.value = -5.0f;
    EXPECT_NEAR(rig.Quantise(x) - plain, -1.0f / 12.0f, 1e-6f);
    rig.q.inFineTune.value = 2.5f;
    EXPECT_NEAR(rig.Quantise(x) - plain, 1.0f / 24.0f, 1e-6f);
  }
}

TEST(Quantizer, NoEnabledNotePassesTheInputThrough) {
  Rig rig;
  rig.Quantise(0.05f);
  ASSERT_EQ(rig.q.outPlayLed[1].value, 10.0f);
  rig.EnableOnly({});
  rig.q.inFineTune.value = 5.0f;
  EXPECT_EQ(rig.Quantise(0.05f), 0.05f);
  EXPECT_EQ(rig.Quantise(-7.123f), -7.123f);
  EXPECT_FLOAT_EQ(rig.q.outPlayLed[1].value, 10.0f * 0.996f * 0.996f) << "play LEDs decay";
}

TEST(Quantizer, AHeldInputFollowsTheSwitchesAndTheFineTune) {
  Rig rig;
  EXPECT_NEAR(rig.Quantise(0.26f), Note(0, 3), 2e-6);
  // The input stays at 0.26 from here on, so a result kept for an unchanged input would be stale
  // once a switch or the fine tune moves.
  rig.EnableOnly({5});
  EXPECT_NEAR(rig.Quantise(0.26f), Note(0, 5), 2e-6);
  EXPECT_EQ(rig.q.outPlayLed[5].value, 10.0f);
  rig.q.inFineTune.value = 5.0f;  // a semitone up
  EXPECT_NEAR(rig.Quantise(0.26f), Note(0, 6), 2e-6);
  rig.EnableOnly({3});
  rig.q.inFineTune.value = 0.0f;
  EXPECT_NEAR(rig.Quantise(0.26f), Note(0, 3), 2e-6);
  EXPECT_EQ(rig.q.outPlayLed[3].value, 10.0f);
  // LED 5 has had just one decay step, so it was still fully lit in the fine-tuned block: the
  // shift moves the output to note 6 but not the LED.
  EXPECT_FLOAT_EQ(rig.q.outPlayLed[5].value, 10.0f * 0.996f) << "the last note's LED decays";
}

TEST(Quantizer, ActiveLedsShowTheSwitches) {
  Rig rig;
  rig.Quantise(0.0f);
  for (const auto& led : rig.q.outActiveLed) EXPECT_EQ(led.value, 10.0f);
  rig.EnableOnly({2, 5});
  rig.Quantise(0.0f);
  for (int k = 0; k < 12; ++k) {
    const float expected = (k == 2 || k == 5) ? 10.0f : 9.96f;
    EXPECT_FLOAT_EQ(rig.q.outActiveLed[static_cast<std::size_t>(k)].value, expected) << k;
  }
  // Per sample, the switches are read and their LEDs driven for every value.
  rig.q.outQuantized.readerCount = 1;
  rig.Quantise(0.0f);
  // One decay in the block before plus 22 in this one makes 23, which leaves about 9.12.
  EXPECT_NEAR(rig.q.outActiveLed[0].value, 10.0f * std::pow(0.996f, 23.0f), 1e-4f);
  EXPECT_EQ(rig.q.outActiveLed[2].value, 10.0f);
}

TEST(Quantizer, OneValuePerBlockWhenOnlyCVInputsRead) {
  Rig rig;
  rig.Quantise(0.26f);
  EXPECT_EQ(rig.q.outQuantized.length, 1);
  EXPECT_EQ(rig.q.outQuantized.zeroCount, 0);
  EXPECT_NEAR(rig.q.outQuantized.samples[0], Note(0, 3), 2e-6);

  // Read as audio: a whole block, from the constant or from a buffer.
  rig.q.outQuantized.readerCount = 1;
  rig.Quantise(0.26f);
  ASSERT_EQ(rig.q.outQuantized.length, static_cast<std::int64_t>(kBlock));
  for (std::uint64_t i = 0; i < kBlock; ++i) {
    EXPECT_EQ(rig.q.outQuantized.samples[i], rig.q.outQuantized.samples[0]);
  }
  nd4::OutputBuffer source{nullptr, {}, 0.0f};
  for (std::uint64_t i = 0; i < kBlock; ++i) source.samples[i] = 0.1f * static_cast<float>(i);
  source.MarkWritten(kBlock);
  rig.q.inSignal.data = nullptr;
  rig.q.inSignal.carriesBlockConstant = false;
  rig.q.inSignal.sourceBuffer = &source;
  rig.q.Process(kBlock);
  for (std::uint64_t i = 0; i < kBlock; ++i) {
    const double x = 0.1 * static_cast<double>(i);
    const double expected = std::floor(x + kOffset) + std::round(std::fmod(x, 1.0) * 12) / 12.0;
    EXPECT_NEAR(rig.q.outQuantized.samples[i], expected - kOffset, 2e-6) << i;
  }

  // The second process entry always gives one value.
  rig.q.ProcessSecond(kBlock);
  EXPECT_EQ(rig.q.outQuantized.length, 1);
  EXPECT_NEAR(rig.q.outQuantized.samples[0], Note(0, 0), 2e-6);

  // Unconnected, the input reads 0 V.
  QuantizerImp fresh(44100.0f);
  fresh.Process(kBlock);
  EXPECT_NEAR(fresh.outQuantized.samples[0], Note(0, 0), 2e-6);
}

class QuantizerModule : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterQuantizerType(); }
  void SetUp() override {
    module = Quorvane::ModuleFactory::GetInstance().CreateModule("Quantizer", *state);
  }
  ~QuantizerModule() override {
    module->Release();
    state->Release();
  }

  Quorvane::SynthState* state = new Quorvane::SynthState(44100.0f, 22);
  Quorvane::Module* module = nullptr;
};

TEST_F(QuantizerModule, Ports) {
  EXPECT_TRUE(module->HasAudioInput("inSignal"));
  EXPECT_FALSE(module->HasCVInput("inSignal"));
  EXPECT_TRUE(module->HasAudioOutput("outQuantized"));
  const auto* fine = module->GetCVInputDesc("inFineTune");
  ASSERT_NE(fine, nullptr);
  EXPECT_EQ(fine->kind, Quorvane::VarInputDesc::kKnob);
  EXPECT_TRUE(fine->hasDefault);
  EXPECT_EQ(fine->minimum, -5.0f);
  EXPECT_EQ(fine->displayName, "Fine");
  for (int k = 1; k <= 12; ++k) {
    const std::string n = std::to_string(k);
    const auto* active = module->GetCVInputDesc("inActive" + n);
    ASSERT_NE(active, nullptr) << k;
    EXPECT_EQ(active->allowedValues, (std::vector<float>{0.0f, 10.0f}));
    EXPECT_EQ(active->userValue, 10.0f);
    EXPECT_EQ(active->displayName, "inActive" + n);
    EXPECT_TRUE(module->HasLedOutput("outActiveLed" + n));
    EXPECT_TRUE(module->HasLedOutput("outPlayLed" + n));
  }
}

TEST_F(QuantizerModule, VersionOneSnapshotsGetAnAudioSignalInput) {
  Quorvane::Module::UserValues v1;
  v1.version = 1;
  v1.cvInputValues["inSignal"] = {3.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  v1.cvInputValues["inFineTune"] = {2.5f, 1.0f, 1.0f, 1.0f, 1.0f};
  // Starting at 9 proves that the load writes the level: the old CV entry gives way to a level of
  // 5, not to its stored 3.
  Quorvane::StoreSharedValue(module->GetAudioInputLevel("inSignal"), 9.0f);
  EXPECT_EQ(module->LoadUserValues(v1), Quorvane::Module::kLoadGood);
  EXPECT_EQ(*module->GetAudioInputLevel("inSignal"), 5.0f);
  EXPECT_EQ(*module->GetCVInputValue("inFineTune"), 2.5f);

  // A level stored beside the old CV entry is kept.
  v1.audioInputLevels["inSignal"] = 7.0f;
  const auto upgraded = module->UpgradeUserValues(v1);
  EXPECT_EQ(upgraded.version, 2u);
  EXPECT_EQ(upgraded.cvInputValues.count("inSignal"), 0u);
  EXPECT_EQ(upgraded.audioInputLevels.at("inSignal"), 7.0f);

  // Version 2 is left as it is.
  Quorvane::Module::UserValues v2 = v1;
  v2.version = 2;
  EXPECT_EQ(module->UpgradeUserValues(v2), v2);
}

}  // namespace
}  // namespace QuorvaneModules

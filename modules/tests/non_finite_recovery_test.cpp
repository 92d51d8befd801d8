// Every module type recovers from values that are not finite: for a few
// blocks every user value (knob, modulation amount, audio level) is written
// NaN or an infinity straight through the module interface, or cables bring
// such values, and every audio input receives them. Once the values are set
// back, every output of the module is finite again within one block (a
// block ramp may still start from the value of the block before).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/module.h"
#include "engine/module_factory.h"
#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"
#include "engine/synth_state.h"
#include "engine/tests/support/graph_harness.h"
#include "modules/module_types.h"
#include "modules/tests/support/all_module_types.h"
#include "modules/tests/support/random_generators.h"

namespace {

using Quorvane::Module;

// A source whose audio and CV outputs hold one value that the test sets.
class FeederDsp : public nd4::Module<FeederDsp> {
 public:
  explicit FeederDsp(float rate) : Module(rate) {}
  void ProcessBlock(std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) outAudio.samples[i] = value;
    outAudio.MarkWritten(static_cast<std::int64_t>(n));
    outCV.value = value;
  }
  nd4::OutputBuffer outAudio{this, "outAudio", 0.0f};
  nd4::OutputVar outCV{this, "outCV", 0.0f};
  float value = 0.5f;
};

class Feeder : public Quorvane::ModuleWrapper<FeederDsp> {
 public:
  explicit Feeder(Quorvane::SynthState& state) : ModuleWrapper(state) {}
  void DeclareControls() override {
    DeclareAudioOutput("Out", imp_.outAudio);
    DeclareCVOutput("CV", imp_.outCV);
  }
  float& Value() { return imp_.value; }
};

const std::vector<std::string>& kAllTypes = module_types_test::kAllModuleTypes;

enum class Route { kUserValues, kCables };

struct Case {
  float bad;
  Route route;
};

class NonFiniteRecoveryTest : public testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { Quorvane::RegisterAllModuleTypes(); }

  void SetUp() override {
    module = graph.Create(GetParam());
    ASSERT_NE(module, nullptr);
    // A random generator starts from a fixed seed: the same values every run.
    module_test::SeedRandomGenerator(*module, 1);
    feeder = &graph.Add<Feeder>();
    defaults = module->GetUserValues();
  }

  void RunBlock() { graph.RunBlock(); }

  // Every user value of the module: input values, modulation amounts, levels.
  void WriteUserValues(float value) {
    for (const auto& [name, values] : defaults.cvInputValues) {
      test_support::StoreRaw(module->GetCVInputValue(name), value);
      for (int slot = 0; slot < 4; ++slot)
        test_support::StoreRaw(module->GetCVInputModulationAmount(name, slot), value);
    }
    for (const auto& [name, level] : defaults.audioInputLevels)
      test_support::StoreRaw(module->GetAudioInputLevel(name), value);
  }
  void RestoreUserValues() {
    for (const auto& [name, values] : defaults.cvInputValues) {
      test_support::StoreRaw(module->GetCVInputValue(name), values[0]);
      for (int slot = 0; slot < 4; ++slot)
        test_support::StoreRaw(module->GetCVInputModulationAmount(name, slot), values[1 + slot]);
    }
    for (const auto& [name, level] : defaults.audioInputLevels)
      test_support::StoreRaw(module->GetAudioInputLevel(name), level);
  }

  // Names of the outputs that hold a non-finite value after the last block.
  std::vector<std::string> NonFiniteOutputs() {
    std::vector<std::string> found;
    nd4::ModuleBase& dsp = *module->GetDSP();
    for (auto& [name, port] : dsp.GetAudioOutputs()) {
      if (!module->HasAudioOutput(name)) continue;
      const std::int64_t length = std::min<std::int64_t>(port->length, nd4::kMaxBlockSize);
      for (std::int64_t i = 0; i < length; ++i) {
        if (!std::isfinite(port->samples[i])) {
          found.push_back(name);
          break;
        }
      }
    }
    for (auto& [name, port] : dsp.GetCVOutputs()) {
      const bool declared = module->HasCVOutput(name) || module->HasLedOutput(name);
      if (declared && !std::isfinite(*port->valueAddress)) found.push_back(name);
    }
    return found;
  }

  void Exercise(const Case& c) {
    for (const auto& [name, level] : defaults.audioInputLevels)
      state->Connect(feeder, "Out", module, name, 0);
    if (c.route == Route::kCables) {
      for (const auto& [name, values] : defaults.cvInputValues) {
        state->Connect(feeder, "CV", module, name, 0);
        for (int slot = 1; slot <= 4; ++slot) state->Connect(feeder, "CV", module, name, slot);
      }
    }
    for (int block = 0; block < 50; ++block) RunBlock();

    feeder->Value() = c.bad;
    if (c.route == Route::kUserValues) WriteUserValues(c.bad);
    for (int block = 0; block < 3; ++block) RunBlock();

    feeder->Value() = 0.5f;
    if (c.route == Route::kUserValues) RestoreUserValues();
    // The first block may still ramp from the values of the block before.
    RunBlock();
    for (int block = 1; block < 400; ++block) {
      RunBlock();
      const std::vector<std::string> bad = NonFiniteOutputs();
      ASSERT_TRUE(bad.empty()) << "block " << block << " after the values were set back: "
                               << testing::PrintToString(bad);
    }
  }

  test_support::GraphHarness graph;
  Quorvane::SynthState* state = graph.state;
  Module* module = nullptr;
  Feeder* feeder = nullptr;
  Module::UserValues defaults;
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST_P(NonFiniteRecoveryTest, NaNWrittenAsUserValues) {
  Exercise({kNaN, Route::kUserValues});
}
TEST_P(NonFiniteRecoveryTest, InfinityWrittenAsUserValues) {
  Exercise({kInf, Route::kUserValues});
}
TEST_P(NonFiniteRecoveryTest, NegativeInfinityWrittenAsUserValues) {
  Exercise({-kInf, Route::kUserValues});
}
TEST_P(NonFiniteRecoveryTest, NaNThroughCables) {
  Exercise({kNaN, Route::kCables});
}
TEST_P(NonFiniteRecoveryTest, InfinityThroughCables) {
  Exercise({kInf, Route::kCables});
}

INSTANTIATE_TEST_SUITE_P(EveryType, NonFiniteRecoveryTest, testing::ValuesIn(kAllTypes),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace

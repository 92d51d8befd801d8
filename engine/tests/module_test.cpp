/*
 * Exercises the wrapper layer that turns the ports of a DSP class into declared controls and moves
 * their user values in and out as snapshots. A test builds a TestGraph, adds one or two wrappers
 * to it and works through the returned pointers, whose controls are already declared by then.
 * Values travel from a port to its description, from there into the UserValues that GetUserValues
 * returns, and back through LoadUserValues. Loading reports problems both as a result code and as
 * text on stderr, so many tests capture stderr around the call and check the two together.
 */
#include "engine/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/tests/support/test_graph.h"

namespace {

using graph_test::TestDsp;
using graph_test::TestGraph;
using graph_test::TestModule;
using Quorvane::Module;
using Quorvane::VarInputDesc;
using testing::HasSubstr;

// The largest finite float, not infinity. A control declared without a range reports minus this
// value to plus this value, and the comparison is exact.
constexpr float kUnbounded = std::numeric_limits<float>::max();

// A front that declares each control kind on its own port.
class ControlKindsDsp : public nd4::Module<ControlKindsDsp> {
 public:
  explicit ControlKindsDsp(float rate) : Module(rate) {}
  void ProcessBlock(uint64_t) {}
  nd4::InputVar inPlain{this, "inPlain", 0.0f};
  nd4::InputVar inUnipolar{this, "inUnipolar", 0.0f};
  nd4::InputVar inKnob{this, "inKnob", 1.0f};
  nd4::InputVar inKnobDefault{this, "inKnobDefault", 2.0f};
  nd4::InputVar inSquare{this, "inSquare", 3.0f};
  nd4::InputVar inSquareBySetKind{this, "inSquareBySetKind", 3.0f};
  nd4::InputVar inButton{this, "inButton", 0.0f};
  nd4::InputVar inSwitch{this, "inSwitch", 0.0f};
  nd4::InputVar inOnOff{this, "inOnOff", 0.0f};
  // A null owner means that no registry learns of this port, although it is a normal member. The
  // out_of_range test depends on that.
  nd4::InputVar notRegistered{nullptr, "notRegistered", 0.0f};
};

// Declares nine CV inputs, one for each port that has an owner. Adding or removing a declaration
// means changing the table in the first test and the count of 9 in the two tests after it.
class ControlKinds : public Quorvane::ModuleWrapper<ControlKindsDsp> {
 public:
  explicit ControlKinds(Quorvane::SynthState& state) : ModuleWrapper(state) {}
  // No test calls this directly; the descriptions exist once graph.Add returns.
  void DeclareControls() override {
    DeclareCVInput("Plain", imp_.inPlain);
    // SetKind works on the description that the declaration returns. It turns kind 0 into 2 and
    // leaves the unbounded range and the missing default as they were.
    CVInputDesc::SetKind(DeclareCVInput("Uni", imp_.inUnipolar), 2);
    DeclareCVInputKnob("Knob", imp_.inKnob, -8.0f, 3.0f);
    DeclareCVInputKnobWithDefault("KnobD", imp_.inKnobDefault, 0.0f, 10.0f, 5.0f);
    DeclareCVInputSquareKnob("Square", imp_.inSquare, 0.0f, 10.0f, 4.0f);
    // Reaches the square knob by the long way: a knob with a default has kind 4, and SetKind makes
    // it 5. Its row in the table matches that of "Square" apart from the names.
    CVInputDesc::SetKind(
        DeclareCVInputKnobWithDefault("Square2", imp_.inSquareBySetKind, 0.0f, 10.0f, 4.0f), 5);
    DeclareCVInputButton("Button", imp_.inButton);
    // The positions go into the list of allowed values, while minimum and maximum stay unbounded.
    // The on-off switch below has the same kind, 7, with the positions 0 and 10 supplied for it.
    DeclareCVInputSwitch("Switch", imp_.inSwitch, {-5.0f, 0.0f, 5.0f});
    DeclareCVInputOnOffSwitch("OnOff", imp_.inOnOff);
  }
  ControlKindsDsp& Dsp() { return imp_; }
};

// One expected description. defaultValue is compared even when hasDefault is false, so such rows
// must hold 0.
struct ControlCase {
  const char* port;
  int32_t kind;
  float minimum;
  float maximum;
  bool hasDefault;
  float defaultValue;
  std::vector<float> allowed;
  bool glide;
  const char* displayName;
};

TEST(ModuleDeclarations, EachDeclarationSetsItsControl) {
  TestGraph graph;
  auto* module = graph.Add<ControlKinds>();
  const std::vector<ControlCase> cases = {
      {"inPlain", 0, -kUnbounded, kUnbounded, false, 0.0f, {}, false, "Plain"},
      {"inUnipolar", 2, -kUnbounded, kUnbounded, false, 0.0f, {}, false, "Uni"},
      {"inKnob", 4, -8.0f, 3.0f, false, 0.0f, {}, true, "Knob"},
      {"inKnobDefault", 4, 0.0f, 10.0f, true, 5.0f, {}, true, "KnobD"},
      {"inSquare", 5, 0.0f, 10.0f, true, 4.0f, {}, true, "Square"},
      {"inSquareBySetKind", 5, 0.0f, 10.0f, true, 4.0f, {}, true, "Square2"},
      {"inButton", 6, -kUnbounded, kUnbounded, false, 0.0f, {}, false, "Button"},
      {"inSwitch", 7, -kUnbounded, kUnbounded, false, 0.0f, {-5.0f, 0.0f, 5.0f}, false, "Switch"},
      {"inOnOff", 7, -kUnbounded, kUnbounded, false, 0.0f, {0.0f, 10.0f}, false, "OnOff"},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.port);
    const VarInputDesc* d = module->GetCVInputDesc(c.port);
    // ASSERT rather than EXPECT, because the lines below dereference the pointer. A failure here
    // also skips the remaining cases.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind, c.kind);
    EXPECT_EQ(d->minimum, c.minimum);
    EXPECT_EQ(d->maximum, c.maximum);
    EXPECT_EQ(d->hasDefault, c.hasDefault);
    EXPECT_EQ(d->defaultValue, c.defaultValue);
    EXPECT_EQ(d->allowedValues, c.allowed);
    EXPECT_EQ(d->glide, c.glide);
    EXPECT_EQ(d->displayName, c.displayName);
    // Four modulation slots per input, which is why the getters accept the indices 0 to 3 and a
    // saved CV input has five numbers.
    EXPECT_EQ(d->modulationCount, 4u);
    // Finalised: the DSP reads the description's block value.
    EXPECT_EQ(d->port->valueAddress, &d->value);
  }
}

// Declaring a port twice is not fatal: it prints a message and hands back the first description,
// still named "Plain". A caller that goes on to modify the returned reference therefore modifies
// the first declaration.
TEST(ModuleDeclarations, SecondDeclarationOfAPortKeepsTheFirst) {
  TestGraph graph;
  auto* module = graph.Add<ControlKinds>();
  testing::internal::CaptureStderr();
  VarInputDesc& again = module->DeclareCVInputRaw("Other", module->Dsp().inPlain);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed,
            "DeclareCVInputRaw: trying to attach two inputs to the same InputVar (called with "
            "displayName Other)\n");
  EXPECT_EQ(&again, module->GetCVInputDesc("inPlain"));
  EXPECT_EQ(again.displayName, "Plain");
  EXPECT_EQ(module->GetUserValues().cvInputValues.size(), 9u);
}

// The port is looked up in the class registry, which throws for a port it does not hold. The count
// afterwards must still be 9, so a failed declaration leaves no half-made entry behind.
TEST(ModuleDeclarations, PortUnknownToTheDspClassFailsAndAddsNothing) {
  TestGraph graph;
  auto* module = graph.Add<ControlKinds>();
  EXPECT_THROW(module->DeclareCVInput("X", module->Dsp().notRegistered), std::out_of_range);
  EXPECT_EQ(module->GetUserValues().cvInputValues.size(), 9u);
}

// A getter answers null for a name of the wrong kind, an undeclared port or a slot outside 0 to 3,
// so callers must test the pointer before using it.
TEST(ModuleGetters, FindPortsByNameAndKind) {
  TestGraph graph;
  auto* module = graph.Add<TestModule>();
  EXPECT_NE(module->GetCVInputValue("inKnob"), nullptr);
  EXPECT_EQ(module->GetCVInputValue("inAudio"), nullptr);
  EXPECT_EQ(module->GetCVInputValue("inHidden"), nullptr);  // never declared
  EXPECT_EQ(*module->GetCVInputModulationAmount("inKnob", 0), 1.0f);
  EXPECT_NE(module->GetCVInputModulationAmount("inKnob", 3), nullptr);
  EXPECT_EQ(module->GetCVInputModulationAmount("inKnob", 4), nullptr);
  EXPECT_EQ(module->GetCVInputModulationAmount("inKnob", -1), nullptr);
  EXPECT_EQ(*module->GetAudioInputLevel("inAudio"), 5.0f);
  EXPECT_EQ(module->GetAudioInputLevel("inKnob"), nullptr);
  // The getter returns the address the port publishes through, not a copy. An LED is found by its
  // own getter only, and the CV output getter gives null for it.
  EXPECT_EQ(module->GetCVOutputValue("outCV"), module->Dsp().outCV.valueAddress);
  EXPECT_EQ(module->GetCVOutputValue("outLed"), nullptr);
  EXPECT_EQ(module->GetLedOutputValue("outLed"), module->Dsp().outLed.valueAddress);
  EXPECT_TRUE(module->HasCVInput("inButton"));
  EXPECT_FALSE(module->HasCVInput("inAudio"));
  EXPECT_TRUE(module->HasAudioInput("inConstant"));
  EXPECT_FALSE(module->HasAudioInput("inPlain"));
}

// Fixes the snapshot layout: for each CV input the user value comes first, then the four
// modulation amounts, which start at 1. Whole maps are compared, so an extra or undeclared port
// such as inHidden would fail the test.
TEST(ModuleSnapshot, FreshModuleHoldsPortValuesUnityAmountsAndLevels) {
  TestGraph graph;
  auto* module = graph.Add<TestModule>();
  module->SetStateVersion(3);
  const Module::UserValues snapshot = module->GetUserValues();
  EXPECT_EQ(snapshot.version, 3u);
  // The knob's user value is the port's own value, not the knob default 7.
  const std::map<std::string, std::vector<float>> cv = {
      {"inKnob", {0.25f, 1.0f, 1.0f, 1.0f, 1.0f}},
      {"inPlain", {0.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
      {"inButton", {0.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
  };
  EXPECT_EQ(snapshot.cvInputValues, cv);
  const std::map<std::string, float> levels = {{"inAudio", 5.0f}, {"inConstant", 5.0f}};
  EXPECT_EQ(snapshot.audioInputLevels, levels);
  EXPECT_TRUE(snapshot.strings.empty());
  EXPECT_TRUE(snapshot.data.empty());
}

// A front whose strings are under test control; state version chosen per test.
class StringsModule : public TestModule {
 public:
  explicit StringsModule(Quorvane::SynthState& state) : TestModule(state) {}
  // Supplies the strings for GetUserValues. It reads from saved while LoadStrings writes to
  // loaded, so loaded strings are not saved again unless a test copies them across.
  void SaveStrings(StringMap& strings) override { strings = saved; }
  // Counts its calls so that a test can tell a skipped string step from one that ran.
  bool LoadStrings(const StringMap& strings) override {
    ++loadStringsCalls;
    loaded = strings;
    return loadStringsResult;
  }
  // With the flag set, scales the whole inPlain entry, amounts included if present: {10} becomes
  // {2}. It also raises the version to 2, which is what lets a module of version 2 accept the
  // strings.
  UserValues UpgradeUserValues(const UserValues& snapshot) override {
    if (!scaleOnUpgrade) return Module::UpgradeUserValues(snapshot);
    UserValues upgraded = snapshot;
    upgraded.version = 2;
    for (float& v : upgraded.cvInputValues["inPlain"]) v *= 0.2f;
    return upgraded;
  }

  StringMap saved;
  StringMap loaded;
  bool loadStringsResult = true;
  int loadStringsCalls = 0;
  bool scaleOnUpgrade = false;
};

// The braces of a snapshot are filled in the order version, CV input values, audio input levels,
// strings, data.
struct LoadCase {
  const char* name;
  uint32_t moduleVersion;
  Module::UserValues snapshot;
  Module::LoadResult expected;
};

// When several things go wrong, one code wins: newer version first, then unknown values, strings,
// data, and last too many modulation values. In the final case the versions still differ after the
// upgrade, so strings and data are not tried and only the surplus values are reported.
TEST(ModuleLoadUserValues, ResultCodesAndTheirPrecedence) {
  // One value plus five amounts, one more than the four slots can take.
  const std::vector<float> six = {1, 2, 3, 4, 5, 6};
  const std::vector<LoadCase> cases = {
      {"good", 1, {1, {{"inPlain", {2}}}, {{"inAudio", 3}}, {}, {}}, Module::kLoadGood},
      {"too many", 1, {1, {{"inPlain", six}}, {}, {}, {}}, Module::kLoadTooManyModulationValues},
      {"data beats too many", 1, {1, {{"inPlain", six}}, {}, {}, {7}}, Module::kLoadDataError},
      {"strings beat data", 1, {1, {}, {}, {{"k", "v"}}, {7}}, Module::kLoadStringsError},
      {"unknown CV beats strings",
       1,
       {1, {{"inNope", {1}}}, {}, {{"k", "v"}}, {}},
       Module::kLoadUnknownValues},
      {"unknown audio", 1, {1, {}, {{"inKnob", 1}}, {}, {}}, Module::kLoadUnknownValues},
      {"newer beats unknown",
       1,
       {2, {{"inNope", six}}, {}, {{"k", "v"}}, {7}},
       Module::kLoadNewerVersion},
      {"older, upgrade keeps version",
       2,
       {1, {{"inPlain", six}}, {}, {{"k", "v"}}, {7}},
       Module::kLoadTooManyModulationValues},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new graph for each case, so that values and versions set by one case cannot reach the
    // next.
    TestGraph graph;
    auto* module = graph.Add<TestModule>();
    module->SetStateVersion(c.moduleVersion);
    testing::internal::CaptureStderr();
    EXPECT_EQ(module->LoadUserValues(c.snapshot), c.expected);
    testing::internal::GetCapturedStderr();
  }
}

// Loading is not all or nothing: an unknown name is reported and passed over, and the other
// entries still apply. inKnob also has a value too many here, but the unknown names outrank that
// in the result.
TEST(ModuleLoadUserValues, AppliesEveryEntryThatFits) {
  TestGraph graph;
  auto* module = graph.Add<TestModule>();
  Module::UserValues snapshot;
  snapshot.version = 1;
  snapshot.cvInputValues = {
      {"inKnob", {9, 2, 3, 4, 5, 6}},  // sixth value ignored
      {"inPlain", {-1, 7}},            // slots 2 to 4 keep their amounts
      {"inButton", {}},                // changes nothing
      {"inMissing", {1}},
  };
  snapshot.audioInputLevels = {{"inAudio", 2.5f}, {"inGhost", 1.0f}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(module->LoadUserValues(snapshot), Module::kLoadUnknownValues);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed,
              HasSubstr("Module::LoadUserValues: unknown CV input inMissing in module Test\n"));
  EXPECT_THAT(printed,
              HasSubstr("Module::LoadUserValues: unknown audio input inGhost in module Test\n"));

  const Module::UserValues after = module->GetUserValues();
  EXPECT_EQ(after.cvInputValues.at("inKnob"), (std::vector<float>{9, 2, 3, 4, 5}));
  // -1 is the user value and 7 the first amount; the three amounts that the snapshot lacks stay at
  // 1.
  EXPECT_EQ(after.cvInputValues.at("inPlain"), (std::vector<float>{-1, 7, 1, 1, 1}));
  EXPECT_EQ(after.cvInputValues.at("inButton"), (std::vector<float>{0, 1, 1, 1, 1}));
  EXPECT_EQ(after.audioInputLevels.at("inAudio"), 2.5f);
}

// Each number is judged alone, and a refused one does not spoil the result, which stays kLoadGood.
TEST(ModuleLoadUserValues, NonFiniteValuesAreRefusedAndOutOfRangeOnesLoad) {
  TestGraph graph;
  auto* module = graph.Add<TestModule>();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Module::UserValues snapshot;
  snapshot.version = 1;
  snapshot.cvInputValues = {{"inKnob", {nan, 3, -inf, 4, 5}}, {"inPlain", {1e6f}}};
  snapshot.audioInputLevels = {{"inAudio", inf}, {"inConstant", -20.0f}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(module->LoadUserValues(snapshot), Module::kLoadGood);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed, HasSubstr("non-finite value for inKnob in module Test"));
  EXPECT_THAT(printed, HasSubstr("non-finite value for inAudio in module Test"));

  const Module::UserValues after = module->GetUserValues();
  // NaN leaves the port value 0.25, 3 is taken, minus infinity leaves the amount 1, and 4 and 5
  // are taken.
  EXPECT_EQ(after.cvInputValues.at("inKnob"), (std::vector<float>{0.25f, 3, 1, 4, 5}));
  EXPECT_EQ(after.cvInputValues.at("inPlain")[0], 1e6f);  // beyond the knob range: loaded
  EXPECT_EQ(after.audioInputLevels.at("inAudio"), 5.0f);
  // Levels are not clamped on load either, so a negative one arrives unchanged.
  EXPECT_EQ(after.audioInputLevels.at("inConstant"), -20.0f);
}

// Strings load only if the version matches after the upgrade step. CV values load in every case,
// even from a newer snapshot whose result is kLoadNewerVersion. When an upgrade leaves the old
// version in place the result is still kLoadGood, and the printed message is the sign that the
// strings were left out.
TEST(ModuleLoadUserValues, VersionsDecideWhetherStringsLoad) {
  struct Case {
    const char* name;
    uint32_t moduleVersion;
    uint32_t snapshotVersion;
    bool scaleOnUpgrade;
    bool stringsLoaded;
    bool mismatchPrinted;
    float plainAfter;
    Module::LoadResult expected;
  };
  const std::vector<Case> cases = {
      {"same version", 1, 1, false, true, false, 10.0f, Module::kLoadGood},
      // The base upgrade of a first-version type takes older snapshots whole.
      {"older, first-version type", 1, 0, false, true, false, 10.0f, Module::kLoadGood},
      {"older, upgrade leaves version", 2, 1, false, false, true, 10.0f, Module::kLoadGood},
      {"older, upgrade converts", 2, 1, true, true, false, 2.0f, Module::kLoadGood},
      {"newer", 1, 2, false, false, true, 10.0f, Module::kLoadNewerVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGraph graph;
    auto* module = graph.Add<StringsModule>();
    module->SetStateVersion(c.moduleVersion);
    // Must be set before loading, since the upgrade runs inside LoadUserValues.
    module->scaleOnUpgrade = c.scaleOnUpgrade;
    Module::UserValues snapshot;
    snapshot.version = c.snapshotVersion;
    snapshot.cvInputValues = {{"inPlain", {10.0f}}};
    snapshot.strings = {{"Description", "hello"}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(module->LoadUserValues(snapshot), c.expected);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(module->loadStringsCalls, c.stringsLoaded ? 1 : 0);
    EXPECT_EQ(
        printed.find("not loading data because of mismatched version number") != std::string::npos,
        c.mismatchPrinted);
    EXPECT_EQ(*module->GetCVInputValue("inPlain"), c.plainAfter);
  }
}

// Both messages appear, so a refusal of the strings does not stop the attempt on the data. The
// result names the strings because they rank higher.
TEST(ModuleLoadUserValues, BaseRefusesStringsAndDataItCannotTake) {
  TestGraph graph;
  auto* module = graph.Add<TestModule>();
  Module::UserValues snapshot;
  snapshot.version = 1;
  snapshot.strings = {{"k", "v"}};
  snapshot.data = {1, 2};
  testing::internal::CaptureStderr();
  EXPECT_EQ(module->LoadUserValues(snapshot), Module::kLoadStringsError);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed, HasSubstr("Module::LoadStrings: trying to load data from default "
                                 "implementation. This function should have an override for "
                                 "module type Test\n"));
  EXPECT_THAT(printed, HasSubstr("Module::LoadData: trying to load data from default "
                                 "implementation. This function should have an override for "
                                 "module type Test\n"));
}

TEST(ModuleSnapshot, RoundTripsBetweenModules) {
  TestGraph graph;
  auto* source = graph.Add<StringsModule>();
  auto* target = graph.Add<StringsModule>();
  // The getters return pointers into the module, so storing through them changes what the next
  // snapshot contains. Modulation index 2 below lands at position 3 of the saved vector, after the
  // user value.
  Quorvane::StoreSharedValue(source->GetCVInputValue("inKnob"), 6.5f);
  Quorvane::StoreSharedValue(source->GetCVInputModulationAmount("inPlain", 2), -3.0f);
  Quorvane::StoreSharedValue(source->GetAudioInputLevel("inConstant"), 7.5f);
  source->saved = {{"Description", "pad"}, {"SoundDesigner", "me"}};

  const Module::UserValues snapshot = source->GetUserValues();
  EXPECT_EQ(target->LoadUserValues(snapshot), Module::kLoadGood);
  EXPECT_EQ(target->loaded, source->saved);
  // Needed for the last comparison: without it the target would save an empty string map and
  // differ from the snapshot.
  target->saved = target->loaded;
  EXPECT_EQ(target->GetUserValues(), snapshot);
}

}  // namespace

/*
 * Holds the module registry to a table written out by hand: names, collection, categories, version
 * and order of the module types. The fixture fills the process-wide ModuleFactory, the tests then
 * query it, and two of them also create modules in a SynthState of their own. Order is checked
 * twice, by position in kAllModuleTypes and by exact content against kRows, so a new module type
 * needs an entry in both lists, at the matching place.
 */
#include "modules/module_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "engine/module_factory.h"
#include "engine/synth_state.h"
#include "modules/sources/macros.h"
#include "modules/tests/support/all_module_types.h"

namespace {

using Quorvane::ModuleFactory;
using Strings = std::vector<std::string>;

const Strings& kTypeOrder = module_types_test::kAllModuleTypes;

// Answers the position of typeId, or the size of the list for an unknown type, since std::find
// then gives end(). A caller has to rule that value out before comparing rows.
std::ptrdiff_t TableRow(const std::string& typeId) {
  return std::find(kTypeOrder.begin(), kTypeOrder.end(), typeId) - kTypeOrder.begin();
}

class ModuleTypesTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, so the types are registered
  // whichever test runs first or alone.
  static void SetUpTestSuite() { Quorvane::RegisterAllModuleTypes(); }
  ModuleFactory& registry = ModuleFactory::GetInstance();
};

// Registration has to be repeatable, as other test suites call it too. Comparing the list before
// and after would show a type that was doubled or moved.
TEST_F(ModuleTypesTest, RegisteringAgainChangesNothing) {
  const Strings internal = registry.GetTypeNamesForCollection("_INTERNAL_");
  // GoogleTest allows one stderr capture at a time, and GetCapturedStderr ends it, so the two
  // calls have to stay paired.
  testing::internal::CaptureStderr();
  Quorvane::RegisterAllModuleTypes();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(registry.GetTypeNamesForCollection("_INTERNAL_"), internal);
}

TEST_F(ModuleTypesTest, EveryListHoldsItsTypesInTableOrder) {
  Strings names = registry.GetCollections();
  const Strings categories = registry.GetCategories();
  names.insert(names.end(), categories.begin(), categories.end());
  // Names with a leading underscore must stay out of both answers, which is why the loops below
  // ask for _INTERNAL_ and _SPECIAL_ by name.
  for (const std::string& name : names) EXPECT_NE(name.front(), '_') << name;

  std::vector<Strings> lists;
  for (const char* collection : {"Quorvane", "_INTERNAL_"}) {
    lists.push_back(registry.GetTypeNamesForCollection(collection));
  }
  for (const std::string& category : categories) {
    lists.push_back(registry.GetTypeNamesForCategory(category));
  }
  lists.push_back(registry.GetTypeNamesForCategory("_SPECIAL_"));
  for (const Strings& list : lists) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Asserted first, because an unknown type gets the row past the end and would pass the
      // comparison below as larger than its predecessor.
      ASSERT_LT(TableRow(list[i]), static_cast<std::ptrdiff_t>(kTypeOrder.size())) << list[i];
      if (i > 0) {
        // Strictly less, so a type listed twice fails as well: its two rows are equal.
        EXPECT_LT(TableRow(list[i - 1]), TableRow(list[i])) << list[i];
      }
    }
  }
}

// The registration row of every type, in table order.
struct Row {
  const char* typeId;
  // Expected as the nice name and as the mini name; an empty string is a valid expectation.
  const char* niceName;
  const char* collection;
  // Empty for a type that must appear in none of the category lists.
  Strings categories;
  // Compared with the module's state version and with the version in its user values.
  uint32_t version;
};
const Row kRows[] = {
    {"StereoAudioOut", "Output", "_INTERNAL_", {}, 1},
    {"InternalStereoAudioOut", "", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"ADSR", "ADSR", "Quorvane", {"CV Generators"}, 1},
    {"Macros4Small", "Macros 4", "_INTERNAL_", {}, 1},
    {"Voltage4", "Voltage Source", "Quorvane", {"CV Generators"}, 1},
    {"LFO", "LFO", "Quorvane", {"CV Generators"}, 1},
    {"GateSequencer8", "Gate Sequencer", "Quorvane", {"Clocks & Sequencers"}, 1},
    {"GateCVSequencer8", "Gate + CV Sequencer", "Quorvane", {"Clocks & Sequencers"}, 1},
    {"VCA", "VCA", "Quorvane", {"VCAs"}, 1},
    {"DualVCA", "Dual VCA", "Quorvane", {"VCAs"}, 1},
    {"SVF", "State Variable Filter", "Quorvane", {"Filters"}, 1},
    {"MasterClock", "Master Clock", "_INTERNAL_", {}, 1},
    {"Clock", "Clock", "Quorvane", {"Clocks & Sequencers"}, 1},
    {"NoiseSource", "Noise Source", "Quorvane", {"Audio Generators"}, 1},
    {"Mixer5", "Mix 5", "Quorvane", {"Mixers"}, 1},
    {"PolarizingMixer5", "Polarizing Mix 5", "Quorvane", {"Mixers"}, 1},
    {"MiniMixer", "Mix 8", "Quorvane", {"Mixers"}, 1},
    {"DualMixer", "Dual Mix", "Quorvane", {"Mixers"}, 1},
    {"Quantizer", "Quantizer", "Quorvane", {"Signal Processors"}, 2},
    {"Pulse", "Pulse", "Quorvane", {"Audio Generators"}, 1},
    {"Level", "Level", "Quorvane", {"Visualisers"}, 1},
    {"AudioDelay", "Delay", "Quorvane", {"Signal Processors"}, 1},
    {"DualAudioDelay", "Dual Delay", "Quorvane", {"Signal Processors"}, 1},
    {"SampleAndHold", "Sample & Hold", "Quorvane", {"Signal Processors"}, 1},
    {"QuorvaneMidiInput", "MIDI Input", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"MasterMidiToCV", "Mono Keyboard", "_INTERNAL_", {}, 1},
    {"OutputEffectDelay", "", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"OutputEffectReverb", "", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"SarvelFilter", "Sarvel Filter", "Quorvane", {"Filters"}, 1},
    {"OnScreenSmallKeyboard", "On-Screen Keyboard", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"CompactVCO", "Compact VCO", "Quorvane", {"Audio Generators"}, 1},
    {"ClassicVCO", "Classic VCO", "Quorvane", {"Audio Generators"}, 2},
    {"SlewLimiter", "Slew Limiter", "Quorvane", {"Signal Processors"}, 1},
    {"Portamento", "Glide", "Quorvane", {"Signal Processors"}, 1},
    {"PatchInfo", "Patch Info", "Quorvane", {"Visualisers"}, 1},
    {"MultiLogic", "Logic", "Quorvane", {"Signal Processors"}, 2},
    {"MultiInverter", "Inverter", "Quorvane", {"Signal Processors"}, 1},
    {"Bias", "Bias", "Quorvane", {"Signal Processors"}, 1},
    {"Scale", "Scale", "Quorvane", {"Signal Processors"}, 1},
};

// The types of one collection or category, as the table lists them.
Strings TableTypesWhere(bool (*matches)(const Row&, const std::string&), const std::string& key) {
  // Walking kRows from the top keeps table order in the result. The predicate is a plain function
  // pointer, which only a lambda without captures converts to, so the key travels as an argument.
  Strings types;
  for (const Row& row : kRows) {
    if (matches(row, key)) types.push_back(row.typeId);
  }
  return types;
}

TEST_F(ModuleTypesTest, ListsMatchTheTableExactly) {
  EXPECT_EQ(registry.GetCollections(), Strings{"Quorvane"});
  // The registry gives its category names in no particular order.
  Strings sortedCategories = registry.GetCategories();
  std::sort(sortedCategories.begin(), sortedCategories.end());
  EXPECT_EQ(sortedCategories,
            (Strings{"Audio Generators", "CV Generators", "Clocks & Sequencers", "Filters",
                     "Mixers", "Signal Processors", "VCAs", "Visualisers"}));

  // The key is a std::string, so this compares characters and not the addresses of two literals.
  auto inCollection = [](const Row& row, const std::string& key) { return key == row.collection; };
  for (const char* collection : {"Quorvane", "_INTERNAL_"}) {
    EXPECT_EQ(registry.GetTypeNamesForCollection(collection),
              TableTypesWhere(inCollection, collection))
        << collection;
  }
  auto inCategory = [](const Row& row, const std::string& key) {
    return std::find(row.categories.begin(), row.categories.end(), key) != row.categories.end();
  };
  Strings categories = registry.GetCategories();
  // GetCategories leaves this one out, so it is added by hand to be compared like the others.
  categories.push_back("_SPECIAL_");
  for (const std::string& category : categories) {
    EXPECT_EQ(registry.GetTypeNamesForCategory(category), TableTypesWhere(inCategory, category))
        << category;
  }
  // These two lists are spelled out, so they do not depend on kRows or on the filter above being
  // right.
  EXPECT_EQ(registry.GetTypeNamesForCategory("Mixers"),
            (Strings{"Mixer5", "PolarizingMixer5", "MiniMixer", "DualMixer"}));
  EXPECT_EQ(registry.GetTypeNamesForCategory("_SPECIAL_"),
            (Strings{"InternalStereoAudioOut", "QuorvaneMidiInput", "OutputEffectDelay",
                     "OutputEffectReverb", "OnScreenSmallKeyboard"}));
}

TEST_F(ModuleTypesTest, EveryTypeIsCreatedWithItsNamesAndVersion) {
  Quorvane::SynthState* state = new Quorvane::SynthState(44100.0f, 22);
  for (const Row& row : kRows) {
    // Adds the type id to the message of a failure inside this pass of the loop.
    SCOPED_TRACE(row.typeId);
    EXPECT_TRUE(registry.HasModuleType(row.typeId));
    testing::internal::CaptureStderr();
    EXPECT_EQ(registry.GetNiceNameForTypeName(row.typeId), row.niceName);
    EXPECT_EQ(registry.GetMiniNameForTypeName(row.typeId), row.niceName);
    // Empty names are answers, not failures.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Panels come with the panel library.
    EXPECT_FALSE(registry.HasModuleGUI(row.typeId));

    Quorvane::Module* module = registry.CreateModule(row.typeId, *state);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetTypeName(), row.typeId);
    EXPECT_EQ(module->GetStateVersion(), row.version);
    EXPECT_EQ(module->GetUserValues().version, row.version);
    // Has to come before Release: the record is expected while the module is still held.
    EXPECT_NE(state->FindRecord(module), nullptr);
    module->Release();
  }
  state->Release();
}

// The cast succeeds only if the created object is a Macros4 or derives from it, so both type ids
// must lead to that class.
TEST_F(ModuleTypesTest, MacrosAndVoltageSourceShareTheirFront) {
  Quorvane::SynthState* state = new Quorvane::SynthState(44100.0f, 22);
  for (const char* typeId : {"Macros4Small", "Voltage4"}) {
    Quorvane::Module* module = registry.CreateModule(typeId, *state);
    EXPECT_NE(dynamic_cast<QuorvaneModules::Macros4*>(module), nullptr) << typeId;
    module->Release();
  }
  state->Release();
}

}  // namespace

// The AAX module as a host sees it when it scans: its entry points and the
// effect it describes from a temporary engine (ids, names, categories,
// components with their stems, MIDI node and setup, creation procedures),
// for synth and effect engines, with and without MIDI, an editor or a short
// name, and without an engine at all.
#include <gtest/gtest.h>

#include "wrappers/aax/tests/support/aax_fixture.h"

namespace aaxtest {
namespace {

// AAX_FourCC needs exactly four characters, hence the trailing space; the codes are 0x5A595120,
// 0x5A59514E and 0x5A595154. The first is expected as the manufacturer id, the second as the
// stereo component's plug-in id and the third as the mono one's.
constexpr AAX_CTypeID kZyq = AAX_FourCC("ZYQ ");
constexpr AAX_CTypeID kZyqn = AAX_FourCC("ZYQN");
constexpr AAX_CTypeID kZyqt = AAX_FourCC("ZYQT");

// Gives each test a freshly installed fake engine with its settings reset, and the loaded module
// to describe it. Tests change the engine through SetEngineVariable before they describe, because
// the description is taken from an engine opened during that call.
class DescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets every setting these tests use, so that one left by an earlier test, even one that
    // stopped at a failed ASSERT, does not reach the next.
    for (const char* name : {FakeEngine::kKindVariable, FakeEngine::kEditorVariable,
                             FakeEngine::kMidiVariable, FakeEngine::kShortNameVariable,
                             FakeEngine::kProductVariable, FakeEngine::kRefuseVariable}) {
      SetEngineVariable(name, nullptr);
    }
    product_.Install(QUORVANE_FAKE_ENGINE);
    ASSERT_TRUE(PluginModule().Loaded()) << PluginModule().Error();
  }

  // Describes and checks that the temporary engine was opened and closed.
  Described DescribeOnce() {
    // The reports pile up across descriptions, so the check compares with the count taken before
    // and not with a fixed number.
    const std::size_t closedBefore = ClosedReports().size();
    Described described = Describe();
    EXPECT_EQ(ClosedReports().size(), closedBefore + 1);
    // EXPECT_EQ does not stop the function, and back() on an empty list would be undefined, so the
    // last report is read only when it is the new one.
    if (ClosedReports().size() == closedBefore + 1) {
      EXPECT_EQ(ClosedReports().back().opens, 1);
      EXPECT_EQ(ClosedReports().back().mainsOn, 0);
    }
    return described;
  }

  StagedProduct product_;
};

// Walks the entry points in a host's order, from startup to shutdown, with null arguments and the
// unload answer checked on the way.
TEST_F(DescriptionTest, EntryPoints) {
  aaxhost::Module& module = PluginModule();
  std::uint64_t version = 0;
  EXPECT_EQ(module.getSDKVersion(&version), AAX_SUCCESS);
  EXPECT_EQ(version, kAAX_LayerVersion);
  EXPECT_EQ(module.getSDKVersion(nullptr), AAX_ERROR_NULL_OBJECT);
  EXPECT_EQ(module.startup(nullptr), AAX_SUCCESS);
  aaxhost::Collection collection;
  EXPECT_EQ(module.registerComponent(&collection), AAX_SUCCESS);
  EXPECT_TRUE(collection.effects.empty());
  // Starts as a non-null pointer, so the null seen afterwards proves that the entry point wrote
  // it.
  void* factory = &collection;
  EXPECT_EQ(module.getClassFactory(kAAX_ProcPtrID_Create_EffectParameters, &factory),
            AAX_ERROR_UNIMPLEMENTED);
  EXPECT_EQ(factory, nullptr);
  EXPECT_EQ(module.registerPlugin(nullptr), AAX_ERROR_NULL_OBJECT);

  // The module can be unloaded only while none of its objects lives.
  EXPECT_EQ(module.canUnloadNow(), AAX_SUCCESS);
  // The description's own temporary objects must be gone again by the end; any that stayed would
  // make the last unload check fail.
  Described described = DescribeOnce();
  ASSERT_EQ(described.result, AAX_SUCCESS);
  {
    // The inner scope destroys the instance before the final unload check; without it the count
    // could not be back at zero there.
    const aaxhost::Effect& effect = described.collection.effects.at(0);
    aaxhost::Instance instance(effect, effect.components.at(0), 48000.0);
    EXPECT_EQ(module.canUnloadNow(), 1);
    ASSERT_TRUE(instance.MakeGUI());
    instance.DestroyGUI();
    // Destroying the GUI must take away only its own share of the count, since the parameters
    // object still lives.
    EXPECT_EQ(module.canUnloadNow(), 1);
  }
  EXPECT_EQ(module.canUnloadNow(), AAX_SUCCESS);
  EXPECT_EQ(module.shutdown(nullptr), AAX_SUCCESS);
}

// Checks every described field for the synth kind, which gets a single stereo component. The later
// tests check only what differs from this one.
TEST_F(DescriptionTest, SynthEngineIsOneStereoGenerator) {
  SetEngineVariable(FakeEngine::kShortNameVariable, "Fake RK");
  Described described = DescribeOnce();
  ASSERT_EQ(described.result, AAX_SUCCESS);
  const aaxhost::Collection& c = described.collection;
  // ASSERT and not EXPECT, because the next line indexes the list and must not run when it is
  // empty.
  ASSERT_EQ(c.effects.size(), 1u);
  const aaxhost::Effect& effect = c.effects[0];
  EXPECT_EQ(effect.id, "com.kestrune.aax.Fake Engine AAX");
  // The name is the plain product string, while the id above wraps it in a fixed prefix and the
  // suffix " AAX".
  EXPECT_EQ(effect.names, std::vector<std::string>{"Fake Engine"});
  EXPECT_EQ(effect.categories, std::vector<std::uint32_t>{AAX_ePlugInCategory_SWGenerators});
  ASSERT_EQ(effect.components.size(), 1u);
  const aaxhost::Component& stereo = effect.components[0];
  EXPECT_FALSE(stereo.setup.mNeedsGlobalMIDI);
  EXPECT_TRUE(stereo.setup.mNeedsInputMIDI);
  EXPECT_EQ(stereo.inputMidiNodeName, "Fake Engine MIDI In");
  EXPECT_EQ(stereo.setup.mInputMIDIChannelMask, 1u);
  EXPECT_TRUE(stereo.setup.mNeedsTransport);
  EXPECT_EQ(stereo.setup.mInputStemFormat, AAX_eStemFormat_Stereo);
  EXPECT_EQ(stereo.setup.mOutputStemFormat, AAX_eStemFormat_Stereo);
  EXPECT_FALSE(stereo.setup.mUseHostGeneratedGUI);
  EXPECT_TRUE(stereo.setup.mCanBypass);
  EXPECT_EQ(stereo.setup.mManufacturerID, kZyq);
  EXPECT_EQ(stereo.setup.mProductID, static_cast<AAX_CTypeID>(FakeEngine::kUniqueId));
  EXPECT_EQ(stereo.setup.mPluginID, kZyqn);
  EXPECT_NE(stereo.render, nullptr);
  EXPECT_NE(effect.createParameters, nullptr);
  EXPECT_NE(effect.createGUI, nullptr);
  // The order counts as well: the parameters procedure is registered before the GUI one.
  EXPECT_EQ(effect.procedureKinds, (std::vector<std::string>{kAAX_ProcPtrID_Create_EffectParameters,
                                                             kAAX_ProcPtrID_Create_EffectGUI}));
  EXPECT_EQ(c.manufacturer, FakeEngine::kVendorString);
  // The full product name comes first and the engine's short name second.
  EXPECT_EQ(c.packageNames, (std::vector<std::string>{"Fake Engine", "Fake RK"}));
  EXPECT_EQ(c.packageVersion, 1u);
}

// The effect kind changes the category and adds a mono component after the stereo one. Both carry
// the same manufacturer id and are told apart by their plug-in ids.
TEST_F(DescriptionTest, EffectEngineIsStereoAndMono) {
  SetEngineVariable(FakeEngine::kKindVariable, "effect");
  Described described = DescribeOnce();
  ASSERT_EQ(described.result, AAX_SUCCESS);
  ASSERT_EQ(described.collection.effects.size(), 1u);
  const aaxhost::Effect& effect = described.collection.effects[0];
  EXPECT_EQ(effect.categories, std::vector<std::uint32_t>{AAX_ePlugInCategory_Effect});
  ASSERT_EQ(effect.components.size(), 2u);
  EXPECT_EQ(effect.components[0].setup.mPluginID, kZyqn);
  EXPECT_EQ(effect.components[0].setup.mOutputStemFormat, AAX_eStemFormat_Stereo);
  const aaxhost::Component& mono = effect.components[1];
  EXPECT_EQ(mono.setup.mPluginID, kZyqt);
  EXPECT_EQ(mono.setup.mInputStemFormat, AAX_eStemFormat_Mono);
  EXPECT_EQ(mono.setup.mOutputStemFormat, AAX_eStemFormat_Mono);
  EXPECT_EQ(mono.setup.mManufacturerID, kZyq);
  EXPECT_TRUE(mono.setup.mNeedsTransport);
  // The MIDI node is described for the mono component too, under the same name as in the stereo
  // one.
  EXPECT_EQ(mono.inputMidiNodeName, "Fake Engine MIDI In");
}

// Covers the optional parts being absent, and both sources of the short package name, each limited
// to 16 characters.
TEST_F(DescriptionTest, NoMidiNoEditorAndNamesCutToSixteen) {
  SetEngineVariable(FakeEngine::kMidiVariable, "none");
  SetEngineVariable(FakeEngine::kEditorVariable, "none");
  // Twenty characters: the engine fills its 16 bytes without a terminator.
  SetEngineVariable(FakeEngine::kShortNameVariable, "ABCDEFGHIJKLMNOPQRST");
  Described described = DescribeOnce();
  ASSERT_EQ(described.result, AAX_SUCCESS);
  const aaxhost::Effect& effect = described.collection.effects.at(0);
  const aaxhost::Component& stereo = effect.components.at(0);
  EXPECT_FALSE(stereo.setup.mNeedsInputMIDI);
  EXPECT_EQ(stereo.inputMidiNodeName, "InputMIDI");  // left at its default
  EXPECT_TRUE(stereo.setup.mUseHostGeneratedGUI);
  // The missing editor shows in three places that must agree: the host-generated GUI flag, no GUI
  // procedure, and only one recorded procedure kind.
  EXPECT_EQ(effect.createGUI, nullptr);
  EXPECT_EQ(effect.procedureKinds,
            std::vector<std::string>{kAAX_ProcPtrID_Create_EffectParameters});
  ASSERT_EQ(described.collection.packageNames.size(), 2u);
  // Of the twenty letters A to T the first sixteen, A to P, remain. A read that relied on a
  // terminator would run past the engine's 16 bytes.
  EXPECT_EQ(described.collection.packageNames[1], "ABCDEFGHIJKLMNOP");

  // Without an answer to the short-name request: the product string, cut.
  SetEngineVariable(FakeEngine::kShortNameVariable, nullptr);
  SetEngineVariable(FakeEngine::kProductVariable, "A Product Of Many Letters");
  described = DescribeOnce();
  ASSERT_EQ(described.result, AAX_SUCCESS);
  // The product string has 25 characters. The first package name keeps them all; the second stops
  // after 16, in the middle of "Many".
  EXPECT_EQ(described.collection.packageNames,
            (std::vector<std::string>{"A Product Of Many Letters", "A Product Of Man"}));
  EXPECT_EQ(described.collection.effects.at(0).id,
            "com.kestrune.aax.A Product Of Many Letters AAX");
}

// This product string gets an id of its own instead of one built from prefix, name and suffix,
// while the effect's name still follows the product string.
TEST_F(DescriptionTest, OtherEnginesHaveFixedEffectIds) {
  SetEngineVariable(FakeEngine::kProductVariable, "Quorvane RK-2");
  Described described = DescribeOnce();
  ASSERT_EQ(described.result, AAX_SUCCESS);
  EXPECT_EQ(described.collection.effects.at(0).id, "com.kestrune.aax.quorvane.rk2");
  EXPECT_EQ(described.collection.effects.at(0).names, std::vector<std::string>{"Quorvane RK-2"});
}

TEST_F(DescriptionTest, FailuresDescribeNothing) {
  // The host makes no descriptor: the temporary engine is closed all the same.
  Described refused;
  // The flag has to be set on the collection before the description runs, so this case calls
  // aaxhost::Describe itself instead of DescribeOnce.
  refused.collection.refuseDescriptors = true;
  const std::size_t closedBefore = ClosedReports().size();
  EXPECT_EQ(aaxhost::Describe(PluginModule(), refused.collection), AAX_ERROR_NULL_OBJECT);
  EXPECT_EQ(ClosedReports().size(), closedBefore + 1);
  EXPECT_TRUE(refused.collection.effects.empty());

  // The engine refuses to start.
  SetEngineVariable(FakeEngine::kRefuseVariable, "1");
  // Describe and not DescribeOnce, which would also demand a closing report from an engine that
  // never started.
  Described refusing = Describe();
  // Reset before the expectations, so the refusal applies to this one description only.
  SetEngineVariable(FakeEngine::kRefuseVariable, nullptr);
  EXPECT_EQ(refusing.result, AAX_ERROR_NULL_OBJECT);
  EXPECT_TRUE(refusing.collection.effects.empty());
}

TEST_F(DescriptionTest, NoEngineLibrary) {
  // Once an earlier test in the same process has loaded the engine library, removing its file no
  // longer takes it away, so the case can only be tested in a process that has not created an
  // engine yet.
  if (!CreatedEngines().empty()) GTEST_SKIP() << "the engine library is loaded in this process";
  product_.Uninstall();
  Described none = Describe();
  EXPECT_EQ(none.result, AAX_ERROR_NULL_OBJECT);
  EXPECT_TRUE(none.collection.effects.empty());
  // No package name either: the failure comes before anything is written to the collection.
  EXPECT_TRUE(none.collection.packageNames.empty());
}

}  // namespace
}  // namespace aaxtest

// The factory patch library as it is installed: every patch file found in the
// staged product folder loads without a load message, describes itself in a
// Patch Info module, and renders two seconds of finite, audible stereo
// (sequences by themselves, the others on a held note); the library together
// uses every module type.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/document.h"
#include "document/llon.h"
#include "engine/facade/synth.h"
#include "engine/facade/tests/support/host_render.h"
#include "engine/module_factory.h"
#include "engine/synth_state.h"

namespace {

namespace fs = std::filesystem;
using Quorvane::Synth;
using QuorvaneTest::StereoAudio;

constexpr float kSampleRate = 48000.0f;
constexpr uint64_t kTwoSeconds = 96000;
constexpr const char* kExtension = ".rk3patch";

fs::path FactoryFolder() {
  return fs::path(QUORVANE_STAGE_PRODUCT_FOLDER) / "Patches" / "Factory";
}

std::vector<fs::path> FactoryPatches() {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(FactoryFolder(), error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == kExtension) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Loads a patch file into a new engine; the load must give no message.
void LoadCleanly(Synth& synth, const fs::path& path) {
  ASSERT_TRUE(synth.Init(kSampleRate));
  std::string text = ReadFile(path);
  ASSERT_FALSE(text.empty()) << path;
  std::string message;
  ASSERT_EQ(synth.SpecialRequest(Synth::kRequestLoadPatchText, &text, &message), 1)
      << path << ": " << message;
  EXPECT_EQ(message, "") << path;
  for (const auto& note : synth.GetRunningDocument()->GetLoadMessages()) {
    ADD_FAILURE() << path << ": load message " << note.text;
  }
  // Every cable of the file is connected: the saved patch holds them all.
  std::string saved;
  ASSERT_EQ(synth.SpecialRequest(Synth::kRequestGetPatchText, nullptr, &saved), 1);
  EXPECT_EQ(zyq::Llon::Deserialize(saved)["connections"].GetTableSize(),
            zyq::Llon::Deserialize(text)["connections"].GetTableSize())
      << path << ": a cable did not connect";
  // The file is the engine's own text: opened and saved again, the same bytes.
  EXPECT_TRUE(saved == ReadFile(path)) << path << " is not as the engine saves it";
}

double Rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (float s : x) sum += static_cast<double>(s) * s;
  return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

void ExpectFiniteAndAudible(const StereoAudio& audio, const std::string& what) {
  for (const std::vector<float>* side : {&audio.left, &audio.right}) {
    ASSERT_EQ(side->size(), kTwoSeconds) << what;
    EXPECT_TRUE(std::all_of(side->begin(), side->end(), [](float s) { return std::isfinite(s); }))
        << what;
    EXPECT_GT(Rms(*side), 1e-3) << what << (side == &audio.left ? " (left)" : " (right)");
  }
}

// The type names of the running patch's modules (the fixed input and
// output path included).
std::set<std::string> RunningTypes(Synth& synth) {
  std::set<std::string> types;
  for (Quorvane::Module* module :
       synth.GetRunningDocument()->GetSynthState().GetEvaluationOrder()) {
    types.insert(module->GetTypeName());
  }
  return types;
}

class FactoryPatchTest : public testing::TestWithParam<fs::path> {};

TEST(FactoryLibraryTest, HoldsAtLeastSixteenPatchesInCategoryFolders) {
  const std::vector<fs::path> patches = FactoryPatches();
  EXPECT_GE(patches.size(), 16u) << FactoryFolder();
  std::set<fs::path> categories;
  for (const fs::path& patch : patches) {
    EXPECT_NE(patch.parent_path(), FactoryFolder()) << patch << " sits in no category";
    categories.insert(patch.parent_path());
  }
  EXPECT_GE(categories.size(), 5u);
}

TEST(FactoryLibraryTest, TogetherUsesEveryModuleType) {
  std::set<std::string> used;
  for (const fs::path& path : FactoryPatches()) {
    Synth synth;
    ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, path));
    const std::set<std::string> types = RunningTypes(synth);
    used.insert(types.begin(), types.end());
  }
  Quorvane::ModuleFactory& registry = Quorvane::ModuleFactory::GetInstance();
  std::set<std::string> registered;
  std::vector<std::string> collections = registry.GetCollections();
  collections.push_back("_INTERNAL_");
  for (const std::string& collection : collections) {
    for (const std::string& type : registry.GetTypeNamesForCollection(collection)) {
      registered.insert(type);
    }
  }
  EXPECT_EQ(registered.size(), 39u);
  std::vector<std::string> missing;
  std::set_difference(registered.begin(), registered.end(), used.begin(), used.end(),
                      std::back_inserter(missing));
  EXPECT_TRUE(missing.empty()) << "unused: " << testing::PrintToString(missing);
}

TEST_P(FactoryPatchTest, LoadsWithoutMessagesAndDescribesItself) {
  Synth synth;
  ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, GetParam()));
  zyq::Llon root = zyq::Llon::Deserialize(ReadFile(GetParam()));
  std::string description;
  zyq::Llon& racks = root["racks"];
  for (size_t i = 0; i < racks.GetTableSize(); ++i) {
    zyq::Llon& contents = racks[i]["contents"];
    for (size_t j = 0; j < contents.GetTableSize(); ++j) {
      if (contents[j][1].text != "PatchInfo") continue;
      const auto strings = contents[j][7].ToStringMap();
      if (auto found = strings.find("Description"); found != strings.end()) {
        description = found->second;
      }
    }
  }
  EXPECT_GE(description.size(), 20u) << "a Patch Info description";
}

TEST_P(FactoryPatchTest, RendersTwoSecondsOfFiniteAudibleStereo) {
  const fs::path& path = GetParam();
  Synth synth;
  ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, path));
  if (path.parent_path().filename() == "Sequences") {
    // A clock drives it: it plays with no note at all.
    ExpectFiniteAndAudible(QuorvaneTest::RenderWithMidi(synth, kTwoSeconds, {}, 512),
                           path.string() + " by itself");
    return;
  }
  // Middle C held for 1.5 s, then released.
  const std::vector<QuorvaneTest::TimedMidi> note = {{100, 0x90, 60, 100}, {72000, 0x80, 60, 0}};
  ExpectFiniteAndAudible(QuorvaneTest::RenderWithMidi(synth, kTwoSeconds, note, 512),
                         path.string() + " on a note");
}

std::string TestName(const testing::TestParamInfo<fs::path>& info) {
  std::string name =
      info.param.parent_path().filename().string() + "_" + info.param.stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Installed, FactoryPatchTest, testing::ValuesIn(FactoryPatches()),
                         TestName);

}  // namespace

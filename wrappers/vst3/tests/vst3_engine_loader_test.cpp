// The VST3 plug-in's engine-library loader finds "Quorvane RK-3 Shared.bin"
// in the product's bin64 folder under the program-files folder, with the toy
// instrument standing in for the engine library.
#include "wrappers/vst3/vst3_engine_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

VstIntPtr HostCallback(AEffect*, int opcode, int, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

void Close(AEffect* effect) {
  effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

TEST(Vst3EngineLoaderTest, LoadsTheEngineLibraryOnceFromTheProductsBin64Folder) {
  char pattern[] = "/tmp/vst3-loader-test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  const std::filesystem::path temporary = root / "tmp";
  std::filesystem::create_directories(temporary);
  setenv("PROGRAMFILES", (root / "programs").c_str(), 1);
  setenv("TMPDIR", temporary.c_str(), 1);

  EngineLibraryLoader& loader = Vst3EngineLoader();
  EXPECT_EQ(&loader, &Vst3EngineLoader());
  const std::filesystem::path bin64 = root / "programs/Kestrune Audio/Quorvane RK-3/bin64";
  EXPECT_EQ(loader.InstalledFile(), (bin64 / "Quorvane RK-3 Shared.bin").string());

  // Not installed yet: no engine, and the next attempt tries again.
  EXPECT_EQ(loader.CreateEffect(HostCallback), nullptr);

  std::filesystem::create_directories(bin64);
  std::filesystem::copy_file(QUORVANE_VST2_TOY_PATH, bin64 / "Quorvane RK-3 Shared.bin");
  AEffect* first = loader.CreateEffect(HostCallback);
  ASSERT_NE(first, nullptr);
  void* module = loader.Load();
  AEffect* second = loader.CreateEffect(HostCallback);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(loader.Load(), module);
  EXPECT_EQ(first->magic, kEffectMagic);
  // The private copy and its folder are gone already.
  EXPECT_TRUE(std::filesystem::is_empty(temporary));

  Close(first);
  Close(second);
  unsetenv("PROGRAMFILES");
  unsetenv("TMPDIR");
  std::filesystem::remove_all(root);
}

}  // namespace

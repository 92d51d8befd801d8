// Test support of the AAX plug-in's tests: a private program-files folder
// with the fake engine installed as the engine library, the plug-in module
// loaded through its entry points, and the fake engines' records, which the
// engines hand over through the program's exported hooks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "wrappers/aax/testhost/aax_test_host.h"
#include "wrappers/testing/fake_engine/fake_engine_protocol.h"

namespace aaxtest {

using aaxhost::Bytes;

// PROGRAMFILES and TMPDIR of this process point into a new private folder;
// Install puts a library there as the engine library.
class StagedProduct {
 public:
  StagedProduct();
  ~StagedProduct();
  void Install(const std::string& library);
  void Uninstall();

 private:
  std::filesystem::path root_;
};

// The plug-in module of the build, loaded once per process.
aaxhost::Module& PluginModule();

// Fake engines made and closed in this process, in order.
std::vector<AEffect*>& CreatedEngines();
std::vector<FakeEngine::Report>& ClosedReports();
AEffect* LastEngine();

FakeEngine::Report Report(AEffect* engine);
std::vector<FakeEngine::RecordedEvent> Events(AEffect* engine);
void ClearEvents(AEffect* engine);
// A host request made by the engine (see FakeEngine::HostCall).
FakeEngine::HostCall CallHost(AEffect* engine, std::int32_t opcode, std::int32_t index = 0,
                              std::int64_t value = 0, bool withBuffer = true,
                              const char* text = nullptr);
VstIntPtr EngineRequest(AEffect* engine, std::int32_t request, VstIntPtr value);

// Sets or clears the fake engine's environment variables for the engines
// made from now on.
void SetEngineVariable(const char* name, const char* value);

// Describes the module's effects into a new collection; fails the test when
// the description fails.
struct Described {
  AAX_Result result = AAX_SUCCESS;
  aaxhost::Collection collection;
};
Described Describe();

// A fixture with the fake engine installed and the fake engine's variables
// cleared before and after each test.
class FakeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An instance of the first effect on its component (0 stereo, 1 mono).
  std::unique_ptr<aaxhost::Instance> NewInstance(std::size_t component = 0,
                                                 double sampleRate = 48000.0);

  StagedProduct product_;
  Described described_;
};

}  // namespace aaxtest

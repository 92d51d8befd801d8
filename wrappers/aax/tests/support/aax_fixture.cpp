/*
 * Runs the AAX plug-in against a fake engine that reports what was done to it. A temporary folder
 * stands in for the program files, and environment variables lead the process there. The engine
 * library hands each new engine and each closing report to the exported C hooks, which store them
 * in process-wide lists. Tests talk to a live engine through its effVendorSpecific dispatcher
 * call, with the request number in the index argument. The fixture installs the library and clears
 * the engine's variables before it describes the module, and NewInstance builds on that
 * description.
 */
#include "wrappers/aax/tests/support/aax_fixture.h"

#include <stdlib.h>

#include <cstring>

extern "C" {
// The fake engine's hooks (see fake_engine_protocol.h).
__attribute__((visibility("default"))) void QuorvaneFakeEngineCreated(AEffect* effect) {
  // An entry stays in the list after its engine closes, so use a pointer from it only while that
  // engine is known to be open.
  aaxtest::CreatedEngines().push_back(effect);
}
__attribute__((visibility("default"))) void QuorvaneFakeEngineClosed(
    const FakeEngine::Report* report) {
  // The report is copied, so it can still be read once the engine that passed it is gone.
  aaxtest::ClosedReports().push_back(*report);
}
}

namespace aaxtest {

namespace {

// SetUp and TearDown unset these names. A variable that is not listed here would carry over from
// one test to the next.
const char* const kEngineVariables[] = {
    FakeEngine::kBusesVariable,   FakeEngine::kX11Variable,    FakeEngine::kKindVariable,
    FakeEngine::kEditorVariable,  FakeEngine::kMidiVariable,   FakeEngine::kShortNameVariable,
    FakeEngine::kProductVariable, FakeEngine::kRefuseVariable,
};

}  // namespace

StagedProduct::StagedProduct() {
  char pattern[] = "/tmp/quorvane-aax-test.XXXXXX";
  // mkdtemp writes the folder's final name over the X's, which is why pattern is a writable array
  // and not a pointer to a literal.
  if (mkdtemp(pattern) != nullptr) root_ = pattern;
  setenv("PROGRAMFILES", (root_ / "programs").c_str(), 1);
  std::filesystem::create_directories(root_ / "tmp");
  setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
}

StagedProduct::~StagedProduct() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void StagedProduct::Install(const std::string& library) {
  const auto bin64 = root_ / "programs/Kestrune Audio/Quorvane RK-3/bin64";
  std::filesystem::create_directories(bin64);
  std::filesystem::copy_file(library, bin64 / "Quorvane RK-3 Shared.bin",
                             std::filesystem::copy_options::overwrite_existing);
}

// Removes the library but keeps the temp folder and both environment variables, so Install can
// follow in the same test.
void StagedProduct::Uninstall() {
  std::error_code ignored;
  std::filesystem::remove_all(root_ / "programs", ignored);
}

aaxhost::Module& PluginModule() {
  static aaxhost::Module module(QUORVANE_AAX_MODULE);
  return module;
}

std::vector<AEffect*>& CreatedEngines() {
  static std::vector<AEffect*> engines;
  return engines;
}

std::vector<FakeEngine::Report>& ClosedReports() {
  static std::vector<FakeEngine::Report> reports;
  return reports;
}

AEffect* LastEngine() {
  return CreatedEngines().empty() ? nullptr : CreatedEngines().back();
}

FakeEngine::Report Report(AEffect* engine) {
  FakeEngine::Report report{};
  EXPECT_NE(engine, nullptr);
  if (engine != nullptr) {
    // A null engine fails the test but still returns a zeroed report, so the caller can go on.
    engine->dispatcher(engine, effVendorSpecific, FakeEngine::kReportRequest, 0, &report, 0);
  }
  return report;
}

std::vector<FakeEngine::RecordedEvent> Events(AEffect* engine) {
  std::vector<FakeEngine::RecordedEvent> events;
  // The engine answers 0 for an index past its last event. With two recorded events, i = 2 ends
  // the loop.
  for (VstIntPtr i = 0;; ++i) {
    FakeEngine::RecordedEvent event{};
    if (engine->dispatcher(engine, effVendorSpecific, FakeEngine::kEventRequest, i, &event, 0) ==
        0) {
      break;
    }
    events.push_back(event);
  }
  return events;
}

void ClearEvents(AEffect* engine) {
  EngineRequest(engine, FakeEngine::kClearRequest, 0);
}

FakeEngine::HostCall CallHost(AEffect* engine, std::int32_t opcode, std::int32_t index,
                              std::int64_t value, bool withBuffer, const char* text) {
  FakeEngine::HostCall call{};
  call.opcode = opcode;
  call.index = index;
  call.value = value;
  call.withBuffer = withBuffer ? 1 : 0;
  // The copy stops one byte short of the buffer, and the zeroed struct supplies the terminator for
  // a text that is too long.
  if (text != nullptr) std::strncpy(call.buffer, text, sizeof call.buffer - 1);
  engine->dispatcher(engine, effVendorSpecific, FakeEngine::kHostCallRequest, 0, &call, 0);
  return call;
}

VstIntPtr EngineRequest(AEffect* engine, std::int32_t request, VstIntPtr value) {
  char unused[8] = {};
  return engine->dispatcher(engine, effVendorSpecific, request, value, unused, 0);
}

void SetEngineVariable(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

Described Describe() {
  Described described;
  described.result = aaxhost::Describe(PluginModule(), described.collection);
  return described;
}

void FakeEngineTest::SetUp() {
  for (const char* name : kEngineVariables) unsetenv(name);
  product_.Install(QUORVANE_FAKE_ENGINE);
  ASSERT_TRUE(PluginModule().Loaded()) << PluginModule().Error();
  described_ = Describe();
  ASSERT_EQ(described_.result, AAX_SUCCESS);
  ASSERT_EQ(described_.collection.effects.size(), 1u);
}

void FakeEngineTest::TearDown() {
  for (const char* name : kEngineVariables) unsetenv(name);
}

std::unique_ptr<aaxhost::Instance> FakeEngineTest::NewInstance(std::size_t component,
                                                               double sampleRate) {
  const aaxhost::Effect& effect = described_.collection.effects.at(0);
  auto instance =
      std::make_unique<aaxhost::Instance>(effect, effect.components.at(component), sampleRate);
  EXPECT_EQ(instance->initializeResult(), AAX_SUCCESS);
  return instance;
}

}  // namespace aaxtest

// Test support for the VST3 plug-in's tests: an engine library staged in a
// private program-files folder (the loader finds it through PROGRAMFILES),
// a plug-in made through its create function, and the fake engine's
// reports.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "wrappers/testing/fake_engine/fake_engine_protocol.h"
#include "wrappers/vst3/generic_vst3_plugin.h"
#include "wrappers/vst3/testhost/vst3_host_objects.h"

namespace vst3test {

using namespace Steinberg;
using namespace Steinberg::Vst;

// A program-files folder of its own for this test process; the engine
// library is installed into it on Install.
class StagedProduct {
 public:
  StagedProduct() {
    char pattern[] = "/tmp/quorvane-vst3-test.XXXXXX";
    if (mkdtemp(pattern) != nullptr) root_ = pattern;
    setenv("PROGRAMFILES", (root_ / "programs").c_str(), 1);
    std::filesystem::create_directories(root_ / "tmp");
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  ~StagedProduct() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  void Install(const std::string& library) {
    const auto bin64 = root_ / "programs/Kestrune Audio/Quorvane RK-3/bin64";
    std::filesystem::create_directories(bin64);
    std::filesystem::copy_file(library, bin64 / "Quorvane RK-3 Shared.bin",
                               std::filesystem::copy_options::overwrite_existing);
  }

 private:
  std::filesystem::path root_;
};

// A new plug-in object, owned by the caller (one reference).
inline GenericVst3Plugin* NewPlugin() {
  FUnknown* object = GenericVst3Plugin::createInstance(nullptr);
  return static_cast<GenericVst3Plugin*>(static_cast<IAudioProcessor*>(object));
}

inline FakeEngine::Report Report(GenericVst3Plugin* plugin) {
  FakeEngine::Report report{};
  AEffect* e = plugin->effect();
  EXPECT_NE(e, nullptr);
  if (e != nullptr) e->dispatcher(e, effVendorSpecific, FakeEngine::kReportRequest, 0, &report, 0);
  return report;
}

inline std::vector<FakeEngine::RecordedEvent> Events(GenericVst3Plugin* plugin) {
  std::vector<FakeEngine::RecordedEvent> events;
  AEffect* e = plugin->effect();
  for (VstIntPtr i = 0;; ++i) {
    FakeEngine::RecordedEvent event{};
    if (e->dispatcher(e, effVendorSpecific, FakeEngine::kEventRequest, i, &event, 0) == 0) break;
    events.push_back(event);
  }
  return events;
}

inline VstIntPtr EngineRequest(GenericVst3Plugin* plugin, std::int32_t request, VstIntPtr value) {
  AEffect* e = plugin->effect();
  char unused[8] = {};
  return e->dispatcher(e, effVendorSpecific, request, value, unused, 0);
}

inline std::string Narrow(const char16* text) {
  std::string out;
  for (int i = 0; i < 128 && text[i] != 0; ++i) {
    out += text[i] < 128 ? static_cast<char>(text[i]) : '?';
  }
  return out;
}

inline int Length16(const char16* text) {
  int n = 0;
  while (n < 128 && text[n] != 0) ++n;
  return n;
}

#ifdef QUORVANE_VST3_FAKE_ENGINE
// A plug-in initialized with the fake engine and a host called "Test Host".
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    product_.Install(QUORVANE_VST3_FAKE_ENGINE);
    plugin_ = NewPlugin();
    ASSERT_EQ(plugin_->initialize(&host_), kResultOk);
  }
  void TearDown() override {
    plugin_->terminate();
    plugin_->release();
  }

  StagedProduct product_;
  vst3testhost::HostApplication host_{u"Test Host"};
  GenericVst3Plugin* plugin_ = nullptr;
};
#endif

}  // namespace vst3test

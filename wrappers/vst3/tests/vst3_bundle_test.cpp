// The bundle end to end, as a host uses it: our test host opens the module,
// makes the component through the factory, initializes and activates it,
// renders one second after a note-on, and saves and restores its state.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "plugin/vst2/rk3/tests/rk3_host_support.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "wrappers/vst3/testhost/vst3_host_objects.h"
#include "wrappers/vst3/testhost/vst3_test_host.h"
#include "wrappers/vst3/tests/support/plugin_fixture.h"

namespace vst3test {
namespace {

constexpr char kClassId[] = "565354554A494B71756F7276616E6520";

struct SessionResult {
  float peak = 0.0f;
  bool finite = true;
  std::vector<std::uint8_t> saved;
  std::vector<std::uint8_t> restored;
};

// One host session with the bundle: 48 kHz, blocks of 512 frames; when a
// patch is given it is restored first (rendering until the plug-in's state
// holds it); then a note-on (middle A, full velocity) in the first block and
// one second of audio; then the state saved and restored.
void RunSession(SessionResult& result, const std::string& patch = "") {
  std::string error;
  auto module = vst3testhost::Vst3Module::Open(QUORVANE_VST3_MODULE, error);
  ASSERT_NE(module, nullptr) << error;
  FUID cid;
  ASSERT_TRUE(cid.fromString(kClassId));
  IComponent* component = nullptr;
  ASSERT_EQ(module->Factory()->createInstance(cid.toTUID(), IComponent::iid,
                                              reinterpret_cast<void**>(&component)),
            kResultOk);
  vst3testhost::HostApplication host(u"Quorvane Test Host");
  ASSERT_EQ(component->initialize(&host), kResultOk);
  IAudioProcessor* processor = nullptr;
  ASSERT_EQ(component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&processor)),
            kResultOk);
  IEditController* controller = nullptr;
  ASSERT_EQ(component->queryInterface(IEditController::iid, reinterpret_cast<void**>(&controller)),
            kResultOk);
  EXPECT_GT(controller->getParameterCount(), 2080);

  ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
  ASSERT_EQ(processor->setupProcessing(setup), kResultTrue);
  ASSERT_EQ(component->setActive(true), kResultTrue);
  processor->setProcessing(true);

  std::vector<float> left(512), right(512);
  float* channels[2] = {left.data(), right.data()};
  AudioBusBuffers output{};
  output.numChannels = 2;
  output.channelBuffers32 = channels;
  ProcessContext context{};
  context.sampleRate = 48000.0;
  context.tempo = 120.0;
  context.state = ProcessContext::kPlaying;
  vst3testhost::EventList events;

  if (!patch.empty()) {
    // A leading blank, which the engine's own text never has, tells the
    // pending patch from the loaded one.
    const std::vector<std::uint8_t> chunk = Rk3::ChunkOf(" " + patch);
    vst3testhost::MemoryStream stream(chunk);
    ASSERT_EQ(component->setState(&stream), kResultTrue);
    bool loaded = false;
    for (int block = 0; block < 2000 && !loaded; ++block) {
      ProcessData data{};
      data.numSamples = 512;
      data.numOutputs = 1;
      data.outputs = &output;
      ASSERT_EQ(processor->process(data), kResultTrue);
      vst3testhost::MemoryStream now;
      ASSERT_EQ(component->getState(&now), kResultTrue);
      const std::string text(now.bytes().begin(), now.bytes().end());
      loaded = now.bytes() != chunk && text.find("CompactVCO") != std::string::npos;
      if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(loaded) << "the patch did not load";
  }
  events.NoteOn(0, 0, 69, 1.0f);
  for (int done = 0; done < 48000; done += 512) {
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = 512;
    data.numOutputs = 1;
    data.outputs = &output;
    data.inputEvents = &events;
    data.processContext = &context;
    ASSERT_EQ(processor->process(data), kResultTrue);
    events.events.clear();
    context.projectTimeSamples += 512;
    for (int i = 0; i < 512; ++i) {
      for (float sample : {left[static_cast<std::size_t>(i)], right[static_cast<std::size_t>(i)]}) {
        if (!std::isfinite(sample)) result.finite = false;
        result.peak = std::max(result.peak, std::fabs(sample));
      }
    }
  }

  vst3testhost::MemoryStream saved;
  ASSERT_EQ(component->getState(&saved), kResultTrue);
  result.saved = saved.bytes();
  vst3testhost::MemoryStream restore(result.saved);
  ASSERT_EQ(component->setState(&restore), kResultTrue);
  vst3testhost::MemoryStream again;
  ASSERT_EQ(component->getState(&again), kResultTrue);
  result.restored = again.bytes();

  processor->setProcessing(false);
  EXPECT_EQ(component->setActive(false), kResultTrue);
  EXPECT_EQ(component->terminate(), kResultOk);
  controller->release();
  processor->release();
  component->release();
}

TEST(Vst3BundleTest, RendersANoteAndRoundTripsItsStateWithTheFakeEngine) {
  StagedProduct product;
  product.Install(QUORVANE_VST3_FAKE_ENGINE);
  SessionResult result;
  ASSERT_NO_FATAL_FAILURE(RunSession(result));
  EXPECT_TRUE(result.finite);
  EXPECT_GT(result.peak, 0.1f);
  EXPECT_FALSE(result.saved.empty());
  EXPECT_EQ(result.saved, result.restored);
}

TEST(Vst3BundleTest, RendersANoteAndRoundTripsItsStateWithTheRealEngine) {
  Rk3::UseStagedProduct();
  SessionResult result;
  ASSERT_NO_FATAL_FAILURE(RunSession(result, Rk3::kVoicePatch));
  EXPECT_TRUE(result.finite);
  EXPECT_GT(result.peak, 0.01f);
  EXPECT_FALSE(result.saved.empty());
  EXPECT_EQ(result.saved, result.restored);
}

}  // namespace
}  // namespace vst3test

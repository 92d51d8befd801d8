// The bundle end to end, as a host uses it: our test host opens the module,
// makes the component through the factory, initializes and activates it,
// renders one second after a note-on, and saves and restores its state.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plugin/rk3/tests/support/rk3_host_support.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "wrappers/vst3/testhost/vst3_host_objects.h"
#include "wrappers/vst3/testhost/vst3_test_host.h"
#include "wrappers/vst3/tests/support/plugin_fixture.h"

namespace vst3test {
namespace {

constexpr char kClassId[] = "565354554A494B71756F7276616E6520";

using Bytes = std::vector<std::uint8_t>;

struct SessionResult {
  float peak = 0.0f;
  bool finite = true;
  Bytes saved;
  Bytes restored;
};

// One plug-in made through the module's factory, as a host holds it: 48 kHz,
// blocks of 512 frames, a stereo output, a playing transport.
class BundlePlugin {
 public:
  // Opens the module and initializes and activates a component for mode.
  void Open(int32 mode = kRealtime) {
    mode_ = mode;
    std::string error;
    module_ = vst3testhost::Vst3Module::Open(QUORVANE_VST3_MODULE, error);
    ASSERT_NE(module_, nullptr) << error;
    FUID cid;
    ASSERT_TRUE(cid.fromString(kClassId));
    ASSERT_EQ(module_->Factory()->createInstance(cid.toTUID(), IComponent::iid,
                                                 reinterpret_cast<void**>(&component_)),
              kResultOk);
    ASSERT_EQ(component_->initialize(&host_), kResultOk);
    ASSERT_EQ(
        component_->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&processor_)),
        kResultOk);
    ASSERT_EQ(
        component_->queryInterface(IEditController::iid, reinterpret_cast<void**>(&controller_)),
        kResultOk);
    EXPECT_GT(controller_->getParameterCount(), 2080);
    ProcessSetup setup{mode, kSample32, 512, 48000.0};
    ASSERT_EQ(processor_->setupProcessing(setup), kResultTrue);
    ASSERT_EQ(component_->setActive(true), kResultTrue);
    processor_->setProcessing(true);
    channels_[0] = left_.data();
    channels_[1] = right_.data();
    output_.numChannels = 2;
    output_.channelBuffers32 = channels_;
    context_.sampleRate = 48000.0;
    context_.tempo = 120.0;
    context_.state = ProcessContext::kPlaying;
  }
  ~BundlePlugin() {
    if (component_ == nullptr) return;
    if (processor_ != nullptr) processor_->setProcessing(false);
    EXPECT_EQ(component_->setActive(false), kResultTrue);
    EXPECT_EQ(component_->terminate(), kResultOk);
    if (controller_ != nullptr) controller_->release();
    if (processor_ != nullptr) processor_->release();
    component_->release();
  }

  // One block with the queued events; its peak, -1 when a sample is not
  // finite.
  float Process(int32 frames = 512) {
    ProcessData data{};
    data.processMode = mode_;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numOutputs = 1;
    data.outputs = &output_;
    data.inputEvents = &events;
    data.processContext = &context_;
    EXPECT_EQ(processor_->process(data), kResultTrue);
    events.events.clear();
    context_.projectTimeSamples += frames;
    float peak = 0.0f;
    for (int32 i = 0; i < frames; ++i) {
      for (float sample :
           {left_[static_cast<std::size_t>(i)], right_[static_cast<std::size_t>(i)]}) {
        if (!std::isfinite(sample)) return -1.0f;
        peak = std::max(peak, std::fabs(sample));
      }
    }
    return peak;
  }
  Bytes State() {
    vst3testhost::MemoryStream stream;
    EXPECT_EQ(component_->getState(&stream), kResultTrue);
    return stream.bytes();
  }
  tresult SetState(const Bytes& bytes) {
    vst3testhost::MemoryStream stream(bytes);
    return component_->setState(&stream);
  }
  // Hands over the chunk of patch (with a leading blank, which the engine's
  // own text never has, so that the pending patch is told from the loaded
  // one) and renders until the plug-in's state holds it.
  void Load(const std::string& patch) {
    const Bytes chunk = Rk3::ChunkOf(" " + patch);
    ASSERT_EQ(SetState(chunk), kResultTrue);
    for (int block = 0; block < 2000; ++block) {
      ASSERT_GE(Process(), 0.0f);
      const Bytes now = State();
      const std::string text(now.begin(), now.end());
      // The pending patch keeps its leading blank, in whatever form the state takes.
      const std::size_t body = text.find('\n') + 1;
      if (now != chunk && text.find("CompactVCO") != std::string::npos && body < text.size() &&
          text[body] != ' ')
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    FAIL() << "the patch did not load";
  }

  vst3testhost::EventList events;

 private:
  std::unique_ptr<vst3testhost::Vst3Module> module_;
  vst3testhost::HostApplication host_{u"Quorvane Test Host"};
  IComponent* component_ = nullptr;
  IAudioProcessor* processor_ = nullptr;
  IEditController* controller_ = nullptr;
  int32 mode_ = kRealtime;
  std::vector<float> left_ = std::vector<float>(512, 0.0f);
  std::vector<float> right_ = std::vector<float>(512, 0.0f);
  float* channels_[2] = {};
  AudioBusBuffers output_{};
  ProcessContext context_{};
};

// One host session with the bundle: when a patch is given it is restored
// first; then a note-on (middle A, full velocity) in the first block and one
// second of audio; then the state saved and restored.
void RunSession(SessionResult& result, const std::string& patch = "") {
  BundlePlugin plugin;
  ASSERT_NO_FATAL_FAILURE(plugin.Open());
  if (!patch.empty()) {
    ASSERT_NO_FATAL_FAILURE(plugin.Load(patch));
  }
  plugin.events.NoteOn(0, 0, 69, 1.0f);
  for (int done = 0; done < 48000; done += 512) {
    const float peak = plugin.Process();
    if (peak < 0.0f) result.finite = false;
    result.peak = std::max(result.peak, peak);
  }
  result.saved = plugin.State();
  ASSERT_EQ(plugin.SetState(result.saved), kResultTrue);
  result.restored = plugin.State();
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

// An export: the host hands over a patch and renders offline at once, far
// faster than real time. The load runs within the first process call, before
// its audio, so the note at the start of the render sounds in that block.
TEST(Vst3BundleTest, AnOfflineRenderRightAfterALoadHasItsNoteInTheFirstBlock) {
  Rk3::UseStagedProduct();
  BundlePlugin plugin;
  ASSERT_NO_FATAL_FAILURE(plugin.Open(kOffline));
  // The engine's own first patch is in place before the host's state comes.
  for (int block = 0; block < 4; ++block) ASSERT_GE(plugin.Process(), 0.0f);
  const Bytes chunk = Rk3::ChunkOf(" " + std::string(Rk3::kVoicePatch));
  ASSERT_EQ(plugin.SetState(chunk), kResultTrue);
  plugin.events.NoteOn(0, 0, 69, 1.0f);
  const float first = plugin.Process();
  EXPECT_GT(first, 0.001f);
  EXPECT_NE(plugin.State(), chunk);  // loaded: the engine's own text
  float peak = first;
  for (int block = 1; block < 3 * 48000 / 512; ++block) peak = std::max(peak, plugin.Process());
  EXPECT_GT(peak, 0.1f);
}

// The level of a clean note: middle A at full velocity, its peak once the
// attack is over (0.2 to 0.5 s), then released and let die away.
float CleanNoteLevel(BundlePlugin& plugin) {
  plugin.events.NoteOn(0, 0, 69, 1.0f);
  float peak = 0.0f;
  for (int block = 0; block < 47; ++block) {
    const float p = plugin.Process();
    if (p < 0.0f) return -1.0f;
    if (block >= 19) peak = std::max(peak, p);
  }
  plugin.events.NoteOff(0, 0, 69);
  for (int block = 0; block < 94; ++block) {
    if (plugin.Process() < 0.0f) return -1.0f;
  }
  return peak;
}

// A careless host: 400 calls of 0 to 20 note events with pitches and
// channels out of range, velocities that are not numbers or infinite, and
// offsets anywhere (a fixed seed). Once the keys are released, and after the
// same patch is loaded again, a clean note plays as loud as before.
TEST(Vst3BundleTest, HostileNoteEventsLeaveTheInstrumentAsLoudAsBefore) {
  Rk3::UseStagedProduct();
  BundlePlugin plugin;
  ASSERT_NO_FATAL_FAILURE(plugin.Open());
  ASSERT_NO_FATAL_FAILURE(plugin.Load(Rk3::kVoicePatch));
  const float before = CleanNoteLevel(plugin);
  ASSERT_GT(before, 0.01f);

  std::mt19937 random(49);
  const auto uniform = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const float velocities[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              -0.5f,
                              0.0f,
                              0.5f,
                              1.0f,
                              3.0f};
  const int32 offsets[] = {std::numeric_limits<int32>::min(), -1, 0, 511, 512, 100000,
                           std::numeric_limits<int32>::max()};
  for (int call = 0; call < 400; ++call) {
    const int count = uniform(0, 20);
    for (int i = 0; i < count; ++i) {
      const int32 offset = uniform(0, 1) == 0 ? offsets[uniform(0, 6)] : uniform(-600, 1200);
      const auto channel = static_cast<int16>(uniform(-3, 20));
      const auto pitch = static_cast<int16>(uniform(-5, 140));
      if (uniform(0, 2) == 0) {
        plugin.events.NoteOff(offset, channel, pitch);
      } else {
        plugin.events.NoteOn(offset, channel, pitch, velocities[uniform(0, 7)]);
      }
    }
    ASSERT_GE(plugin.Process(), 0.0f) << "call " << call;
  }
  // Keys the host left held keep the Mono Keyboard legato (a new note does
  // not start the envelope again); released, nothing else is left behind.
  for (int16 pitch = 0; pitch < 128; ++pitch) plugin.events.NoteOff(pitch * 4, 0, pitch);
  ASSERT_GE(plugin.Process(), 0.0f);
  const float after = CleanNoteLevel(plugin);
  EXPECT_NEAR(20.0f * std::log10(after / before), 0.0f, 1.0f) << before << " " << after;

  ASSERT_NO_FATAL_FAILURE(plugin.Load(Rk3::kVoicePatch));
  const float reloaded = CleanNoteLevel(plugin);
  EXPECT_NEAR(20.0f * std::log10(reloaded / before), 0.0f, 1.0f) << before << " " << reloaded;
}

}  // namespace
}  // namespace vst3test

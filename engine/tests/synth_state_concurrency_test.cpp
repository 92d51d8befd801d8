// A GUI thread edits a running graph (knobs, levels, amounts, cables, MIDI
// settings) while an audio thread applies the queue and evaluates blocks.
// Run under ThreadSanitizer in CI.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/tests/support/test_graph.h"

namespace {

using graph_test::SinkModule;
using graph_test::TestGraph;
using graph_test::TestModule;
using Quorvane::StoreSharedValue;

TEST(SynthStateConcurrency, GuiEditsWhileTheAudioThreadEvaluates) {
  TestGraph graph;
  std::vector<TestModule*> modules;
  for (int i = 0; i < 4; ++i) modules.push_back(graph.Add<TestModule>());
  auto* sink = graph.Add<SinkModule>();
  modules.push_back(sink);
  graph.state->MarkRunning();

  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    for (int block = 0; !done.load(std::memory_order_acquire); ++block) {
      // The host calls apply the queue once per several blocks.
      if (block % 4 == 0) graph.state->TryProcessOperations();
      graph.RunBlock();
      blocks.fetch_add(1, std::memory_order_relaxed);
    }
  });

  std::mt19937 random(11);
  const char* outputs[] = {"outAudio", "outCV"};
  const char* inputs[] = {"inAudio", "inConstant", "inKnob", "inPlain"};
  // Only edits that the graph accepts, so that nothing hides a sanitizer report.
  std::map<std::tuple<TestModule*, std::string, int64_t>, std::pair<TestModule*, std::string>>
      cables;
  for (int step = 0; step < 3000; ++step) {
    auto* producer = modules[random() % 4];
    auto* consumer = modules[random() % modules.size()];
    const char* output = outputs[random() % 2];
    const char* input = inputs[random() % 4];
    const int64_t slot = static_cast<int64_t>(random() % 3);
    const auto key = std::make_tuple(consumer, std::string(input), slot);
    const auto cable = cables.find(key);
    if (cable != cables.end() && random() % 2) {
      graph.state->Disconnect(cable->second.first, cable->second.second, consumer, input, slot);
      cables.erase(cable);
    } else {
      graph.state->Connect(producer, output, consumer, input, slot);
      cables[key] = {producer, output};
    }
    // Knob turns between edits, without the graph lock. The thread yields
    // once per edit: a yield on a core busy with other work can last a time
    // slice, and one per turn made the test take minutes there.
    for (int turn = 0; turn < 10; ++turn) {
      const float value = static_cast<float>(random() % 11);
      StoreSharedValue(consumer->GetCVInputValue("inKnob"), value);
      StoreSharedValue(consumer->GetCVInputModulationAmount("inPlain", slot), value);
      StoreSharedValue(consumer->GetAudioInputLevel("inAudio"), value);
    }
    std::this_thread::yield();
    if (step % 100 == 0) {
      Quorvane::GlobalMidiSettings settings;
      settings.mod2 = static_cast<uint8_t>(step);
      graph.state->SetGlobalMidiSettings(settings);
      const auto snapshot = consumer->GetUserValues();
      EXPECT_EQ(consumer->LoadUserValues(snapshot), Quorvane::Module::kLoadGood);
    }
  }
  // Let the audio thread apply what is queued and run a few more blocks.
  const int seen = blocks.load();
  while (blocks.load() < seen + 10) std::this_thread::yield();
  done.store(true, std::memory_order_release);
  audio.join();

  graph.state->TryProcessOperations();
  EXPECT_EQ(graph.state->GetQueuedOperationCount(), 0u);
  EXPECT_GT(blocks.load(), 0);
  EXPECT_EQ(sink->GetRunId(), graph.state->GetRunId());
  EXPECT_EQ(graph.state->GetAllConnections().size(), cables.size());
}

// Blocks inside AddModule (which holds the graph lock) until released.
class StallingModule : public TestModule, public Quorvane::ExternalSyncModule {
 public:
  explicit StallingModule(Quorvane::SynthState& state) : TestModule(state) {}
  void SetTransportBlock(const Quorvane::TransportBlock*) override {
    entered.store(true);
    while (!release.load()) std::this_thread::yield();
  }
  static inline std::atomic<bool> entered{false};
  static inline std::atomic<bool> release{false};
};

TEST(SynthStateConcurrency, AudioThreadNeverWaitsForTheLock) {
  TestGraph graph;
  auto* a = graph.Add<TestModule>();
  auto* b = graph.Add<TestModule>();
  graph.state->MarkRunning();
  graph.state->Connect(a, "outCV", b, "inPlain", 0);
  ASSERT_EQ(graph.state->GetQueuedOperationCount(), 1u);

  std::thread gui([&] { graph.Add<StallingModule>(); });
  while (!StallingModule::entered.load()) std::this_thread::yield();
  graph.state->TryProcessOperations();  // the GUI thread holds the lock: returns at once
  EXPECT_EQ(b->Var("inPlain").producer, nullptr);
  StallingModule::release.store(true);
  gui.join();

  graph.state->TryProcessOperations();
  EXPECT_EQ(b->Var("inPlain").producer, a);
  EXPECT_EQ(graph.state->GetQueuedOperationCount(), 0u);
}

}  // namespace

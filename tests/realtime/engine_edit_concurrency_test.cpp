// The engine renders on one thread while another edits the running patch
// the way the GUI and the scripts do: cables taken out and put back, knobs,
// modulation amounts and levels turned, and whole patches reloaded. Run under
// ThreadSanitizer in CI.
//
// A reload replaces the running document, which the engine allows only while
// no Process runs; as a host does, the editing thread first takes a state
// word that the audio thread takes around each Process (and renders nothing
// for a slice it finds taken).

#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bench/render/reference_render.h"
#include "document/document.h"
#include "engine/module.h"
#include "engine/synth_state.h"

namespace {

using QuorvaneBench::ReferencePatch;

enum StateWord : int { kFree = 0, kProcessing = 1, kSuspended = 2 };

// What the editing thread may touch of the running patch.
struct EditTargets {
  std::vector<Quorvane::SynthState::Connection> connections;
  std::vector<float*> knobs;   // CV input values and modulation amounts
  std::vector<float*> levels;  // audio input levels
};

EditTargets TargetsOf(Quorvane::Synth& synth) {
  EditTargets targets;
  Quorvane::Document& document = *synth.GetRunningDocument();
  targets.connections = document.GetSynthState().GetAllConnections();
  for (size_t rack = 0; rack < document.GetRackLayout().GetRackCount(); ++rack) {
    for (Quorvane::RackPanel* panel : document.GetRackLayout().GetRackModules(rack)) {
      Quorvane::Module* module = panel->GetModule();
      if (module == nullptr) continue;
      for (auto& [id, input] : module->GetVarInputs()) {
        targets.knobs.push_back(&input.userValue);
        for (Quorvane::ModulationSlot& slot : input.modulation)
          targets.knobs.push_back(&slot.amount);
      }
      for (auto& [id, input] : module->GetAudioInputs()) targets.levels.push_back(&input.level);
    }
  }
  return targets;
}

TEST(EngineEditConcurrency, EditsAndReloadsWhileTheAudioThreadRenders) {
  Quorvane::Synth synth;
  QuorvaneBench::InstallReferencePatch(synth, ReferencePatch::kOneVoice);
  const std::string patches[] = {
      QuorvaneBench::ReadTextFile(QuorvaneBench::ReferencePatchFolder() + "/b_one_voice.llon"),
      QuorvaneBench::ReadTextFile(QuorvaneBench::ReferencePatchFolder() + "/c_large.llon"),
  };

  std::atomic<int> stateWord{kFree};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> slicesRendered{0};
  std::atomic<uint64_t> notFiniteSamples{0};
  std::thread audio([&] {
    QuorvaneBench::Renderer renderer(synth);
    std::vector<float> left(64), right(64);
    while (!stop.load(std::memory_order_acquire)) {
      int expected = kFree;
      if (!stateWord.compare_exchange_strong(expected, kProcessing, std::memory_order_acquire)) {
        std::this_thread::yield();  // suspended: this slice stays silent
        continue;
      }
      renderer.RenderSlice(left.size(), left.data(), right.data());
      stateWord.store(kFree, std::memory_order_release);
      for (size_t i = 0; i < left.size(); ++i) {
        if (!std::isfinite(left[i]) || !std::isfinite(right[i]))
          notFiniteSamples.fetch_add(1, std::memory_order_relaxed);
      }
      slicesRendered.fetch_add(1, std::memory_order_relaxed);
    }
  });

  std::mt19937 random(3);
  const auto pick = [&random](auto& items) -> auto& {
    return items[random() % items.size()];
  };
  EditTargets targets = TargetsOf(synth);
  size_t expectedConnections = targets.connections.size();
  int reloads = 0;
  for (int step = 1; step <= 150; ++step) {
    // A cable out and back in, with the audio thread running between.
    const Quorvane::SynthState::Connection cable = pick(targets.connections);
    Quorvane::SynthState& graph = synth.GetRunningDocument()->GetSynthState();
    graph.Disconnect(cable.producer, cable.outputName, cable.consumer, cable.inputName,
                     cable.modulationIndex);
    for (int turn = 0; turn < 4; ++turn) {
      const float knob = static_cast<float>(random() % 21) * 0.5f - 5.0f;
      Quorvane::StoreSharedValue(pick(targets.knobs), knob);
      Quorvane::StoreSharedValue(pick(targets.levels), static_cast<float>(random() % 11));
      std::this_thread::yield();
    }
    graph.Connect(cable.producer, cable.outputName, cable.consumer, cable.inputName,
                  cable.modulationIndex);
    // Keeps pace with the audio thread, so that every edit meets rendering.
    const uint64_t seen = slicesRendered.load(std::memory_order_relaxed);
    while (slicesRendered.load(std::memory_order_relaxed) == seen) std::this_thread::yield();

    if (step % 50 == 0) {
      int expected = kFree;
      while (!stateWord.compare_exchange_weak(expected, kSuspended, std::memory_order_acquire)) {
        expected = kFree;
        std::this_thread::yield();
      }
      std::string message;
      const std::string& text = patches[reloads % 2];
      ASSERT_EQ(synth.SpecialRequest(Quorvane::Synth::kRequestLoadPatchText,
                                     const_cast<std::string*>(&text), &message),
                1)
          << message;
      QuorvaneBench::SeedRandomGenerators(synth, QuorvaneBench::kDefaultSeed);
      stateWord.store(kFree, std::memory_order_release);
      ++reloads;
      targets = TargetsOf(synth);
      expectedConnections = targets.connections.size();
    }
  }
  // Some more audio after the last edits, then stop.
  const uint64_t rendered = slicesRendered.load(std::memory_order_relaxed);
  while (slicesRendered.load(std::memory_order_relaxed) < rendered + 8) std::this_thread::yield();
  stop.store(true, std::memory_order_release);
  audio.join();

  EXPECT_EQ(reloads, 3);
  EXPECT_EQ(notFiniteSamples.load(), 0u);
  EXPECT_EQ(synth.GetRunningDocument()->GetSynthState().GetAllConnections().size(),
            expectedConnections);
  EXPECT_EQ(synth.GetRunningDocument()->GetSynthState().GetQueuedOperationCount(), 0u);
}

}  // namespace

// Several instances of the plug-in in one process, as a host runs a project
// of several tracks: the engine library loaded once through its VST2 entry,
// every instance playing on an audio thread of its own and getting states
// (effSetChunk) from a project thread of its own, while the host's UI thread
// opens and closes their editors in turn. One instance's editor never opens
// while the states arrive, and the others get states while their editors
// are closed again. An instance builds, changes and drops panels only once
// its own editor asked for them, and only on the toolkit's thread (or while
// holding it): the toolkit's lists that every instance shares (the panel
// tick, timers, listeners) never meet another thread. Afterwards each
// editor opened shows its instance's last state, which plays its voice.
//
// Labelled "concurrency": the tsan stage runs it under ThreadSanitizer.
// QUORVANE_INSTANCES_TEST_COUNT and QUORVANE_INSTANCES_TEST_SECONDS make the
// churn larger and longer (a soak run by hand).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/gui/support/host_thread.h"
#include "plugin/rk3/tests/gui/support/voice_checks.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"

namespace {

using Vst2::TestHost;

int EnvironmentNumber(const char* name, int fallback, int least) {
  const char* text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : fallback;
  return std::max(value, least);
}

// The voice patch without its voice: only the fixed modules of the small
// rack, no cables.
std::string FixedModulesOnly() {
  const std::string voice = Rk3::kVoicePatch;
  const std::string small =
      voice.substr(0, voice.find("{size=1,contents={{\"Module\",\"CompactVCO\""));
  return small + "{size=1,contents={}},{size=1,contents={}},{size=1,contents={}}},connections={}}";
}

// The voice patch with a decay of its own per track, a hair longer: a text
// of its own (a state whose patch text equals the one still waiting would
// count as the host handing that one back).
std::string TrackVoice(int track) {
  std::string voice = Rk3::kVoicePatch;
  const std::string decay = "inDecay={0}";
  voice.replace(voice.find(decay), decay.size(), "inDecay={0.00" + std::to_string(track + 1) + "}");
  return voice;
}

bool ChunkNames(TestHost& host, int track) {
  const std::vector<std::uint8_t> chunk = host.GetChunk();
  const std::string text(chunk.begin(), chunk.end());
  return text.find("patchName Track " + std::to_string(track) + "\n") != std::string::npos &&
         text.find("CompactVCO") != std::string::npos;
}

// One track: the plug-in instance, the window its editor opens in, and
// whether that editor is open.
struct Track {
  TestHost host;
  std::unique_ptr<Rk3::HostWindow> window;
  bool editorOpen = false;

  bool OpenEditor() {
    window = std::make_unique<Rk3::HostWindow>(Rk3::kEditorWidth, Rk3::kEditorHeight);
    if (!window->ok()) return false;
    editorOpen = host.Dispatch(effEditOpen, 0, 0, window->handle()) == 1;
    return editorOpen;
  }
  void CloseEditor() {
    if (editorOpen) host.Dispatch(effEditClose);
    editorOpen = false;
    window.reset();
  }
};

// effEditIdle on every open editor, every 10 ms, for the given time.
void IdleOpenEditors(std::vector<std::unique_ptr<Track>>& tracks, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    for (auto& track : tracks) {
      if (track->editorOpen) track->host.Dispatch(effEditIdle);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(Rk3InstancesConcurrencyTest, InstancesLoadingStatesNeverTouchAnotherInstancesEditor) {
  const int count = EnvironmentNumber("QUORVANE_INSTANCES_TEST_COUNT", 3, 3);
  const int seconds = EnvironmentNumber("QUORVANE_INSTANCES_TEST_SECONDS", 6, 1);
  Rk3::UseStagedProduct();
  Rk3::HostXErrors::Since hostErrors;

  std::vector<std::unique_ptr<Track>> tracks;
  for (int i = 0; i < count; ++i) {
    tracks.push_back(std::make_unique<Track>());
    std::string error;
    ASSERT_TRUE(tracks.back()->host.Load(QUORVANE_RK3_VST_PATH, &error)) << error;
    tracks.back()->host.SetSampleRate(44100.0f);
    tracks.back()->host.Resume();
  }
  std::vector<std::unique_ptr<Rk3::HostThread>> audio;
  for (auto& track : tracks) {
    TestHost* host = &track->host;
    audio.push_back(std::make_unique<Rk3::HostThread>([host] {
      host->Render({512});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }));
  }

  // Each instance gets states from its own project thread: the voice and
  // the fixed modules alone in turn, so that every load makes and drops
  // panels where the instance has them.
  const std::vector<std::uint8_t> sparse = Rk3::StateOf(FixedModulesOnly(), "patchName Sparse\n");
  std::vector<std::unique_ptr<Rk3::HostThread>> projects;
  std::atomic<int> handed{0};
  for (int i = 0; i < count; ++i) {
    TestHost* host = &tracks[static_cast<size_t>(i)]->host;
    const std::vector<std::uint8_t> voice =
        Rk3::StateOf(Rk3::kVoicePatch, "patchName Voice " + std::to_string(i) + "\n");
    auto turn = std::make_shared<int>(0);
    projects.push_back(std::make_unique<Rk3::HostThread>([host, voice, sparse, turn, i, &handed] {
      host->SetChunk(((*turn)++ % 2) == 0 ? voice : sparse);
      handed.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(15 + 10 * i));
    }));
  }

  // The UI thread opens the editors of all but the last instance in turn,
  // one at a time, the next before the last closes: an editor is always
  // open, the last instance's never is.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(tracks[0]->OpenEditor());
  const auto end = start + std::chrono::seconds(seconds);
  int shown = 0;
  while (std::chrono::steady_clock::now() < end) {
    IdleOpenEditors(tracks, 250);
    const int next = (shown + 1) % (count - 1);
    ASSERT_TRUE(tracks[static_cast<size_t>(next)]->OpenEditor());
    IdleOpenEditors(tracks, 100);
    tracks[static_cast<size_t>(shown)]->CloseEditor();
    shown = next;
  }
  IdleOpenEditors(tracks, 200);
  for (auto& project : projects) project->Stop();
  tracks[static_cast<size_t>(shown)]->CloseEditor();
  const auto took =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  std::printf("%d instances got %d states in %lld s\n", count, handed.load(),
              static_cast<long long>(took.count()));

  // The last state of each instance, from its own thread, while no editor
  // is open.
  std::vector<std::thread> last;
  for (int i = 0; i < count; ++i) {
    TestHost* host = &tracks[static_cast<size_t>(i)]->host;
    last.emplace_back([host, i] {
      host->SetChunk(Rk3::StateOf(TrackVoice(i), "patchName Track " + std::to_string(i) + "\n"));
    });
  }
  for (std::thread& thread : last) thread.join();

  // Each editor, opened now, shows its instance's last patch.
  for (int i = 0; i < count; ++i) {
    Track& track = *tracks[static_cast<size_t>(i)];
    EXPECT_TRUE(
        Rk3::IdleUntil(track.host, Rk3::kPatience, [&] { return ChunkNames(track.host, i); }))
        << "instance " << i << " does not run its last state; its chunk begins " << [&] {
             const std::vector<std::uint8_t> chunk = track.host.GetChunk();
             return std::string(chunk.begin(), chunk.begin() + std::min<size_t>(chunk.size(), 120));
           }();
    ASSERT_TRUE(track.OpenEditor());
    EXPECT_TRUE(Rk3::IdleUntil(track.host, Rk3::kPatience,
                               [&] { return Rk3::ShowsVoicePanels(track.window->Capture()); }))
        << "the editor of instance " << i << " does not show its last patch";
    if (i == count - 1) Rk3::SaveScreenshot(track.window->Capture(), "rk3_instances_last_editor");
    track.CloseEditor();
  }

  // And each plays it: note 69 at 440 Hz.
  for (auto& thread : audio) thread->Stop();
  for (int i = 0; i < count; ++i)
    Rk3::ExpectVoicePlaysA440(tracks[static_cast<size_t>(i)]->host,
                              "instance " + std::to_string(i));

  for (auto& track : tracks) EXPECT_EQ(track->host.Close(), 1);
  EXPECT_EQ(hostErrors.Count(), 0) << Rk3::HostXErrors::Describe();
}

}  // namespace

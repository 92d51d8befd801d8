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
// The instances end as safely: closed from a thread of the host's project
// (not the editors' thread), right after their editor closed or later,
// while another instance's editor runs on the UI thread; and the toolkit
// itself ends with the last instance that held it while instances whose
// editors never opened go on loading states. The test holds nothing of the
// toolkit itself (the library has its own, which only instances start).
//
// Labelled "concurrency": the tsan stage runs it under ThreadSanitizer.
// QUORVANE_INSTANCES_TEST_COUNT and QUORVANE_INSTANCES_TEST_SECONDS make the
// churn larger and longer, QUORVANE_INSTANCES_TEST_ROUNDS the closes more
// (a soak run by hand).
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

// The last state of a track, with a blank before its patch: while it waits
// for its load the plug-in's chunk still shows that blank.
std::vector<std::uint8_t> LastState(int track) {
  return Rk3::WithLeadingBlank(
      Rk3::StateOf(TrackVoice(track), "patchName Track " + std::to_string(track) + "\n"));
}

// Whether the plug-in runs its track's last state: the chunk names it, and
// its patch is the engine's own text (loaded), not the one waiting.
bool RunsLastState(TestHost& host, int track) {
  const std::vector<std::uint8_t> chunk = host.GetChunk();
  const std::string text(chunk.begin(), chunk.end());
  const std::size_t body = text.find('\n') + 1;
  return text.find("patchName Track " + std::to_string(track) + "\n") != std::string::npos &&
         text.find("CompactVCO") != std::string::npos && body < text.size() && text[body] != ' ';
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

// Runs work on a thread of its own (a host's project thread) while this
// thread, the host's UI thread, idles every open editor every 10 ms, until
// the work is done.
template <typename Tracks, typename Work>
void RunWhileIdling(Tracks& tracks, Work work) {
  std::atomic<bool> done{false};
  std::thread project([&] {
    work();
    done.store(true);
  });
  while (!done.load()) {
    for (auto& track : tracks) {
      if (track->editorOpen) track->host.Dispatch(effEditIdle);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  project.join();
}

// A new instance made, resumed and given state on the calling thread.
void Start(Track& track, const std::vector<std::uint8_t>& state) {
  std::string error;
  ASSERT_TRUE(track.host.Load(QUORVANE_RK3_VST_PATH, &error)) << error;
  track.host.SetSampleRate(44100.0f);
  track.host.Resume();
  track.host.SetChunk(state);
}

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
    last.emplace_back([host, i] { host->SetChunk(LastState(i)); });
  }
  for (std::thread& thread : last) thread.join();

  // Each editor, opened now, shows its instance's last patch.
  for (int i = 0; i < count; ++i) {
    Track& track = *tracks[static_cast<size_t>(i)];
    EXPECT_TRUE(
        Rk3::IdleUntil(track.host, Rk3::kPatience, [&] { return RunsLastState(track.host, i); }))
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

TEST(Rk3InstancesConcurrencyTest, InstancesClosedOffTheEditorsThreadNeverTouchAnotherEditor) {
  const int rounds = EnvironmentNumber("QUORVANE_INSTANCES_TEST_ROUNDS", 6, 2);
  Rk3::UseStagedProduct();
  Rk3::HostXErrors::Since hostErrors;

  // The instance whose editor stays open on the UI thread throughout, and
  // plays on the host's audio thread.
  std::vector<std::unique_ptr<Track>> open;
  open.push_back(std::make_unique<Track>());
  Track& keeper = *open.front();
  Start(keeper, Rk3::StateOf(Rk3::kVoicePatch, "patchName Keeper\n"));
  ASSERT_TRUE(keeper.OpenEditor());
  auto audio = std::make_unique<Rk3::HostThread>([&keeper] {
    keeper.host.Render({512});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The project thread makes an instance and gives it its state, as a
    // host adding a track; the UI thread opens its editor until it shows
    // the patch, then closes it.
    auto track = std::make_unique<Track>();
    RunWhileIdling(open,
                   [&] { Start(*track, Rk3::StateOf(Rk3::kVoicePatch, "patchName Round\n")); });
    ASSERT_TRUE(track->OpenEditor());
    open.push_back(std::move(track));
    Track& shown = *open.back();
    EXPECT_TRUE(Rk3::IdleUntil(shown.host, Rk3::kPatience, [&] {
      for (auto& other : open) other->host.Dispatch(effEditIdle);
      return Rk3::ShowsVoicePanels(shown.window->Capture());
    })) << "the new instance's editor does not show its patch";
    shown.CloseEditor();
    std::unique_ptr<Track> closing = std::move(open.back());
    open.pop_back();
    // The project thread closes it: right after its editor closed, or once
    // a while has passed; the keeper's editor idles meanwhile.
    const bool later = round % 2 == 1;
    RunWhileIdling(open, [&] {
      if (later) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(closing->host.Close(), 1);
    });
    IdleOpenEditors(open, 300);
  }

  // The keeper's editor goes on showing its patch, and it plays it.
  EXPECT_TRUE(Rk3::IdleUntil(keeper.host, Rk3::kPatience, [&] {
    return Rk3::ShowsVoicePanels(keeper.window->Capture());
  })) << "the keeper's editor no longer shows its patch";
  Rk3::SaveScreenshot(keeper.window->Capture(), "rk3_instances_closed_keeper_editor");
  audio->Stop();
  Rk3::ExpectVoicePlaysA440(keeper.host, "the keeper");
  keeper.CloseEditor();
  EXPECT_EQ(keeper.host.Close(), 1);
  EXPECT_EQ(hostErrors.Count(), 0) << Rk3::HostXErrors::Describe();
}

TEST(Rk3InstancesConcurrencyTest, TheToolkitEndsWithItsLastEditorWhileOtherInstancesLoadStates) {
  const int rounds = EnvironmentNumber("QUORVANE_INSTANCES_TEST_ROUNDS", 4, 2);
  Rk3::UseStagedProduct();
  Rk3::HostXErrors::Since hostErrors;

  // Two instances whose editors never open get states from their own
  // threads and play on their own audio threads throughout.
  constexpr int kLoaders = 2;
  std::vector<std::unique_ptr<Track>> loaders;
  std::vector<std::unique_ptr<Rk3::HostThread>> audio;
  std::vector<std::unique_ptr<Rk3::HostThread>> projects;
  const std::vector<std::uint8_t> sparse = Rk3::StateOf(FixedModulesOnly(), "patchName Sparse\n");
  for (int i = 0; i < kLoaders; ++i) {
    loaders.push_back(std::make_unique<Track>());
    Start(*loaders.back(), sparse);
    TestHost* host = &loaders.back()->host;
    audio.push_back(std::make_unique<Rk3::HostThread>([host] {
      host->Render({512});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }));
    const std::vector<std::uint8_t> voice =
        Rk3::StateOf(Rk3::kVoicePatch, "patchName Loader " + std::to_string(i) + "\n");
    auto turn = std::make_shared<int>(0);
    projects.push_back(std::make_unique<Rk3::HostThread>([host, voice, sparse, turn, i] {
      host->SetChunk(((*turn)++ % 2) == 0 ? voice : sparse);
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + 5 * i));
    }));
  }

  // Each round an instance starts the toolkit with its editor, which shows
  // its patch, and ends it again with its close: on the UI thread, or from
  // a project thread (then it ends once the UI thread comes back to an
  // editor, or with the last instance).
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Track track;
    Start(track, Rk3::StateOf(Rk3::kVoicePatch, "patchName Round\n"));
    ASSERT_TRUE(track.OpenEditor());
    EXPECT_TRUE(Rk3::IdleUntil(track.host, Rk3::kPatience, [&] {
      return Rk3::ShowsVoicePanels(track.window->Capture());
    })) << "the editor does not show its patch";
    track.CloseEditor();
    if (round % 2 == 0) {
      EXPECT_EQ(track.host.Close(), 1);
    } else {
      std::thread([&] { EXPECT_EQ(track.host.Close(), 1); }).join();
    }
    // The loaders go on without the toolkit for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (auto& project : projects) project->Stop();

  // Each loader gets a last state of its own, which its editor, opened now
  // (the toolkit starts again), shows, and which it plays.
  for (int i = 0; i < kLoaders; ++i) {
    Track& loader = *loaders[static_cast<size_t>(i)];
    std::thread([&] { loader.host.SetChunk(LastState(i)); }).join();
    EXPECT_TRUE(
        Rk3::IdleUntil(loader.host, Rk3::kPatience, [&] { return RunsLastState(loader.host, i); }))
        << "loader " << i << " does not run its last state";
    ASSERT_TRUE(loader.OpenEditor());
    EXPECT_TRUE(Rk3::IdleUntil(loader.host, Rk3::kPatience,
                               [&] { return Rk3::ShowsVoicePanels(loader.window->Capture()); }))
        << "the editor of loader " << i << " does not show its last patch";
    loader.CloseEditor();
  }
  for (auto& thread : audio) thread->Stop();
  for (int i = 0; i < kLoaders; ++i)
    Rk3::ExpectVoicePlaysA440(loaders[static_cast<size_t>(i)]->host, "loader " + std::to_string(i));

  // The loaders close from threads of their own; the last one ends what
  // waits for the toolkit's thread, and the toolkit.
  for (auto& loader : loaders) std::thread([&] { EXPECT_EQ(loader->host.Close(), 1); }).join();
  EXPECT_EQ(hostErrors.Count(), 0) << Rk3::HostXErrors::Describe();
}

}  // namespace

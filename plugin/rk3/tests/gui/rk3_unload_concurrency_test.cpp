// A host may unload the engine library right after the last close: nothing
// of it may be left to run then. One instance's editor opens and closes on
// the UI thread, and that instance is closed from a project thread while
// another instance (whose editor never opened) still plays, so its end waits
// for the toolkit's thread; the other one is closed from a thread of its own
// as the last. Then the host lets go of the library, which the system unmaps:
// no thread of the library may be left (it would run unmapped code), and a
// second load starts afresh.
//
// Its own program: every other test keeps the library loaded. Labelled
// "concurrency": the tsan stage runs it under ThreadSanitizer.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/gui/support/host_thread.h"
#include "plugin/rk3/tests/gui/support/voice_checks.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"

namespace {

// Threads of this process.
int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
  }
  return count;
}

// Whether the engine library is mapped into this process.
bool LibraryMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("Quorvane RK-3.so") != std::string::npos) return true;
  }
  return false;
}

TEST(Rk3UnloadConcurrencyTest, TheLibraryUnloadsWithNothingLeftAfterItsLastInstanceCloses) {
  Rk3::UseStagedProduct();
  Rk3::HostXErrors::Since hostErrors;
  ASSERT_FALSE(LibraryMapped());
  // (A sanitizer's runtime starts a thread of its own with the first one.)
  std::thread([] {}).join();
  const int threadsBefore = ThreadCount();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Vst2::TestHost edited;
    Vst2::TestHost playing;
    for (Vst2::TestHost* host : {&edited, &playing}) {
      std::string error;
      ASSERT_TRUE(host->Load(QUORVANE_RK3_VST_PATH, &error)) << error;
      host->SetSampleRate(44100.0f);
      host->Resume();
      host->SetChunk(Rk3::StateOf(Rk3::kVoicePatch, "patchName Voice\n"));
    }
    auto audio = std::make_unique<Rk3::HostThread>([&playing] {
      playing.Render({512});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });

    {
      Rk3::HostWindow window(Rk3::kEditorWidth, Rk3::kEditorHeight);
      ASSERT_TRUE(window.ok());
      ASSERT_EQ(edited.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
      EXPECT_TRUE(Rk3::IdleUntil(edited, Rk3::kPatience, [&] {
        return Rk3::ShowsVoicePanels(window.Capture());
      })) << "the editor does not show its patch";
      edited.Dispatch(effEditClose);
    }
    std::thread([&] { EXPECT_EQ(edited.Close(), 1); }).join();
    audio->Stop();
    std::thread([&] { EXPECT_EQ(playing.Close(), 1); }).join();

    edited.Unload();
    playing.Unload();
    EXPECT_FALSE(LibraryMapped()) << "the library stayed loaded";
    // Anything of the library still running would now run unmapped code.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ThreadCount(), threadsBefore) << "threads of the library outlived it";
  }
  EXPECT_EQ(hostErrors.Count(), 0) << Rk3::HostXErrors::Describe();
}

}  // namespace

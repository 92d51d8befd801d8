// The parameter storage under the threads that use it at once: the host sets
// values, the audio thread's controller reads and maps them, a script
// describes parameters, and the host's UI thread asks for display texts.
// Run under ThreadSanitizer too.

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/multi_parameter_controller.h"
#include "plugin/parameter_storage.h"
#include "plugin/tests/support/fake_vst_host.h"

namespace {

constexpr uint64_t kCount = 16;
constexpr int kRounds = 2000;

TEST(ParameterStorageConcurrencyTest, HostAudioScriptAndUiThreadsShareTheStorage) {
  FakeVstHost host;
  MultiParameterStorageVST storage(&host);
  storage.SetParameterCount(kCount);
  ZyqMultiParameterController audioSide(storage, false);
  std::atomic<bool> wrong{false};
  std::atomic<int> running{3};

  std::thread hostThread([&] {
    for (int round = 0; round < kRounds; ++round) {
      for (uint64_t index = 0; index < kCount; ++index)
        storage.SetValue(index, static_cast<float>((round + index) % 11) / 10.0f);
    }
    running.fetch_sub(1);
  });
  std::thread scriptThread([&] {
    for (int round = 0; round < kRounds; ++round) {
      const uint64_t index = static_cast<uint64_t>(round) % kCount;
      if (round % 2 == 0) {
        storage.SetParameterInfo(index, "Cutoff " + std::to_string(round), 20.0f, 20000.0f, 1000.0f,
                                 false, true, "hertz", 1.0f, {});
      } else {
        storage.SetParameterInfo(index, "Shape", 0.0f, 3.0f, 1.5f, true, false, nullptr, 1.0f,
                                 {"Sine", "Tri", "Saw", "Square"});
      }
    }
    running.fetch_sub(1);
  });
  std::thread uiThread([&] {
    char text[8];
    for (int round = 0; round < kRounds; ++round) {
      const uint64_t index = static_cast<uint64_t>(round) % kCount;
      storage.FormatParameterDisplay(index, text, sizeof text);
      if (storage.CopyParameterInfo(index).name.size() > 64) wrong = true;
    }
    running.fetch_sub(1);
  });
  // This thread is the audio thread.
  while (running.load() > 0) {
    for (uint64_t index = 0; index < kCount; ++index) {
      if (!std::isfinite(audioSide.GetParameter(index))) wrong = true;
    }
  }
  hostThread.join();
  scriptThread.join();
  uiThread.join();
  EXPECT_FALSE(wrong.load());

  // Once the threads are done the audio side sees the final descriptions.
  for (uint64_t index = 0; index < kCount; ++index) storage.SetValue(index, 1.0f);
  for (uint64_t index = 0; index < kCount; ++index) {
    const ParameterInfo info = storage.CopyParameterInfo(index);
    EXPECT_EQ(audioSide.GetParameter(index), info.stepped ? 3.0f : 20000.0f) << index;
  }
}

}  // namespace

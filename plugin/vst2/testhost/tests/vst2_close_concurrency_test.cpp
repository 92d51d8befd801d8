// effClose from the host's UI thread while a process call runs on its audio
// thread: the plug-in waits for the call to leave before it is deleted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "plugin/vst2/testhost/test_host.h"

namespace {

TEST(CloseConcurrencyTest, CloseWaitsForAProcessCallOnAnotherThread) {
  Vst2::TestHost host;
  std::string error;
  ASSERT_TRUE(host.Load(QUORVANE_VST2_TOY_PATH, &error)) << error;
  std::atomic<bool> inside{false};
  // The toy asks for the time first in every process call; the call then
  // goes on rendering and touching the plug-in's members.
  host.onGetTime = [&] {
    inside.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  host.Resume();
  host.SendMidi({{0, 0x90, 60, 100}});
  AEffect* e = host.effect();
  std::vector<float> left(1 << 16), right(1 << 16);
  float* outputs[] = {left.data(), right.data()};
  std::thread audio([&] { e->processReplacing(e, nullptr, outputs, 1 << 16); });
  while (!inside.load()) std::this_thread::yield();
  EXPECT_EQ(host.Close(), 1);
  audio.join();
  EXPECT_EQ(host.effect(), nullptr);
  bool sound = false;
  for (float v : left) sound = sound || v != 0.0f;
  EXPECT_TRUE(sound);  // the call ran to its end
}

}  // namespace

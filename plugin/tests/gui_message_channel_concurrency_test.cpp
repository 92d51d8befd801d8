#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plugin/gui_message_channel.h"

namespace {

constexpr int kMessageCount = 100000;

// Checks that the numbers arrive as 0, 1, 2, ... without gap or repeat.
struct SequenceChecker : ZyqGUIMessageListener {
  void MessageReceived(const void* bytes, std::uint64_t length) override {
    const std::string text(static_cast<const char*>(bytes), length);
    if (text != std::to_string(expected)) ++faults;
    expected = std::stoi(text) + 1;
  }
  int expected = 0;
  int faults = 0;
};

// Each side sends numbered messages on its own thread while it checks for
// the other side's, as the GUI thread and the idle thread do. A side checks
// only once the other has filled its ring and queues into the overflow list
// (or when it has sent everything itself), so both paths run concurrently.
void RunSide(ZyqGUICommunicationInterface& endpoint, const GUIMessageRing& incoming,
             SequenceChecker& checker, std::atomic<int>& ready) {
  ready.fetch_add(1);
  while (ready.load() < 2) std::this_thread::yield();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int sent = 0;
  while (sent < kMessageCount || checker.expected < kMessageCount) {
    for (int k = 0; k < 97 && sent < kMessageCount; ++k, ++sent) {
      const std::string text = std::to_string(sent);
      endpoint.Send(text.data(), text.size());
    }
    if (incoming.overflowCount.load() > 0 || sent == kMessageCount) {
      if (endpoint.HasIncomingMessages()) endpoint.CheckForIncomingMessages();
    }
    if (checker.faults != 0) return;
    if (std::chrono::steady_clock::now() > deadline) {
      ++checker.faults;  // a lost tail would otherwise keep us waiting forever
      return;
    }
  }
}

TEST(ChannelConcurrency, BothDirectionsDeliverEveryMessageOnceInOrder) {
  GUIMessageChannel channel;
  ZyqSimpleGUICommunicationForSynth synth(channel);
  ZyqSimpleGUICommunicationForGUI gui(channel);
  SequenceChecker synthHeard;
  SequenceChecker guiHeard;
  synth.listener = &synthHeard;
  gui.listener = &guiHeard;

  std::atomic<int> ready{0};
  std::thread synthThread([&] { RunSide(synth, channel.toSynth, synthHeard, ready); });
  std::thread guiThread([&] { RunSide(gui, channel.toGui, guiHeard, ready); });
  synthThread.join();
  guiThread.join();

  EXPECT_EQ(synthHeard.faults, 0);
  EXPECT_EQ(guiHeard.faults, 0);
  EXPECT_EQ(synthHeard.expected, kMessageCount);
  EXPECT_EQ(guiHeard.expected, kMessageCount);
}

}  // namespace

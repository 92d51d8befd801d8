// The MIDI ring between a producer and a consumer thread: every message
// arrives once, complete and in order, or is counted as dropped; none is
// ever delivered twice.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "standalone/midi_ring.h"

namespace {

TEST(MidiRingConcurrency, MessagesArriveCompleteInOrderOrAreCounted) {
  auto ring = std::make_unique<zyq::MidiRing>();
  constexpr int kMessages = 200000;  // fits the 18 bits the three bytes carry
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  int pushed = 0;
  std::thread producer([&] {
    started = true;
    for (int i = 0; i < kMessages; ++i) {
      const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(0x90 | (i & 0x0F)),
                                     static_cast<std::uint8_t>((i >> 4) & 0x7F),
                                     static_cast<std::uint8_t>((i >> 11) & 0x7F)};
      if (ring->Push(bytes, 3)) ++pushed;
    }
    done = true;
  });
  while (!started) std::this_thread::yield();
  int received = 0;
  int last = -1;
  bool ordered = true;
  const auto drain = [&] {
    ring->Drain([&](const zyq::MidiRing::Entry& e) {
      const int i = (e.bytes[0] & 0x0F) | (e.bytes[1] << 4) | (e.bytes[2] << 11);
      if (i <= last || e.length != 3) ordered = false;
      last = i;
      ++received;
    });
  };
  while (!done) drain();
  producer.join();
  drain();
  EXPECT_TRUE(ordered);
  EXPECT_GT(received, 0);
  RecordProperty("dropped", static_cast<int>(ring->Dropped()));
  EXPECT_EQ(received, pushed);
  EXPECT_EQ(static_cast<std::uint64_t>(pushed) + ring->Dropped(),
            static_cast<std::uint64_t>(kMessages));
}

}  // namespace

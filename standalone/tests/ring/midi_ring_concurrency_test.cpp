// The MIDI ring between a producer and a consumer thread: every message
// arrives once, complete and in order, or is counted as dropped; none is
// ever delivered twice.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "standalone/midi_ring.h"

namespace {

TEST(MidiRingConcurrency, MessagesArriveCompleteInOrderOrAreCounted) {
  auto ring = std::make_unique<zyq::MidiRing>();
  constexpr int kMessages = 200000;  // fits the 18 bits the three bytes carry
  std::atomic<bool> done{false};
  int pushed = 0;
  std::uint64_t failures = 0;
  std::thread producer([&] {
    for (int i = 0; i < kMessages; ++i) {
      const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(0x90 | (i & 0x0F)),
                                     static_cast<std::uint8_t>((i >> 4) & 0x7F),
                                     static_cast<std::uint8_t>((i >> 11) & 0x7F)};
      bool ok = ring->Push(bytes, 3);
      if (!ok) {
        ++failures;
        // Most messages wait for room, so that both threads work on a ring
        // that is full now and then; every eighth one is given up.
        if (i % 8 != 0) {
          while (!ring->Push(bytes, 3)) {
            ++failures;
            std::this_thread::yield();
          }
          ok = true;
        }
      }
      if (ok) ++pushed;
    }
    done = true;
  });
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
  while (!done) {
    drain();
    std::this_thread::yield();
  }
  producer.join();
  drain();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(received, pushed);
  EXPECT_GE(pushed, kMessages * 7 / 8);
  EXPECT_EQ(ring->Dropped(), failures);
  EXPECT_EQ(last, kMessages - 1);
}

}  // namespace

// The MIDI messages between the MIDI input thread and the audio thread: a
// single-producer, single-consumer ring of 10000 entries. It is never lapped:
// a message that finds the ring full is dropped and counted, so a lost
// note-off is never followed by old messages replayed a second time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace zyq {

class MidiRing {
 public:
  static constexpr std::int32_t kEntries = 10000;
  // One slot stays free to tell a full ring from an empty one.
  static constexpr std::int32_t kCapacity = kEntries - 1;

  struct Entry {
    std::uint8_t bytes[3];
    std::uint8_t length;  // 1 to 3
  };

  // Producer (one thread at a time). Bytes beyond length are stored as 0.
  // False, and the message counted as dropped, when the ring is full.
  bool Push(const std::uint8_t* data, int length) {
    const std::int32_t write = write_.load(std::memory_order_seq_cst);
    const std::int32_t next = write + 1 == kEntries ? 0 : write + 1;
    if (next == read_.load(std::memory_order_seq_cst)) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    Entry& entry = entries_[static_cast<std::size_t>(write)];
    for (int i = 0; i < 3; ++i) entry.bytes[i] = i < length ? data[i] : 0;
    entry.length = static_cast<std::uint8_t>(length);
    write_.store(next, std::memory_order_seq_cst);
    return true;
  }

  // Consumer: hands every entry written so far to visit, in order, then
  // frees them. Returns the number of entries handed over (at most kCapacity).
  template <typename Visit>
  int Drain(Visit&& visit) {
    const std::int32_t write = write_.load(std::memory_order_seq_cst);
    std::int32_t read = read_.load(std::memory_order_seq_cst);
    int count = 0;
    while (read != write) {
      visit(entries_[static_cast<std::size_t>(read)]);
      ++count;
      read = read + 1 == kEntries ? 0 : read + 1;
    }
    read_.store(write, std::memory_order_seq_cst);
    return count;
  }

  // Consumer: forgets every entry written so far without handing it over.
  void Discard() { read_.store(write_.load(std::memory_order_seq_cst), std::memory_order_seq_cst); }

  std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::array<Entry, kEntries> entries_{};
  std::atomic<std::int32_t> read_{0};
  std::atomic<std::int32_t> write_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace zyq

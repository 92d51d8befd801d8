#pragma once
// The storage of a delay line that takes memory for the delay it is asked
// for, not for the longest it could be asked for. The address space for the
// longest line (the capacity) is reserved once, off the audio thread, and
// costs no memory; the line uses a power-of-two length of it, from its
// start, and only the pages of that length are ever touched. When a longer
// delay is asked for, the block process grows the length in place: no call
// to an allocator and no lock, and a copy of at most the old length. What
// the line held stays the most recent old length of samples; older slots
// read as silence, as in a new line. The pages a growth adds, and those of
// the next growth, are brought in by PopulateGrownDelayRings, off the audio
// thread, soon after; until then the block process's first write to each
// faults it in.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace QuorvaneModules {

class DelayRing {
 public:
  DelayRing() = default;
  ~DelayRing();
  DelayRing(const DelayRing&) = delete;
  DelayRing& operator=(const DelayRing&) = delete;

  // Off the audio thread: a zeroed line of the given length (powers of two,
  // length <= capacity). The same capacity keeps the reservation and hands
  // the pages beyond the length back; throws std::bad_alloc when no address
  // space is left.
  void Reset(std::uint64_t capacity, std::uint64_t length);

  // Block process: the length becomes newLength (a power of two, more than
  // the length, at most the capacity). next is the slot to be written next,
  // whose content is the oldest kept: the content keeps its order from
  // there, the slots before next keep their index (so next stays the slot
  // to be written next), and the slots not holding kept content are zero.
  void Grow(std::uint64_t newLength, std::uint64_t next);

  float* Data() { return data_; }
  const float* Data() const { return data_; }
  std::uint64_t Length() const { return length_.load(std::memory_order_relaxed); }
  std::uint64_t Mask() const { return Length() - 1; }
  std::uint64_t Capacity() const { return capacity_; }

  // How many reservations of the given capacity rings have made in this
  // process (each building of a delay at a rate makes one per line).
  static std::uint64_t Reservations(std::uint64_t capacity);

  // Where the slot offset (0: the oldest) of a ring of oldLength slots whose
  // oldest is next goes when the ring grows to newLength.
  static std::uint64_t GrownSlot(std::uint64_t offset, std::uint64_t next, std::uint64_t oldLength,
                                 std::uint64_t newLength) {
    return (next + newLength - oldLength + offset) & (newLength - 1);
  }

 private:
  friend void PopulateGrownDelayRings();
  void Release();
  // Zeros the line and hands back every page beyond the given length, which
  // becomes the line's.
  void Shrink(std::uint64_t length);
  // Under the registry's lock: brings in the length's pages, and with ahead
  // those of the next length too.
  void PopulateLocked(bool ahead);

  float* data_ = nullptr;
  std::uint64_t capacity_ = 0;
  // Written by the block process while PopulateGrownDelayRings reads it.
  std::atomic<std::uint64_t> length_{0};
  // The samples from the start whose pages are in memory (registry's lock).
  std::uint64_t populated_ = 0;
  // The length when the pages were last brought in (registry's lock).
  std::uint64_t populatedFor_ = 0;
};

// Any thread but the audio thread, now and then (the plug-in's idle work):
// brings in the pages that delay lines grown since the last call use, so
// that the block process does not fault them in one by one. Cheap when no
// line grew.
void PopulateGrownDelayRings();

// The shortest power of two at least wanted, within shortest .. longest
// (both powers of two).
std::uint64_t RingLengthFor(std::uint64_t wanted, std::uint64_t shortest, std::uint64_t longest);

}  // namespace QuorvaneModules

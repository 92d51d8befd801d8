#include "modules/processors/delay_ring.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace QuorvaneModules {

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

std::size_t Bytes(std::uint64_t samples) {
  return static_cast<std::size_t>(samples) * sizeof(float);
}

// Samples per page: the advice below takes whole pages.
std::uint64_t PageSamples() {
  static const std::uint64_t samples = [] {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::uint64_t>(page) / sizeof(float) : 1024;
  }();
  return samples;
}

std::uint64_t PageStart(std::uint64_t sample) {
  return sample / PageSamples() * PageSamples();
}

std::uint64_t PageEnd(std::uint64_t sample) {
  return PageStart(sample + PageSamples() - 1);
}

// Brings the pages of the samples from..to in, so that the block process
// does not fault them in on its first writes. Best effort: an older kernel
// without the advice leaves them to the first write.
void Populate(float* data, std::uint64_t from, std::uint64_t to) {
  from = PageStart(from);
  if (to > from) madvise(data + from, Bytes(to - from), MADV_POPULATE_WRITE);
}

// Every ring with a reservation, for PopulateGrownDelayRings; a ring joins
// and leaves it (and maps and unmaps) under the lock.
struct Registry {
  std::mutex lock;
  std::vector<DelayRing*> rings;
  // Set by the block process when a ring grew.
  std::atomic<bool> grown{false};
  // Reservations made, by the capacity's power of two.
  std::array<std::atomic<std::uint64_t>, 64> reservations{};
};

Registry& Rings() {
  static Registry* registry = new Registry;  // outlives every ring
  return *registry;
}

}  // namespace

DelayRing::~DelayRing() {
  Release();
}

void DelayRing::Release() {
  if (data_ == nullptr) return;
  Registry& registry = Rings();
  const std::lock_guard<std::mutex> hold(registry.lock);
  std::erase(registry.rings, this);
  munmap(data_, Bytes(capacity_));
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  populated_ = 0;
}

void DelayRing::PopulateLocked(bool ahead) {
  const std::uint64_t length = Length();
  // A line that grew once may grow again: the next length's pages come in
  // too, so that the block process's copy into them does not fault.
  const std::uint64_t wanted = ahead ? std::min(capacity_, length * 2) : length;
  if (wanted > populated_) Populate(data_, populated_, wanted);
  populated_ = std::max(populated_, wanted);
  populatedFor_ = length;
}

void PopulateGrownDelayRings() {
  Registry& registry = Rings();
  if (!registry.grown.exchange(false, std::memory_order_acquire)) return;
  const std::lock_guard<std::mutex> hold(registry.lock);
  for (DelayRing* ring : registry.rings) {
    if (ring->Length() != ring->populatedFor_) ring->PopulateLocked(true);
  }
}

std::uint64_t DelayRing::Reservations(std::uint64_t capacity) {
  if (!std::has_single_bit(capacity)) return 0;
  return Rings().reservations[static_cast<std::size_t>(std::countr_zero(capacity))].load();
}

void DelayRing::Reset(std::uint64_t capacity, std::uint64_t length) {
  length = std::min(length, capacity);
  if (data_ != nullptr && capacity == capacity_) {
    Shrink(length);
    return;
  }
  // The old reservation goes first, so that both never take memory at once.
  Release();
  void* memory = mmap(nullptr, Bytes(capacity), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  // Huge pages would bring 2 MiB in for the first write to a short line.
  madvise(memory, Bytes(capacity), MADV_NOHUGEPAGE);
  Registry& registry = Rings();
  const std::lock_guard<std::mutex> hold(registry.lock);
  try {
    registry.rings.push_back(this);
  } catch (...) {
    munmap(memory, Bytes(capacity));
    throw;
  }
  registry.reservations[static_cast<std::size_t>(std::countr_zero(capacity))].fetch_add(1);
  data_ = static_cast<float*>(memory);
  capacity_ = capacity;
  length_ = length;
  populated_ = 0;
  PopulateLocked(false);
}

void DelayRing::Shrink(std::uint64_t length) {
  length = std::min(length, capacity_);
  const std::uint64_t oldLength = Length();
  // Whole pages beyond the length are handed back (anonymous pages read as
  // zero again); the rest is zeroed in place.
  const std::uint64_t handedBack = std::min(PageEnd(length), capacity_);
  std::fill_n(data_, std::min(handedBack, oldLength), 0.0f);
  const std::lock_guard<std::mutex> hold(Rings().lock);
  // Pages brought in ahead of a growth are in memory too (still zero).
  const std::uint64_t inMemory = std::max(oldLength, populated_);
  if (inMemory > handedBack) {
    madvise(data_ + handedBack, Bytes(inMemory - handedBack), MADV_DONTNEED);
  }
  length_ = length;
  populated_ = std::min(populated_, length);
  PopulateLocked(false);
}

void DelayRing::Grow(std::uint64_t newLength, std::uint64_t next) {
  const std::uint64_t oldLength = Length();
  next &= oldLength - 1;
  // The slots from next to the old end are the oldest kept; they go to the
  // new end, beyond the old length (zero until now), and leave zeros.
  float* const moved = data_ + next;
  const std::uint64_t count = oldLength - next;
  std::memcpy(data_ + GrownSlot(0, next, oldLength, newLength), moved, Bytes(count));
  std::fill_n(moved, count, 0.0f);
  length_.store(newLength, std::memory_order_relaxed);
  Rings().grown.store(true, std::memory_order_release);
}

std::uint64_t RingLengthFor(std::uint64_t wanted, std::uint64_t shortest, std::uint64_t longest) {
  std::uint64_t length = shortest;
  while (length < wanted && length < longest) length <<= 1;
  return length;
}

}  // namespace QuorvaneModules

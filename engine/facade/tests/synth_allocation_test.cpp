// Process of the default patch runs without touching the heap: every global
// operator new of this program counts while counting is switched on.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "engine/facade/synth.h"
#include "plugin/services/transport_info.h"

namespace {

std::atomic<bool> countingAllocations{false};
std::atomic<uint64_t> allocationCount{0};
// Kept where the optimiser cannot drop the control allocation.
std::vector<float>* volatile probe = nullptr;

void* CountedAllocate(std::size_t size) {
  if (countingAllocations.load(std::memory_order_relaxed))
    allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return CountedAllocate(size);
}
void* operator new[](std::size_t size) {
  return CountedAllocate(size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace {

TEST(SynthAllocationTest, ProcessOfTheDefaultPatchAllocatesNothing) {
  Quorvane::Synth synth;
  ASSERT_TRUE(synth.Init(44100.0f));
  std::vector<float> left(512, 1.0f), right(512, 1.0f);
  float* outputs[2] = {left.data(), right.data()};
  const TransportInfo transport{true, 0.0, 120.0};
  MidiEventList noMidi;

  allocationCount = 0;
  countingAllocations = true;
  for (uint64_t frames :
       {uint64_t{512}, uint64_t{1}, uint64_t{7}, uint64_t{22}, uint64_t{300}, uint64_t{512}})
    synth.Process(&noMidi, nullptr, nullptr, outputs, frames, 0, 2, &transport);
  countingAllocations = false;

  EXPECT_EQ(allocationCount.load(), 0u);
  for (size_t i = 0; i < left.size(); ++i) {
    ASSERT_EQ(left[i], 0.0f) << "sample " << i;
    ASSERT_EQ(right[i], 0.0f) << "sample " << i;
  }

  // The counter sees allocations: a control that must count.
  countingAllocations = true;
  probe = new std::vector<float>(16);
  countingAllocations = false;
  EXPECT_GT(allocationCount.load(), 0u);
  delete probe;
}

}  // namespace

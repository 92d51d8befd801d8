// Process neither touches the heap nor waits for a lock, on the reference
// patches, for any slice size, while the GUI side edits cables and knobs
// between host calls (the edits are then applied inside Process).
//
// This program replaces the global operator new and delete, and the blocking
// pthread lock calls, with versions that count the calls made by the thread
// under test while a probe is open. pthread_mutex_trylock is counted apart:
// the graph's try-lock of its edit queue is the one lock Process may touch.

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/render/reference_render.h"
#include "document/document.h"
#include "engine/module.h"
#include "engine/synth_state.h"
#include "modules/processors/audio_delay.h"
#include "modules/processors/output_delay.h"

namespace {

thread_local bool probing = false;

struct ProbeCounts {
  uint64_t allocations = 0;
  uint64_t deallocations = 0;
  uint64_t blockingLocks = 0;
  uint64_t tryLocks = 0;
};
thread_local ProbeCounts counts;

void* CountedAllocate(std::size_t size, std::size_t alignment = 0) {
  if (probing) ++counts.allocations;
  void* memory = nullptr;
  if (alignment > alignof(std::max_align_t)) {
    if (posix_memalign(&memory, alignment, size == 0 ? 1 : size) != 0) memory = nullptr;
  } else {
    memory = std::malloc(size == 0 ? 1 : size);
  }
  return memory;
}

// Kept out of line: inlined into a delete expression, its free() would look
// mismatched with the operator new that made the block.
[[gnu::noinline]] void CountedFree(void* memory) {
  if (probing && memory != nullptr) ++counts.deallocations;
  std::free(memory);
}

// Opens a probe on this thread for its lifetime; Counts() reads it.
class Probe {
 public:
  Probe() {
    counts = {};
    probing = true;
  }
  ~Probe() { probing = false; }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ProbeCounts Counts() const { return counts; }
};

}  // namespace

void* operator new(std::size_t size) {
  if (void* memory = CountedAllocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* memory = CountedAllocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* memory = CountedAllocate(size, static_cast<std::size_t>(alignment))) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  if (void* memory = CountedAllocate(size, static_cast<std::size_t>(alignment))) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocate(size);
}
void operator delete(void* memory) noexcept {
  CountedFree(memory);
}
void operator delete[](void* memory) noexcept {
  CountedFree(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  CountedFree(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  CountedFree(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
  CountedFree(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
  CountedFree(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
  CountedFree(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
  CountedFree(memory);
}

// ThreadSanitizer brings its own versions of the lock calls; this program is
// not one of those it runs, so there the lock probe is left out.
#if defined(__SANITIZE_THREAD__)
#define QUORVANE_PROBE_LOCKS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVANE_PROBE_LOCKS 0
#endif
#endif
#ifndef QUORVANE_PROBE_LOCKS
#define QUORVANE_PROBE_LOCKS 1
#endif

#if QUORVANE_PROBE_LOCKS
namespace {

template <class Function>
Function NextDefinition(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();
  return reinterpret_cast<Function>(found);
}

// Looked up before main, outside any probe.
const auto realMutexLock = NextDefinition<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
const auto realMutexTryLock = NextDefinition<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
const auto realMutexTimedLock =
    NextDefinition<int (*)(pthread_mutex_t*, const timespec*)>("pthread_mutex_timedlock");
const auto realReadLock = NextDefinition<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
const auto realWriteLock = NextDefinition<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
const auto realCondWait =
    NextDefinition<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
const auto realCondTimedWait =
    NextDefinition<int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*)>(
        "pthread_cond_timedwait");
const auto realSemWait = NextDefinition<int (*)(sem_t*)>("sem_wait");

void CountBlockingLock() {
  if (probing) ++counts.blockingLocks;
}

}  // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
  CountBlockingLock();
  return realMutexLock(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
  if (probing) ++counts.tryLocks;
  return realMutexTryLock(mutex);
}
int pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* deadline) noexcept {
  CountBlockingLock();
  return realMutexTimedLock(mutex, deadline);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept {
  CountBlockingLock();
  return realReadLock(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept {
  CountBlockingLock();
  return realWriteLock(lock);
}
int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
  CountBlockingLock();
  return realCondWait(condition, mutex);
}
int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex,
                           const timespec* deadline) {
  CountBlockingLock();
  return realCondTimedWait(condition, mutex, deadline);
}
int sem_wait(sem_t* semaphore) {
  CountBlockingLock();
  return realSemWait(semaphore);
}
}
#endif

namespace {

using QuorvaneBench::ReferencePatch;

struct Case {
  ReferencePatch patch;
  uint64_t sliceFrames;
};

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  std::string name = QuorvaneBench::InfoFor(info.param.patch).name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name + "_slice" + std::to_string(info.param.sliceFrames);
}

// GUI-side edits between host calls: cables taken out and put back (the
// audio thread then applies both, with fades), knobs, amounts and levels.
class GuiEdits {
 public:
  explicit GuiEdits(Quorvane::Synth& synth) : graph_(synth.GetRunningDocument()->GetSynthState()) {
    connections_ = graph_.GetAllConnections();
    for (Quorvane::SynthState::Connection& connection : connections_) {
      Quorvane::Module& module = *connection.consumer;
      for (auto& [id, input] : module.GetVarInputs()) {
        values_.push_back(&input.userValue);
        for (Quorvane::ModulationSlot& slot : input.modulation) values_.push_back(&slot.amount);
      }
      for (auto& [id, input] : module.GetAudioInputs()) values_.push_back(&input.level);
    }
  }

  // One edit; every second call puts back the cable the call before took out.
  void Next() {
    if (connections_.empty()) return;
    const Quorvane::SynthState::Connection& connection =
        connections_[step_ / 2 % connections_.size()];
    if (step_ % 2 == 0)
      graph_.Disconnect(connection.producer, connection.outputName, connection.consumer,
                        connection.inputName, connection.modulationIndex);
    else
      graph_.Connect(connection.producer, connection.outputName, connection.consumer,
                     connection.inputName, connection.modulationIndex);
    float* value = values_[random_() % values_.size()];
    Quorvane::StoreSharedValue(value, Quorvane::LoadSharedValue(value) + 0.25f);
    ++step_;
  }

  // Puts back a cable still out.
  void Finish() {
    if (step_ % 2 == 1) Next();
  }

  size_t ConnectionCount() const { return connections_.size(); }

 private:
  Quorvane::SynthState& graph_;
  std::vector<Quorvane::SynthState::Connection> connections_;
  std::vector<float*> values_;
  std::mt19937 random_{7};
  uint64_t step_ = 0;
};

class ProcessRealtimeSafety : public testing::TestWithParam<Case> {};

TEST_P(ProcessRealtimeSafety, ProcessNeitherAllocatesNorWaits) {
  const Case c = GetParam();
  Quorvane::Synth synth;
  QuorvaneBench::InstallReferencePatch(synth, c.patch);
  QuorvaneBench::Renderer renderer(synth);
  GuiEdits edits(synth);
  std::vector<float> left(QuorvaneBench::kMaxSlice), right(QuorvaneBench::kMaxSlice);

  // Half a second of audio from the very first call, with an edit queued
  // before every fourth call.
  const uint64_t calls = 24000 / c.sliceFrames;
  Quorvane::SynthState& graph = synth.GetRunningDocument()->GetSynthState();
  ProbeCounts total;
  for (uint64_t call = 0; call < calls; ++call) {
    if (call % 4 == 3) edits.Next();
    [[maybe_unused]] const bool queued = graph.GetQueuedOperationCount() > 0;
    ProbeCounts probed;
    {
      Probe probe;
      renderer.RenderSlice(c.sliceFrames, left.data(), right.data());
      probed = probe.Counts();
    }
    total.allocations += probed.allocations;
    total.deallocations += probed.deallocations;
    total.blockingLocks += probed.blockingLocks;
    total.tryLocks += probed.tryLocks;
    ASSERT_EQ(graph.GetQueuedOperationCount(), 0u) << "call " << call;
#if QUORVANE_PROBE_LOCKS
    // The graph's try-lock of its edit queue is the only lock: tried once by
    // a call that finds edits queued, not at all by one that finds none.
    ASSERT_EQ(probed.tryLocks, queued ? 1u : 0u) << "call " << call;
#endif
  }
  edits.Finish();
  renderer.RenderSlice(c.sliceFrames, left.data(), right.data());
  EXPECT_EQ(total.allocations, 0u);
  EXPECT_EQ(total.deallocations, 0u);
  EXPECT_EQ(total.blockingLocks, 0u);
  // Every cable is in place again.
  EXPECT_EQ(synth.GetRunningDocument()->GetSynthState().GetAllConnections().size(),
            edits.ConnectionCount());
}

INSTANTIATE_TEST_SUITE_P(
    ReferencePatches, ProcessRealtimeSafety,
    testing::Values(Case{ReferencePatch::kDefault, 512}, Case{ReferencePatch::kOneVoice, 512},
                    Case{ReferencePatch::kLarge, 512}, Case{ReferencePatch::kOneVoice, 64},
                    Case{ReferencePatch::kLarge, 64}, Case{ReferencePatch::kOneVoice, 1}),
    CaseName);

// Delay times turned to their longest while the patch plays: the delay lines,
// sized for the patch's times, grow to the new ones inside Process, without
// an allocation or a lock.
TEST(ProcessRealtimeSafetyDelays, LongestDelayTimesNeitherAllocateNorWait) {
  Quorvane::Synth synth;
  QuorvaneBench::InstallReferencePatch(synth, ReferencePatch::kOneVoice);
  QuorvaneBench::Renderer renderer(synth);
  Quorvane::SynthState& graph = synth.GetRunningDocument()->GetSynthState();
  for (int call = 0; call < 40; ++call) renderer.RenderSlice(QuorvaneBench::kMaxSlice);

  QuorvaneModules::AudioDelay<1>* delay = nullptr;
  QuorvaneModules::OutputEffectDelayModule* echo = nullptr;
  for (Quorvane::Module* module : graph.GetEvaluationOrder()) {
    const char* time = nullptr;
    if (auto* found = dynamic_cast<QuorvaneModules::AudioDelay<1>*>(module)) {
      delay = found;
      time = "inDelayTime";
    } else if (auto* found = dynamic_cast<QuorvaneModules::OutputEffectDelayModule*>(module)) {
      echo = found;
      time = "inDelay";
    }
    if (time == nullptr) continue;
    Quorvane::VarInputDesc* knob = module->GetCVInputDesc(time);
    ASSERT_NE(knob, nullptr) << time;
    Quorvane::StoreSharedValue(&knob->userValue, knob->maximum);
  }
  ASSERT_NE(delay, nullptr);
  ASSERT_NE(echo, nullptr);
  const std::uint64_t delayBefore = delay->GetImp().RingLength();
  const std::uint64_t echoBefore = echo->GetImp().LineLength();

  // Long enough for the knobs' glides to end.
  ProbeCounts probed;
  for (int call = 0; call < 400; ++call) {
    Probe probe;
    renderer.RenderSlice(QuorvaneBench::kMaxSlice);
    const ProbeCounts counts = probe.Counts();
    probed.allocations += counts.allocations;
    probed.deallocations += counts.deallocations;
    probed.blockingLocks += counts.blockingLocks;
  }
  EXPECT_EQ(probed.allocations, 0u);
  EXPECT_EQ(probed.deallocations, 0u);
  EXPECT_EQ(probed.blockingLocks, 0u);
  // Each line holds the delay its module now reads.
  const auto samples = [](float time) {
    return static_cast<std::uint64_t>(std::exp2(time) * QuorvaneBench::kSampleRate);
  };
  EXPECT_GT(delay->GetImp().RingLength(), delayBefore);
  EXPECT_GE(delay->GetImp().RingLength(), samples(delay->GetImp().inDelayTime.Read()));
  EXPECT_GT(echo->GetImp().LineLength(), echoBefore);
  EXPECT_GE(echo->GetImp().LineLength(), samples(echo->GetImp().inDelay.Read()));
}

// The probe itself: it must see an allocation, a freed block and a lock wait.
TEST(ProcessRealtimeSafetyProbe, SeesAllocationsAndLocks) {
  std::mutex mutex;
  ProbeCounts probed;
  {
    Probe probe;
    auto* volatile block = new std::vector<float>(64);
    delete block;
    const std::lock_guard<std::mutex> lock(mutex);
    probed = probe.Counts();
  }
  EXPECT_GE(probed.allocations, 2u);
  EXPECT_GE(probed.deallocations, 2u);
#if QUORVANE_PROBE_LOCKS
  EXPECT_EQ(probed.blockingLocks, 1u);
#endif
}

}  // namespace

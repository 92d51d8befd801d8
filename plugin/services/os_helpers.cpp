#include "plugin/services/os_helpers.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace {

// What a started thread shares with its handle; it outlives whichever of the
// two ends last, so a detached thread never touches freed memory.
struct ThreadCompletion {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

struct ThreadRecord {
  std::thread thread;
  std::shared_ptr<ThreadCompletion> completion;
};

// A re-entrant lock that knows its holder: the depth is touched only by the
// holding thread, the holder's id is read by any thread.
struct OSLock {
  std::recursive_mutex mutex;
  std::atomic<std::thread::id> holder{};
  int depth = 0;
  std::uint64_t holds = 0;  // changed under the mutex only
};

OSLock* AsLock(OSLockHandle lock) {
  return static_cast<OSLock*>(lock);
}

void Entered(OSLock* lock) {
  if (lock->depth++ == 0) {
    lock->holder.store(std::this_thread::get_id());
    ++lock->holds;
  }
}

}  // namespace

void OSSleep(std::int32_t milliseconds) {
  if (milliseconds <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

OSThreadHandle OSStartThread(OSThreadFunction function, void* argument) {
  auto record = std::make_unique<ThreadRecord>();
  record->completion = std::make_shared<ThreadCompletion>();
  record->thread = std::thread([function, argument, completion = record->completion] {
    function(argument);
    {
      std::lock_guard<std::mutex> lock(completion->mutex);
      completion->done = true;
    }
    completion->ended.notify_all();
  });
  return record.release();
}

void OSStopThread(OSThreadHandle thread) {
  if (thread == nullptr) return;
  std::unique_ptr<ThreadRecord> record(static_cast<ThreadRecord*>(thread));
  if (!record->thread.joinable()) return;
  if (record->thread.get_id() == std::this_thread::get_id()) {
    // A thread cannot wait for its own end.
    record->thread.detach();
    return;
  }
  bool ended;
  {
    std::unique_lock<std::mutex> lock(record->completion->mutex);
    ended =
        record->completion->ended.wait_for(lock, std::chrono::milliseconds(kOSStopThreadTimeoutMs),
                                           [&] { return record->completion->done; });
  }
  if (ended) {
    record->thread.join();
  } else {
    std::fprintf(stderr, "OSStopThread: thread did not end within %d ms, detached it\n",
                 static_cast<int>(kOSStopThreadTimeoutMs));
    record->thread.detach();
  }
}

OSLockHandle OSCreateLock() {
  return new OSLock;
}

void OSEnterLock(OSLockHandle lock) {
  if (lock == nullptr) return;
  AsLock(lock)->mutex.lock();
  Entered(AsLock(lock));
}

bool OSTryEnterLock(OSLockHandle lock) {
  if (lock == nullptr || !AsLock(lock)->mutex.try_lock()) return false;
  Entered(AsLock(lock));
  return true;
}

void OSLeaveLock(OSLockHandle lock) {
  if (lock == nullptr) return;
  OSLock* held = AsLock(lock);
  if (--held->depth == 0) held->holder.store(std::thread::id());
  held->mutex.unlock();
}

bool OSLockHeldByThisThread(OSLockHandle lock) {
  return lock != nullptr && AsLock(lock)->holder.load() == std::this_thread::get_id();
}

std::uint64_t OSLockHoldSerial(OSLockHandle lock) {
  return lock != nullptr ? AsLock(lock)->holds : 0;
}

void OSDestroyLock(OSLockHandle lock) {
  delete AsLock(lock);
}

namespace os_detail {

std::uint32_t SecureRandom32With(RandomReader read) {
  std::uint32_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  unsigned long filled = 0;
  while (filled < sizeof value) {
    const long got = read(bytes + filled, sizeof value - filled, 0);
    if (got > 0) {
      filled += static_cast<unsigned long>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;  // a signal arrived before any byte: ask again
    } else {
      // No kernel source (or it failed): the library's non-deterministic source.
      std::random_device device;
      return static_cast<std::uint32_t>(device());
    }
  }
  return value;
}

}  // namespace os_detail

std::uint32_t OSSecureRandom32() {
  return os_detail::SecureRandom32With([](void* buffer, unsigned long length, unsigned int flags) {
    return static_cast<long>(getrandom(buffer, length, flags));
  });
}

// Thread, lock and sleep primitives shared by every subsystem.
//
// Locks are re-entrant for the thread that holds it; a null lock handle is a
// valid "no lock" that every operation ignores (try-entering it fails).
// All operations may be called from any thread.
#pragma once

#include <cstdint>

using OSLockHandle = void*;
using OSThreadHandle = void*;
using OSThreadFunction = std::uint32_t (*)(void* argument);

// How long OSStopThread waits for a thread to end.
inline constexpr std::int32_t kOSStopThreadTimeoutMs = 5000;

// Suspends the calling thread; a negative time counts as 0.
void OSSleep(std::int32_t milliseconds);

// Starts a thread at once that runs function(argument). The handle belongs to
// the caller until OSStopThread.
OSThreadHandle OSStartThread(OSThreadFunction function, void* argument);

// Waits up to kOSStopThreadTimeoutMs for the thread to end (tell it to end
// first), then releases the handle. A thread that has not ended in time is
// detached and reported on stderr, never killed; it keeps running. Null:
// nothing.
void OSStopThread(OSThreadHandle thread);

// A new re-entrant lock on the heap.
OSLockHandle OSCreateLock();
void OSEnterLock(OSLockHandle lock);
// Takes the lock when free or already held by this thread; false without
// waiting when another thread holds it, and for a null lock.
bool OSTryEnterLock(OSLockHandle lock);
// Releases one level of the lock.
void OSLeaveLock(OSLockHandle lock);
// True while the calling thread holds the lock (at any depth): code of its
// own further down the stack is inside what the lock guards. False for null.
bool OSLockHeldByThisThread(OSLockHandle lock);
// Which hold of the lock the calling thread is in: a number that changes
// each time a thread takes the lock while it is free, and stays the same
// through re-entries. Only the holding thread may ask; 0 for null.
std::uint64_t OSLockHoldSerial(OSLockHandle lock);
void OSDestroyLock(OSLockHandle lock);

// One 32-bit value from the operating system's secure random source, for
// seeds and identifiers; it may block briefly at boot, so never on the audio
// thread. An interrupted or short read is continued; where the kernel has no
// such source, the C++ library's non-deterministic source answers.
std::uint32_t OSSecureRandom32();

namespace os_detail {
// What OSSecureRandom32 reads with, as getrandom(2): the count of bytes
// written, or -1 with errno set. Open for tests.
using RandomReader = long (*)(void* buffer, unsigned long length, unsigned int flags);
std::uint32_t SecureRandom32With(RandomReader read);
}  // namespace os_detail

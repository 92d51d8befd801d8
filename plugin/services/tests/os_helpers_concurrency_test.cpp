/*
 * Exercises the lock, thread and sleep helpers with real threads and real waiting. The lock tests
 * probe from a second thread, because the lock is reentrant and its holder would simply get in
 * again. The thread tests hand a Job on the stack to a started thread and judge OSStopThread by
 * the flags that thread sets in it. A lock is destroyed only after the threads using it have been
 * joined.
 */
#include "plugin/services/os_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Runs try-enter on another thread and answers whether it succeeded; the
// lock is left again when taken.
bool TryFromOtherThread(OSLockHandle lock) {
  bool took = false;
  std::thread other([&] {
    took = OSTryEnterLock(lock);
    if (took) OSLeaveLock(lock);
  });
  other.join();
  return took;
}

TEST(OSHelpers, NullHandlesAreIgnored) {
  OSEnterLock(nullptr);
  OSLeaveLock(nullptr);
  OSDestroyLock(nullptr);
  EXPECT_FALSE(OSTryEnterLock(nullptr));
  OSStopThread(nullptr);
}

TEST(OSHelpers, LockIsReentrantForItsHolderOnly) {
  OSLockHandle lock = OSCreateLock();
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(TryFromOtherThread(lock));

  // Three takes, the last by OSTryEnterLock, need three leaves; another thread gets in only after
  // the third.
  OSEnterLock(lock);
  OSEnterLock(lock);
  EXPECT_TRUE(OSTryEnterLock(lock));  // the holder may take it again
  OSLeaveLock(lock);
  EXPECT_FALSE(TryFromOtherThread(lock));
  OSLeaveLock(lock);
  EXPECT_FALSE(TryFromOtherThread(lock));  // still held once
  OSLeaveLock(lock);
  EXPECT_TRUE(TryFromOtherThread(lock));
  OSDestroyLock(lock);
}

TEST(OSHelpers, TheHolderKnowsItHoldsTheLockAtAnyDepth) {
  OSLockHandle lock = OSCreateLock();
  const auto heldElsewhere = [&] {
    // Starts as true, so a false answer can only come from the other thread's call.
    bool held = true;
    std::thread other([&] { held = OSLockHeldByThisThread(lock); });
    other.join();
    return held;
  };
  EXPECT_FALSE(OSLockHeldByThisThread(lock));
  EXPECT_FALSE(OSLockHeldByThisThread(nullptr));
  OSEnterLock(lock);
  EXPECT_TRUE(OSLockHeldByThisThread(lock));
  EXPECT_FALSE(heldElsewhere());
  ASSERT_TRUE(OSTryEnterLock(lock));
  OSLeaveLock(lock);
  EXPECT_TRUE(OSLockHeldByThisThread(lock));  // still held once
  OSLeaveLock(lock);
  EXPECT_FALSE(OSLockHeldByThisThread(lock));

  // Taken by another thread: not held by this one.
  std::atomic<bool> taken{false};
  // The holder sets taken once it is inside the lock and stays there until release is set, so the
  // question below is asked while the lock is held elsewhere. release must be set before the join,
  // or the join would not return.
  std::atomic<bool> release{false};
  std::thread holder([&] {
    OSEnterLock(lock);
    taken = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    OSLeaveLock(lock);
  });
  while (!taken.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(OSLockHeldByThisThread(lock));
  release = true;
  holder.join();
  OSDestroyLock(lock);
}

TEST(OSHelpers, EnterWaitsForTheHolder) {
  OSLockHandle lock = OSCreateLock();
  std::atomic<bool> entered{false};
  OSEnterLock(lock);
  std::thread waiter([&] {
    OSEnterLock(lock);
    entered = true;
    OSLeaveLock(lock);
  });
  // Gives the waiter time to reach the lock. If it is slower than that, entered is still false and
  // the check still passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  OSLeaveLock(lock);
  waiter.join();
  EXPECT_TRUE(entered.load());
  OSDestroyLock(lock);
}

TEST(OSHelpers, LockExcludesOtherThreads) {
  OSLockHandle lock = OSCreateLock();
  long counter = 0;  // guarded by lock only
  const auto work = [&] {
    // The lock is taken twice per round, so an inner leave that released it too early would let
    // updates get lost. Three threads of 20000 rounds make 60000.
    for (int i = 0; i < 20000; ++i) {
      OSEnterLock(lock);
      OSEnterLock(lock);
      ++counter;
      OSLeaveLock(lock);
      OSLeaveLock(lock);
    }
  };
  std::thread a(work);
  std::thread b(work);
  work();
  a.join();
  b.join();
  EXPECT_EQ(counter, 60000);
  OSDestroyLock(lock);
}

// Shared by a test and the thread it starts. It lives on the test's stack, so the test must not
// return while the thread may still touch it.
struct Job {
  std::atomic<int> argumentSeen{0};
  std::atomic<bool> finished{false};
  std::atomic<bool> release{false};
};

// Sets finished only after 100 ms, so a stop that did not wait would find it still false.
std::uint32_t SlowJob(void* argument) {
  auto* job = static_cast<Job*>(argument);
  job->argumentSeen = 42;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  job->finished = true;
  return 0;
}

std::uint32_t BlockedJob(void* argument) {
  auto* job = static_cast<Job*>(argument);
  while (!job->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  job->finished = true;
  return 0;
}

TEST(OSHelpers, StopThreadWaitsForTheThreadToEnd) {
  Job job;
  OSThreadHandle thread = OSStartThread(SlowJob, &job);
  ASSERT_NE(thread, nullptr);
  OSStopThread(thread);
  EXPECT_EQ(job.argumentSeen.load(), 42);
  EXPECT_TRUE(job.finished.load());
}

TEST(OSHelpers, StopThreadOfAnEndedThreadReturnsAtOnce) {
  Job job;
  OSThreadHandle thread = OSStartThread(SlowJob, &job);
  while (!job.finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // finished is set just before the thread function returns; the pause lets the thread itself end.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = Clock::now();
  OSStopThread(thread);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kOSStopThreadTimeoutMs));
}

TEST(OSHelpers, StopThreadDetachesAThreadThatDoesNotEndInTime) {
  Job job;
  OSThreadHandle thread = OSStartThread(BlockedJob, &job);
  testing::internal::CaptureStderr();
  const auto start = Clock::now();
  OSStopThread(thread);
  const auto waited = Clock::now() - start;
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_GE(waited, std::chrono::milliseconds(kOSStopThreadTimeoutMs));
  EXPECT_NE(message.find("OSStopThread"), std::string::npos) << message;
  // Not killed: the detached thread still runs and ends once told to.
  EXPECT_FALSE(job.finished.load());
  // The detached thread still uses job, so the test lets it go on and waits for finished before
  // job leaves scope.
  job.release = true;
  while (!job.finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(OSHelpers, SleepWaitsAtLeastTheGivenTime) {
  const auto start = Clock::now();
  OSSleep(20);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
  OSSleep(0);
  OSSleep(-1);  // returns; never an endless sleep
}

}  // namespace

// Threads that enter one Lua state through LuaRunChunkLocked are serialised
// by the state's lock (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "script/lua_bind.h"
#include "script/lua_state.h"

namespace {

TEST(LuaLockConcurrency, LockedChunkRunsFromSeveralThreadsAreSerialised) {
  OSLockHandle lock = OSCreateLock();
  lua_State* L = zyq::CreateLuaState(nullptr, lock);
  zyq::OpenLuaLibraries(L);
  int calls = 0;  // plain: only the lock keeps the threads apart
  zyq::lua::Bind(L).addFunction("bump", [&calls] { return ++calls; });

  // Read once: the registry is part of the state, which only the lock guards.
  OSLockHandle registered = zyq::GetGlobalLuaLock(L);
  ASSERT_EQ(registered, lock);

  constexpr int kThreads = 4;
  constexpr int kRuns = 200;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRuns; ++i) {
        zyq::LuaChunkResult result =
            zyq::LuaRunChunkLocked(L, registered, "local t = {} return bump()");
        if (result.error || result.values.size() != 1) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  EXPECT_EQ(calls, kThreads * kRuns);
  zyq::LuaChunkResult last = zyq::LuaRunChunkLocked(L, lock, "return bump()");
  ASSERT_EQ(last.values.size(), 1u);
  EXPECT_EQ(last.values[0].number, kThreads * kRuns + 1);
  zyq::DestroyLuaState(L);
  OSDestroyLock(lock);
}

}  // namespace

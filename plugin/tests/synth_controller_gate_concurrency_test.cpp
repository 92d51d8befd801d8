// The synth controller's message-thread gate under real threads: loads that
// replace the document run only while the (stand-in) message thread is held,
// never while it paints; a message thread parked while it holds the script
// lock is let go and the load waits; work a tick asks for without the hold
// waits for the next tick; without a message loop loads run as before, and
// a message thread entering its loop waits for such a load to end.

#include <gtest/gtest.h>
#include <lua.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/message_thread_gate.h"
#include "plugin/script/synth_controller.h"
#include "plugin/tests/support/fake_dsp.h"
#include "script/lua_state.h"

namespace {

using namespace std::chrono_literals;

const char* const kScript = R"(
  function callbacks.saveState() return pending or current end
  function callbacks.restoreState(s) pending = s; synth.setDSPAtomicSlot(134, 1) end
  function callbacks.safe()
    if pending then
      local p = pending
      pending = nil
      synth.specialRequestReturningString(2400, p)
      -- What undo and redo do: a new document without the load request.
      replaceDocument()
    end
  end
  function callbacks.idle()
    if askInIdle then
      askInIdle = false
      pending = 'asked in idle'
      synth.setDSPAtomicSlot(134, 1)
    end
  end
)";

// Takes mutex within limit (tries in a loop: the thread sanitizer does not
// see the timed mutex's own wait).
bool TakeWithin(std::mutex& mutex, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!mutex.try_lock()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

// Stands for the toolkit: a message thread that paints while it holds its
// mutex; holding it out means taking that mutex (with a bounded wait).
class FakeGate : public MessageThreadGate {
 public:
  bool NeedsHold() const override {
    asks.fetch_add(1);
    return live.load();
  }
  bool RunHeld(const std::function<void()>& work) override {
    if (!TakeWithin(messageThread, 50ms)) {
      refused.fetch_add(1);
      return false;
    }
    std::lock_guard<std::mutex> hold(messageThread, std::adopt_lock);
    holds.fetch_add(1);
    held.store(true);
    work();
    held.store(false);
    return true;
  }
  bool EnterLoop() override { return !live.exchange(true); }

  std::atomic<bool> live{true};
  mutable std::atomic<int> asks{0};
  std::mutex messageThread;
  std::atomic<bool> held{false};
  std::atomic<bool> painting{false};
  std::atomic<int> holds{0};
  std::atomic<int> refused{0};
};

// Paints in a loop until stopped, as the toolkit's message thread does.
class PaintingThread {
 public:
  explicit PaintingThread(FakeGate& gate)
      : thread_([this, &gate] {
          while (!stop_.load()) {
            {
              std::lock_guard<std::mutex> hold(gate.messageThread);
              gate.painting.store(true);
              std::this_thread::sleep_for(1ms);
              gate.painting.store(false);
            }
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~PaintingThread() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An audio thread rendering slices until stopped.
class AudioThread {
 public:
  explicit AudioThread(ControllerRig& rig)
      : thread_([this, &rig] {
          while (!stop_.load()) {
            rig.Slice(64);
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~AudioThread() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

bool WaitForLoad(ControllerRig& rig, const std::string& text, std::chrono::milliseconds limit) {
  return WaitUntil([&] { return rig.dsp.LoadedState() == text; }, limit);
}

void Restore(ControllerRig& rig, const std::string& text) {
  rig.controller.RestoreState(text.data(), text.size());
}

// Counts loads and other document replacements, and those that ran while
// the message thread was not held or painted.
struct LoadWatch {
  LoadWatch(ControllerRig& rig, FakeGate& gate) : gate(gate) {
    rig.dsp.onLoad = [this] {
      loads.fetch_add(1);
      Check();
    };
    lua_State* L = rig.controller.GetLuaState();
    zyq::ScopedLuaLock lock(rig.controller.GetLuaLock());
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, &LoadWatch::Replace, 1);
    lua_setglobal(L, "replaceDocument");
  }
  static int Replace(lua_State* L) {
    auto* watch = static_cast<LoadWatch*>(lua_touserdata(L, lua_upvalueindex(1)));
    watch->replacements.fetch_add(1);
    watch->Check();
    return 0;
  }
  void Check() {
    if (!gate.held.load() || gate.painting.load()) unheld.fetch_add(1);
  }
  FakeGate& gate;
  std::atomic<int> loads{0};
  std::atomic<int> replacements{0};
  std::atomic<int> unheld{0};
};

TEST(SynthControllerGate, LoadsRunOnlyWhileTheMessageThreadIsHeld) {
  FakeGate gate;
  ControllerRig rig(kScript, 2, &gate);
  LoadWatch watch(rig, gate);
  rig.controller.Resume(44100.0f);
  PaintingThread painter(gate);
  AudioThread audio(rig);
  for (int i = 0; i < 20; ++i) {
    const std::string text = "patch " + std::to_string(i);
    Restore(rig, text);
    ASSERT_TRUE(WaitForLoad(rig, text, 5000ms)) << i;
  }
  EXPECT_TRUE(WaitUntil([&] { return watch.replacements.load() == 20; }, 5000ms));
  EXPECT_EQ(watch.loads.load(), 20);
  EXPECT_EQ(watch.unheld.load(), 0);
  EXPECT_GE(gate.holds.load(), 20);
}

TEST(SynthControllerGate, AMessageThreadHoldingTheScriptLockIsLetGoAndTheLoadWaits) {
  FakeGate gate;
  ControllerRig rig(kScript, 2, &gate);
  LoadWatch watch(rig, gate);
  rig.controller.Resume(44100.0f);
  AudioThread audio(rig);
  {
    // This thread plays the message thread inside a script call.
    zyq::ScopedLuaLock script(rig.controller.GetLuaLock());
    Restore(rig, "waiting");
    std::this_thread::sleep_for(300ms);
    // The idle thread held the message thread and let it go each time.
    EXPECT_GT(gate.holds.load(), 0);
    const bool free = TakeWithin(gate.messageThread, 500ms);
    EXPECT_TRUE(free);
    if (free) gate.messageThread.unlock();
    EXPECT_EQ(watch.loads.load(), 0);
  }
  EXPECT_TRUE(WaitForLoad(rig, "waiting", 5000ms));
  EXPECT_TRUE(WaitUntil([&] { return watch.replacements.load() == 1; }, 5000ms));
  EXPECT_EQ(watch.unheld.load(), 0);
}

TEST(SynthControllerGate, ALoadAskedForByTheIdleCallbackRunsOnAHeldTick) {
  FakeGate gate;
  ControllerRig rig(kScript, 2, &gate);
  LoadWatch watch(rig, gate);
  rig.controller.Resume(44100.0f);
  PaintingThread painter(gate);
  // No audio thread: the safe context comes from the half-second fallback,
  // due at once by now, which the unheld tick that asked must not take.
  std::this_thread::sleep_for(600ms);
  RunNumber(rig.controller, "askInIdle = true return 0");
  EXPECT_TRUE(WaitForLoad(rig, "asked in idle", 5000ms));
  EXPECT_TRUE(WaitUntil([&] { return watch.replacements.load() == 1; }, 5000ms));
  EXPECT_EQ(watch.unheld.load(), 0);
}

TEST(SynthControllerGate, WithoutAMessageLoopLoadsRunAsBefore) {
  FakeGate gate;
  gate.live.store(false);
  ControllerRig rig(kScript, 2, &gate);
  LoadWatch watch(rig, gate);
  rig.controller.Resume(44100.0f);
  AudioThread audio(rig);
  Restore(rig, "no loop");
  EXPECT_TRUE(WaitForLoad(rig, "no loop", 5000ms));
  EXPECT_EQ(gate.holds.load(), 0);
  EXPECT_EQ(gate.refused.load(), 0);
  EXPECT_EQ(watch.loads.load(), 1);
}

// Stands in for a document replacement that takes a while: blocks until
// released, and tells when it began and ended.
struct SlowReplacement {
  explicit SlowReplacement(ControllerRig& rig) {
    lua_State* L = rig.controller.GetLuaState();
    zyq::ScopedLuaLock lock(rig.controller.GetLuaLock());
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, &SlowReplacement::Replace, 1);
    lua_setglobal(L, "replaceDocument");
  }
  static int Replace(lua_State* L) {
    auto* slow = static_cast<SlowReplacement*>(lua_touserdata(L, lua_upvalueindex(1)));
    slow->began.store(true);
    while (!slow->release.load()) std::this_thread::sleep_for(1ms);
    slow->ended.store(true);
    return 0;
  }
  std::atomic<bool> began{false};
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
};

// The editor opens (the message thread enters its loop) while a load that
// found no loop runs unheld: the opening waits until the load has ended, so
// it never shows panels still being built, and the next load is held.
TEST(SynthControllerGate, EnteringTheLoopWaitsForALoadBegunWithoutIt) {
  FakeGate gate;
  gate.live.store(false);
  ControllerRig rig(kScript, 2, &gate);
  LoadWatch watch(rig, gate);
  SlowReplacement slow(rig);
  rig.controller.Resume(44100.0f);
  AudioThread audio(rig);
  Restore(rig, "begun without a loop");
  ASSERT_TRUE(WaitUntil([&] { return slow.began.load(); }, 5000ms));

  std::atomic<bool> entered{false};
  std::atomic<bool> endedWhenEntered{false};
  std::thread messageThread([&] {
    rig.controller.EnterMessageLoop();
    endedWhenEntered.store(slow.ended.load());
    entered.store(true);
  });
  // Time for a wrong entry to get through; the load still runs meanwhile.
  std::this_thread::sleep_for(100ms);
  slow.release.store(true);
  messageThread.join();
  EXPECT_TRUE(entered.load());
  EXPECT_TRUE(endedWhenEntered.load());
  EXPECT_TRUE(gate.live.load());
  EXPECT_EQ(gate.holds.load(), 0);

  // The loop runs now: the next load holds the message thread.
  PaintingThread painter(gate);
  const int unheldBefore = watch.unheld.load();
  Restore(rig, "with the loop");
  EXPECT_TRUE(WaitForLoad(rig, "with the loop", 5000ms));
  EXPECT_EQ(watch.unheld.load(), unheldBefore);
  EXPECT_GE(gate.holds.load(), 1);
}

// Idle work that found no loop and then waits for the script lock asks again
// once it has the lock: the message thread may have entered its loop
// meanwhile (it held the lock itself, as a script call does), and the load
// then holds it.
TEST(SynthControllerGate, WorkThatFoundNoLoopAsksAgainUnderTheScriptLock) {
  FakeGate gate;
  gate.live.store(false);
  ControllerRig rig(kScript, 2, &gate);
  LoadWatch watch(rig, gate);
  rig.controller.Resume(44100.0f);
  // No audio thread: the half-second fallback, due at once by now, gives the
  // safe context to the first tick that has the script lock.
  std::this_thread::sleep_for(600ms);
  std::unique_ptr<PaintingThread> painter;
  {
    zyq::ScopedLuaLock script(rig.controller.GetLuaLock());
    // Counted before the load is asked for: the idle thread may ask at once.
    const int asked = gate.asks.load();
    Restore(rig, "after the loop began");
    // The idle thread finds no loop and waits for this lock.
    ASSERT_TRUE(WaitUntil([&] { return gate.asks.load() > asked; }, 5000ms));
    rig.controller.EnterMessageLoop();
    painter = std::make_unique<PaintingThread>(gate);
  }
  EXPECT_TRUE(WaitForLoad(rig, "after the loop began", 5000ms));
  EXPECT_TRUE(WaitUntil([&] { return watch.replacements.load() == 1; }, 5000ms));
  EXPECT_EQ(watch.unheld.load(), 0);
  EXPECT_GE(gate.holds.load(), 1);
}

// Stands for a message thread that never comes while its own thread closes
// the plug-in: RunHeld waits until the waits are cancelled (or a bound no
// working close comes near).
class NeverComingGate : public MessageThreadGate {
 public:
  bool NeedsHold() const override { return true; }
  bool RunHeld(const std::function<void()>&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, 60s, [this] { return cancelled_; })) ++gaveUp_;
    waiting_ = false;
    return false;
  }
  bool EnterLoop() override { return false; }
  void CancelWaits() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }
  bool WaitUntilWaiting(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return waiting_; });
  }
  int GaveUp() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return gaveUp_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool cancelled_ = false;
  int gaveUp_ = 0;
};

// The plug-in closes on the message thread while its idle thread waits to
// hold that thread for a load: the close stops the idle thread, so it
// cancels that wait first instead of waiting for a thread that waits for it.
TEST(SynthControllerGate, ACloseOnTheMessageThreadEndsTheIdleThreadsWaitForIt) {
  NeverComingGate gate;
  ControllerRig rig(kScript, 2, &gate);
  rig.controller.Resume(44100.0f);
  // No audio thread: the half-second fallback gives the idle thread the
  // safe context, which it holds the message thread for.
  Restore(rig, "waiting for the message thread");
  ASSERT_TRUE(gate.WaitUntilWaiting(60000ms));
  rig.controller.Shutdown();
  EXPECT_EQ(gate.GaveUp(), 0);
  EXPECT_NE(rig.dsp.LoadedState(), "waiting for the message thread");
}

}  // namespace

// effClose from inside a host call on the same thread (the host closes the
// plug-in from its answer to a request the plug-in makes in that call): the
// close does not wait for the call that carries it, still waits for calls on
// other threads, and the plug-in is deleted only once the outermost call of
// the closing thread has returned.
//
// A call of another thread that outlives the close's wait (a script's dialog
// open inside the host's idle call, say) keeps the plug-in: the close
// returns, the host is no longer reached, and the plug-in is deleted once,
// on that call's thread, as the call leaves. Whoever comes last of the
// closing thread and the call deletes it, however close they come.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "plugin/vst2/plugin_base.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the plug-in and the host saw.
struct Log {
  std::atomic<int> closes{0};
  std::atomic<bool> destroyed{false};
  std::atomic<int> hostUpdates{0};
  // At the close: the call of the other thread had left, the plug-in lived.
  std::atomic<bool> otherInside{false};
  std::atomic<bool> otherLeft{false};
  std::atomic<bool> otherLeftAtClose{false};
  // In the host's answer, after effClose returned.
  bool destroyedInsideTheCall = true;
  Clock::duration closeTook{};
};
Log* gLog = nullptr;
AEffect* gEffect = nullptr;

// The host answers audioMasterUpdateDisplay by closing the plug-in.
VstIntPtr ClosingHost(AEffect*, int opcode, int, VstIntPtr, void*, float) {
  if (opcode != Vst2::audioMasterUpdateDisplay || gLog == nullptr) return 0;
  ++gLog->hostUpdates;
  const auto start = Clock::now();
  EXPECT_EQ(gEffect->dispatcher(gEffect, effClose, 0, 0, nullptr, 0.0f), 1);
  gLog->closeTook = Clock::now() - start;
  gLog->destroyedInsideTheCall = gLog->destroyed.load();
  return 0;
}

struct Nested : Vst2::PluginBase {
  Nested() : PluginBase(&ClosingHost, 1, 2) {}
  ~Nested() override { gLog->destroyed = true; }

  void processReplacing(float**, float**, std::int32_t) override {}
  void close() override {
    gLog->otherLeftAtClose = gLog->otherLeft.load();
    ++gLog->closes;
  }
  // The outer call: asks the host to update its display (which closes the plug-in), asks
  // again, then reads its own member: the plug-in must still be there.
  VstIntPtr vendorSpecific(std::int32_t, VstIntPtr, void*, float) override {
    updateDisplay();
    updateDisplay();  // the closed plug-in no longer reaches its host
    return answer;
  }
  // Parameter 1: a call of another thread that stays a while.
  float getParameter(std::int32_t index) override {
    if (index != 1) return 0.0f;
    gLog->otherInside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gLog->otherLeft = true;
    return 0.5f;
  }

  VstIntPtr answer = 7;
};

class NestedCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = &log_;
    gEffect = (new Nested)->getAeffect();
  }
  void TearDown() override {
    gEffect = nullptr;
    gLog = nullptr;
  }

  Log log_;
};

// The close's own wait limit is 5 s; a close that counts the call carrying
// it waits all of it.
constexpr auto kWellUnderTheCloseLimit = std::chrono::seconds(2);

TEST_F(NestedCloseTest, ACloseInsideACallOfItsThreadDeletesThePluginWhenTheCallReturns) {
  EXPECT_EQ(gEffect->dispatcher(gEffect, effVendorSpecific, 0, 0, nullptr, 0.0f), 7);
  EXPECT_EQ(log_.closes.load(), 1);
  EXPECT_EQ(log_.hostUpdates.load(), 1);
  EXPECT_FALSE(log_.destroyedInsideTheCall);
  EXPECT_TRUE(log_.destroyed.load());
  EXPECT_LT(log_.closeTook, kWellUnderTheCloseLimit);
}

TEST_F(NestedCloseTest, ACloseInsideACallOfItsThreadStillWaitsForOtherThreads) {
  std::thread other([] { EXPECT_EQ(gEffect->getParameter(gEffect, 1), 0.5f); });
  while (!log_.otherInside.load()) std::this_thread::yield();
  EXPECT_EQ(gEffect->dispatcher(gEffect, effVendorSpecific, 0, 0, nullptr, 0.0f), 7);
  other.join();
  EXPECT_EQ(log_.closes.load(), 1);
  EXPECT_TRUE(log_.otherLeftAtClose.load());
  EXPECT_FALSE(log_.destroyedInsideTheCall);
  EXPECT_TRUE(log_.destroyed.load());
  EXPECT_LT(log_.closeTook, kWellUnderTheCloseLimit);
}

// --- A call that outlives the close's wait ------------------------------------

// What a held plug-in and its host saw.
struct Watch {
  // The blocking editor idle call: entered, then held until released.
  std::latch entered{1};
  std::latch released{1};
  std::atomic<int> closes{0};
  // Called by the plug-in's close, on the closing thread.
  std::function<void()> onClose;
  std::atomic<int> destructions{0};
  std::atomic<std::thread::id> destroyedOn{};
  // Seen by the held call once released: the plug-in had been destroyed.
  std::atomic<bool> destroyedUnderTheCall{false};
  // Display updates the host got from the held call once released.
  std::atomic<int> updatesAfterRelease{0};
  std::atomic<bool> callReleased{false};
  // Yields of the held call once released, before it leaves.
  int lingering = 0;
};
Watch* gWatch = nullptr;

// Counts display updates and answers a vendor-specific request by closing
// the plug-in (a close from inside a call on the asking thread).
VstIntPtr WatchingHost(AEffect* effect, int opcode, int, VstIntPtr, void*, float) {
  if (gWatch == nullptr) return 0;
  if (opcode == Vst2::audioMasterUpdateDisplay && gWatch->callReleased.load()) {
    ++gWatch->updatesAfterRelease;
  }
  if (opcode == Vst2::audioMasterVendorSpecific) {
    return effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
  }
  return 0;
}

class HeldPlugin;

// Its idle call blocks until the test releases it.
class HoldingEditor : public Vst2::EditorBase {
 public:
  explicit HoldingEditor(HeldPlugin* plugin);
  void idle() override;

 private:
  HeldPlugin* plugin_;
};

class HeldPlugin : public Vst2::PluginBase {
 public:
  HeldPlugin() : PluginBase(&WatchingHost, 1, 1) {
    setEditor(std::make_unique<HoldingEditor>(this));
  }
  ~HeldPlugin() override {
    setEditor(nullptr);
    gWatch->destroyedOn = std::this_thread::get_id();
    ++gWatch->destructions;
  }

  // The plug-in's storage outlives it (one plug-in at a time): a deletion
  // under a running call shows as a failed check rather than a crash.
  static void* operator new(std::size_t size);
  static void operator delete(void*) {}

  void processReplacing(float**, float**, std::int32_t) override {}
  void close() override {
    ++gWatch->closes;
    if (gWatch->onClose) gWatch->onClose();
  }
  // Asks the host, which closes the plug-in from its answer.
  VstIntPtr vendorSpecific(std::int32_t, VstIntPtr, void*, float) override {
    return hostVendorSpecific(0, 0, nullptr, 0.0f);
  }

  // The body of the held idle call.
  void holdInIdle() {
    gWatch->entered.count_down();
    gWatch->released.wait();
    gWatch->callReleased = true;
    for (int i = 0; i < gWatch->lingering; ++i) std::this_thread::yield();
    updateDisplay();
    gWatch->destroyedUnderTheCall = gWatch->destructions.load() != 0;
  }
};

alignas(HeldPlugin) unsigned char gHeldPluginStorage[sizeof(HeldPlugin)];

void* HeldPlugin::operator new(std::size_t size) {
  EXPECT_EQ(size, sizeof gHeldPluginStorage);
  return gHeldPluginStorage;
}

HoldingEditor::HoldingEditor(HeldPlugin* plugin) : EditorBase(plugin), plugin_(plugin) {}

void HoldingEditor::idle() {
  // Nothing of the editor is touched once the call is held.
  HeldPlugin* plugin = plugin_;
  plugin->holdInIdle();
}

enum class CloseFrom {
  // effClose on a thread with no call into the plug-in.
  AThirdThread,
  // effClose from the host's answer inside a call on the closing thread.
  InsideACallOfTheClosingThread,
};

enum class Release {
  // Once effClose has returned: the held call outlives the close's wait.
  AfterTheClose,
  // As the close begins: the call leaves within the wait.
  AsTheCloseBegins,
  // From the plug-in's close, right after the wait gave up: the call and
  // the closing thread race to the plug-in's end.
  FromTheClose,
};

// What one held close gave.
struct Outcome {
  int closes = 0;
  int destructionsWhenTheCloseReturned = -1;
  int destructions = 0;
  bool destroyedUnderTheCall = false;
  int updatesAfterRelease = 0;
  bool destroyedOnTheCallersThread = false;
  bool destroyedOnTheClosingThread = false;
};

// Opens a held plug-in, holds an editor idle call on a thread of its own,
// closes the plug-in from another thread and releases the held call as told.
// With Release::FromTheClose, the call lingers callLingering yields before it
// leaves, and the close closeLingering yields once the call runs again.
Outcome HoldAndClose(CloseFrom from, Release release, int callLingering = 0,
                     int closeLingering = 0) {
  Watch watch;
  watch.lingering = callLingering;
  if (release == Release::FromTheClose) {
    watch.onClose = [&watch, closeLingering] {
      watch.released.count_down();
      if (closeLingering == 0) return;
      while (!watch.callReleased.load()) std::this_thread::yield();
      for (int i = 0; i < closeLingering; ++i) std::this_thread::yield();
    };
  }
  gWatch = &watch;
  Outcome outcome;
  AEffect* effect = (new HeldPlugin)->getAeffect();
  std::thread::id callerId;
  std::thread caller([&] {
    callerId = std::this_thread::get_id();
    EXPECT_EQ(effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0.0f), 0);
  });
  watch.entered.wait();
  std::thread::id closerId;
  std::thread closer([&] {
    closerId = std::this_thread::get_id();
    if (from == CloseFrom::AThirdThread) {
      EXPECT_EQ(effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f), 1);
    } else {
      EXPECT_EQ(effect->dispatcher(effect, effVendorSpecific, 0, 0, nullptr, 0.0f), 1);
    }
    outcome.destructionsWhenTheCloseReturned = watch.destructions.load();
  });
  if (release == Release::AsTheCloseBegins) watch.released.count_down();
  closer.join();
  if (release == Release::AfterTheClose) watch.released.count_down();
  caller.join();
  gWatch = nullptr;
  outcome.closes = watch.closes.load();
  outcome.destructions = watch.destructions.load();
  outcome.destroyedUnderTheCall = watch.destroyedUnderTheCall.load();
  outcome.updatesAfterRelease = watch.updatesAfterRelease.load();
  outcome.destroyedOnTheCallersThread = watch.destroyedOn.load() == callerId;
  outcome.destroyedOnTheClosingThread = watch.destroyedOn.load() == closerId;
  return outcome;
}

class OutlivingCallTest : public ::testing::Test {
 protected:
  void TearDown() override { Vst2::SetCloseWaitLimitForTesting(Vst2::kCloseWaitLimit); }
};

const char* NameOf(CloseFrom from) {
  return from == CloseFrom::AThirdThread ? "closed from a third thread"
                                         : "closed inside a call of the closing thread";
}

TEST_F(OutlivingCallTest, ACallOutlivingTheCloseKeepsThePluginUntilItLeaves) {
  Vst2::SetCloseWaitLimitForTesting(std::chrono::milliseconds(20));
  for (CloseFrom from : {CloseFrom::AThirdThread, CloseFrom::InsideACallOfTheClosingThread}) {
    SCOPED_TRACE(NameOf(from));
    const Outcome outcome = HoldAndClose(from, Release::AfterTheClose);
    EXPECT_EQ(outcome.closes, 1);
    // The close returned with the idle call still held: the plug-in lived on.
    EXPECT_EQ(outcome.destructionsWhenTheCloseReturned, 0);
    // Released, the call found the plug-in whole, no longer reached the
    // host, and deleted the plug-in on its own thread as it left.
    EXPECT_FALSE(outcome.destroyedUnderTheCall);
    EXPECT_EQ(outcome.updatesAfterRelease, 0);
    EXPECT_EQ(outcome.destructions, 1);
    EXPECT_TRUE(outcome.destroyedOnTheCallersThread);
  }
}

TEST_F(OutlivingCallTest, ACallLeavingWithinTheWaitLeavesTheDeletionToTheClose) {
  // The full limit: the released call leaves long before it.
  for (CloseFrom from : {CloseFrom::AThirdThread, CloseFrom::InsideACallOfTheClosingThread}) {
    SCOPED_TRACE(NameOf(from));
    const Outcome outcome = HoldAndClose(from, Release::AsTheCloseBegins);
    EXPECT_EQ(outcome.closes, 1);
    EXPECT_EQ(outcome.destructionsWhenTheCloseReturned, 1);
    EXPECT_FALSE(outcome.destroyedUnderTheCall);
    EXPECT_EQ(outcome.destructions, 1);
    EXPECT_TRUE(outcome.destroyedOnTheClosingThread);
  }
}

TEST_F(OutlivingCallTest, TheCallAndTheCloseEndingTogetherDeleteThePluginOnce) {
  // A wait that gives up at once; the call leaves while the closing thread
  // decides, sooner or later by a few yields.
  Vst2::SetCloseWaitLimitForTesting(std::chrono::milliseconds(0));
  constexpr int kRounds = 400;
  int byTheCall = 0;
  int byTheClose = 0;
  for (int round = 0; round < kRounds; ++round) {
    const CloseFrom from =
        round % 2 == 0 ? CloseFrom::AThirdThread : CloseFrom::InsideACallOfTheClosingThread;
    // Every third round the call lingers, every third the close.
    const int callLingering = round % 3 == 1 ? round % 17 : 0;
    const int closeLingering = round % 3 == 2 ? round % 29 : 0;
    const Outcome outcome =
        HoldAndClose(from, Release::FromTheClose, callLingering, closeLingering);
    ASSERT_EQ(outcome.destructions, 1) << "round " << round;
    ASSERT_FALSE(outcome.destroyedUnderTheCall) << "round " << round;
    ASSERT_TRUE(outcome.destroyedOnTheCallersThread || outcome.destroyedOnTheClosingThread)
        << "round " << round;
    if (outcome.destroyedOnTheCallersThread) ++byTheCall;
    if (outcome.destroyedOnTheClosingThread) ++byTheClose;
  }
  std::printf("deleted by the call %d times, by the close %d times\n", byTheCall, byTheClose);
}

}  // namespace

// effClose from inside a host call on the same thread (the host closes the
// plug-in from its answer to a request the plug-in makes in that call): the
// close does not wait for the call that carries it, still waits for calls on
// other threads, and the plug-in is deleted only once the outermost call of
// the closing thread has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace

/*
 * Tests the undo history through an engine whose patch is a single number, so each snapshot and
 * each restore can be checked by value. Edits raise that number by one, and the tests then follow
 * it through undo, redo, clearing and the depth limit, while a counting listener shows when the
 * stacks report a change. A second fixture adds an edit lock and runs patch loads on this or
 * another thread, to check which pending steps survive a load. Misuse is checked by the text the
 * manager writes to stderr.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "document/undo_redo_manager.h"

namespace {

using Quorvane::UndoRedoManager;
using testing::ElementsAre;
using testing::IsEmpty;

// An engine whose whole patch is one number.
class FakeEngine : public UndoRedoManager {
 public:
  zyq::LlonSnapshot TakeSnapshot() override {
    zyq::LlonSnapshot snapshot = zyq::MakeSnapshot(zyq::Llon(patch));
    // Kept as a weak pointer, so that the record does not prolong the snapshot's life and
    // expired() tells whether the manager still holds it.
    taken.push_back(snapshot);
    return snapshot;
  }
  void RestoreSnapshot(const zyq::LlonSnapshot& snapshot) override {
    // The address serves to compare identity with a taken snapshot; the patch value is restored
    // separately below.
    restored.push_back(snapshot.get());
    patch = snapshot->number;
  }

  double patch = 0;
  std::vector<std::weak_ptr<const zyq::Llon>> taken;
  std::vector<const zyq::Llon*> restored;
};

// These must equal the manager's messages to the letter, line end included, since captured stderr
// is compared whole.
constexpr const char* kUndoEmpty = "UndoRedoManager::Undo: called with empty undo stack\n";
constexpr const char* kRedoEmpty = "UndoRedoManager::Redo: called with empty redo stack\n";
constexpr const char* kFinalizeUnmatched =
    "UndoRedoManager::FinalizeFullPatchCommand: called without matching BeginFullPatchCommand\n";

// Fixture without an edit lock: here a pending step is accepted at its finalize whatever thread or
// epoch it began in.
class UndoRedoManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    engine.SetStackListener([this] { ++listenerCalls; });
  }

  // Records one step that adds 1, so after n edits from a fresh engine the patch is n. The empty
  // name at the finalize keeps the one given at the begin.
  void Edit(const std::string& name, const std::string& caller = "") {
    engine.BeginFullPatchCommand(name);
    engine.patch += 1;
    engine.FinalizeFullPatchCommand("", caller);
  }

  FakeEngine engine;
  int listenerCalls = 0;
};

// Both calls return before they touch a stack or the listener, so the two messages are the sole
// effect.
TEST_F(UndoRedoManagerTest, EmptyStacksReportMisuseAndChangeNothing) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine.Undo(), "");
  EXPECT_EQ(engine.Redo(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kUndoEmpty) + kRedoEmpty);
  EXPECT_EQ(listenerCalls, 0);
  EXPECT_FALSE(engine.HasUndoItems());
  EXPECT_FALSE(engine.HasRedoItems());
  EXPECT_FALSE(engine.UndoNeedsToStopAudio());
  EXPECT_FALSE(engine.RedoNeedsToStopAudio());
  EXPECT_THAT(engine.GetUndoItemList(), IsEmpty());
  EXPECT_TRUE(engine.restored.empty());
}

// Edit A takes the patch from 0 to 1 and B from 1 to 2, so each undo or redo can be told by the
// number it leaves.
TEST_F(UndoRedoManagerTest, UndoAndRedoRestoreTheSnapshotsAroundAnEdit) {
  Edit("A", "caller-a");
  Edit("B");
  EXPECT_TRUE(engine.UndoNeedsToStopAudio());
  EXPECT_EQ(engine.Undo(), "");
  EXPECT_EQ(engine.patch, 1);
  EXPECT_EQ(engine.Undo(), "caller-a");
  EXPECT_EQ(engine.patch, 0);
  EXPECT_FALSE(engine.UndoNeedsToStopAudio());
  EXPECT_TRUE(engine.RedoNeedsToStopAudio());
  // Lists run from the bottom of the stack to its top: B was undone first and lies at the bottom,
  // and A, the next to redo, comes last.
  EXPECT_THAT(engine.GetRedoItemList(), ElementsAre("B", "A"));
  EXPECT_EQ(engine.Redo(), "caller-a");
  EXPECT_EQ(engine.patch, 1);
  EXPECT_EQ(engine.Redo(), "");
  EXPECT_EQ(engine.patch, 2);
  EXPECT_THAT(engine.GetUndoItemList(), ElementsAre("A", "B"));
}

// The listener is called when a stack goes from empty to filled or back, which is when an undo or
// redo button would change state. One call covers both stacks even if both change in the same
// step.
TEST_F(UndoRedoManagerTest, ListenerHearsOnlyEmptyAndNonEmptyTransitions) {
  Edit("A");
  EXPECT_EQ(listenerCalls, 1);  // undo stack was empty
  Edit("B");
  Edit("C");
  EXPECT_EQ(listenerCalls, 1);
  engine.Undo();
  EXPECT_EQ(listenerCalls, 2);  // redo stack was empty
  engine.Undo();
  EXPECT_EQ(listenerCalls, 2);
  engine.Undo();
  EXPECT_EQ(listenerCalls, 3);  // undo stack now empty
  engine.Redo();
  EXPECT_EQ(listenerCalls, 4);  // undo stack was empty
  engine.Redo();
  EXPECT_EQ(listenerCalls, 4);
  engine.Redo();
  EXPECT_EQ(listenerCalls, 5);  // redo stack now empty
}

TEST_F(UndoRedoManagerTest, NewEditDropsTheRedoHistory) {
  Edit("A");
  Edit("B");
  Edit("C");
  engine.Undo();
  engine.Undo();
  // Resets the count, so that what follows measures D alone. Its one call comes from the redo
  // stack being dropped, as the undo stack still held A.
  listenerCalls = 0;
  Edit("D");
  EXPECT_EQ(listenerCalls, 1);
  EXPECT_FALSE(engine.HasRedoItems());
  EXPECT_THAT(engine.GetUndoItemList(), ElementsAre("A", "D"));
  engine.Undo();
  // D began from A's after-snapshot, which is 1, so the dropped edits B and C leave no trace in
  // it.
  EXPECT_EQ(engine.patch, 1);
}

// The 101st edit pushes out the oldest. The remaining hundred lead back to the before-snapshot of
// "Edit 2", which is 1, so the starting value 0 can no longer be reached.
TEST_F(UndoRedoManagerTest, HistoryKeepsTheLastHundredEdits) {
  for (int i = 1; i <= 101; ++i) Edit("Edit " + std::to_string(i));
  const std::vector<std::string> names = engine.GetUndoItemList();
  ASSERT_EQ(names.size(), 100u);
  EXPECT_EQ(names.front(), "Edit 2");
  EXPECT_EQ(names.back(), "Edit 101");
  for (int i = 0; i < 100; ++i) engine.Undo();
  EXPECT_EQ(engine.patch, 1);  // the state before "Edit 2"
  testing::internal::CaptureStderr();
  engine.Undo();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kUndoEmpty);
  EXPECT_EQ(engine.patch, 1);
}

TEST_F(UndoRedoManagerTest, BeginReusesTheLastAfterSnapshot) {
  Edit("A");
  // The first edit finds no earlier command, so it captures both its before and its after state.
  ASSERT_EQ(engine.taken.size(), 2u);
  engine.patch = 5;  // a change recorded by no command
  Edit("B");
  ASSERT_EQ(engine.taken.size(), 3u);  // only the after-snapshot of B was taken
  engine.Undo();
  ASSERT_EQ(engine.restored.size(), 1u);
  // taken[1] is the after-snapshot of A, which B shares as its before-snapshot. It can still be
  // locked because A on the undo stack and B on the redo stack hold it.
  EXPECT_EQ(engine.restored[0], engine.taken[1].lock().get());
  // B ran from 5 to 6, yet its undo goes to 1, the state A left.
  EXPECT_EQ(engine.patch, 1);  // the unrecorded change is undone with B
}

TEST_F(UndoRedoManagerTest, SnapshotsAreSharedAndReleasedWithTheirCommands) {
  Edit("A");
  Edit("B");
  Edit("C");
  // A takes two snapshots, B and C one each, since each of them starts from the snapshot before
  // it.
  ASSERT_EQ(engine.taken.size(), 4u);  // n edits hold n + 1 snapshots
  for (const auto& snapshot : engine.taken) EXPECT_FALSE(snapshot.expired());
  engine.ClearUndoStack();
  EXPECT_TRUE(engine.taken[0].expired());
  EXPECT_TRUE(engine.taken[1].expired());
  // The begin of C took B's after-snapshot, and finalizing does not release the pending one, so
  // this snapshot outlives its commands.
  EXPECT_FALSE(engine.taken[2].expired());  // still the pending before-snapshot
  EXPECT_TRUE(engine.taken[3].expired());
}

TEST_F(UndoRedoManagerTest, CommandNames) {
  engine.BeginFullPatchCommand("Connect Wire");
  engine.FinalizeFullPatchCommand("", "");
  engine.BeginFullPatchCommand("Connect Wire");
  engine.FinalizeFullPatchCommand("", "");
  // Empty at both the begin and the finalize, so the fallback name is used.
  engine.BeginFullPatchCommand("");
  engine.FinalizeFullPatchCommand("", "");
  engine.BeginFullPatchCommand("Move");
  // A name given at the finalize replaces the one from the begin.
  engine.FinalizeFullPatchCommand("Remove Module", "");
  EXPECT_THAT(engine.GetUndoItemList(),
              ElementsAre("Connect Wire", "Connect Wire", "Unknown Command", "Remove Module"));
}

// There are two ways to have nothing pending: no begin at all, and a begin that was cancelled.
// Both give the same message.
TEST_F(UndoRedoManagerTest, FinalizeNeedsAPendingBegin) {
  testing::internal::CaptureStderr();
  engine.FinalizeFullPatchCommand("A", "");
  engine.BeginFullPatchCommand("B");
  engine.CancelFullPatchCommand();
  engine.FinalizeFullPatchCommand("B", "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(kFinalizeUnmatched) + kFinalizeUnmatched);
  EXPECT_FALSE(engine.HasUndoItems());
  EXPECT_EQ(listenerCalls, 0);
  // The one snapshot is from the begin of "B"; a refused finalize returns before it captures
  // anything.
  EXPECT_EQ(engine.taken.size(), 1u);
}

// The before-snapshot stays pending after a finalize, so both commands start from 0. Undoing the
// second goes to 0 and not to 1, and undoing the first leaves it there.
TEST_F(UndoRedoManagerTest, RepeatedFinalizeRecordsAnotherCommandFromTheSameBegin) {
  engine.BeginFullPatchCommand("Turn");
  engine.patch = 1;
  engine.FinalizeFullPatchCommand("", "");
  engine.patch = 2;
  engine.FinalizeFullPatchCommand("", "");
  EXPECT_THAT(engine.GetUndoItemList(), ElementsAre("Turn", "Turn"));
  engine.Undo();
  EXPECT_EQ(engine.patch, 0);
  engine.Undo();
  EXPECT_EQ(engine.patch, 0);
}

TEST_F(UndoRedoManagerTest, ClearUndoStack) {
  // With both stacks empty there is no change to report.
  engine.ClearUndoStack();
  EXPECT_EQ(listenerCalls, 0);

  Edit("A");
  Edit("B");
  engine.Undo();
  engine.BeginFullPatchCommand("Pending");
  listenerCalls = 0;
  engine.ClearUndoStack();
  // Undo holds A and redo holds B, yet clearing both gives a single call.
  EXPECT_EQ(listenerCalls, 1);
  EXPECT_FALSE(engine.HasUndoItems());
  EXPECT_FALSE(engine.HasRedoItems());

  engine.FinalizeFullPatchCommand("", "");  // the pending edit survives
  EXPECT_THAT(engine.GetUndoItemList(), ElementsAre("Pending"));
}

// An undo moves the command across the stacks, calls the listener, and restores last. A throw from
// the listener therefore leaves the command on the redo stack and the patch as it was.
TEST_F(UndoRedoManagerTest, ListenerRunsBeforeTheCommandAndItsErrorReachesTheCaller) {
  Edit("A");
  engine.SetStackListener([this] {
    EXPECT_EQ(engine.patch, 1);
    EXPECT_TRUE(engine.HasRedoItems());
    throw std::runtime_error("listener failed");
  });
  EXPECT_THROW(engine.Undo(), std::runtime_error);
  EXPECT_FALSE(engine.HasUndoItems());
  EXPECT_TRUE(engine.HasRedoItems());
  EXPECT_EQ(engine.patch, 1);
}

TEST_F(UndoRedoManagerTest, ListenerMayClearTheStacksOrReplaceItselfWhileCalled) {
  Edit("A", "caller-a");
  engine.SetStackListener([this] {
    // This drops the stacks' references to the command being undone; the undo's own reference
    // keeps it alive for the restore and the returned caller string.
    engine.ClearUndoStack();
    engine.SetStackListener(nullptr);
  });
  EXPECT_EQ(engine.Undo(), "caller-a");
  EXPECT_EQ(engine.patch, 0);
  EXPECT_FALSE(engine.HasRedoItems());
}

// The base class captures a null snapshot, so its begin leaves nothing pending and the finalize
// reports itself unmatched.
TEST(UndoRedoManagerBase, HasNoSnapshotsSoRecordsNothing) {
  UndoRedoManager manager;
  EXPECT_EQ(manager.TakeSnapshot(), nullptr);
  testing::internal::CaptureStderr();
  manager.BeginFullPatchCommand("A");
  manager.FinalizeFullPatchCommand("A", "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kFinalizeUnmatched);
  EXPECT_FALSE(manager.HasUndoItems());
}

// With an edit lock (a plug-in's script lock, which every load holds), a step
// whose press and release lie in different holds of the lock never spans a
// load: the load's clear voids it, and its undo can never bring back the
// patch the load replaced. A load that is itself a step keeps its step.
class UndoRedoManagerWithEditLockTest : public UndoRedoManagerTest {
 protected:
  void SetUp() override {
    UndoRedoManagerTest::SetUp();
    lock = OSCreateLock();
    engine.SetEditLock(lock);
  }
  void TearDown() override {
    // The engine is a fixture member and outlives this call, so it must let go of the lock before
    // the lock is destroyed.
    engine.SetEditLock(nullptr);
    OSDestroyLock(lock);
  }
  // A host's state arriving on a thread of its own: the patch replaced and
  // the history cleared, in one hold of the lock.
  void LoadOnAnotherThread(double patch) {
    // Joined before returning, so the load is complete when the test goes on. The caller must not
    // hold the lock here, or the join would wait forever.
    std::thread([&] {
      // Held around both statements; ClearUndoStack enters the lock again inside, so the lock has
      // to be re-entrant.
      const UndoRedoManager::EditAccess access(&engine);
      engine.patch = patch;
      engine.ClearUndoStack();
    }).join();
  }
  // A load that the user asked for, recorded as a step, on a thread of its own.
  void LoadStepOnAnotherThread(double patch) {
    std::thread([&] {
      const UndoRedoManager::EditAccess access(&engine);
      // Begun in the same hold as the clear below, which is what lets the step survive it and be
      // finalized.
      engine.BeginFullPatchCommand("Load Patch");
      engine.patch = patch;
      engine.ClearUndoStack();
      engine.FinalizeFullPatchCommand("", "load");
    }).join();
  }

  OSLockHandle lock = nullptr;
};

TEST_F(UndoRedoManagerWithEditLockTest, AStepSpanningALoadRecordsNothingWhereverTheLoadRan) {
  struct Case {
    const char* what;
    bool loadOnThisThread;
  };
  for (const Case& c :
       {Case{"a load on another thread", false}, Case{"a load on this thread", true}}) {
    SCOPED_TRACE(c.what);
    engine.ClearUndoStack();
    engine.patch = 1;
    engine.BeginFullPatchCommand("Move Knob");  // the press
    engine.patch = 2;
    if (c.loadOnThisThread) {
      // The thread is the same as at the press, but the press's hold has ended, so the clear does
      // not carry the step over.
      const UndoRedoManager::EditAccess access(&engine);
      engine.patch = 7;
      engine.ClearUndoStack();
    } else {
      LoadOnAnotherThread(7);
    }
    testing::internal::CaptureStderr();
    engine.FinalizeFullPatchCommand("", "");  // the release
    // A voided step is dropped without a message, as the begin and finalize did match; the
    // finalize after it finds nothing pending and does complain.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(engine.HasUndoItems());
    EXPECT_EQ(engine.patch, 7);
    // Nothing of the step is left to finalize later.
    testing::internal::CaptureStderr();
    engine.FinalizeFullPatchCommand("", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kFinalizeUnmatched);
    EXPECT_FALSE(engine.HasUndoItems());
  }
}

TEST_F(UndoRedoManagerWithEditLockTest, ALoadThatIsAStepKeepsItAndAStepItInterruptedAddsNone) {
  engine.patch = 1;
  engine.BeginFullPatchCommand("Move Knob");  // the press, before the user's load
  // The load's begin takes over the single pending slot, capturing 1 before it sets 5.
  LoadStepOnAnotherThread(5);
  // The pending step is now the load's, begun on another thread, so this release cancels it
  // instead of recording "Load Patch" again.
  engine.FinalizeFullPatchCommand("", "");  // the release takes no other thread's step
  EXPECT_THAT(engine.GetUndoItemList(), ElementsAre("Load Patch"));
  EXPECT_EQ(engine.Undo(), "load");
  EXPECT_EQ(engine.patch, 1);
}

// The load's clear removes A. B then goes from 10 to 11, and both "Turn" steps start from 11, so
// three undos give 11, 11 and 10.
TEST_F(UndoRedoManagerWithEditLockTest, StepsAroundLoadsAreRecordedAsWithoutALock) {
  Edit("A");
  LoadOnAnotherThread(10);
  Edit("B");
  engine.BeginFullPatchCommand("Turn");
  engine.patch = 12;
  engine.FinalizeFullPatchCommand("", "");
  engine.patch = 13;
  engine.FinalizeFullPatchCommand("", "");  // a repeated release from the same press
  EXPECT_THAT(engine.GetUndoItemList(), ElementsAre("B", "Turn", "Turn"));
  engine.Undo();
  engine.Undo();
  engine.Undo();
  EXPECT_EQ(engine.patch, 10) << "undo went back past the load";
}

// Each of the four calls below empties or first fills a stack, so the listener runs four times and
// can check the lock from inside each one.
TEST_F(UndoRedoManagerWithEditLockTest, EveryCallHoldsTheLock) {
  engine.SetStackListener([this] {
    ++listenerCalls;
    EXPECT_TRUE(OSLockHeldByThisThread(lock));
  });
  Edit("A");
  engine.Undo();
  engine.Redo();
  engine.ClearUndoStack();
  EXPECT_EQ(listenerCalls, 4);
  // The snapshots too are taken under it.
  struct Checking : FakeEngine {
    OSLockHandle expected = nullptr;
    zyq::LlonSnapshot TakeSnapshot() override {
      EXPECT_TRUE(OSLockHeldByThisThread(expected));
      return FakeEngine::TakeSnapshot();
    }
  } checking;
  checking.expected = lock;
  checking.SetEditLock(lock);
  checking.BeginFullPatchCommand("A");
  checking.FinalizeFullPatchCommand("", "");
  EXPECT_EQ(checking.taken.size(), 2u);
  checking.SetEditLock(nullptr);
  // Each entry was matched by a leave, so nothing is still held once the calls are over.
  EXPECT_FALSE(OSLockHeldByThisThread(lock));
}

}  // namespace

// Undo and redo history of the patch, kept as full-patch snapshot commands.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "document/llon.h"
#include "plugin/services/os_helpers.h"

namespace Quorvane {

// The engine derives from this class and supplies the two snapshot
// operations. Used on the GUI thread and by scripts; a plug-in gives it its
// script lock (SetEditLock), which every replacement of the patch holds, and
// every call here takes that lock, so the history and the snapshots are never
// read while a load on another thread replaces the patch or clears them.
class UndoRedoManager {
 public:
  class Command {
   public:
    Command(std::string name, std::string callerString, bool needsToStopAudio);
    virtual ~Command() = default;
    virtual void Undo() = 0;
    virtual void Redo() = 0;

    std::string name;          // the label shown in the item lists
    std::string callerString;  // handed back when the command is undone or redone
    bool needsToStopAudio;
  };

  // Restores its before-snapshot on undo and its after-snapshot on redo.
  class CommandFullPatch : public Command {
   public:
    CommandFullPatch(std::string name, std::string callerString, zyq::LlonSnapshot beforeSnapshot,
                     zyq::LlonSnapshot afterSnapshot, UndoRedoManager& owner);
    void Undo() override;
    void Redo() override;

    zyq::LlonSnapshot beforeSnapshot;
    zyq::LlonSnapshot afterSnapshot;
    UndoRedoManager* owner;  // not owned
  };

  // One user gesture as one undo step: Begin (with an empty name) when made,
  // Finalize under the label when it ends. Without a manager it does
  // nothing. An error raised while finalizing (a script listener's, say) is
  // written to the standard error stream; the program goes on.
  class ScopedFullPatchCommand {
   public:
    ScopedFullPatchCommand(UndoRedoManager* manager, std::string label);
    ~ScopedFullPatchCommand();
    ScopedFullPatchCommand(const ScopedFullPatchCommand&) = delete;
    ScopedFullPatchCommand& operator=(const ScopedFullPatchCommand&) = delete;

    // After the caller cancelled the edit itself: the end finalizes nothing.
    void ClearManager() { manager_ = nullptr; }

   private:
    UndoRedoManager* manager_;  // not owned; may be null
    std::string label_;
  };

  // Holds a manager's edit lock for its life (nothing without a manager or a
  // lock): what a gesture on the GUI thread reads or changes of the patch
  // (its modules, connections, racks, the running document) between the
  // history's calls stays as it was until the scope ends. Re-entrant.
  class EditAccess {
   public:
    explicit EditAccess(const UndoRedoManager* manager);
    ~EditAccess();
    EditAccess(const EditAccess&) = delete;
    EditAccess& operator=(const EditAccess&) = delete;

   private:
    OSLockHandle lock_;
  };

  // Told, without arguments, when a stack turns empty or non-empty.
  using StackListener = std::function<void()>;

  static constexpr std::size_t kMaxUndoDepth = 100;

  UndoRedoManager() = default;
  virtual ~UndoRedoManager();
  UndoRedoManager(const UndoRedoManager&) = delete;
  UndoRedoManager& operator=(const UndoRedoManager&) = delete;

  // The running patch; the base has none and returns an empty pointer.
  virtual zyq::LlonSnapshot TakeSnapshot();
  // Replaces the running patch by the snapshot; the base does nothing.
  virtual void RestoreSnapshot(const zyq::LlonSnapshot& snapshot);

  // Each returns the caller string of the command undone or redone, or an
  // empty string when the stack was empty.
  std::string Undo();
  std::string Redo();

  // Call Begin before an edit and exactly one of Finalize (the edit
  // happened) or Cancel (nothing changed) after it. With an edit lock, a step
  // whose Begin and Finalize lie in different holds of the lock (a gesture's
  // press and release) records nothing when the history was replaced in
  // between (a load cleared it, or another thread began a step): it would
  // span two patches, and its undo would bring back the one the load
  // replaced. A load that is itself a step (Begin, the load, Finalize in one
  // hold) keeps its step.
  void BeginFullPatchCommand(const std::string& name);
  void FinalizeFullPatchCommand(const std::string& name, const std::string& callerString);
  void CancelFullPatchCommand();

  bool UndoNeedsToStopAudio() const;
  bool RedoNeedsToStopAudio() const;
  bool HasUndoItems() const;
  bool HasRedoItems() const;
  void ClearUndoStack();  // empties both stacks
  // Command names from the bottom of the stack to its top (the next to run).
  std::vector<std::string> GetUndoItemList() const;
  std::vector<std::string> GetRedoItemList() const;

  // An empty function object removes the listener.
  void SetStackListener(StackListener listener);

  // The lock described above; null (the default) locks nothing. Set it
  // before, and clear it after, any thread uses the manager.
  void SetEditLock(OSLockHandle lock) { editLock_.store(lock); }
  OSLockHandle GetEditLock() const { return editLock_.load(); }

 protected:
  void PushCommand(std::unique_ptr<Command> command);

 private:
  // Shared so that a command outlives a listener or a restore that clears the
  // stacks while it runs.
  using Stack = std::vector<std::shared_ptr<Command>>;

  static void DestroyFromTop(Stack& stack);
  static std::vector<std::string> Names(const Stack& stack);
  void NotifyStackListener();

  Stack undoStack_;
  Stack redoStack_;
  // The hold of the edit lock, and the thread, a pending step was begun in.
  std::uint64_t CurrentHold() const { return OSLockHoldSerial(editLock_.load()); }
  bool PendingBelongsHere() const;

  zyq::LlonSnapshot pendingBeforeSnapshot_;
  std::string pendingName_;
  std::uint64_t pendingHold_ = 0;
  std::thread::id pendingThread_;
  // Counts Begins and clears: a pending step is valid while this stays the
  // count it saw (or a clear of its own hold adopted it).
  std::uint64_t historyEpoch_ = 0;
  std::uint64_t pendingEpoch_ = 0;
  StackListener stackListener_;
  std::atomic<OSLockHandle> editLock_{nullptr};
};

}  // namespace Quorvane

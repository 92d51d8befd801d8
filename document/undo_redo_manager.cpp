/*
 * Keeps undo and redo stacks of commands, each holding a snapshot of the whole patch before and
 * after an edit. An edit is recorded by a begin, which stores a before-snapshot in a single
 * pending slot, and a finalize, which captures the after state and pushes a command. Undo and redo
 * move a command between the stacks, tell the listener, and then restore through the virtual
 * snapshot methods that an engine overrides. Public calls enter the edit lock if one is set, and
 * an epoch counter voids a pending step when a load clears the history in between.
 */
#include "document/undo_redo_manager.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace Quorvane {

UndoRedoManager::Command::Command(std::string name, std::string callerString, bool needsToStopAudio)
    : name(std::move(name)),
      callerString(std::move(callerString)),
      needsToStopAudio(needsToStopAudio) {}

// Asks for the audio to stop in each case, since undoing or redoing it replaces the full patch.
// The owner is kept as a plain pointer and must outlive the command.
UndoRedoManager::CommandFullPatch::CommandFullPatch(std::string name, std::string callerString,
                                                    zyq::LlonSnapshot beforeSnapshot,
                                                    zyq::LlonSnapshot afterSnapshot,
                                                    UndoRedoManager& owner)
    : Command(std::move(name), std::move(callerString), true),
      beforeSnapshot(std::move(beforeSnapshot)),
      afterSnapshot(std::move(afterSnapshot)),
      owner(&owner) {}

void UndoRedoManager::CommandFullPatch::Undo() {
  // A reference of its own keeps the snapshot alive through the restore, even if that call drops
  // the command from the stacks.
  const zyq::LlonSnapshot snapshot = beforeSnapshot;
  owner->RestoreSnapshot(snapshot);
}

void UndoRedoManager::CommandFullPatch::Redo() {
  const zyq::LlonSnapshot snapshot = afterSnapshot;
  owner->RestoreSnapshot(snapshot);
}

UndoRedoManager::~UndoRedoManager() {
  stackListener_ = nullptr;
  // Commands are released newest first, instead of leaving the order to the container.
  DestroyFromTop(undoStack_);
  DestroyFromTop(redoStack_);
  pendingBeforeSnapshot_.reset();
  pendingName_.clear();
}

// Null means there is nothing to record: a begin then leaves no pending step and the finalize
// reports itself unmatched.
zyq::LlonSnapshot UndoRedoManager::TakeSnapshot() {
  return nullptr;
}

void UndoRedoManager::RestoreSnapshot(const zyq::LlonSnapshot&) {}

UndoRedoManager::EditAccess::EditAccess(const UndoRedoManager* manager)
    : lock_(manager != nullptr ? manager->GetEditLock() : nullptr) {
  // The lock is null when no manager or no edit lock is given. It is remembered in lock_, so the
  // destructor leaves the same lock even if the manager's was changed meanwhile.
  OSEnterLock(lock_);
}

UndoRedoManager::EditAccess::~EditAccess() {
  OSLeaveLock(lock_);
}

// The command is moved first, then the listener is told, then the patch is restored, so the
// listener sees the new stacks but the old patch. If it throws, the restore is skipped.
std::string UndoRedoManager::Undo() {
  const EditAccess access(this);
  if (undoStack_.empty()) {
    std::fputs("UndoRedoManager::Undo: called with empty undo stack\n", stderr);
    return {};
  }
  const bool redoWasEmpty = redoStack_.empty();
  // Shared with the redo stack below, so the command lives to the end of this call even if the
  // listener clears the stacks.
  std::shared_ptr<Command> command = std::move(undoStack_.back());
  undoStack_.pop_back();
  redoStack_.push_back(command);
  // Reports just the changes between empty and filled; a further undo in mid-history stays silent.
  if (undoStack_.empty() || redoWasEmpty) NotifyStackListener();
  command->Undo();
  return command->callerString;
}

// Mirrors Undo, with the same order of move, notice and restore.
std::string UndoRedoManager::Redo() {
  const EditAccess access(this);
  if (redoStack_.empty()) {
    std::fputs("UndoRedoManager::Redo: called with empty redo stack\n", stderr);
    return {};
  }
  const bool undoWasEmpty = undoStack_.empty();
  std::shared_ptr<Command> command = std::move(redoStack_.back());
  redoStack_.pop_back();
  undoStack_.push_back(command);
  if (redoStack_.empty() || undoWasEmpty) NotifyStackListener();
  command->Redo();
  return command->callerString;
}

void UndoRedoManager::BeginFullPatchCommand(const std::string& name) {
  const EditAccess access(this);
  // The last command's after-snapshot is the patch as it is now, unless it was
  // changed without a command; reusing it spares the expensive capture.
  const auto* last =
      undoStack_.empty() ? nullptr : dynamic_cast<const CommandFullPatch*>(undoStack_.back().get());
  pendingBeforeSnapshot_ = last != nullptr ? last->afterSnapshot : TakeSnapshot();
  pendingName_ = name;
  // The hold, thread and epoch stamped here decide later whether the step survives a clear and who
  // may finalize it.
  pendingHold_ = CurrentHold();
  pendingThread_ = std::this_thread::get_id();
  // A new epoch starts with each begin, and the step is stamped with it, so a later clear makes
  // the stamp stale unless it renews it.
  pendingEpoch_ = ++historyEpoch_;
}

// Without an edit lock a pending step is accepted as it is. With one, no clear may have voided it,
// and the finalize must come from the thread that began it.
bool UndoRedoManager::PendingBelongsHere() const {
  if (editLock_.load() == nullptr) return true;
  return pendingEpoch_ == historyEpoch_ && pendingThread_ == std::this_thread::get_id();
}

void UndoRedoManager::FinalizeFullPatchCommand(const std::string& name,
                                               const std::string& callerString) {
  const EditAccess access(this);
  if (!pendingBeforeSnapshot_) {
    std::fputs(
        "UndoRedoManager::FinalizeFullPatchCommand: called without matching "
        "BeginFullPatchCommand\n",
        stderr);
    return;
  }
  if (!PendingBelongsHere()) {
    // Begun before the patch was replaced by a load (or taken over by another
    // thread's step): its before-snapshot is of a patch that no longer runs.
    CancelFullPatchCommand();
    return;
  }
  if (!name.empty()) pendingName_ = name;
  if (pendingName_.empty()) pendingName_ = "Unknown Command";
  // The before-snapshot is copied and stays pending, so a repeated finalize records another
  // command from the same starting state.
  PushCommand(std::make_unique<CommandFullPatch>(pendingName_, callerString, pendingBeforeSnapshot_,
                                                 TakeSnapshot(), *this));
}

void UndoRedoManager::CancelFullPatchCommand() {
  const EditAccess access(this);
  pendingName_.clear();
  pendingBeforeSnapshot_.reset();
}

bool UndoRedoManager::UndoNeedsToStopAudio() const {
  const EditAccess access(this);
  return !undoStack_.empty() && undoStack_.back()->needsToStopAudio;
}

bool UndoRedoManager::RedoNeedsToStopAudio() const {
  const EditAccess access(this);
  return !redoStack_.empty() && redoStack_.back()->needsToStopAudio;
}

bool UndoRedoManager::HasUndoItems() const {
  const EditAccess access(this);
  return !undoStack_.empty();
}

bool UndoRedoManager::HasRedoItems() const {
  const EditAccess access(this);
  return !redoStack_.empty();
}

void UndoRedoManager::ClearUndoStack() {
  const EditAccess access(this);
  // The patch is replaced: a step pending from an earlier hold spans the
  // replacement; one begun in this very hold (a load that is a step) goes on.
  ++historyEpoch_;
  // Say a step was begun at epoch 4 and this clear makes it 5. In the same hold and thread the
  // stamp becomes 5 and the finalize records it; otherwise it stays 4 and the finalize cancels it.
  if (pendingBeforeSnapshot_ && pendingHold_ == CurrentHold() &&
      pendingThread_ == std::this_thread::get_id())
    pendingEpoch_ = historyEpoch_;
  // Must come after the epoch change, because a pending step has to be voided even when there is
  // no history to drop.
  if (undoStack_.empty() && redoStack_.empty()) return;
  DestroyFromTop(undoStack_);
  DestroyFromTop(redoStack_);
  NotifyStackListener();
}

std::vector<std::string> UndoRedoManager::GetUndoItemList() const {
  const EditAccess access(this);
  return Names(undoStack_);
}

std::vector<std::string> UndoRedoManager::GetRedoItemList() const {
  const EditAccess access(this);
  return Names(redoStack_);
}

void UndoRedoManager::SetStackListener(StackListener listener) {
  const EditAccess access(this);
  stackListener_ = std::move(listener);
}

void UndoRedoManager::PushCommand(std::unique_ptr<Command> command) {
  // Both states are read before the stacks change, as the notice at the end depends on what they
  // were.
  const bool redoHadCommands = !redoStack_.empty();
  const bool undoWasEmpty = undoStack_.empty();
  // A new edit branches off from the current patch, so the undone commands no longer lead on from
  // it.
  DestroyFromTop(redoStack_);
  undoStack_.push_back(std::move(command));
  // Over the limit the oldest command goes, from the bottom, so the latest edits stay undoable.
  if (undoStack_.size() > kMaxUndoDepth) undoStack_.erase(undoStack_.begin());
  if (redoHadCommands || undoWasEmpty) NotifyStackListener();
}

void UndoRedoManager::DestroyFromTop(Stack& stack) {
  while (!stack.empty()) stack.pop_back();
}

// Lists from bottom to top, so the last name is the next command to be undone or redone.
std::vector<std::string> UndoRedoManager::Names(const Stack& stack) {
  std::vector<std::string> names;
  names.reserve(stack.size());
  for (const auto& command : stack) names.push_back(command->name);
  return names;
}

void UndoRedoManager::NotifyStackListener() {
  if (!stackListener_) return;
  // A copy, so that a listener that replaces itself is not destroyed mid-call.
  const StackListener listener = stackListener_;
  listener();
}

UndoRedoManager::ScopedFullPatchCommand::ScopedFullPatchCommand(UndoRedoManager* manager,
                                                                std::string label)
    : manager_(manager), label_(std::move(label)) {
  // Begun without a name; the label is given at the finalize, where an empty one becomes "Unknown
  // Command". A null manager makes the whole scope do nothing.
  if (manager_ != nullptr) manager_->BeginFullPatchCommand(std::string());
}

UndoRedoManager::ScopedFullPatchCommand::~ScopedFullPatchCommand() {
  if (manager_ == nullptr) return;
  // A destructor must not throw: report and go on.
  try {
    // Runs on any exit from the scope, so an edit left by an exception is recorded too. The
    // manager must still exist at this point.
    manager_->FinalizeFullPatchCommand(label_, std::string());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "UndoRedoManager::ScopedFullPatchCommand: %s\n", e.what());
  } catch (...) {
    std::fputs("UndoRedoManager::ScopedFullPatchCommand: unknown error\n", stderr);
  }
}

}  // namespace Quorvane

// Undo and redo history of the patch, kept as full-patch snapshot commands.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/llon.h"

namespace Quorvane {

// The engine derives from this class and supplies the two snapshot
// operations. Used on the GUI thread only; it has no lock of its own.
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
  // happened) or Cancel (nothing changed) after it.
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
  zyq::LlonSnapshot pendingBeforeSnapshot_;
  std::string pendingName_;
  StackListener stackListener_;
};

}  // namespace Quorvane

#pragma once
// Mixin of controls whose edits become undo steps of the patch. The control
// factory hands the patch's undo manager to every control that has it; a
// control without a manager records nothing.

namespace Quorvane {
class UndoRedoManager;
}

namespace QuorvaneGUI {

class UndoRedoManagerUser {
 public:
  virtual ~UndoRedoManagerUser() = default;

  void SetUndoRedoManager(Quorvane::UndoRedoManager* manager) { undoRedoManager = manager; }
  Quorvane::UndoRedoManager* GetUndoRedoManager() const { return undoRedoManager; }

 protected:
  Quorvane::UndoRedoManager* undoRedoManager = nullptr;  // not owned; may be null
};

}  // namespace QuorvaneGUI

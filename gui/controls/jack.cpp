#include "gui/controls/jack.h"

#include <cstdio>
#include <exception>
#include <string>

#include "document/undo_redo_manager.h"

namespace QuorvaneGUI {

namespace {

void PrintFailure(const char* text) {
  std::string line = text;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace

Jack::Jack(int diameter) : diameter(diameter) {
  setSize(diameter, diameter);
}

Jack::~Jack() = default;

juce::Point<float> Jack::GetConnectionPoint() {
  return {static_cast<float>(diameter) / 2.0f, static_cast<float>(diameter) / 2.0f};
}

void Jack::mouseDown(const juce::MouseEvent& e) {
  juce::Component::unfocusAllComponents();
  // A jack outside the racks has no cable handler: it takes no gestures.
  if (handler == nullptr) return;
  // The patch stays as it is while the press reads and changes it: a load on
  // another thread waits (the edit lock).
  const Quorvane::UndoRedoManager::EditAccess access(handler->GetUndoRedoManager());
  const bool menu = e.mods.isRightButtonDown();
  // A pull reaches the handler only when the jack was set up; only then may
  // the handler have opened its undo step before failing.
  const bool pullReachesHandler = !menu && module != nullptr;
  try {
    if (menu) {
      ShowJackMenu(e.getScreenX(), e.getScreenY());
    } else {
      StartPullingWire(e);
    }
    return;
  } catch (const std::exception& error) {
    PrintFailure(error.what());
  } catch (...) {
    PrintFailure("Jack::mouseDown: unknown error while handling the press.");
  }
  if (pullReachesHandler) {
    if (Quorvane::UndoRedoManager* manager = handler->GetUndoRedoManager())
      manager->CancelFullPatchCommand();
  }
}

}  // namespace QuorvaneGUI

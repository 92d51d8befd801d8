// The control factory: a panel definition's type name to a control.
#include <functional>
#include <string>
#include <unordered_map>

#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/sketch_control.h"
#include "gui/controls/sketch_jack.h"

namespace QuorvaneGUI {

namespace {

using Maker = std::function<SketchControl*()>;
using Vocabulary = std::unordered_map<std::string, Maker>;

constexpr int kJackDiameter = 16;

SketchControl* MakeJack() {
  return new SketchJack(kJackDiameter);
}

// Recognised only on small panels; returned without the undo manager.
const Vocabulary& SmallPanelVocabulary() {
  // Built on the first call and kept until exit. The entries hold makers, so no control exists
  // until one of them is called.
  static const Vocabulary vocabulary = {
      {"jack", MakeJack},
  };
  return vocabulary;
}

// Recognised on every panel.
const Vocabulary& SharedVocabulary() {
  static const Vocabulary vocabulary = {
      {"placeholder", [] { return new SketchControlPlaceholder(); }},
      {"jack-orange", MakeJack},
      {"jack-blue", MakeJack},
      {"jack-grey", MakeJack},
  };
  return vocabulary;
}

}  // namespace

SketchControl* GUIDefinitionLoader::CreateControl(const std::string& type,
                                                  Quorvane::UndoRedoManager* manager,
                                                  bool isSmallPanel) {
  (void)manager;
  // The small table is searched first and a miss falls through to the shared one, so a small panel
  // also knows "jack-blue", while "jack" on any other panel matches nothing.
  if (isSmallPanel) {
    const Vocabulary& small = SmallPanelVocabulary();
    if (const auto found = small.find(type); found != small.end()) return found->second();
  }
  const Vocabulary& shared = SharedVocabulary();
  // Each hit runs the maker and gives a new control that the caller must own; an unknown name
  // gives null, not an exception.
  if (const auto found = shared.find(type); found != shared.end()) return found->second();
  return nullptr;
}

}  // namespace QuorvaneGUI

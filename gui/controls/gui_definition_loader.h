#pragma once
// Reads a panel definition (a ".zyq-gui" file of Llon text: a table whose
// sequence holds one table per control, with the keys "type", "link", "mod",
// "values", "x", "y", "w", "h"), creates one control per entry through the
// control factory, remembers each control under the names the file gives it
// and hands it to the panel that derives from the loader (AddControl). The
// panel's code then fetches controls by name to configure them.
//
// Names of a control: the full name is the type, and when the link is not
// empty type + ":" + link, and when "mod" is present also ":m" + mod. It is
// found by its full name, its link key (the link with the same suffix) and
// its typed link key (type + ":" + link key); a name already taken keeps its
// first control.
//
// GUI thread only. The definition folder is set once at start-up.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane {
class UndoRedoManager;
}
namespace zyq {
class Llon;
}

namespace QuorvaneGUI {

class SketchControl;
class ValueFormatter;

class GUIDefinitionLoader {
 public:
  static constexpr const char* kFileExtension = ".zyq-gui";

  // The manager (may be null) goes to the controls that record undo steps.
  explicit GUIDefinitionLoader(Quorvane::UndoRedoManager* undoRedoManager);
  // Deletes every control the loader created.
  virtual ~GUIDefinitionLoader();
  GUIDefinitionLoader(const GUIDefinitionLoader&) = delete;
  GUIDefinitionLoader& operator=(const GUIDefinitionLoader&) = delete;

  // The folder of the definition files (kRequestInstallScript sets it).
  static void SetDefinitionPath(const std::string& folder);
  static std::string GetDefinitionPath();

  // Reads name + ".zyq-gui" from folder, or from the definition folder when
  // folder is empty, and builds its controls. False, with a message, when
  // there is no such file or the definition is faulty.
  bool Load(const std::string& name, const std::string& folder, bool smallPanel);
  // Builds the controls of a definition text; sourceName serves in messages.
  // A faulty definition returns false with a message; the controls created
  // before the fault stay created, registered and placed.
  bool LoadString(const std::string& definition, const std::string& sourceName, bool smallPanel);

  // The control factory: a new control for the type name, or null when the
  // name is in neither vocabulary (the small-panel names only count with
  // smallPanel). The caller owns the result.
  static SketchControl* CreateControl(const std::string& type,
                                      Quorvane::UndoRedoManager* undoRedoManager, bool smallPanel);

  // The control under that name (searched by link keys, then by full names);
  // when there is none, a message and a shared control that does nothing.
  SketchControl* Get(const std::string& name);
  // The same for baseName followed by index + 1 (numbered ports).
  SketchControl* Get(const std::string& baseName, std::size_t index);
  void SetInterval(const std::string& name, double normal, double fine);
  void SetupBubble(const std::string& name, const ValueFormatter* first,
                   const ValueFormatter* second, const ValueFormatter* third);
  void SetupBubble(const std::string& baseName, std::size_t index, const ValueFormatter* first,
                   const ValueFormatter* second, const ValueFormatter* third);
  void SetFormatter(const std::string& name, const ValueFormatter* formatter);

  bool IsSmallPanel() const { return smallPanel; }
  // Every control created, in creation order (a repeated name included).
  std::size_t CreatedControlCount() const { return createdControls.size(); }
  // The shared do-nothing control that failed lookups return.
  static SketchControl* GetNullControl();

 protected:
  // Places one created control; called in file order, after the control was
  // registered.
  virtual void AddControl(SketchControl* control, int x, int y, int width, int height) = 0;

  std::map<std::string, SketchControl*> controlsByFullName;
  std::map<std::string, SketchControl*> controlsByLink;
  bool smallPanel = false;
  Quorvane::UndoRedoManager* undoRedoManager;  // not owned; may be null

 private:
  void InternalLoad(zyq::Llon& root, const std::string& sourceName);
  // The control under name, or null.
  SketchControl* Find(const std::string& name) const;

  // Owns every control created, also those whose full name repeats an
  // earlier one (which the name maps do not hold).
  std::vector<std::unique_ptr<SketchControl>> createdControls;
};

}  // namespace QuorvaneGUI

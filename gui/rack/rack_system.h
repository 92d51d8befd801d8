#pragma once
// The rack view of one patch: a column of horizontal racks into which module
// panels are packed left to right, with the services panels need while they
// live there (cables, moving, menus, the document's undo manager). It shows a
// rack layout, the document's model of its racks: every change of the layout
// (a panel placed, hidden or moved, by the document or by the user) is shown
// at once. The rack system paints the rack rails and every panel bitmap
// itself, the cables over everything. A plain component: the editor puts it
// into its viewport. GUI message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/rack_layout.h"
#include "gui/rack/module_mover.h"
#include "gui/rack/module_service_provider.h"
#include "gui/rack/quorvane_menu_look.h"
#include "gui/rack/rack_connection_handler.h"

namespace Quorvane {
class AutomationHandler;
class SynthState;
class UndoRedoManager;
}  // namespace Quorvane

namespace QuorvaneGUI {

class ModuleGUI;
class RackSystem;

// One rack: the component its panels are children of. It paints nothing; a
// click on an empty place of a full-height rack asks for the module browser.
class Rack : public juce::Component {
 public:
  Rack(RackSystem& rackSystem, int64_t index);

  // Index in the rack system; RackLayout::kHoldingRack for the holding rack.
  int64_t GetIndex() const { return index; }
  bool IsSmall() const { return getHeight() == Quorvane::RackLayout::kSmallRackHeight; }
  // The panels of the rack, left to right.
  std::vector<ModuleGUI*> GetModules() const;
  // Index of the panel in the rack, or -1 (also for null).
  int64_t IndexOf(const ModuleGUI* panel) const;
  // The first panel whose bounds hold the point, or null.
  ModuleGUI* GetModuleAt(int x, int y) const;
  RackSystem& GetRackSystem() const { return rackSystem; }

  void mouseUp(const juce::MouseEvent& e) override;

 private:
  RackSystem& rackSystem;
  int64_t index;
};

class RackSystem : public ModuleServiceProvider,
                   public juce::Component,
                   public juce::DragAndDropContainer {
 public:
  static constexpr const char* kMoveDescription = "ZYQ.Quorvane.MoveModule";
  static constexpr uint32_t kBackgroundColour = 0xFF111111;
  static constexpr uint32_t kRailColour = 0xFF1E1E1D;

  // A rack system with racks of its own (rackCount racks, width wide).
  RackSystem(Quorvane::SynthState& state, size_t rackCount, int width,
             Quorvane::UndoRedoManager* undo);
  // The rack system of a document's layout; the layout (and its panels) must
  // end before the rack system does.
  RackSystem(Quorvane::SynthState& state, Quorvane::RackLayout& layout,
             Quorvane::UndoRedoManager* undo);
  ~RackSystem() override;

  // Places a panel made for this rack system. rack: RackLayout::kChooseRack
  // (by height), RackLayout::kHoldingRack or an index; a rack without room
  // gives way to the first with room; position: before that panel, or at
  // the end. True: the racks own the panel. False (a message for a bad
  // index or a panel of another rack system): the caller still owns it.
  bool AddToRack(ModuleGUI* panel, int64_t rack, int64_t position);
  // Moves a panel into a rack at a position (or the end), without a room
  // test. Messages for a null panel or a bad rack.
  void MoveModuleToRack(ModuleGUI* panel, int64_t rack, int64_t position);
  // Takes a panel out of its rack and hands it to the caller; null when it
  // stands in none of these racks.
  std::unique_ptr<ModuleGUI> HideModuleFromRackSystem(ModuleGUI* panel);
  // Hides the panel, removes its module from the graph, reloads the cables
  // and deletes the panel. No undo step of its own.
  void DeleteModule(ModuleGUI* panel);

  bool IsSmallRack(size_t index) const { return layout->IsSmallRack(index); }
  std::vector<ModuleGUI*> GetRackModules(size_t index) const;
  size_t GetRackCount() const { return racks.size(); }
  // A visible rack, or the holding rack (RackLayout::kHoldingRack); null for
  // a bad index.
  Rack* GetRack(int64_t index) const;
  // The rack whose list holds the panel, or null.
  Rack* FindRackOf(const ModuleGUI* panel) const;

  // A user edit of the module set as one undo step.
  void UserModuleOperationBegin(const std::string& label);
  void UserModuleOperationEnd();
  void UserModuleOperationCancel();
  bool IsUserOperationActive() const { return userOperationActive; }

  // ModuleServiceProvider.
  bool HasConnectionHandler() override { return true; }
  ConnectionHandler* GetConnectionHandler() override { return &connectionHandler; }
  bool HasModuleMover() override { return true; }
  ModuleMover* GetModuleMover() override { return &moduleMover; }
  Quorvane::UndoRedoManager* GetUndoRedoManager() override { return undoRedoManager; }
  Quorvane::RackLayout* GetRackLayout() override { return layout; }
  void PanelUnregistered(ModuleGUI* panel) override;

  RackConnectionHandler& GetRackConnectionHandler() { return connectionHandler; }
  QuorvaneMenuLook& GetMenuLook() { return *menuLook; }
  Quorvane::SynthState& GetSynthState() { return synthState; }
  Quorvane::RackLayout& GetLayout() { return *layout; }
  Quorvane::AutomationHandler* GetAutomationHandler() const;

  void paint(juce::Graphics& g) override;
  void paintOverChildren(juce::Graphics& g) override;
  void dragOperationEnded(const juce::DragAndDropTarget::SourceDetails& details) override;

 private:
  void Build();
  // Shows the layout: every panel a child of its rack at its place, panels
  // that left the racks no longer children of them.
  void ShowLayout();
  // A panel background at half its size, drawn whole as the racks draw it
  // at 100 % zoom: a plain copy of it on screen gives the same pixels, in a
  // repaint of any part as in a paint of the whole, at a fraction of the
  // cost of scaling the background again at every repaint.
  const juce::Image& HalfScaleBackground(const juce::Image& background);

  Quorvane::UndoRedoManager* undoRedoManager;
  Quorvane::SynthState& synthState;
  std::unique_ptr<Quorvane::RackLayout> ownLayout;
  Quorvane::RackLayout* layout;
  // The layout's listener reaches the rack system through this, cleared when
  // the rack system ends, whichever of the two ends first.
  std::shared_ptr<RackSystem*> self;
  std::unique_ptr<QuorvaneMenuLook> menuLook;
  RackConnectionHandler connectionHandler;
  ModuleMover moduleMover;
  bool userOperationActive = false;
  bool cablesNeedRefresh = true;
  std::vector<std::unique_ptr<Rack>> racks;
  std::unique_ptr<Rack> holdingRack;
  std::set<ModuleGUI*> shownPanels;
  // By the background's pixels (panels of a type share one); the entry
  // holds the background, so its key stays its own.
  struct HalfScaleCopy {
    juce::Image source;
    juce::Image half;
  };
  std::map<const juce::ImagePixelData*, HalfScaleCopy> halfScaleBackgrounds;
};

}  // namespace QuorvaneGUI

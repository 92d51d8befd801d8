#pragma once
// Dragging a module panel to another place in the racks: from its top strip,
// or, for a module just created, out of the hidden holding rack. While the
// drag runs, drop targets lie over the racks that have room, a translucent
// picture of the panel follows the mouse and the panel's old place is
// darkened; the caller learns at the end whether the panel was dropped.
// GUI message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace QuorvaneGUI {

class ModuleGUI;
class RackSystem;

class ModuleMover : public juce::MouseListener {
 public:
  using Completion = std::function<void(bool dropped)>;

  // A drop target: dropping there inserts the panel before the panel at
  // position of the rack (position = panel count: at the end).
  class DropTarget : public juce::Component, public juce::DragAndDropTarget {
   public:
    DropTarget(ModuleMover& mover, size_t rackIndex, size_t position);
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;
    void paint(juce::Graphics& g) override;

    ModuleMover& mover;
    size_t rackIndex;
    size_t position;
    bool highlighted = false;
  };

  // Lies over a rack without room: it only scrolls.
  class FullRackAutoScrollHandler : public juce::Component, public juce::DragAndDropTarget {
   public:
    explicit FullRackAutoScrollHandler(ModuleMover& mover) : mover(mover) {}
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;
    void itemDropped(const SourceDetails&) override {}

    ModuleMover& mover;
  };

  // Darkens the old place of a dragged panel.
  class MovedModuleOverlay : public juce::Component {
   public:
    void paint(juce::Graphics& g) override;
  };

  explicit ModuleMover(RackSystem& rackSystem);
  ~ModuleMover() override;

  // Starts dragging the panels (exactly one is supported). createdForMove:
  // the panels go when they are not dropped. onDone is called once with
  // whether they were dropped.
  void StartMoving(const std::vector<ModuleGUI*>& panels, bool createdForMove, Completion onDone);
  // The drop on a target.
  void Drop(size_t rackIndex, size_t position);
  // Ends a drag (also one that never started).
  void Cancel(bool dropped);
  void CancelNotDropped() { Cancel(false); }
  // A panel is being deleted: the mover forgets it.
  void PanelGone(ModuleGUI* panel);

  void mouseDrag(const juce::MouseEvent& e) override;

  bool IsMoving() const { return moving; }
  const juce::Component* GetDragPicture() const { return dragPicture.get(); }
  // The overlays and targets of the running drag.
  std::vector<juce::Component*> GetTemporaryComponents() const;
  // The picture of a panel: 4/3 of its size in pixels, alphas at 0.75.
  static juce::Image MakePicture(ModuleGUI& panel);

 private:
  // Lets the nearest viewport around the rack system scroll towards a
  // screen position.
  void AutoScroll(juce::Point<int> screenPosition);

  std::unique_ptr<juce::Component> dragPicture;
  RackSystem& rackSystem;
  bool moving = false;
  std::vector<std::unique_ptr<juce::Component>> temporaryComponents;
  std::vector<ModuleGUI*> draggedModules;
  bool createdForMove = false;
  std::vector<ModuleGUI*> modules;
  Completion onDone;
};

}  // namespace QuorvaneGUI

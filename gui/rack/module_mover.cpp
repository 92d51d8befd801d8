/*
 * Runs one drag of a module panel across the racks. StartMoving measures each rack's free width,
 * lays overlays, drop targets and scroll handlers over the rack system, shows the picture and
 * hands the drag to the framework. The framework then calls the targets, which scroll through
 * AutoScroll or finish through Drop, while mouseDrag moves the picture. Drop moves the panel first
 * and then calls Cancel, which tears the drag down and runs the completion. The rack system must
 * still be usable when the mover is destroyed, because the destructor cancels through it.
 */
#include "gui/rack/module_mover.h"

#include <algorithm>
#include <cstdio>

#include "document/rack_layout.h"
#include "document/undo_redo_manager.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/rack_system.h"

namespace QuorvaneGUI {

namespace {

constexpr uint32_t kDropBarColour = 0xFFFF691A;
constexpr uint32_t kOverlayColour = 0x80000000;

bool IsMoveDescription(const juce::DragAndDropTarget::SourceDetails& details) {
  return details.description.toString() == RackSystem::kMoveDescription;
}

}  // namespace

// ---------------------------------------------------------------------------
// Targets and overlays

ModuleMover::DropTarget::DropTarget(ModuleMover& mover, size_t rackIndex, size_t position)
    : mover(mover), rackIndex(rackIndex), position(position) {}

bool ModuleMover::DropTarget::isInterestedInDragSource(const SourceDetails& details) {
  return IsMoveDescription(details);
}

void ModuleMover::DropTarget::itemDragEnter(const SourceDetails&) {
  highlighted = true;
  repaint();
}

void ModuleMover::DropTarget::itemDragMove(const SourceDetails& details) {
  mover.AutoScroll(localPointToGlobal(details.localPosition));
}

void ModuleMover::DropTarget::itemDragExit(const SourceDetails&) {
  highlighted = false;
  repaint();
}

// Drop ends in Cancel, which deletes this target with the other temporary components, so nothing
// of it may be touched after the call.
void ModuleMover::DropTarget::itemDropped(const SourceDetails&) {
  mover.Drop(rackIndex, position);
}

// The target begins 4 pixels left of the insertion edge, so the bar straddles it: for a panel at x
// 300 it covers 296 to 304.
void ModuleMover::DropTarget::paint(juce::Graphics& g) {
  if (!highlighted) return;
  g.setColour(juce::Colour(kDropBarColour));
  g.fillRect(0, 0, 8, getHeight());
}

bool ModuleMover::FullRackAutoScrollHandler::isInterestedInDragSource(
    const SourceDetails& details) {
  return IsMoveDescription(details);
}

void ModuleMover::FullRackAutoScrollHandler::itemDragMove(const SourceDetails& details) {
  mover.AutoScroll(localPointToGlobal(details.localPosition));
}

void ModuleMover::MovedModuleOverlay::paint(juce::Graphics& g) {
  g.fillAll(juce::Colour(kOverlayColour));
}

// ---------------------------------------------------------------------------
// The mover

ModuleMover::ModuleMover(RackSystem& rackSystem) : rackSystem(rackSystem) {}

ModuleMover::~ModuleMover() {
  Cancel(false);
}

std::vector<juce::Component*> ModuleMover::GetTemporaryComponents() const {
  std::vector<juce::Component*> result;
  for (const auto& component : temporaryComponents) result.push_back(component.get());
  return result;
}

// Paints at double size, then shrinks to two thirds: a 150 x 345 panel becomes 300 x 690, then 200
// x 460. A panel without area gives a null image.
juce::Image ModuleMover::MakePicture(ModuleGUI& panel) {
  const int width = panel.getWidth();
  const int height = panel.getHeight();
  if (width <= 0 || height <= 0) return {};
  juce::Image full(juce::Image::ARGB, 2 * width, 2 * height, true);
  {
    // Forced on for this paint only and then restored, so the picture does not depend on how the
    // panel is set.
    const bool paints = panel.PaintsOwnBackground();
    panel.SetPaintsOwnBackground(true);
    juce::Graphics g(full);
    g.addTransform(juce::AffineTransform::scale(2.0f));
    panel.paintEntireComponent(g, true);
    panel.SetPaintsOwnBackground(paints);
  }
  juce::Image picture =
      full.rescaled(std::max(1, 2 * full.getWidth() / 3), std::max(1, 2 * full.getHeight() / 3),
                    juce::Graphics::mediumResamplingQuality);
  picture.multiplyAllAlphas(0.75f);
  return picture;
}

void ModuleMover::StartMoving(const std::vector<ModuleGUI*>& panels, bool created,
                              Completion done) {
  Cancel(false);
  modules = panels;
  createdForMove = created;
  onDone = std::move(done);

  int needed = 0;
  for (ModuleGUI* panel : panels) needed += panel->getWidth() + 2;
  std::vector<int> freeWidth(rackSystem.GetRackCount());
  for (size_t i = 0; i < rackSystem.GetRackCount(); ++i) {
    Rack* rack = rackSystem.GetRack(static_cast<int64_t>(i));
    const std::vector<ModuleGUI*> inRack = rack->GetModules();
    if (inRack.empty()) {
      freeWidth[i] = rack->getWidth();
      continue;
    }
    // Dragged panels leave their rack, so their width and 2 pixel gap count as free. In a rack
    // 1000 wide whose last panel ends at 900, dragging a 200 wide panel out of it gives 698 used
    // and 302 free, against 202 needed.
    int used = inRack.back()->getRight();
    for (ModuleGUI* panel : panels) {
      if (rack->IndexOf(panel) >= 0) used -= panel->getWidth() + 2;
    }
    freeWidth[i] = rack->getWidth() - used;
  }

  // No drag starts here, yet the panels, createdForMove and the completion are already stored, so
  // the next Cancel still settles them.
  if (panels.size() != 1) {
    std::fputs("ModuleMover::StartMoving: Only supports moving one module for now...\n", stderr);
    return;
  }
  ModuleGUI& panel = *panels.front();
  const juce::Image picture = MakePicture(panel);

  moving = true;
  draggedModules = panels;
  // The list owns the component and the rack system only shows it; clearing the list also removes
  // it from view, as a JUCE component leaves its parent when deleted.
  auto keep = [this](std::unique_ptr<juce::Component> component) {
    rackSystem.addAndMakeVisible(*component);
    temporaryComponents.push_back(std::move(component));
  };
  // Overlays are added before the targets and so lie beneath them; on top they would hide the
  // target at the panel's old place from the drag.
  for (ModuleGUI* dragged : panels) {
    auto overlay = std::make_unique<MovedModuleOverlay>();
    overlay->setBounds(
        rackSystem.getLocalArea(dragged->getParentComponent(), dragged->getBounds()));
    keep(std::move(overlay));
  }
  for (size_t i = 0; i < rackSystem.GetRackCount(); ++i) {
    Rack* rack = rackSystem.GetRack(static_cast<int64_t>(i));
    if (!rack->IsSmall() && freeWidth[i] >= needed) {
      const std::vector<ModuleGUI*> inRack = rack->GetModules();
      for (size_t j = 0; j < inRack.size(); ++j) {
        auto target = std::make_unique<DropTarget>(*this, i, j);
        target->setBounds(inRack[j]->getX() - 4, rack->getY() + inRack[j]->getY(),
                          inRack[j]->getWidth() + 4, inRack[j]->getHeight());
        keep(std::move(target));
      }
      // The end target starts on the last panel's final 4 pixels; in an empty rack it starts at -4
      // and covers the whole rack.
      const int start = inRack.empty() ? -4 : inRack.back()->getRight() - 4;
      auto end = std::make_unique<DropTarget>(*this, i, inRack.size());
      end->setBounds(start, rack->getY(), rack->getWidth() - start, rack->getHeight());
      keep(std::move(end));
    } else {
      auto scroller = std::make_unique<FullRackAutoScrollHandler>(*this);
      scroller->setBounds(rack->getBounds());
      keep(std::move(scroller));
    }
  }

  auto image = std::make_unique<juce::ImageComponent>(juce::String());
  image->setImage(picture);
  image->setSize(picture.getWidth() / 2, picture.getHeight() / 2);
  image->setOpaque(false);
  image->setAlwaysOnTop(true);
  image->setCentrePosition(juce::Desktop::getMousePosition());
  // Clicks pass through this window, so the drag finds the targets beneath it. As a desktop window
  // it is positioned in screen coordinates.
  image->addToDesktop(juce::ComponentPeer::windowIsTemporary |
                      juce::ComponentPeer::windowIgnoresMouseClicks |
                      juce::ComponentPeer::windowIgnoresKeyPresses);
  image->setVisible(true);
  dragPicture = std::move(image);

  // Drag events go to the component that was pressed; the global listener lets mouseDrag follow
  // them. Repeating them every 100 ms keeps the racks scrolling while the mouse rests near an
  // edge.
  juce::Desktop::getInstance().addGlobalMouseListener(this);
  juce::Component::beginDragAutoRepeat(100);

  // The framework's drag needs a mouse that is down; its own image stays
  // invisible (the picture above shows the panel).
  if (juce::Desktop::getInstance().getDraggingMouseSource(0) != nullptr) {
    juce::Image invisible(juce::Image::ARGB, 1, 1, true);
    rackSystem.startDragging(RackSystem::kMoveDescription, &panel, juce::ScaledImage(invisible),
                             false, nullptr);
  }
}

void ModuleMover::mouseDrag(const juce::MouseEvent& e) {
  if (dragPicture == nullptr) return;
  const int x = e.getScreenX();
  // Keeps the pointer near the picture's top: at a height of 230 the centre lies 92 pixels below
  // the pointer and the top edge 23 above it.
  const int y =
      e.getScreenY() + static_cast<int>(0.4f * static_cast<float>(dragPicture->getHeight()));
  dragPicture->setCentrePosition(x, y);
}

void ModuleMover::AutoScroll(juce::Point<int> screenPosition) {
  if (auto* viewport = rackSystem.findParentComponentOfClass<juce::Viewport>()) {
    const juce::Point<int> inViewport = viewport->getLocalPoint(nullptr, screenPosition);
    viewport->autoScroll(inViewport.x, inViewport.y, 15, 10);
  }
}

void ModuleMover::Drop(size_t rackIndex, size_t position) {
  const Quorvane::UndoRedoManager::EditAccess access(rackSystem.GetUndoRedoManager());
  if (Rack* rack = rackIndex < rackSystem.GetRackCount()
                       ? rackSystem.GetRack(static_cast<int64_t>(rackIndex))
                       : nullptr) {
    // The target's position counts the dragged panel too, so it is reduced by the dragged panels
    // before it. With A, B, C in the rack, dropping A before C gives position 2, before 1 and
    // index 1: B, A, C.
    size_t before = 0;
    for (ModuleGUI* panel : draggedModules) {
      const int64_t index = rack->IndexOf(panel);
      if (index >= 0 && static_cast<size_t>(index) < position) ++before;
    }
    for (ModuleGUI* panel : draggedModules)
      rackSystem.MoveModuleToRack(panel, static_cast<int64_t>(rackIndex),
                                  static_cast<int64_t>(position - before));
  } else {
    std::fprintf(stderr, "ModuleMover::Drop: rack index doesn't exist: %d\n",
                 static_cast<int>(rackIndex));
  }
  Cancel(true);
}

// Only compares the pointer and never follows it, so a panel already being destroyed can be
// passed.
void ModuleMover::PanelGone(ModuleGUI* panel) {
  std::erase(draggedModules, panel);
  std::erase(modules, panel);
}

void ModuleMover::Cancel(bool dropped) {
  if (dragPicture != nullptr) {
    dragPicture.reset();
    juce::Desktop::getInstance().removeGlobalMouseListener(this);
  }
  temporaryComponents.clear();
  moving = false;
  draggedModules.clear();
  if (!dropped && createdForMove) {
    // Deleting a panel tells the mover (PanelGone), which edits modules.
    const std::vector<ModuleGUI*> created = modules;
    for (ModuleGUI* panel : created) {
      if (std::find(modules.begin(), modules.end(), panel) != modules.end() && panel->IsRemovable())
        rackSystem.DeleteModule(panel);
    }
  }
  createdForMove = false;
  if (onDone) {
    // Moved out and cleared before the call, so it runs once and may start another drag without
    // losing that drag's completion.
    Completion done = std::move(onDone);
    onDone = nullptr;
    done(dropped);
  }
}

}  // namespace QuorvaneGUI

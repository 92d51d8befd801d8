/*
 * Shows a RackLayout as juce components: one Rack for each of its racks, plus one for the holding
 * rack. Adding, moving and hiding a panel are passed to the layout; its change listener, set in
 * Build, calls ShowLayout, which gives the panels their parents and places. Painting has two
 * passes: paint draws rails and panel backgrounds below the child components, and
 * paintOverChildren lets the connection handler draw the cables above them. Multi-part user edits
 * are bracketed by UserModuleOperationBegin and then End or Cancel, which makes them one undo
 * step.
 */
#include "gui/rack/rack_system.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "document/undo_redo_manager.h"
#include "engine/synth_state.h"
#include "gui/rack/module_gui.h"
#include "script/toolkit/draw_scaled_image.h"

namespace QuorvaneGUI {

using Quorvane::RackLayout;

// ---------------------------------------------------------------------------
// Rack

Rack::Rack(RackSystem& rackSystem, int64_t index) : rackSystem(rackSystem), index(index) {}

// Built anew from the layout on each call, so the result does not follow later changes. Panels
// that are not a ModuleGUI are skipped, and the pointers are not owned.
std::vector<ModuleGUI*> Rack::GetModules() const {
  RackLayout& layout = rackSystem.GetLayout();
  const std::vector<Quorvane::RackPanel*> panels =
      index == RackLayout::kHoldingRack ? layout.GetHoldingRackModules()
                                        : layout.GetRackModules(static_cast<size_t>(index));
  std::vector<ModuleGUI*> result;
  result.reserve(panels.size());
  for (Quorvane::RackPanel* panel : panels) {
    if (auto* gui = dynamic_cast<ModuleGUI*>(panel)) result.push_back(gui);
  }
  return result;
}

// The position counts within GetModules, so skipped panels do not count. Gives -1 for null and for
// a panel of another rack.
int64_t Rack::IndexOf(const ModuleGUI* panel) const {
  if (panel == nullptr) return -1;
  const std::vector<ModuleGUI*> panels = GetModules();
  for (size_t i = 0; i < panels.size(); ++i) {
    if (panels[i] == panel) return static_cast<int64_t>(i);
  }
  return -1;
}

// x and y are in this rack's coordinates, as panel bounds are relative to their parent. Right and
// bottom edges are outside: a panel at x 0, 100 wide, takes 0 to 99. A gap gives null.
ModuleGUI* Rack::GetModuleAt(int x, int y) const {
  for (ModuleGUI* panel : GetModules()) {
    if (panel->getBounds().contains(x, y)) return panel;
  }
  return nullptr;
}

void Rack::mouseUp(const juce::MouseEvent& e) {
  // Only a plain click on the rack's own surface counts. The test for a negative index also
  // protects the cast to size_t below.
  if (e.mouseWasDraggedSinceMouseDown() || e.eventComponent != this || IsSmall() || index < 0)
    return;
  const Quorvane::UndoRedoManager::EditAccess access(rackSystem.GetUndoRedoManager());
  // The script's handler runs inside the GUI's event dispatch: nothing it
  // throws may leave it.
  try {
    rackSystem.GetLayout().NotifyRackClicked(static_cast<size_t>(index));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Rack::mouseUp: error in the rack click handler: %s\n", error.what());
  } catch (...) {
    std::fputs("Rack::mouseUp: unknown error in the rack click handler\n", stderr);
  }
}

// ---------------------------------------------------------------------------
// RackSystem

RackSystem::RackSystem(Quorvane::SynthState& state, size_t rackCount, int width,
                       Quorvane::UndoRedoManager* undo)
    : undoRedoManager(undo),
      synthState(state),
      ownLayout(std::make_unique<RackLayout>(rackCount, width)),
      layout(ownLayout.get()),
      self(std::make_shared<RackSystem*>(this)),
      menuLook(std::make_unique<QuorvaneMenuLook>()),
      connectionHandler(*this),
      moduleMover(*this) {
  // Called from the constructor body, when the layout pointer, self and the connection handler,
  // which Build uses, are all set.
  Build();
}

// The layout is borrowed and must outlive this object. ownLayout stays null, which is how the
// destructor knows to leave the layout and its panels alone.
RackSystem::RackSystem(Quorvane::SynthState& state, RackLayout& sharedLayout,
                       Quorvane::UndoRedoManager* undo)
    : undoRedoManager(undo),
      synthState(state),
      layout(&sharedLayout),
      self(std::make_shared<RackSystem*>(this)),
      menuLook(std::make_unique<QuorvaneMenuLook>()),
      connectionHandler(*this),
      moduleMover(*this) {
  Build();
}

void RackSystem::Build() {
  // No cables are read from the patch here: the handler is new and no jack
  // has registered with it yet (the panels are made for this rack system
  // after it), so every lookup would fail. Whoever adds the panels reloads
  // the wires afterwards.
  setOpaque(true);
  const int width = layout->GetWidth();
  holdingRack = std::make_unique<Rack>(*this, RackLayout::kHoldingRack);
  // Only sized, not added as a child: panels parked in the holding rack have a parent but do not
  // appear on screen.
  holdingRack->setSize(width, RackLayout::kFullRackHeight);
  for (size_t i = 0; i < layout->GetRackCount(); ++i) {
    const auto bounds = layout->GetRackBounds(i);
    auto rack = std::make_unique<Rack>(*this, static_cast<int64_t>(i));
    rack->setBounds(bounds->x, bounds->y, bounds->width, bounds->height);
    addAndMakeVisible(*rack);
    racks.push_back(std::move(rack));
  }
  setSize(width, layout->GetHeight());
  connectionHandler.MarkCablesDirty(false);
  // True asks for the events of nested children too, so a drag that starts on a jack deep inside a
  // panel reaches the handler.
  addMouseListener(&connectionHandler, true);

  // A shared layout can outlive this rack system and still call its listener. The weak pointer
  // then finds nothing, or a null during destruction, and the call does nothing.
  std::weak_ptr<RackSystem*> weak = self;
  layout->SetChangeListener([weak] {
    if (auto alive = weak.lock(); alive && *alive != nullptr) (*alive)->ShowLayout();
  });
  ShowLayout();  // panels the layout already holds
}

// The order matters: clearing self stops layout changes from reaching ShowLayout, and the
// connection handler empties its tables before any panel or jack dies.
RackSystem::~RackSystem() {
  *self = nullptr;
  connectionHandler.PrepareForDestruction();
  moduleMover.Cancel(false);
  removeMouseListener(&connectionHandler);
  if (ownLayout != nullptr) {
    ownLayout->SetChangeListener(nullptr);
    ownLayout.reset();  // the panels go while the services still stand
  }
  // Panels of a shared layout may still be children of these racks. A juce component does not
  // delete its children, so destroying a rack only detaches them.
  for (auto& rack : racks) removeChildComponent(rack.get());
  racks.clear();
  holdingRack.reset();
}

Quorvane::AutomationHandler* RackSystem::GetAutomationHandler() const {
  return layout->GetAutomationHandler();
}

// Brings the component tree in line with the layout and can be called at any time. A panel moved
// from rack 0 to rack 1 has the wrong parent, so it is added to rack 1, and juce takes it out of
// rack 0.
void RackSystem::ShowLayout() {
  std::set<ModuleGUI*> placed;
  auto show = [&](Rack& rack) {
    for (ModuleGUI* panel : rack.GetModules()) {
      if (panel->getParentComponent() != &rack) {
        rack.addAndMakeVisible(panel);
        panel->addMouseListener(&connectionHandler, false);
        // RackSystem::paint draws this background beneath the panel, so the panel must not draw it
        // again.
        panel->SetPaintsOwnBackground(false);
      }
      // Done for panels that kept their parent too, since a move within one rack changes only the
      // place.
      panel->setTopLeftPosition(panel->GetX(), panel->GetY());
      placed.insert(panel);
    }
  };
  for (auto& rack : racks) show(*rack);
  show(*holdingRack);
  // What was shown last time but is in no rack now is detached, unless something other than a Rack
  // has become its parent.
  for (ModuleGUI* panel : shownPanels) {
    if (placed.count(panel) != 0) continue;
    if (juce::Component* parent = panel->getParentComponent()) {
      if (dynamic_cast<Rack*>(parent) != nullptr) parent->removeChildComponent(panel);
    }
  }
  shownPanels = std::move(placed);
  // The cables are only marked here and refreshed in the next paint, so several layout changes in
  // a row cost one refresh.
  cablesNeedRefresh = true;
  repaint();
}

// Must run before the panel is gone: ShowLayout dereferences whatever is left in shownPanels.
void RackSystem::PanelUnregistered(ModuleGUI* panel) {
  shownPanels.erase(panel);
  moduleMover.PanelGone(panel);
}

// On true the layout owns the panel; on false the caller still does, and must keep or delete it.
bool RackSystem::AddToRack(ModuleGUI* panel, int64_t rack, int64_t position) {
  if (panel != nullptr && panel->GetProvider() != this) {
    std::fputs("Module was created for a different rack system.\n", stderr);
    return false;
  }
  std::unique_ptr<Quorvane::RackPanel> owned(panel);
  if (layout->AddToRack(owned, rack, position)) return true;
  owned.release();  // stays with the caller
  return false;
}

void RackSystem::MoveModuleToRack(ModuleGUI* panel, int64_t rack, int64_t position) {
  if (panel == nullptr || GetRack(rack) == nullptr) {
    std::fputs("RackSystem::MoveModuleToRack called with NULL moduleGUI or rack\n", stderr);
    return;
  }
  layout->MoveModuleToRack(panel, rack, position);
}

// The caller becomes the owner, so dropping the result destroys the panel. Null means that nothing
// was taken.
std::unique_ptr<ModuleGUI> RackSystem::HideModuleFromRackSystem(ModuleGUI* panel) {
  if (panel != nullptr && panel->GetProvider() != this) return nullptr;
  std::unique_ptr<Quorvane::RackPanel> taken = layout->HideModuleFromRackSystem(panel);
  return std::unique_ptr<ModuleGUI>(static_cast<ModuleGUI*>(taken.release()));
}

// The module leaves the graph before the wires are reloaded, because the reload reads the graph's
// connections. The panel dies last, when the cable table has been rebuilt. No undo step is opened
// here; that is up to the caller.
void RackSystem::DeleteModule(ModuleGUI* panel) {
  Quorvane::Module* module = panel != nullptr ? panel->GetModule() : nullptr;
  std::unique_ptr<ModuleGUI> taken = HideModuleFromRackSystem(panel);
  if (taken == nullptr) return;
  taken->WillBeDestroyed();
  if (module != nullptr) synthState.RemoveModule(module);
  connectionHandler.ReloadWiresFromPatch();
  taken.reset();
}

std::vector<ModuleGUI*> RackSystem::GetRackModules(size_t index) const {
  if (index >= racks.size()) return {};
  return racks[index]->GetModules();
}

// The holding rack's index is tested before the range check, as it is not a position in racks.
// Other indices outside the range give null.
Rack* RackSystem::GetRack(int64_t index) const {
  if (index == RackLayout::kHoldingRack) return holdingRack.get();
  if (index < 0 || static_cast<uint64_t>(index) >= racks.size()) return nullptr;
  return racks[static_cast<size_t>(index)].get();
}

Rack* RackSystem::FindRackOf(const ModuleGUI* panel) const {
  if (panel == nullptr) return nullptr;
  const auto index = layout->FindRackOfPanel(panel);
  return index ? GetRack(*index) : nullptr;
}

// Operations do not nest: a second Begin cancels the open one and starts afresh. The flag is kept
// even without an undo manager, so mismatched calls are still reported.
void RackSystem::UserModuleOperationBegin(const std::string& label) {
  if (userOperationActive) {
    std::fputs(
        "RackSystem::UserModuleOperationBegin called two times without matching "
        "RackSystem::UserModuleOperationEnd or RackSystem::UserModuleOperationCancel\n",
        stderr);
    UserModuleOperationCancel();
  }
  userOperationActive = true;
  if (undoRedoManager != nullptr) undoRedoManager->BeginFullPatchCommand(label);
}

void RackSystem::UserModuleOperationEnd() {
  if (!userOperationActive) {
    std::fputs(
        "RackSystem::UserModuleOperationEnd called without matching "
        "RackSystem::UserModuleOperationBegin\n",
        stderr);
    return;
  }
  if (undoRedoManager != nullptr) undoRedoManager->FinalizeFullPatchCommand("", "");
  userOperationActive = false;
}

void RackSystem::UserModuleOperationCancel() {
  if (!userOperationActive) {
    std::fputs(
        "RackSystem::UserModuleOperationCancel called without matching "
        "RackSystem::UserModuleOperationBegin\n",
        stderr);
    return;
  }
  if (undoRedoManager != nullptr) undoRedoManager->CancelFullPatchCommand();
  userOperationActive = false;
}

void RackSystem::paint(juce::Graphics& g) {
  if (cablesNeedRefresh) {
    cablesNeedRefresh = false;
    // This paint draws the cables over the panels afterwards: asking for
    // another repaint would draw the whole racks a second time.
    connectionHandler.MarkCablesDirty(false);
  }
  // From here one unit is half a rack-system unit, so places and sizes are doubled: a panel at x
  // 100, 60 wide, is drawn at 200, 120 wide.
  g.addTransform(juce::AffineTransform::scale(0.5f));
  // At 100 % zoom the backgrounds (twice their size on screen) can be drawn
  // from copies at half their size; at 200 % they are on screen pixel for
  // pixel.
  const float physicalScale = g.getInternalContext().getPhysicalPixelScaleFactor();
  // The scale includes the halving above: 100 % zoom gives 0.5 and 200 % gives 1.0. Other zooms
  // take the general path that scales the full picture.
  const bool halfScale = physicalScale == 0.5f;
  const bool wholeScale = physicalScale == 1.0f;
  g.fillAll(juce::Colour(kBackgroundColour));
  for (const auto& rack : racks) {
    const int y = rack->getY();
    const int w = rack->getWidth();
    const int h = rack->getHeight();
    if (!g.clipRegionIntersects({0, 2 * y, 2 * w, 2 * h})) continue;
    g.setColour(juce::Colour(kRailColour));
    // Each rail (a bar under a row of teeth) only where the repaint reaches
    // it: the lamps and meters of a frame seldom lie on one.
    for (const int top : {2 * y, 2 * (y + h) - 12}) {
      if (!g.clipRegionIntersects({0, top, 2 * w, 12})) continue;
      const juce::Graphics::ScopedSaveState keep(g);
      g.reduceClipRegion(0, top, 2 * w, 12);
      // For a rack at y 0, 100 high, the tops are 0 and 188. The upper rail has teeth at 0 to 8
      // and its bar at 8 to 12; the lower has its bar at 188 to 192 and teeth at 192 to 200.
      const bool teethAbove = top == 2 * y;
      g.fillRect(0, teethAbove ? top + 8 : top, 2 * w, 4);
      if (w <= 2) continue;
      // Only the teeth the clip reaches (a meter's repaint would walk the
      // rack's whole width): from the one before its left edge on.
      const juce::Rectangle<int> clip = g.getClipBounds();
      const int end = std::min(2 * w, clip.getRight());
      const int teethTop = teethAbove ? top : top + 4;
      // Teeth stay on the grid 4, 12, 20 and so on wherever the clip starts. With the clip's left
      // edge at 100, (100 - 8) / 8 is 11, so drawing starts at 92; the max keeps a clip near the
      // left edge from starting before 4.
      for (int dx = 4 + 8 * std::max(0, (clip.getX() - 8) / 8); dx < end; dx += 8)
        g.fillRect(dx, teethTop, 4, 8);
    }
    for (ModuleGUI* panel : rack->GetModules()) {
      const juce::Rectangle<int> doubled(2 * (rack->getX() + panel->getX()),
                                         2 * (rack->getY() + panel->getY()), 2 * panel->getWidth(),
                                         2 * panel->getHeight());
      if (!g.clipRegionIntersects(doubled) || !panel->GetBackground().isValid()) continue;
      if (halfScale) {
        // Whole pixels on screen: a plain copy, in squares as above (the
        // renderer would clip the whole picture), each of its own part.
        const juce::Graphics::ScopedSaveState keep(g);
        // Undoes the halving, so at this zoom one unit is one screen pixel. The doubled places are
        // even, so dividing them by 2 is exact.
        g.addTransform(juce::AffineTransform::scale(2.0f));
        g.setOpacity(1.0f);
        const juce::Image& half = HalfScaleBackground(panel->GetBackground());
        const juce::Rectangle<int> area(doubled.getX() / 2, doubled.getY() / 2, half.getWidth(),
                                        half.getHeight());
        ForEachClipTile(g, area, kClipTileSide, [&] {
          const juce::Rectangle<int> part = g.getClipBounds().getIntersection(area);
          if (part.isEmpty()) return;
          // Subtracting the area's position turns the square into picture coordinates: with the
          // area at x 300, a part at 320 is read from 20.
          g.drawImageAt(half.getClippedImage(part - area.getPosition()), part.getX(), part.getY());
        });
        continue;
      }
      // The side is doubled because units are halved here; the squares cover the same screen area
      // as in the half-scale branch.
      ForEachClipTile(g, doubled, 2 * kClipTileSide, [&] {
        g.setOpacity(1.0f);
        if (!wholeScale) {
          // The full picture is placed identically for each square and only the clip differs, so
          // the scaled pieces join up.
          g.drawImageAt(panel->GetBackground(), doubled.getX(), doubled.getY());
          return;
        }
        // Whole pixels: only the square's own part of the picture (the
        // renderer would clip the whole picture to the square).
        const juce::Rectangle<int> part = g.getClipBounds().getIntersection(doubled);
        if (part.isEmpty()) return;
        g.drawImageAt(panel->GetBackground().getClippedImage(part - doubled.getPosition()),
                      part.getX(), part.getY());
      });
    }
  }
}

// Keyed by pixel data, so panels showing the same picture share one copy. The returned reference
// holds only until the next call, which may clear the map; paint is done with it before moving to
// the next panel.
const juce::Image& RackSystem::HalfScaleBackground(const juce::Image& background) {
  const juce::ImagePixelData* key = background.getPixelData();
  if (auto found = halfScaleBackgrounds.find(key); found != halfScaleBackgrounds.end())
    return found->second.half;
  // Backgrounds no panel shows any more go with the rest now and then.
  if (halfScaleBackgrounds.size() >= 64) halfScaleBackgrounds.clear();
  return halfScaleBackgrounds.emplace(key, HalfScaleCopy{background, ScaledToHalf(background)})
      .first->second.half;
}

// juce calls this after the children are painted. By then paint has marked the cables dirty if the
// layout changed, so the plugs are collected at their new places.
void RackSystem::paintOverChildren(juce::Graphics& g) {
  connectionHandler.PaintCables(g, false, false);
}

void RackSystem::dragOperationEnded(const juce::DragAndDropTarget::SourceDetails& details) {
  // The description tells a module move from other drags, which leave the mover alone.
  if (details.description.toString() == kMoveDescription) moduleMover.CancelNotDropped();
}

}  // namespace QuorvaneGUI

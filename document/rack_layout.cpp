/*
 * Arranges module panels side by side in a stack of racks, one small rack on top and full-height
 * ones below, plus a separate holding rack. Racks own their panels through unique_ptr, while a map
 * from module to panel holds plain pointers that a panel enters when constructed and leaves when
 * destroyed. A panel is therefore built for one layout first and handed to it afterwards. Adding,
 * hiding and moving change the owning lists, recompute x positions and then call the change
 * listener.
 */
#include "document/rack_layout.h"

#include <algorithm>
#include <cstdio>

#include "engine/module.h"

namespace Quorvane {

// Holds a reference to the module for the panel's whole life. Either pointer may be null: without
// a layout nothing is registered, and without a module there is nothing to look up.
RackPanel::RackPanel(RackLayout* layout, Module* module, int width, int height)
    : layout_(layout), module_(module), width_(width), height_(height) {
  if (module_ != nullptr) {
    module_->Retain();
  }
  if (layout_ != nullptr) {
    layout_->RegisterPanel(*this);
  }
}

RackPanel::~RackPanel() {
  // The map is keyed by the module's address, so the entry goes before the reference that keeps
  // that address valid is given up.
  if (layout_ != nullptr) {
    layout_->UnregisterPanel(*this);
  }
  if (module_ != nullptr) {
    module_->Release();
  }
}

// Measures from the right edge of the last panel, so gaps further left don't count. With that edge
// at 100, a panel 50 wide needs a rack at least 152 wide.
bool RackLayout::Rack::HasRoomFor(const RackPanel& panel, int rackWidth) const {
  const int used = panels.empty() ? 0 : panels.back()->GetRight();
  // Wide arithmetic: panel sizes come from outside and must not overflow.
  return height >= panel.GetHeight() &&
         static_cast<int64_t>(rackWidth) >=
             static_cast<int64_t>(used) + static_cast<int64_t>(panel.GetWidth()) + 2;
}

int64_t RackLayout::Rack::IndexOf(const RackPanel* panel) const {
  if (panel == nullptr) {
    return -1;
  }
  for (size_t i = 0; i < panels.size(); ++i) {
    if (panels[i].get() == panel) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

// Closes gaps by placing panels from the left with 2 units before each one: widths 10 and 20 land
// at x 2 and 14.
void RackLayout::Rack::Layout() {
  int x = 2;
  for (const auto& panel : panels) {
    panel->x_ = x;
    x += panel->width_ + 2;
  }
}

std::vector<RackPanel*> RackLayout::Rack::PanelPointers() const {
  std::vector<RackPanel*> result;
  result.reserve(panels.size());
  for (const auto& panel : panels) {
    result.push_back(panel.get());
  }
  return result;
}

RackLayout::RackLayout(size_t rackCount, int width) : width_(width) {
  holdingRack_.height = kFullRackHeight;
  racks_.resize(rackCount);
  for (size_t i = 0; i < rackCount; ++i) {
    racks_[i].height = i == 0 ? kSmallRackHeight : kFullRackHeight;
  }
}

RackLayout::~RackLayout() {
  // Every panel leaves the shared lists before any of them ends.
  for (auto& panel : holdingRack_.panels) panel->WillBeDestroyed();
  for (Rack& rack : racks_) {
    for (auto& panel : rack.panels) panel->WillBeDestroyed();
  }
  // Panels unregister from the map as they end, so they go first.
  holdingRack_.panels.clear();
  for (Rack& rack : racks_) {
    rack.panels.clear();
  }
}

int RackLayout::GetHeight() const {
  if (racks_.empty()) {
    return 0;
  }
  return kSmallRackHeight + kFullRackHeight * static_cast<int>(racks_.size() - 1);
}

std::optional<RackLayout::Bounds> RackLayout::GetRackBounds(size_t index) const {
  if (index >= racks_.size()) {
    return std::nullopt;
  }
  // Rack 1 starts right under the small rack, and each later one a full rack height lower.
  const int y = index == 0 ? 0 : kSmallRackHeight + kFullRackHeight * static_cast<int>(index - 1);
  return Bounds{0, y, width_, racks_[index].height};
}

bool RackLayout::IsSmallRack(size_t index) const {
  return index < racks_.size() && racks_[index].height == kSmallRackHeight;
}

std::vector<RackPanel*> RackLayout::GetRackModules(size_t index) const {
  if (index >= racks_.size()) {
    return {};
  }
  return racks_[index].PanelPointers();
}

std::vector<RackPanel*> RackLayout::GetHoldingRackModules() const {
  return holdingRack_.PanelPointers();
}

RackLayout::Rack* RackLayout::RackAt(int64_t index) {
  if (index == kHoldingRack) {
    return &holdingRack_;
  }
  if (index < 0 || static_cast<uint64_t>(index) >= racks_.size()) {
    return nullptr;
  }
  return &racks_[static_cast<size_t>(index)];
}

// Takes ownership only on success; after a false return the caller still holds the panel. The
// requested rack is a preference: when it lacks room, the first rack from the top that has room is
// used. The holding rack skips the room check.
bool RackLayout::AddToRack(std::unique_ptr<RackPanel>& panel, int64_t rack, int64_t position) {
  Rack* target = nullptr;
  if (rack == kHoldingRack) {
    target = &holdingRack_;
  } else {
    if (rack == kChooseRack) {
      // A panel taller than rack 0 goes to rack 1, others to rack 0. If that rack doesn't exist,
      // the range check below refuses it.
      rack = (!racks_.empty() && panel != nullptr && racks_[0].height < panel->GetHeight()) ? 1 : 0;
    }
    if (panel == nullptr || rack < 0 || static_cast<uint64_t>(rack) >= racks_.size()) {
      std::fprintf(stderr, "Bad rack index in call to RackSystem::AddToRack: %d\n",
                   static_cast<int>(rack));
      return false;
    }
    target = &racks_[static_cast<size_t>(rack)];
    if (!target->HasRoomFor(*panel, width_)) {
      target = nullptr;
      for (Rack& candidate : racks_) {
        if (candidate.HasRoomFor(*panel, width_)) {
          target = &candidate;
          break;
        }
      }
      if (target == nullptr) {
        return false;
      }
    }
  }
  if (panel == nullptr) {
    return false;
  }
  if (panel->layout_ != this) {
    std::fprintf(stderr, "Module was created for a different rack system.\n");
    return false;
  }
  // Decided by the rack finally chosen, so a panel that fell back to the small rack is pinned as
  // well.
  if (target->height == kSmallRackHeight) {
    panel->removable_ = false;
    panel->movable_ = false;
  }

  auto& panels = target->panels;
  int x = 2;
  size_t insertAt = panels.size();
  // The new panel takes the x of the one it displaces, and the rest shift right. With widths 10
  // and 20 at x 2 and 14, inserting width 5 at position 1 puts it at 14 and moves the old one to
  // 21.
  if (position >= 0 && static_cast<uint64_t>(position) < panels.size()) {
    insertAt = static_cast<size_t>(position);
    x = panels[insertAt]->x_;
    for (size_t i = insertAt; i < panels.size(); ++i) {
      panels[i]->x_ += panel->width_ + 2;
    }
  } else if (!panels.empty()) {
    x = panels.back()->GetRight() + 2;
  }
  panel->x_ = x;
  panel->y_ = 2;
  panels.insert(panels.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(panel));
  NotifyChanged();
  return true;
}

// Hands ownership to the caller, or gives null when no rack holds the panel. A hidden panel stays
// in the module map, so FindPanel still finds it.
std::unique_ptr<RackPanel> RackLayout::HideModuleFromRackSystem(RackPanel* panel) {
  if (panel == nullptr) {
    std::fprintf(stderr, "RackSystem::HideModuleFromRackSystem called with NULL moduleGUI\n");
    return nullptr;
  }
  if (panel->layout_ != this) {
    return nullptr;
  }
  auto takeFrom = [panel](Rack& rack) -> std::unique_ptr<RackPanel> {
    const int64_t index = rack.IndexOf(panel);
    if (index < 0) {
      return nullptr;
    }
    // Moved out first, since erasing a slot that still owned the panel would destroy it.
    std::unique_ptr<RackPanel> taken = std::move(rack.panels[static_cast<size_t>(index)]);
    rack.panels.erase(rack.panels.begin() + index);
    rack.Layout();
    return taken;
  };
  std::unique_ptr<RackPanel> taken;
  for (Rack& rack : racks_) {
    if ((taken = takeFrom(rack))) {
      break;
    }
  }
  if (taken == nullptr) {
    taken = takeFrom(holdingRack_);
  }
  if (taken != nullptr) {
    NotifyChanged();
  }
  return taken;
}

// The position counts after the panel has been taken out: in A B C, moving A to position 1 gives B
// A C. A position out of range appends.
bool RackLayout::MoveModuleToRack(RackPanel* panel, int64_t rack, int64_t position) {
  Rack* target = RackAt(rack);
  if (panel == nullptr || target == nullptr) {
    std::fprintf(stderr, "RackSystem::MoveModuleToRack called with NULL moduleGUI or rack\n");
    return false;
  }
  // The listener hears of the move once, when the panel stands in its new place.
  std::function<void()> listener = std::move(changed_);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly to keep the
  // hide step silent.
  changed_ = nullptr;
  std::unique_ptr<RackPanel> taken = HideModuleFromRackSystem(panel);
  // Restored before the early return, so a failed move doesn't lose the listener.
  changed_ = std::move(listener);
  if (taken == nullptr) {
    return false;
  }
  auto& panels = target->panels;
  const size_t insertAt = (position >= 0 && static_cast<uint64_t>(position) < panels.size())
                              ? static_cast<size_t>(position)
                              : panels.size();
  taken->y_ = 2;
  panels.insert(panels.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(taken));
  target->Layout();
  NotifyChanged();
  return true;
}

RackPanel* RackLayout::FindPanel(const Module* module) const {
  const auto found = panels_.find(module);
  return found == panels_.end() ? nullptr : found->second;
}

std::optional<int64_t> RackLayout::FindRackOfPanel(const RackPanel* panel) const {
  for (size_t i = 0; i < racks_.size(); ++i) {
    if (racks_[i].IndexOf(panel) >= 0) {
      return static_cast<int64_t>(i);
    }
  }
  if (holdingRack_.IndexOf(panel) >= 0) {
    return kHoldingRack;
  }
  return std::nullopt;
}

void RackLayout::NotifyRackClicked(size_t index) const {
  if (index < racks_.size() && racks_[index].height != kSmallRackHeight && rackClicked_) {
    rackClicked_(index);
  }
}

void RackLayout::RegisterPanel(RackPanel& panel) {
  if (panel.module_ != nullptr) {
    // The first panel registered for a module keeps the entry; a later one for the same module
    // doesn't replace it.
    panels_.try_emplace(panel.module_, &panel);
  }
}

void RackLayout::UnregisterPanel(RackPanel& panel) {
  const auto found = panels_.find(panel.module_);
  // Comparing the panel too keeps a second panel of the same module from removing the first one's
  // entry when it ends.
  if (found != panels_.end() && found->second == &panel) {
    panels_.erase(found);
  }
}

}  // namespace Quorvane

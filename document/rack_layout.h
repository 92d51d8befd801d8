#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Quorvane {

class AutomationHandler;
class Module;
class RackLayout;

// The rack face of one module: its size, its place in a rack and the flags
// that the rack editor reads. It holds a counted reference to its module.
// A panel made for a rack layout registers itself there under its module
// (the first panel of a module keeps the entry) and unregisters when it ends.
class RackPanel {
 public:
  // layout: the racks the panel is made for, or null for a panel shown
  // outside the racks. module may be null.
  RackPanel(RackLayout* layout, Module* module, int width, int height);
  virtual ~RackPanel();

  RackPanel(const RackPanel&) = delete;
  RackPanel& operator=(const RackPanel&) = delete;

  Module* GetModule() const { return module_; }
  RackLayout* GetLayout() const { return layout_; }

  // Told by whoever destroys the panel, before its destructors run: a panel
  // on screen leaves every shared list (ticks, timers) while all of it is
  // still whole. May be called more than once.
  virtual void WillBeDestroyed() {}

  int GetX() const { return x_; }  // within its rack
  int GetY() const { return y_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  int GetRight() const { return x_ + width_; }

  // Cleared when the panel is placed in the small rack.
  bool IsRemovable() const { return removable_; }
  bool IsMovable() const { return movable_; }

 protected:
  // A panel whose real size becomes known later (a panel bitmap) tells its
  // layout here; the rack it stands in is not laid out again.
  void SetPanelSize(int width, int height) {
    width_ = width;
    height_ = height;
  }

 private:
  friend class RackLayout;

  RackLayout* layout_;
  Module* module_;
  int x_ = 0;
  int y_ = 0;
  int width_;
  int height_;
  bool removable_ = true;
  bool movable_ = true;
};

// The racks of one patch: a column of horizontal racks into which panels are
// packed left to right, a holding rack that is never shown (panels of new
// modules wait there while they are dragged into place), and the map from
// module to panel. Rack 0 is the small rack, 140 high, for one-unit panels;
// every other rack, and the holding rack, is 347 high.
class RackLayout {
 public:
  static constexpr int kSmallRackHeight = 140;
  static constexpr int kFullRackHeight = 347;
  static constexpr int64_t kChooseRack = -1;
  static constexpr int64_t kHoldingRack = -2;
  static constexpr int64_t kAppend = -1;

  struct Bounds {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };

  RackLayout(size_t rackCount, int width);
  ~RackLayout();

  RackLayout(const RackLayout&) = delete;
  RackLayout& operator=(const RackLayout&) = delete;

  size_t GetRackCount() const { return racks_.size(); }
  int GetWidth() const { return width_; }
  int GetHeight() const;
  // Bounds of a rack in the layout's coordinates; nothing for a bad index.
  std::optional<Bounds> GetRackBounds(size_t index) const;

  // True when the rack exists and is the small one.
  bool IsSmallRack(size_t index) const;
  // The panels of a rack from left to right; empty for an index out of range.
  std::vector<RackPanel*> GetRackModules(size_t index) const;
  std::vector<RackPanel*> GetHoldingRackModules() const;

  // Places a panel and takes it over (panel becomes null). rack: kHoldingRack,
  // kChooseRack (rack 0 when the panel is not taller than it, else rack 1),
  // or an index; a rack without room is replaced by the first rack with
  // room. position: insert before that panel, or append when negative or
  // past the end. False (the panel stays with the caller) when no rack has
  // room, the index is bad or the panel belongs to another layout.
  bool AddToRack(std::unique_ptr<RackPanel>& panel, int64_t rack, int64_t position);

  // Takes a panel out of its rack and hands it back; the rack closes the gap.
  // Null when the panel is not in one of this layout's racks.
  std::unique_ptr<RackPanel> HideModuleFromRackSystem(RackPanel* panel);

  // Moves a panel of this layout into a rack (kHoldingRack or an index) at a
  // position, without a room test. False for a null panel or a bad rack.
  bool MoveModuleToRack(RackPanel* panel, int64_t rack, int64_t position);

  // The panel registered for a module, or null.
  RackPanel* FindPanel(const Module* module) const;
  // Index of the rack holding the panel (kHoldingRack for the holding rack).
  std::optional<int64_t> FindRackOfPanel(const RackPanel* panel) const;

  void SetAutomationHandler(AutomationHandler* handler) { automationHandler_ = handler; }
  AutomationHandler* GetAutomationHandler() const { return automationHandler_; }

  // Called with a rack's index when the user clicks an empty place of a
  // full-height rack; the engine installs it.
  void SetRackClickedCallback(std::function<void(uint64_t)> callback) {
    rackClicked_ = std::move(callback);
  }
  void NotifyRackClicked(size_t index) const;

  // Called with a host parameter's index when the user asks for the menu of
  // a knob that the parameter moves (MIDI learn); the engine installs it.
  void SetParameterMenuCallback(std::function<void(uint64_t)> callback) {
    parameterMenu_ = std::move(callback);
  }
  void NotifyParameterMenu(uint64_t parameter) const {
    if (parameterMenu_) parameterMenu_(parameter);
  }

  // Called after every change of the racks' contents or order (a panel
  // placed, hidden or moved); the rack editor shows the layout through it.
  // An empty function removes the listener.
  void SetChangeListener(std::function<void()> listener) { changed_ = std::move(listener); }

 private:
  friend class RackPanel;

  struct Rack {
    int height = 0;
    std::vector<std::unique_ptr<RackPanel>> panels;

    bool HasRoomFor(const RackPanel& panel, int rackWidth) const;
    int64_t IndexOf(const RackPanel* panel) const;
    void Layout();
    std::vector<RackPanel*> PanelPointers() const;
  };

  Rack* RackAt(int64_t index);
  void RegisterPanel(RackPanel& panel);
  void UnregisterPanel(RackPanel& panel);
  void NotifyChanged() const {
    if (changed_) changed_();
  }

  int width_;
  std::map<const Module*, RackPanel*> panels_;
  AutomationHandler* automationHandler_ = nullptr;
  std::function<void(uint64_t)> rackClicked_;
  std::function<void(uint64_t)> parameterMenu_;
  std::function<void()> changed_;
  Rack holdingRack_;
  std::vector<Rack> racks_;
};

}  // namespace Quorvane

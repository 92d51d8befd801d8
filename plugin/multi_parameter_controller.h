#pragma once
// The parameter controller of the plug-in: plain values in, normalised values
// into a shared parameter storage out, and back. Several controllers share
// one storage: the synth side's, the GUI side's, and the engine's own, which
// the engine makes from the synth side's (GuiSideControllerFactory). Only a
// GUI-side controller tells the host of changes, and not while an automation
// guard is active.
//
// Each controller remembers the normalised value, plain value and
// description version it last saw per parameter; a changed value in the
// storage (host automation) or a changed description shows up at its next
// GetParameter or SyncParameters and is handed to its listener.
//
// Indices are 0-based; every operation ignores an index out of range (reads
// answer 0). Plain values that are not numbers are ignored, and the host is
// only ever given normalised values within 0..1.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/facade/gui_side_controller_factory.h"
#include "plugin/parameter_storage.h"
#include "plugin/services/parameter_controller_interface.h"

class ZyqMultiParameterController : public ZyqParameterControllerInterface,
                                    public Quorvane::GuiSideControllerFactory {
 public:
  // Sized to the storage's parameter count for life; no listener is called.
  ZyqMultiParameterController(MultiParameterStorage& storage, bool guiSide);
  // Shares the storage and the listener; own arrays and guard counter,
  // starting from the source's.
  ZyqMultiParameterController(const ZyqMultiParameterController& other);
  ZyqMultiParameterController& operator=(const ZyqMultiParameterController&) = delete;
  ~ZyqMultiParameterController() override;

  void BeginParameterChange(uint64_t index) override;
  void EndParameterChange(uint64_t index) override;
  void SetParameter(uint64_t index, float plainValue) override;
  float GetParameter(uint64_t index) override;
  // With a listener: every parameter whose value or description changed is
  // brought up to date and reported. Without one: nothing.
  void SyncParameters() override;
  // The storage's count: values and descriptions, and this controller's own
  // plain values.
  uint64_t ChangeCount() const override { return storage_->ChangeCount(); }

  // A GUI-side controller over the same storage.
  std::unique_ptr<ZyqParameterControllerInterface> MakeGuiSideController() const override;

  MultiParameterStorage& GetStorage() const { return *storage_; }
  bool IsGuiSide() const { return guiSide_; }
  uint64_t GetParameterCount() const { return normalized_.size(); }

 private:
  // Reads the storage's value for index and maps it; tells the listener
  // when asked to and one is set.
  void Refresh(uint64_t index, bool tellListener);
  // Whether the storage holds another value or description than last seen.
  bool HasChanged(uint64_t index) const;
  // Begin and end of an edit reach the host only through a GUI-side
  // controller, with no guard active, for a parameter that can automate.
  bool MayTellHostOfEdit(uint64_t index) const;
  bool IsGuarded() const { return automationGuard.load(std::memory_order_relaxed) != 0; }

  MultiParameterStorage* storage_;
  std::vector<float> normalized_;
  std::vector<float> plain_;
  std::vector<uint64_t> seenVersion_;
  bool guiSide_;
};

// While it lives, the controller reports nothing to the host. A null
// controller is allowed.
class ParameterAutomationGuard {
 public:
  explicit ParameterAutomationGuard(ZyqParameterControllerInterface* controller)
      : controller_(controller) {
    if (controller_ != nullptr) controller_->automationGuard.fetch_add(1);
  }
  ~ParameterAutomationGuard() {
    if (controller_ != nullptr) controller_->automationGuard.fetch_sub(1);
  }
  ParameterAutomationGuard(const ParameterAutomationGuard&) = delete;
  ParameterAutomationGuard& operator=(const ParameterAutomationGuard&) = delete;

 private:
  ZyqParameterControllerInterface* controller_;
};

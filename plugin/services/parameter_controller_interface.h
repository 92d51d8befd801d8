#pragma once

#include <atomic>
#include <cstdint>

// Receives the plain value of a host parameter whenever a controller sees it
// change. Its owner deletes the concrete object.
class ZyqParameterListener {
 public:
  virtual void ParameterChanged(uint64_t index, float plainValue) = 0;

 protected:
  ~ZyqParameterListener() = default;
};

// A controller translates between the plain values that scripts, panels and
// the engine use and the normalised values that the host automates. Indices
// are 0-based.
class ZyqParameterControllerInterface {
 public:
  virtual ~ZyqParameterControllerInterface() = default;

  virtual void BeginParameterChange(uint64_t /*index*/) {}
  virtual void EndParameterChange(uint64_t /*index*/) {}
  virtual void SetParameter(uint64_t index, float plainValue) = 0;
  virtual float GetParameter(uint64_t index) = 0;
  virtual void SyncParameters() {}

  // A count that moves whenever GetParameter may answer otherwise than
  // before (a value or a description changed), so a reader that saw the same
  // count need not ask again. kChangesNotCounted: this controller keeps no
  // count; a reader asks for every parameter every time.
  static constexpr uint64_t kChangesNotCounted = UINT64_MAX;
  virtual uint64_t ChangeCount() const { return kChangesNotCounted; }

  // Set directly by the controller's owner; null until then.
  ZyqParameterListener* listener = nullptr;
  // While non-zero the controller reports nothing to the host; changed only
  // by atomic increments and decrements.
  std::atomic<int32_t> automationGuard{0};

 protected:
  ZyqParameterControllerInterface() = default;
  ZyqParameterControllerInterface(const ZyqParameterControllerInterface& other)
      : listener(other.listener),
        automationGuard(other.automationGuard.load(std::memory_order_relaxed)) {}
  ZyqParameterControllerInterface& operator=(const ZyqParameterControllerInterface&) = delete;
};

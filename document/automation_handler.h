#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/module.h"

namespace Quorvane {

// Binds host automation parameters to module values (CV input user values)
// and converts between the host's normalised 0..1 and each value's range.
// Links are made once, while the document is built, and only read afterwards.
class AutomationHandler {
 public:
  // Receives the edits that panels report for linked knobs.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void BeginParameterChange(uint64_t index) = 0;
    virtual void EndParameterChange(uint64_t index) = 0;
    virtual void SetParameter(uint64_t index, float normalizedValue) = 0;
  };

  struct Link {
    float* value = nullptr;
    const VarInputDesc* description = nullptr;
    // A value that takes every host value too (the output effect amount an
    // FX knob sets), or null.
    float* follower = nullptr;
  };

  AutomationHandler();

  // Links parameter index to a value (null leaves the index without link).
  void AddLink(uint64_t index, float* value, const VarInputDesc* description);

  // From then on the host's values of index also go to follower, as they
  // go to the linked value (same number). An index without a link ignores it.
  void SetFollower(uint64_t index, float* follower);

  // Host values are outside input: non-finite counts as 0, and values are
  // limited to 0..1 before they are mapped.
  void SetNormalizedValue(uint64_t index, float normalizedValue);
  // 0 for an index out of range or without a link.
  float GetNormalizedValue(uint64_t index) const;
  bool HasLink(uint64_t index) const;
  // The index linked to value, or -1.
  int64_t GetIndexForValue(const float* value) const;

  static float ValueToNormalized(float value, const VarInputDesc* description);
  static float NormalizedToValue(float normalizedValue, const VarInputDesc* description);

  const std::vector<Link>& GetLinks() const { return links_; }
  Delegate* GetDelegate() const { return delegate_; }
  void SetDelegate(Delegate* delegate) { delegate_ = delegate; }

 private:
  std::vector<Link> links_;
  std::unordered_map<const float*, uint64_t> indexOfValue_;
  Delegate* delegate_ = nullptr;
};

}  // namespace Quorvane

/*
 * Ties parameter indexes to floats owned elsewhere and converts between 0..1 and each float's own
 * scale. AddLink fills two tables that must stay in step: links_, looked up by index, and
 * indexOfValue_, looked up by pointer. SetNormalizedValue and GetNormalizedValue go through links_
 * and the two static conversions, while GetIndexForValue goes the other way through the map.
 */
#include "document/automation_handler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Quorvane {
namespace {

constexpr float kUnboundedMinimum = -std::numeric_limits<float>::max();
constexpr float kUnboundedMaximum = std::numeric_limits<float>::max();

// One bound away from the float extremes is enough to count as a range; with both at the extremes
// the conversions fall back to 0..10.
bool HasRange(const VarInputDesc* description) {
  return description != nullptr &&
         (description->minimum != kUnboundedMinimum || description->maximum != kUnboundedMaximum);
}

}  // namespace

AutomationHandler::AutomationHandler() {
  indexOfValue_.max_load_factor(1.0f);
}

void AutomationHandler::AddLink(uint64_t index, float* value, const VarInputDesc* description) {
  // Indexes may arrive in any order; the gaps this leaves hold null values, which HasLink reports
  // as unlinked.
  if (links_.size() < index + 1) {
    links_.resize(index + 1);
  }
  Link& link = links_[index];
  // Relinking an index drops its old pointer from the map and clears its follower, so SetFollower
  // has to come after AddLink.
  if (link.value != nullptr) {
    indexOfValue_.erase(link.value);
    link = Link{};
  }
  link.value = value;
  link.description = description;
  if (value == nullptr) {
    return;
  }
  // When the pointer already belongs to another index, the reverse lookup moves to the new index,
  // while the earlier link stays in links_ and still writes to the value.
  if (indexOfValue_.erase(value) > 0) {
    std::fprintf(
        stderr,
        "AutomationHandler::AddLink: ERROR - Two automation parameters on the same pointer\n");
  }
  indexOfValue_.emplace(value, index);
}

float AutomationHandler::NormalizedToValue(float x, const VarInputDesc* description) {
  if (!std::isfinite(x)) {
    x = 0.0f;
  }
  x = std::clamp(x, 0.0f, 1.0f);
  if (description != nullptr && description->allowedValues.size() >= 2) {
    const auto& allowed = description->allowedValues;
    const float count = static_cast<float>(allowed.size());
    // Splits 0..1 into equal steps: with four values, 0.5 gives position 2, and 1.0 gives 4, which
    // the clamp brings back to the last entry, 3.
    const float position = std::clamp(x * count, 0.0f, count - 1.0f);
    return allowed[static_cast<size_t>(std::floor(position))];
  }
  if (HasRange(description)) {
    // Squaring gives finer control near the minimum: on a range of 0..8, 0.5 becomes 0.25 and
    // yields 2. ValueToNormalized undoes it with a square root.
    const float t = description->kind == VarInputDesc::kSquareKnob ? x * x : x;
    return (description->maximum - description->minimum) * t + description->minimum;
  }
  return x * 10.0f;
}

float AutomationHandler::ValueToNormalized(float v, const VarInputDesc* description) {
  if (description != nullptr && description->allowedValues.size() >= 2) {
    const auto& allowed = description->allowedValues;
    const size_t count = allowed.size();
    size_t below = 0;
    for (size_t i = 0; i < count; ++i) {
      if (allowed[i] == v) {
        // Dividing by count - 1 puts the last entry at 1. The middle of three values gives 0.5,
        // which NormalizedToValue maps back to index 1.
        return static_cast<float>(i) / static_cast<float>(count - 1);
      }
      // For a value not in the list, this counts the entries below it; in ascending order that
      // selects the next larger one. With 0, 5, 10 and v = 3, below is 1 and the result 0.5. The
      // negated test also counts every entry for a NaN, which gives 1.
      if (!(v <= allowed[i])) {
        ++below;
      }
    }
    return below == count ? 1.0f : static_cast<float>(below) / static_cast<float>(count - 1);
  }
  float minimum = 0.0f;
  float maximum = 10.0f;
  if (HasRange(description)) {
    minimum = description->minimum;
    maximum = description->maximum;
  }
  float r = (v - minimum) / (maximum - minimum);
  // The NaN test also covers 0 / 0, when minimum, maximum and v are all equal.
  if (r < 0.0f || std::isnan(r)) {
    return 0.0f;
  }
  if (r > 1.0f) {
    r = 1.0f;
  }
  if (description != nullptr && description->kind == VarInputDesc::kSquareKnob) {
    return r < std::numeric_limits<float>::min() ? 0.0f : std::sqrt(r);
  }
  return r;
}

void AutomationHandler::SetFollower(uint64_t index, float* follower) {
  if (HasLink(index)) {
    links_[index].follower = follower;
  }
}

void AutomationHandler::SetNormalizedValue(uint64_t index, float normalizedValue) {
  if (!HasLink(index)) {
    return;
  }
  const Link& link = links_[index];
  const float value = NormalizedToValue(normalizedValue, link.description);
  StoreSharedValue(link.value, value);
  // The follower gets the number already converted with the link's description, not a conversion
  // of its own.
  if (link.follower != nullptr) {
    StoreSharedValue(link.follower, value);
  }
}

float AutomationHandler::GetNormalizedValue(uint64_t index) const {
  if (!HasLink(index)) {
    return 0.0f;
  }
  const Link& link = links_[index];
  return ValueToNormalized(LoadSharedValue(link.value), link.description);
}

bool AutomationHandler::HasLink(uint64_t index) const {
  return index < links_.size() && links_[index].value != nullptr;
}

int64_t AutomationHandler::GetIndexForValue(const float* value) const {
  if (value == nullptr) {
    return -1;
  }
  const auto found = indexOfValue_.find(value);
  // The map entry counts only if the link it names still holds this same pointer.
  if (found == indexOfValue_.end() || found->second >= links_.size() ||
      links_[found->second].value != value) {
    return -1;
  }
  return static_cast<int64_t>(found->second);
}

}  // namespace Quorvane

/*
 * Keeps the parameter descriptions and, in the VST class, the normalised values, and converts
 * between normalised and plain numbers. SetParameterInfo derives the skew constants once and
 * stores them one by one; LoadMapping collects them without a lock into a ParameterMapping, which
 * PlainFromNormalized and NormalizedFromPlain then work on. Texts and formatter functions are
 * touched only under descriptionLock_. Lock-free readers index the vectors directly, so
 * SetParameterCount has to be finished before any of them runs, because a resize can move the
 * elements.
 */
#include "plugin/parameter_storage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Fields that lock-free readers see are written and read as whole atomic
// words.
template <typename T>
T Load(const T& field, std::memory_order order = std::memory_order_relaxed) {
  // atomic_ref needs a non-const object, hence the cast; the field is only read. This is valid as
  // long as the record itself was not defined const, which holds for the elements of infos_ and
  // values_.
  return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}

template <typename T>
void Store(T& field, T value, std::memory_order order = std::memory_order_relaxed) {
  std::atomic_ref<T>(field).store(value, order);
}

// Copies text into a caller's buffer: at most size - 1 characters and a
// terminator.
void CopyBounded(const std::string& source, char* text, uint64_t size) {
  if (text == nullptr || size == 0) return;
  // size is at least 1 here, so size - 1 cannot wrap. With size 4, "Gain" is cut to "Gai".
  const uint64_t length = std::min<uint64_t>(source.size(), size - 1);
  std::memcpy(text, source.data(), length);
  text[length] = '\0';
}

// Reads the fields without atomics, so the caller must hold descriptionLock_, which keeps
// SetParameterInfo from writing meanwhile. Code without the lock uses LoadMapping.
ParameterMapping MappingOf(const ParameterInfo& info) {
  ParameterMapping mapping;
  mapping.min = info.min;
  mapping.max = info.max;
  mapping.range = info.range;
  mapping.skewed = info.skewed;
  mapping.skewK = info.skewK;
  mapping.expm1SkewK = info.expm1SkewK;
  mapping.invSkewK = info.invSkewK;
  mapping.stepped = info.stepped;
  mapping.canAutomate = info.canAutomate;
  mapping.version = info.version;
  return mapping;
}

}  // namespace

// A fresh record takes the functions the registry returns for a null name, so display texts do not
// depend on a script having described the parameter first.
ParameterInfo::ParameterInfo() {
  const zyq::FormatterEntry& generic = zyq::Formatter::Get(nullptr);
  format = generic.format;
  parse = generic.parse;
}

float LimitNormalized(float value) {
  // std::clamp would hand a NaN back, since its comparisons are all false. Infinities need no such
  // test: they clamp to 0 or 1.
  if (std::isnan(value)) return 0.0f;
  return std::clamp(value, 0.0f, 1.0f);
}

float PlainFromNormalized(const ParameterMapping& mapping, float v) {
  v = LimitNormalized(v);
  float plain;
  if (mapping.stepped) {
    // Each of the steps + 1 values owns an equal share of 0..1.
    const float steps = mapping.max - mapping.min;
    // With min 0 and max 4, five values share 0..1: v = 0.5 gives floor(2.5) = 2. At v = 1 the
    // floor is 5, one too many, and std::min brings it back to 4.
    plain = mapping.min + std::min(std::floor((steps + 1.0f) * v), steps);
  } else if (mapping.skewed != 0.0f) {
    // The quotient runs from 0 at v = 0 to 1 at v = 1, so the ends stay at min and min + range
    // whatever the skew is.
    plain = mapping.min + mapping.range * std::expm1(v * mapping.skewK) / mapping.expm1SkewK;
  } else {
    plain = mapping.min + mapping.range * v;
  }
  if (std::isfinite(plain)) return plain;
  return std::isfinite(mapping.min) ? mapping.min : 0.0f;
}

// Undoes PlainFromNormalized. Stepped: plain 1 of 0..4 gives 0.25, which maps back as floor(5 *
// 0.25) = 1. Skewed: for 0..100 with mid 25, expm1SkewK is 8, so plain 25 gives log(1 + 0.25 * 8)
// = log 3, and times invSkewK that is 0.5.
float NormalizedFromPlain(const ParameterMapping& mapping, float p) {
  if (mapping.stepped) return (p - mapping.min) / (mapping.max - mapping.min);
  const float r = (p - mapping.min) / mapping.range;
  if (mapping.skewed != 0.0f) return std::log(1.0f + r * mapping.expm1SkewK) * mapping.invSkewK;
  return r;
}

// ---------------------------------------------------------------------------
// MultiParameterStorage

MultiParameterStorage::~MultiParameterStorage() = default;

void MultiParameterStorage::SetParameterCount(uint64_t count) {
  std::lock_guard<std::mutex> lock(descriptionLock_);
  infos_.resize(count);
}

uint64_t MultiParameterStorage::GetParameterCount() const {
  return infos_.size();
}

void MultiParameterStorage::SetParameterInfo(uint64_t index, const std::string& name, float min,
                                             float max, float mid, bool stepped, bool canAutomate,
                                             const char* formatterName, float formatterFactor,
                                             std::vector<std::string> valueNames) {
  std::lock_guard<std::mutex> lock(descriptionLock_);
  if (index >= infos_.size()) return;
  ParameterInfo& info = infos_[index];
  // Compared with the display copies, which only this method writes, under the lock. Returning
  // here leaves the version and the change count alone, so repeated identical calls cause no
  // reloads in readers.
  if (name == info.name && min == info.displayMin && max == info.displayMax &&
      mid == info.displayMid && stepped == info.stepped && canAutomate == info.canAutomate)
    return;

  info.reserved = false;
  Store(info.min, min);
  Store(info.max, max);
  Store(info.mid, mid);
  const float range = max - min;
  Store(info.range, range);
  const float h = (mid - min) / range;
  // Close to h = 0.5, k approaches 0 and the skew formula approaches 0 / 0, so such a mid is
  // treated as linear. If range and mid - min are both 0, h is NaN, the comparison fails and the
  // mapping is linear too, giving min throughout.
  if (std::fabs(0.5f - h) > 1e-4f) {
    // With this k the plain value at normalised 0.5 is mid.
    const float logarithm = std::log(1.0f / h - 1.0f);
    // Solves 1 / (exp(k / 2) + 1) = h. For 0..100 with mid 25, h is 0.25, the logarithm is log 3
    // and k is about 2.197; then expm1(k / 2) / expm1(k) = 2 / 8 = 0.25, which is plain 25.
    const float k = 2.0f * logarithm;
    Store(info.skewed, 1.0f);
    Store(info.skewK, k);
    Store(info.expSkewK, static_cast<float>(std::exp(static_cast<double>(k))));
    Store(info.expm1SkewK, static_cast<float>(std::expm1(static_cast<double>(k))));
    Store(info.invSkewK, 0.5f / logarithm);
  } else {
    // The other skew constants keep their previous values, so a reader must test skewed before it
    // uses them.
    Store(info.skewed, 0.0f);
  }
  info.displayMin = min;
  info.displayMax = max;
  info.displayMid = mid;
  Store(info.stepped, stepped);
  info.name = name;
  Store(info.canAutomate, canAutomate);

  const zyq::FormatterEntry& formatter = zyq::Formatter::Get(formatterName);
  info.format = formatter.format;
  info.parse = formatter.parse;
  info.formatterFactor = static_cast<double>(formatterFactor);
  info.formatterIndex = std::move(valueNames);
  // Last: a reader that sees this version sees the description above.
  Store(info.version, info.version + 1, std::memory_order_release);
  // Comes after the version store, so a reader that notices the new count also finds the new
  // version.
  NoteChange();
}

bool MultiParameterStorage::LoadMapping(uint64_t index, ParameterMapping& mapping) const {
  if (index >= infos_.size()) {
    // The fresh mapping passes 0..1 through unchanged: min 0, range 1, no skew, no steps.
    mapping = ParameterMapping{};
    return false;
  }
  const ParameterInfo& info = infos_[index];
  // Must be loaded before the numbers. If a script writes in between, the mapping may mix old and
  // new numbers, but it carries the old version, so a later comparison with GetVersion shows the
  // difference. Loaded last, a new version could be attached to old numbers for good.
  mapping.version = Load(info.version, std::memory_order_acquire);
  mapping.min = Load(info.min);
  mapping.max = Load(info.max);
  mapping.range = Load(info.range);
  mapping.skewed = Load(info.skewed);
  mapping.skewK = Load(info.skewK);
  mapping.expm1SkewK = Load(info.expm1SkewK);
  mapping.invSkewK = Load(info.invSkewK);
  mapping.stepped = Load(info.stepped);
  mapping.canAutomate = Load(info.canAutomate);
  return true;
}

uint64_t MultiParameterStorage::GetVersion(uint64_t index) const {
  if (index >= infos_.size()) return 0;
  return Load(infos_[index].version, std::memory_order_acquire);
}

ParameterInfo MultiParameterStorage::CopyParameterInfo(uint64_t index) const {
  std::lock_guard<std::mutex> lock(descriptionLock_);
  if (index >= infos_.size()) return ParameterInfo{};
  // The copy is made before the lock is released, so its strings and functions belong to one
  // description.
  return infos_[index];
}

void MultiParameterStorage::FormatParameterDisplay(uint64_t index, char* text, uint64_t size) {
  if (text == nullptr || size == 0) return;
  // Fetched before the lock is taken, so an implementation's GetValue runs outside it.
  const float value = GetValue(index);
  std::lock_guard<std::mutex> lock(descriptionLock_);
  if (index >= infos_.size()) {
    CopyBounded("N/A", text, size);
    return;
  }
  const ParameterInfo& info = infos_[index];
  const float plain = PlainFromNormalized(MappingOf(info), value);

  // Value names: one per step of a stepped parameter, or equal shares of a
  // continuous one (as a linked knob with fixed steps takes the host's 0..1).
  if (!info.formatterIndex.empty() && info.displayMax > info.displayMin) {
    const double count = static_cast<double>(info.formatterIndex.size());
    const double span = static_cast<double>(info.displayMax) - info.displayMin;
    double nameIndex;
    if (count == std::trunc(span) + 1.0) {
      // One name per step: the nearest one.
      nameIndex = std::floor(plain + 0.5 - info.displayMin);
    } else {
      // With three names over 0..1, plain 0.5 gives floor(1.5) = 1, the middle name. Plain 1 would
      // give 3, so the result is held at count - 1 = 2.
      nameIndex = std::floor(
          std::min(count - 1.0, std::max(0.0, (plain - info.displayMin) * count / span)));
    }
    if (nameIndex >= 0.0 && nameIndex < count) {
      CopyBounded(info.formatterIndex[static_cast<size_t>(nameIndex)], text, size);
      return;
    }
  }
  if (info.format) {
    // Runs with descriptionLock_ held, and the mutex is not recursive: a formatter must not call
    // SetParameterInfo, CopyParameterInfo or FormatParameterDisplay on this storage.
    info.format(plain * info.formatterFactor, info.displayMin, info.displayMax, info.displayMid,
                text, size);
  } else {
    text[0] = '\0';
  }
}

// ---------------------------------------------------------------------------
// MultiParameterStorageVST

MultiParameterStorageVST::MultiParameterStorageVST(VstHostCallbackInterface* effect)
    : effect_(effect) {
  if (effect_ == nullptr || !effect_->HasHostCallback()) return;
  // The host writes at most 64 characters; a host that writes more, or no
  // terminator, still leaves a terminated text here.
  char vendor[4 * kVstMaxVendorStringLength] = {};
  const intptr_t answered = effect_->CallHost(kVstHostGetVendorString, 0, 0, vendor, 0.0f);
  vendor[sizeof vendor - 1] = '\0';
  if (answered != 0 && std::strcmp(vendor, "MAGIX") == 0)
    SetMaxNameLength(kShortNameHostMaxNameLength);
}

void MultiParameterStorageVST::SetParameterCount(uint64_t count) {
  MultiParameterStorage::SetParameterCount(count);
  // Keeps values_ as long as infos_, since each method checks its index against just one of the
  // two. Existing values survive, new ones start at 0.
  values_.resize(count, 0.0f);
}

float MultiParameterStorageVST::GetValue(uint64_t index) {
  if (index >= values_.size()) return 0.0f;
  return Load(values_[index]);
}

void MultiParameterStorageVST::SetValue(uint64_t index, float value) {
  if (index >= values_.size()) return;
  Store(values_[index], LimitNormalized(value));
  NoteChange();
}

bool MultiParameterStorageVST::IsHostIndex(uint64_t index) const {
  // The upper bound makes the casts to int32_t in the host calls lossless.
  return index < values_.size() && index <= static_cast<uint64_t>(INT32_MAX);
}

void MultiParameterStorageVST::SetValueAndAutomate(uint64_t index, float value) {
  if (!IsHostIndex(index)) return;
  SetValue(index, value);
  if (effect_ == nullptr || !effect_->HasHostCallback()) return;
  // Sends the stored value, not the argument: 1.3 reaches the host as 1.0. Storing first also
  // means that a host reading the parameter during this call gets the new value.
  effect_->CallHost(kVstHostAutomate, static_cast<int32_t>(index), 0, nullptr, GetValue(index));
}

// Forwards the edit whatever canAutomate says; that flag is available to callers through
// LoadMapping.
void MultiParameterStorageVST::BeginEdit(uint64_t index) {
  if (!IsHostIndex(index) || effect_ == nullptr) return;
  effect_->CallHost(kVstHostBeginEdit, static_cast<int32_t>(index), 0, nullptr, 0.0f);
}

void MultiParameterStorageVST::EndEdit(uint64_t index) {
  if (!IsHostIndex(index) || effect_ == nullptr) return;
  effect_->CallHost(kVstHostEndEdit, static_cast<int32_t>(index), 0, nullptr, 0.0f);
}

// SetParameterInfo does not call this, so whoever changes a description and wants the host to
// reload it asks here afterwards.
void MultiParameterStorageVST::UpdateDisplay() {
  if (effect_ == nullptr) return;
  effect_->CallHost(kVstHostUpdateDisplay, 0, 0, nullptr, 0.0f);
}

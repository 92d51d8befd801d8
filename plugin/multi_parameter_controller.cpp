/*
 * Translates between the plain values callers use and the normalised ones the shared storage
 * holds, with a per-parameter copy of what was last seen. SetParameter writes outwards and updates
 * that copy itself. In the other direction, HasChanged compares the copy with the storage, and
 * Refresh brings it up to date and tells the listener, driven by GetParameter for one index or
 * SyncParameters for all.
 */
#include "plugin/multi_parameter_controller.h"

#include <algorithm>
#include <cmath>

ZyqMultiParameterController::ZyqMultiParameterController(MultiParameterStorage& storage,
                                                         bool guiSide)
    : storage_(&storage), guiSide_(guiSide) {
  // The arrays get their full size first, since Refresh writes into them by index.
  const uint64_t count = storage.GetParameterCount();
  normalized_.resize(count, 0.0f);
  plain_.resize(count, 0.0f);
  seenVersion_.resize(count, 0);
  for (uint64_t index = 0; index < count; ++index) Refresh(index, false);
}

// The last seen values come along, so a change the source has not noticed yet is still noticed by
// the copy. The storage is not owned and must outlive both.
ZyqMultiParameterController::ZyqMultiParameterController(const ZyqMultiParameterController& other)
    : ZyqParameterControllerInterface(other),
      Quorvane::GuiSideControllerFactory(other),
      storage_(other.storage_),
      normalized_(other.normalized_),
      plain_(other.plain_),
      seenVersion_(other.seenVersion_),
      guiSide_(other.guiSide_) {}

ZyqMultiParameterController::~ZyqMultiParameterController() = default;

void ZyqMultiParameterController::Refresh(uint64_t index, bool tellListener) {
  ParameterMapping mapping;
  const bool described = storage_->LoadMapping(index, mapping);
  const float value = storage_->GetValue(index);
  const float plain = described ? PlainFromNormalized(mapping, value) : 0.0f;
  // The copy is complete before the listener runs, so a listener that asks for this parameter gets
  // the new value. The version is the one that came with the mapping, so a description replaced
  // since then still counts as changed.
  normalized_[index] = value;
  plain_[index] = plain;
  seenVersion_[index] = mapping.version;
  if (tellListener && listener != nullptr) listener->ParameterChanged(index, plain);
}

bool ZyqMultiParameterController::HasChanged(uint64_t index) const {
  return seenVersion_[index] != storage_->GetVersion(index) ||
         storage_->GetValue(index) != normalized_[index];
}

bool ZyqMultiParameterController::MayTellHostOfEdit(uint64_t index) const {
  if (IsGuarded() || !guiSide_ || index >= normalized_.size()) return false;
  ParameterMapping mapping;
  return storage_->LoadMapping(index, mapping) && mapping.canAutomate;
}

void ZyqMultiParameterController::BeginParameterChange(uint64_t index) {
  if (MayTellHostOfEdit(index)) storage_->BeginEdit(index);
}

void ZyqMultiParameterController::EndParameterChange(uint64_t index) {
  if (MayTellHostOfEdit(index)) storage_->EndEdit(index);
}

// If a mapping took 12 to 1.2, the limit makes it 1 and plain becomes the value the mapping gives
// for 1. A plain value within the range is kept exactly as given, without a round trip through the
// mapping. With no description the storage receives 0.
void ZyqMultiParameterController::SetParameter(uint64_t index, float plainValue) {
  if (index >= normalized_.size() || std::isnan(plainValue)) return;
  ParameterMapping mapping;
  float normalized = 0.0f;
  float plain = plainValue;
  if (storage_->LoadMapping(index, mapping)) {
    normalized = NormalizedFromPlain(mapping, plainValue);
    // A description that maps to no number changes nothing.
    if (std::isnan(normalized)) return;
    // A value beyond the range stands at its end, for the host and here.
    const float limited = LimitNormalized(normalized);
    if (limited != normalized) plain = PlainFromNormalized(mapping, limited);
    normalized = limited;
  }
  // Compared before the next line overwrites the old plain value.
  const bool plainMoved = plain != plain_[index];
  plain_[index] = plain;
  // Skipped only when the storage holds the value too: a host write this
  // controller has not seen yet must not survive a value set after it (a
  // newly loaded patch hands the host its values this way).
  if (normalized == normalized_[index] && normalized == storage_->GetValue(index)) {
    // Another plain value within the same step: GetParameter answers it.
    if (plainMoved) storage_->NoteChange();
    return;
  }
  // Remembered here too, so that HasChanged does not take this controller's own write for a change
  // from outside.
  normalized_[index] = normalized;
  if (!IsGuarded() && guiSide_)
    storage_->SetValueAndAutomate(index, normalized);
  else
    storage_->SetValue(index, normalized);
}

float ZyqMultiParameterController::GetParameter(uint64_t index) {
  if (index >= normalized_.size()) return 0.0f;
  if (HasChanged(index)) Refresh(index, true);
  return plain_[index];
}

void ZyqMultiParameterController::SyncParameters() {
  // Returning before the loop leaves changes unseen, so they are still reported once a listener is
  // set.
  if (listener == nullptr) return;
  const uint64_t count = std::min<uint64_t>(storage_->GetParameterCount(), normalized_.size());
  for (uint64_t index = 0; index < count; ++index) {
    if (HasChanged(index)) Refresh(index, true);
  }
}

std::unique_ptr<ZyqParameterControllerInterface>
ZyqMultiParameterController::MakeGuiSideController() const {
  // Built afresh from the storage, not copied, so it takes over neither this controller's listener
  // nor its guard count.
  return std::make_unique<ZyqMultiParameterController>(*storage_, true);
}

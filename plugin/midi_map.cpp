/*
 * Keeps each link in the bucket of its control id and lets one script-side thread at a time change
 * the buckets while Apply walks them without a lock. Changes reach a walker through single atomic
 * stores: a new bucket head, a swapped table, a removed mark or a bypassed next pointer. Whatever
 * a change takes out of reach goes to one of two retired lists, which are emptied once the walker
 * count reads zero. Add and Compact try that themselves, while the removal methods only set marks.
 */
#include "plugin/midi_map.h"

#include <new>

// The result indexes buckets_, so data1 is masked to stay below 128 and never runs into the two
// ids above the controllers. Status 0xB3 with data1 7 gives 7, whatever the channel.
std::int32_t MidiLink::ControlIdOf(std::uint8_t status, std::uint8_t data1) {
  switch (status & 0xF0) {
    case 0xB0:
      return data1 & 0x7F;
    case 0xD0:
      return kChannelPressure;
    case 0xE0:
      return kPitchBend;
    default:
      return -1;
  }
}

// Status 0xE2 with data2 64 matches a pitch bend link on channel 2 or 16 and picks entry 64.
// newValue is already written when the result is false because the value equals current.
bool MidiLink::Match(float current, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                     float& newValue) const {
  if (removed.load()) return false;
  const MidiValueTable* table = values.load();
  if (table == nullptr) return false;
  if (channel != kDefaultChannel && channel != (status & 0x0F)) return false;
  std::int32_t id;
  std::uint8_t index;
  switch (status & 0xF0) {
    case 0xE0:  // the most significant seven bits choose the value
      id = kPitchBend;
      index = data2;
      break;
    case 0xD0:
      id = kChannelPressure;
      index = data1;
      break;
    case 0xB0:
      id = data1;
      index = data2;
      break;
    default:
      return false;
  }
  if (control != id) return false;
  newValue = table->values[index & 0x7F];
  return newValue != current;
}

MidiMap::~MidiMap() {
  for (auto& bucket : buckets_) {
    MidiLink* link = bucket.load();
    while (link != nullptr) {
      // next is read before the link that holds it is deleted. The link owns only its present
      // table, since replaced ones sit on the retired list.
      MidiLink* next = link->next.load();
      delete link->values.load();
      delete link;
      link = next;
    }
  }
  FreeRetired();
}

// control indexes the bucket array unchecked and must lie in 0-129. Links marked removed are found
// too, which lets Add revive one instead of adding a second link for the same triple.
MidiLink* MidiMap::Find(std::int32_t control, std::int32_t channel, std::int32_t parameter) const {
  for (MidiLink* link = buckets_[control].load(); link != nullptr; link = link->next.load()) {
    if (link->parameter == parameter && link->channel == channel) return link;
  }
  return nullptr;
}

bool MidiMap::Add(std::int32_t control, std::int32_t channel, std::int32_t parameter,
                  const std::array<float, 128>& values) {
  // Both allocations come before any change to a bucket, so running out of memory leaves the map
  // as it was.
  auto* table = new (std::nothrow) MidiValueTable;
  if (table == nullptr) return false;
  table->values = values;

  if (MidiLink* link = Find(control, channel, parameter)) {
    // The new table first, then the revival: a walker sees old or new values.
    Retire(link->values.exchange(table));
    link->removed.store(false);
    ReleaseRetired();
    return true;
  }
  auto* link = new (std::nothrow) MidiLink;
  if (link == nullptr) {
    delete table;
    return false;
  }
  link->control = control;
  link->channel = channel;
  link->parameter = parameter;
  link->values.store(table);
  // next must hold the old head before the bucket points here, or a walker entering by the new
  // link would miss the rest of the chain. A plain load and store is enough because writers are
  // serialised.
  link->next.store(buckets_[control].load());
  buckets_[control].store(link);
  return true;
}

void MidiMap::RemoveAll() {
  for (auto& bucket : buckets_) {
    for (MidiLink* link = bucket.load(); link != nullptr; link = link->next.load()) {
      link->removed.store(true);
    }
  }
}

void MidiMap::Remove(std::int32_t control, std::int32_t channel, std::int32_t parameter) {
  for (MidiLink* link = buckets_[control].load(); link != nullptr; link = link->next.load()) {
    if (link->parameter == parameter && link->channel == channel && !link->removed.load()) {
      link->removed.store(true);
      return;
    }
  }
}

void MidiMap::RemoveByParameter(std::int32_t parameter) {
  for (auto& bucket : buckets_) {
    for (MidiLink* link = bucket.load(); link != nullptr; link = link->next.load()) {
      if (link->parameter == parameter) link->removed.store(true);
    }
  }
}

void MidiMap::Compact() {
  for (auto& bucket : buckets_) {
    // from is the pointer that leads to link: the bucket head or the next of the last link kept.
    // In A, B, C with B and C removed, it stays at A's next, which is set to C and then to null.
    std::atomic<MidiLink*>* from = &bucket;
    MidiLink* link = from->load();
    while (link != nullptr) {
      MidiLink* next = link->next.load();
      if (link->removed.load()) {
        // A walker standing on the link still finds its way on through next.
        from->store(next);
        Retire(link);
      } else {
        from = &link->next;
      }
      link = next;
    }
  }
  ReleaseRetired();
}

// Chained through nextRetired, because a walker may still be following next.
void MidiMap::Retire(MidiLink* link) {
  link->nextRetired = retiredLinks_;
  retiredLinks_ = link;
}

void MidiMap::Retire(MidiValueTable* table) {
  if (table == nullptr) return;
  table->nextRetired = retiredTables_;
  retiredTables_ = table;
}

// This relies on the default sequentially consistent order of the counter and the pointers. With a
// weaker one, a walk could miss this load and still read an old pointer.
void MidiMap::ReleaseRetired() {
  // Everything retired was unlinked before this load. A walk that began
  // after it cannot reach retired memory; with no walk counted now, none
  // that began earlier is still running.
  if (walkers_.load() == 0) FreeRetired();
}

void MidiMap::FreeRetired() {
  while (retiredLinks_ != nullptr) {
    MidiLink* link = retiredLinks_;
    retiredLinks_ = link->nextRetired;
    delete link->values.load();
    delete link;
  }
  while (retiredTables_ != nullptr) {
    MidiValueTable* table = retiredTables_;
    retiredTables_ = table->nextRetired;
    delete table;
  }
}

std::int32_t MidiMap::LinkCount() const {
  std::int32_t count = 0;
  for (const auto& bucket : buckets_) {
    for (const MidiLink* link = bucket.load(); link != nullptr; link = link->next.load()) ++count;
  }
  return count;
}

std::int32_t MidiMap::RetiredCount() const {
  std::int32_t count = 0;
  for (const MidiLink* link = retiredLinks_; link != nullptr; link = link->nextRetired) ++count;
  for (const MidiValueTable* t = retiredTables_; t != nullptr; t = t->nextRetired) ++count;
  return count;
}

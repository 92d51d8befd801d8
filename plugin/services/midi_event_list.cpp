/*
 * Checks incoming MIDI bytes and keeps events sorted by frame in one contiguous array. Insert
 * places each event and, when the array is full, has Grow move everything to a heap block twice
 * the size. RemoveConsumed relies on that sorting to drop events from the front and shift the rest
 * into the next block's time.
 */
#include "plugin/services/midi_event_list.h"

#include <cstring>
#include <limits>
#include <new>

bool IsWellFormedMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  if (status < 0x80) return false;
  if (status >= 0xF0) return true;
  // Program change and channel pressure carry one data byte.
  const bool oneDataByte = status >= 0xC0 && status <= 0xDF;
  return data1 < 0x80 && (oneDataByte || data2 < 0x80);
}

std::int32_t MidiEvent::Channel() const {
  // The low four bits hold the channel: 0x93 gives 3.
  if (status >= 0x80 && status <= 0xEF) return status & 0x0F;
  if (status == 0xF0) return data1 >= 0x80 ? (data1 & 0x0F) : -1;
  return -1;
}

MidiEventList::MidiEventList(std::uint64_t capacity)
    : storage_(inline_), capacity_(kInlineCapacity) {
  if (capacity > kInlineCapacity) {
    storage_ = new MidiEvent[capacity]();
    capacity_ = capacity;
  }
}

MidiEventList::~MidiEventList() {
  // The inline array is part of the object, so only a heap block may be deleted.
  if (storage_ != inline_) delete[] storage_;
}

bool MidiEventList::Grow() {
  // Refuses when the doubled capacity times the event size would overflow 64 bits.
  if (capacity_ > std::numeric_limits<std::uint64_t>::max() / 2 / sizeof(MidiEvent)) return false;
  const std::uint64_t capacity = capacity_ * 2;
  MidiEvent* const grown = new (std::nothrow) MidiEvent[capacity]();
  // The old storage is still untouched here, so Insert can drop the event without losing others.
  if (grown == nullptr) return false;
  std::memcpy(grown, storage_, count_ * sizeof(MidiEvent));
  if (storage_ != inline_) delete[] storage_;
  storage_ = grown;
  capacity_ = capacity;
  return true;
}

void MidiEventList::Insert(std::uint32_t frame, std::uint8_t status, std::uint8_t data1,
                           std::uint8_t data2, std::uint8_t data3, float value) {
  if (count_ == capacity_ && !Grow()) return;  // dropped; the list stays as it was

  // A note-on with velocity 0 means note-off.
  if (status >= 0x90 && status <= 0x9F && data2 == 0) {
    // For example, 0x93 with velocity 0 becomes 0x83 with velocity 64.
    status = static_cast<std::uint8_t>(0x80 | (status & 0x0F));
    data2 = 64;
  }

  // Walk back over the events that lie later, so that the new event follows
  // every event of its own frame; in-order arrivals append at once.
  std::uint64_t place = count_;
  while (place > 0 && storage_[place - 1].frame > frame) --place;
  // The ranges overlap, hence memmove. Inserting frame 10 into 0, 10, 20 stops at place 2 and
  // moves only 20 up.
  std::memmove(storage_ + place + 1, storage_ + place, (count_ - place) * sizeof(MidiEvent));
  storage_[place] = MidiEvent{frame, status, data1, data2, data3, value};
  ++count_;
}

void MidiEventList::Add(const MidiEvent& event) {
  Insert(event.frame, event.status, event.data1, event.data2, event.data3, event.value);
}

MidiEvent& MidiEventList::At(std::uint64_t index) {
  if (index < count_) return storage_[index];
  blank_ = MidiEvent{};  // a caller may have written into it through an earlier read
  return blank_;
}

const MidiEvent& MidiEventList::At(std::uint64_t index) const {
  return index < count_ ? storage_[index] : blank_;
}

void MidiEventList::RemoveConsumed(std::uint32_t frames, std::uint32_t maxCount) {
  if (count_ == 0) return;
  // The list is sorted, so if the last event is below frames, all are.
  if (count_ <= maxCount && storage_[count_ - 1].frame < frames) {
    count_ = 0;
    return;
  }
  std::uint64_t consumed = 0;
  while (consumed < count_ && consumed < maxCount && storage_[consumed].frame < frames) {
    ++consumed;
  }
  const std::uint64_t remaining = count_ - consumed;
  std::memmove(storage_, storage_ + consumed, remaining * sizeof(MidiEvent));
  for (std::uint64_t i = 0; i < remaining; ++i) {
    MidiEvent& event = storage_[i];
    // Events held back by maxCount may lie before frames and become 0 instead of wrapping around.
    // With frames = 64, 70 becomes 6 and a leftover 10 becomes 0, so the order holds.
    event.frame = event.frame >= frames ? event.frame - frames : 0;
  }
  count_ = remaining;
}

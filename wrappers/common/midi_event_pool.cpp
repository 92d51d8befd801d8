/*
 * Builds the VstEvents block in preallocated memory: a header with a pointer array, and a separate
 * array of records that the pointers aim at. Adding a record fills the one behind the next unused
 * pointer; sorting moves pointers only, never records. One processing call clears the pool, adds
 * its records, sorts them and then reads the block.
 */
#include "wrappers/common/midi_event_pool.h"

#include <cstddef>
#include <cstring>

namespace quorvane::wrappers {

namespace {

constexpr std::int32_t kCapacity = kMaxNoteRecords + kMaxParameterRecords;
constexpr std::size_t kHeaderSize = offsetof(VstEvents, events);

// The public VstMidiEvent layout: FST's record places the fields after
// flags differently, so they are written by offset.
constexpr std::size_t kNoteLengthOffset = 16;
constexpr std::size_t kNoteOffsetOffset = 20;
constexpr std::size_t kMidiDataOffset = 24;
constexpr std::size_t kNoteOffVelocityOffset = 29;

// Records are reused from call to call, so the whole event is zeroed first and no field keeps an
// older value.
void Fill(VstMidiEvent* event, const MidiRecord& record) {
  std::memset(event, 0, sizeof *event);
  event->type = kVstMidiType;
  event->byteSize = static_cast<int>(sizeof(VstMidiEvent));
  event->deltaFrames = record.deltaFrames;
  event->flags = record.flags;
  auto* bytes = reinterpret_cast<unsigned char*>(event);
  const std::int32_t noteOffset = 0;
  std::memcpy(bytes + kNoteLengthOffset, &record.noteLength, sizeof record.noteLength);
  std::memcpy(bytes + kNoteOffsetOffset, &noteOffset, sizeof noteOffset);
  std::memcpy(bytes + kMidiDataOffset, record.bytes, sizeof record.bytes);
  bytes[kNoteOffVelocityOffset] = record.noteOffVelocity;
}

}  // namespace

// The block is allocated as 64-bit words for alignment; adding 7 before dividing by 8 rounds a
// partial word up.
MidiEventPool::MidiEventPool()
    : block_(new std::uint64_t[(kHeaderSize + sizeof(VstEvent*) * kCapacity + 7) / 8]()),
      records_(new VstMidiEvent[kCapacity]()),
      scratch_(kCapacity, nullptr) {
  VstEvents* events = header();
  events->numEvents = 0;
  for (std::int32_t i = 0; i < kCapacity; ++i) {
    events->events[i] = reinterpret_cast<VstEvent*>(&records_[static_cast<std::size_t>(i)]);
  }
}

void MidiEventPool::Clear() {
  header()->numEvents = 0;
  notes_ = 0;
  parameterRecords_ = 0;
}

// Needs no bounds check: the two callers' limits of 10000 add up to kCapacity. Sorting only
// permutes the pointers, so each slot still has a record of its own.
bool MidiEventPool::add(const MidiRecord& record) {
  VstEvents* events = header();
  Fill(reinterpret_cast<VstMidiEvent*>(events->events[events->numEvents]), record);
  ++events->numEvents;
  return true;
}

bool MidiEventPool::AddNote(const MidiRecord& record) {
  if (notes_ >= kMaxNoteRecords) return false;
  ++notes_;
  return add(record);
}

bool MidiEventPool::AddParameterRecord(const MidiRecord& record) {
  if (parameterRecords_ >= kMaxParameterRecords) return false;
  ++parameterRecords_;
  return add(record);
}

void MidiEventPool::SortByDeltaFrames() {
  VstEvents* events = header();
  const std::int32_t count = events->numEvents;
  VstEvent** items = events->events;
  bool sorted = true;
  for (std::int32_t i = 1; i < count && sorted; ++i) {
    sorted = items[i - 1]->deltaFrames <= items[i]->deltaFrames;
  }
  if (sorted) return;
  // Bottom-up merge sort through the scratch array: stable, no allocation.
  VstEvent** from = items;
  VstEvent** to = scratch_.data();
  // With deltas 5, 3, 1, width 1 gives 3, 5, 1 and width 2 gives 1, 3, 5.
  for (std::int32_t width = 1; width < count; width *= 2) {
    for (std::int32_t start = 0; start < count; start += 2 * width) {
      const std::int32_t middle = start + width < count ? start + width : count;
      const std::int32_t end = start + 2 * width < count ? start + 2 * width : count;
      std::int32_t left = start;
      std::int32_t right = middle;
      std::int32_t out = start;
      while (left < middle && right < end) {
        // The strict comparison takes the left record on a tie, which keeps equal times in the
        // order they were added.
        to[out++] =
            from[right]->deltaFrames < from[left]->deltaFrames ? from[right++] : from[left++];
      }
      while (left < middle) to[out++] = from[left++];
      while (right < end) to[out++] = from[right++];
    }
    VstEvent** swap = from;
    from = to;
    to = swap;
  }
  // After an odd number of passes the result lies in the scratch array; two records take one pass
  // and are copied back.
  if (from != items) std::memcpy(items, from, sizeof(VstEvent*) * static_cast<std::size_t>(count));
}

}  // namespace quorvane::wrappers

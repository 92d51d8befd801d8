// The VST2 event block that one processing call of a wrapper hands the
// engine: room for 10000 MIDI records made from the host's note events or
// MIDI packets and 10000 made from MIDI parameter changes (VST3), each pointer
// aimed at a record of its own for the life of the pool. Allocated once;
// filling and ordering never allocate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/vst2/vst2_abi.h"

namespace quorvane::wrappers {

inline constexpr std::int32_t kMaxNoteRecords = 10000;
inline constexpr std::int32_t kMaxParameterRecords = 10000;

// A MIDI record as the engine reads it, written at its public offsets.
struct MidiRecord {
  std::int32_t deltaFrames = 0;
  std::int32_t flags = 0;
  std::int32_t noteLength = 0;
  std::uint8_t bytes[3] = {0, 0, 0};
  std::uint8_t noteOffVelocity = 0;
};

class MidiEventPool {
 public:
  MidiEventPool();
  MidiEventPool(const MidiEventPool&) = delete;
  MidiEventPool& operator=(const MidiEventPool&) = delete;

  // Starts a new call: no records.
  void Clear();
  // Appends a record; false when the kind's room is used up.
  bool AddNote(const MidiRecord& record);
  bool AddParameterRecord(const MidiRecord& record);
  std::int32_t Count() const { return header()->numEvents; }

  // Orders the filled records by deltaFrames, equal ones keeping their order.
  void SortByDeltaFrames();
  VstEvents* Events() { return header(); }

 private:
  VstEvents* header() const { return reinterpret_cast<VstEvents*>(block_.get()); }
  bool add(const MidiRecord& record);

  std::unique_ptr<std::uint64_t[]> block_;  // VstEvents header and pointer array
  std::unique_ptr<VstMidiEvent[]> records_;
  std::vector<VstEvent*> scratch_;
  std::int32_t notes_ = 0;
  std::int32_t parameterRecords_ = 0;
};

}  // namespace quorvane::wrappers

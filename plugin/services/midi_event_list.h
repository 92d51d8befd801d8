// Time-stamped MIDI events and the frame-sorted list that carries them from
// the host through the synth controller into the engine.
#pragma once

#include <cstdint>

struct MidiEvent {
  std::uint32_t frame;  // sample offset from the start of the buffer, slice or block
  std::uint8_t status;  // channel-voice messages carry the channel in the low four bits
  std::uint8_t data1;
  std::uint8_t data2;
  std::uint8_t data3;  // reserved; producers store 0
  float value;         // extra value for the modules; 0 for host events

  // The channel 0-15 of a channel-voice message (0x80-0xEF), of a 0xF0 event
  // whose data1 is 0x80 or above (its low four bits), else -1.
  std::int32_t Channel() const;
};

static_assert(sizeof(MidiEvent) == 12, "MidiEvent is a packed 12-byte record");

// Whether three bytes from outside (a host, a MIDI port) are a message the
// engine takes: a status byte, and for a channel message (0x80-0xEF, the
// channel 0-15 in its low bits) data bytes of 7 bits (one for a program
// change or channel pressure), so that a note's pitch is 0-127 and its
// velocity 0-127. System messages (0xF0 and up) pass.
bool IsWellFormedMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

// Events kept in non-decreasing frame order, equal frames in insertion order.
// Holds 1024 events inline; beyond that a heap array that doubles as needed
// and is kept until the list is destroyed. No lock; used on the audio thread.
class MidiEventList {
 public:
  static constexpr std::uint64_t kInlineCapacity = 1024;

  // Up to 1024: the inline array (capacity 1024); above: a zeroed heap array.
  explicit MidiEventList(std::uint64_t capacity = kInlineCapacity);
  ~MidiEventList();
  MidiEventList(const MidiEventList&) = delete;
  MidiEventList& operator=(const MidiEventList&) = delete;

  // Empties the list; storage and capacity are kept.
  void Clear() { count_ = 0; }

  // Inserts after every event whose frame is not above frame. A note-on with
  // velocity 0 is stored as a note-off on the same channel with velocity 64.
  // When the list is full and cannot grow, the event is dropped and the list
  // left unchanged.
  void Insert(std::uint32_t frame, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
              std::uint8_t data3, float value);
  void Add(const MidiEvent& event);

  // The event at index, which a caller may change (its frame, for instance);
  // past the end an all-zero event.
  MidiEvent& At(std::uint64_t index);
  const MidiEvent& At(std::uint64_t index) const;

  // After a block of frames samples: drops from the start up to maxCount
  // events whose frame is below frames, moves the rest to the front and
  // subtracts frames from their frames (never below 0).
  void RemoveConsumed(std::uint32_t frames, std::uint32_t maxCount);

  std::uint64_t Count() const { return count_; }
  std::uint64_t Capacity() const { return capacity_; }

 private:
  bool Grow();

  MidiEvent* storage_;
  MidiEvent blank_{};
  std::uint64_t capacity_;
  std::uint64_t count_ = 0;
  MidiEvent inline_[kInlineCapacity]{};
};

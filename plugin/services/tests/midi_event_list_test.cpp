/*
 * Takes the event list through its cycle: inserting events in any frame order, reading them back
 * by index, growing the storage, and dropping what a processed block used up. Several cases number
 * the events in data1, so that the order among equal frames shows. The last two tests check single
 * messages, for the channel they carry and for data bytes out of range.
 */
#include "plugin/services/midi_event_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr std::uint32_t kAll = std::numeric_limits<std::uint32_t>::max();

std::vector<std::uint32_t> Frames(const MidiEventList& list) {
  std::vector<std::uint32_t> frames;
  for (std::uint64_t i = 0; i < list.Count(); ++i) frames.push_back(list.At(i).frame);
  return frames;
}

std::vector<std::uint8_t> Data1(const MidiEventList& list) {
  std::vector<std::uint8_t> values;
  for (std::uint64_t i = 0; i < list.Count(); ++i) values.push_back(list.At(i).data1);
  return values;
}

TEST(MidiEventList, KeepsFrameOrderAndInsertionOrderAmongEqualFrames) {
  MidiEventList list;
  list.Insert(5, 0xB0, 1, 0, 0, 0.0f);
  list.Insert(3, 0xB0, 2, 0, 0, 0.0f);
  list.Insert(5, 0xB0, 3, 0, 0, 0.0f);
  list.Insert(0, 0xB0, 4, 0, 0, 0.0f);
  // data1 numbers the inserts: the two events at frame 5 are 1 and 3 and keep that order, so the
  // ids read 4, 2, 1, 3.
  EXPECT_EQ(Frames(list), (std::vector<std::uint32_t>{0, 3, 5, 5}));
  EXPECT_EQ(Data1(list), (std::vector<std::uint8_t>{4, 2, 1, 3}));

  // Frames compare unsigned, and Add carries every field.
  list.Add(MidiEvent{0x80000000u, 0xE1, 9, 10, 0, 0.5f});
  list.Add(MidiEvent{4, 0xB2, 5, 6, 7, -1.25f});
  ASSERT_EQ(list.Count(), 6u);
  // A signed comparison would take 0x80000000 for a negative number and put it first instead of
  // last.
  EXPECT_EQ(list.At(5).frame, 0x80000000u);
  const MidiEvent& added = list.At(2);
  EXPECT_EQ(added.frame, 4u);
  EXPECT_EQ(added.status, 0xB2);
  EXPECT_EQ(added.data1, 5);
  EXPECT_EQ(added.data2, 6);
  EXPECT_EQ(added.data3, 7);
  EXPECT_EQ(added.value, -1.25f);
}

TEST(MidiEventList, NoteOnWithVelocityZeroBecomesNoteOff) {
  struct Case {
    std::uint8_t status, data2, wantStatus, wantData2;
  };
  // A note-on status (0x90 to 0x9F) with data2 of 0 changes: the channel bits stay, as in 0x9F to
  // 0x8F, and data2 becomes 64. A note-off that already has 0 keeps it.
  const Case cases[] = {
      {0x90, 0, 0x80, 64}, {0x9F, 0, 0x8F, 64}, {0x93, 1, 0x93, 1},
      {0x80, 0, 0x80, 0},  {0xB0, 0, 0xB0, 0},  {0xA5, 0, 0xA5, 0},
  };
  for (const Case& c : cases) {
    MidiEventList list;
    list.Insert(0, c.status, 60, c.data2, 0, 0.0f);
    EXPECT_EQ(list.At(0).status, c.wantStatus) << int(c.status);
    EXPECT_EQ(list.At(0).data1, 60);
    EXPECT_EQ(list.At(0).data2, c.wantData2) << int(c.status);
  }
  MidiEventList list;
  list.Add(MidiEvent{0, 0x94, 61, 0, 0, 0.0f});
  EXPECT_EQ(list.At(0).status, 0x84);
  EXPECT_EQ(list.At(0).data2, 64);
}

TEST(MidiEventList, ReadsPastTheEndGiveTheBlankEvent) {
  MidiEventList list;
  list.Insert(7, 0x90, 60, 100, 0, 1.0f);
  const auto isBlank = [](const MidiEvent& e) {
    return e.frame == 0 && e.status == 0 && e.data1 == 0 && e.data2 == 0 && e.data3 == 0 &&
           e.value == 0.0f;
  };
  EXPECT_TRUE(isBlank(list.At(1)));
  EXPECT_TRUE(isBlank(list.At(1u << 20)));
  // A caller writing through a past-the-end read does not spoil later reads.
  list.At(1).frame = 99;
  EXPECT_TRUE(isBlank(list.At(1)));
  const MidiEventList& view = list;
  EXPECT_TRUE(isBlank(view.At(1)));
  // At gives the stored event itself.
  list.At(0).frame = 3;
  EXPECT_EQ(list.At(0).frame, 3u);
}

TEST(MidiEventList, GrowsPastTheInlineArrayWithoutLosingEvents) {
  MidiEventList list;
  EXPECT_EQ(list.Capacity(), 1024u);
  for (std::uint32_t i = 0; i < 1024; ++i) {
    list.Insert(i, 0xB0, static_cast<std::uint8_t>(i & 0x7F), 0, 0, static_cast<float>(i));
  }
  EXPECT_EQ(list.Capacity(), 1024u);
  // Frame 512 is already stored, so the new event goes behind it to index 513 and the later ones
  // move up by one. The same insert doubles the storage, so the loops below check the values on
  // both sides of it.
  list.Insert(512, 0x90, 1, 1, 0, -1.0f);  // the 1025th event, in the middle
  EXPECT_EQ(list.Capacity(), 2048u);
  ASSERT_EQ(list.Count(), 1025u);
  for (std::uint32_t i = 0; i <= 512; ++i) ASSERT_EQ(list.At(i).value, static_cast<float>(i));
  EXPECT_EQ(list.At(513).status, 0x90);
  for (std::uint32_t i = 513; i < 1024; ++i) ASSERT_EQ(list.At(i + 1).value, static_cast<float>(i));

  for (std::uint32_t i = 0; i < 3000; ++i) list.Insert(2000, 0xB0, 0, 0, 0, 0.0f);
  EXPECT_EQ(list.Capacity(), 4096u);
  EXPECT_EQ(list.Count(), 4025u);

  // Clear drops the events but keeps the grown storage.
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Capacity(), 4096u);
  list.Insert(2, 0xB0, 1, 0, 0, 0.0f);
  list.Insert(1, 0xB0, 2, 0, 0, 0.0f);
  EXPECT_EQ(Frames(list), (std::vector<std::uint32_t>{1, 2}));
}

TEST(MidiEventList, LargeInitialCapacityUsesTheHeap) {
  MidiEventList small(16);
  EXPECT_EQ(small.Capacity(), 1024u);
  MidiEventList large(3000);
  EXPECT_EQ(large.Capacity(), 3000u);
  // Frames run down from 3000 to 0, so each insert goes to the front; the 3001st no longer fits
  // and doubles the capacity.
  for (std::uint32_t i = 0; i < 3001; ++i) large.Insert(3000 - i, 0xB0, 0, 0, 0, 0.0f);
  EXPECT_EQ(large.Capacity(), 6000u);
  EXPECT_EQ(large.At(0).frame, 0u);
  EXPECT_EQ(large.At(3000).frame, 3000u);
}

TEST(MidiEventList, RemoveConsumed) {
  struct Case {
    std::vector<std::uint32_t> frames;
    std::uint32_t blockFrames;
    std::uint32_t maxCount;
    std::vector<std::uint32_t> wantFrames;
    std::vector<std::uint8_t> wantIds;  // data1 = position at insertion
  };
  // Events before blockFrames are dropped, up to maxCount of them, and the rest move back by
  // blockFrames: with 64, frames 10 and 63 go, and 64 and 100 become 0 and 36. An event kept only
  // because of the limit would fall below zero, so it is held at 0, as 10 is in {10, 70} with a
  // limit of 0.
  const Case cases[] = {
      {{10, 63, 64, 100}, 64, kAll, {0, 36}, {2, 3}},
      {{10, 20}, 64, 1, {0}, {1}},  // beyond the limit: kept, at frame 0
      {{1, 2}, 64, kAll, {}, {}},
      {{}, 64, kAll, {}, {}},
      {{10, 70}, 64, 0, {0, 6}, {0, 1}},
      {{64, 65}, 64, kAll, {0, 1}, {0, 1}},
      {{5, 5, 5}, 5, 2, {0, 0, 0}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    MidiEventList list;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      list.Insert(c.frames[i], 0xB0, static_cast<std::uint8_t>(i), 0, 0, 0.0f);
    }
    list.RemoveConsumed(c.blockFrames, c.maxCount);
    EXPECT_EQ(Frames(list), c.wantFrames) << "block " << c.blockFrames << " max " << c.maxCount;
    EXPECT_EQ(Data1(list), c.wantIds) << "block " << c.blockFrames << " max " << c.maxCount;
  }
}

TEST(MidiEvent, Channel) {
  struct Case {
    std::uint8_t status, data1;
    std::int32_t channel;
  };
  // 0x80 to 0xEF carry the channel in the low four bits. After 0xF0 data1 is read as the status
  // instead, so 0xB5 gives 5, while 0x05, which is no status byte, gives -1.
  const Case cases[] = {
      {0x93, 0, 3},    {0x80, 0, 0},     {0xEF, 0, 15},   {0x7F, 0, -1},    {0xF8, 0, -1},
      {0xF0, 0xB5, 5}, {0xF0, 0x05, -1}, {0xF0, 0x80, 0}, {0xF1, 0xB5, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((MidiEvent{0, c.status, c.data1, 0, 0, 0.0f}.Channel()), c.channel)
        << int(c.status) << " " << int(c.data1);
  }
}

TEST(MidiEvent, WellFormedMessagesFromOutside) {
  struct Case {
    std::uint8_t status, data1, data2;
    bool wellFormed;
  };
  // 0xC0 and 0xD0 messages have one data byte, so data2 is not looked at there, and 0xF8 passes
  // whatever its data bytes hold. A status below 0x80 is refused.
  const Case cases[] = {
      {0x90, 60, 100, true},   {0x8F, 127, 0, true},     {0x90, 0x80, 100, false},
      {0x9F, 60, 0xFF, false}, {0xB0, 0x85, 0, false},   {0xE0, 0, 0x80, false},
      {0xC0, 5, 0xFF, true},   {0xD3, 0x7F, 0x99, true}, {0xC0, 0x80, 0, false},
      {0x45, 60, 100, false},  {0x00, 0, 0, false},      {0xF8, 0xFF, 0xFF, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWellFormedMidi(c.status, c.data1, c.data2), c.wellFormed)
        << int(c.status) << " " << int(c.data1) << " " << int(c.data2);
  }
}

}  // namespace

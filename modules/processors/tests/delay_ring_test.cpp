#include "modules/processors/delay_ring.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace QuorvaneModules {
namespace {

// The pages of count samples from data that are in memory.
std::uint64_t ResidentPages(const float* data, std::uint64_t count) {
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t pages = (count * sizeof(float) + page - 1) / page;
  std::vector<unsigned char> resident(pages);
  EXPECT_EQ(mincore(const_cast<float*>(data), count * sizeof(float), resident.data()), 0);
  std::uint64_t found = 0;
  for (const unsigned char r : resident) found += r & 1u;
  return found;
}

constexpr std::uint64_t kFloatsPerPage = 1024;  // at 4 KiB pages

TEST(DelayRing, OnlyTheLengthInUseTakesMemory) {
  ASSERT_EQ(sysconf(_SC_PAGESIZE), 4096);
  DelayRing ring;
  ring.Reset(std::uint64_t{1} << 22, 4096);  // 16 MiB of room
  EXPECT_EQ(ring.Capacity(), std::uint64_t{1} << 22);
  EXPECT_EQ(ring.Length(), 4096u);
  // A line running round its length many times touches nothing beyond it.
  for (int round = 0; round < 50; ++round) {
    for (std::uint64_t i = 0; i < ring.Length(); ++i) ring.Data()[i] = 0.25f * float(i);
  }
  EXPECT_EQ(ResidentPages(ring.Data(), ring.Capacity()), 4096 / kFloatsPerPage);

  ring.Grow(std::uint64_t{1} << 16, 100);
  EXPECT_LE(ResidentPages(ring.Data(), ring.Capacity()), (std::uint64_t{1} << 16) / kFloatsPerPage);

  // A new start hands the pages back: they read as zero again.
  ring.Reset(ring.Capacity(), 1024);
  EXPECT_EQ(ring.Length(), 1024u);
  EXPECT_LE(ResidentPages(ring.Data(), ring.Capacity()), 1u);
  for (std::uint64_t i = 0; i < ring.Capacity(); i += 997) ASSERT_EQ(ring.Data()[i], 0.0f) << i;
}

// The block process leaves the pages a growth adds to the first write (or
// to the idle work); the idle work brings in those of every grown line and
// of its next length (where a further growth copies to), and nothing beyond.
TEST(DelayRing, IdleWorkBringsInThePagesOfGrownLines) {
  DelayRing a;
  DelayRing b;
  a.Reset(std::uint64_t{1} << 20, 2048);
  b.Reset(std::uint64_t{1} << 20, 2048);
  EXPECT_EQ(ResidentPages(a.Data(), a.Capacity()), 2u) << "the first length comes in at once";
  a.Grow(std::uint64_t{1} << 16, 5);
  EXPECT_LT(ResidentPages(a.Data(), a.Capacity()), 64u);
  PopulateGrownDelayRings();
  EXPECT_EQ(ResidentPages(a.Data(), a.Capacity()), 128u);
  EXPECT_EQ(ResidentPages(b.Data(), b.Capacity()), 2u);
  // Grown into the pages already in, the line takes no more until the idle
  // work brings in the next length's.
  a.Grow(std::uint64_t{1} << 17, 7);
  EXPECT_EQ(ResidentPages(a.Data(), a.Capacity()), 128u);
  PopulateGrownDelayRings();
  EXPECT_EQ(ResidentPages(a.Data(), a.Capacity()), 256u);
  EXPECT_EQ(ResidentPages(b.Data(), b.Capacity()), 2u);
  // A new start hands back what came in ahead as well.
  a.Reset(a.Capacity(), 2048);
  EXPECT_EQ(ResidentPages(a.Data(), a.Capacity()), 2u);
  for (std::uint64_t i = 0; i < a.Capacity(); i += 1021) ASSERT_EQ(a.Data()[i], 0.0f) << i;
}

// Growing keeps the old length of content in order from the slot written
// next (the oldest), the slots before it at their index, and zeros
// everywhere else.
TEST(DelayRing, GrowKeepsTheContentInOrderFromTheNextSlot) {
  struct Case {
    std::uint64_t oldLength;
    std::uint64_t newLength;
    std::uint64_t next;
  };
  for (const Case c : {Case{8, 16, 3}, Case{8, 64, 0}, Case{8, 16, 7}, Case{512, 4096, 300},
                       Case{512, 1024, 511}, Case{8, 16, 8 + 5}}) {
    DelayRing ring;
    ring.Reset(8192, c.oldLength);
    const std::uint64_t next = c.next % c.oldLength;
    // Slot s holds its age: 1 for the one written last, oldLength for the oldest.
    for (std::uint64_t s = 0; s < c.oldLength; ++s)
      ring.Data()[s] = float((next + c.oldLength - s - 1) % c.oldLength + 1);
    ring.Grow(c.newLength, c.next);
    ASSERT_EQ(ring.Length(), c.newLength);
    ASSERT_EQ(ring.Mask(), c.newLength - 1);
    std::vector<float> expected(ring.Capacity(), 0.0f);
    for (std::uint64_t age = 1; age <= c.oldLength; ++age)
      expected[(next + c.newLength - age) % c.newLength] = float(age);
    for (std::uint64_t s = 0; s < ring.Capacity(); ++s) {
      ASSERT_EQ(ring.Data()[s], expected[s])
          << c.oldLength << " -> " << c.newLength << " next " << c.next << ": slot " << s;
    }
    EXPECT_EQ(DelayRing::GrownSlot(0, next, c.oldLength, c.newLength),
              (next + c.newLength - c.oldLength) % c.newLength);
  }
}

TEST(DelayRing, LengthsArePowersOfTwoWithinTheirBounds) {
  struct Case {
    std::uint64_t wanted;
    std::uint64_t length;
  };
  for (const Case c : {Case{0, 512}, Case{512, 512}, Case{513, 1024}, Case{5000, 8192},
                       Case{1u << 20, 1u << 20}, Case{(1u << 20) + 1, 1u << 20}}) {
    EXPECT_EQ(RingLengthFor(c.wanted, 512, 1u << 20), c.length) << c.wanted;
  }
}

TEST(DelayRing, ANewCapacityReplacesTheReservation) {
  const std::uint64_t small = DelayRing::Reservations(1u << 16);
  const std::uint64_t large = DelayRing::Reservations(1u << 18);
  DelayRing ring;
  ring.Reset(1u << 16, 512);
  ring.Data()[100] = 1.0f;
  ring.Reset(1u << 16, 1024);  // the same capacity: kept
  EXPECT_EQ(ring.Data()[100], 0.0f);
  EXPECT_EQ(DelayRing::Reservations(1u << 16), small + 1);
  ring.Reset(1u << 18, 2048);
  EXPECT_EQ(DelayRing::Reservations(1u << 18), large + 1);
  EXPECT_EQ(ring.Capacity(), 1u << 18);
  EXPECT_EQ(ring.Length(), 2048u);
  EXPECT_EQ(ring.Data()[100], 0.0f);
  // More than the capacity is never taken.
  ring.Reset(1024, 4096);
  EXPECT_EQ(ring.Length(), 1024u);
}

}  // namespace
}  // namespace QuorvaneModules

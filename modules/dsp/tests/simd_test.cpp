/*
 * Compares the Float4 and Int4 operations with the same work done on single floats and integers.
 * Two-operand Float4 operations run over every ordered pair of special values through
 * ExpectSameBitsOnEveryPair; loads, shuffles and integer lanes are checked against written-out
 * results. Vectors come back through Read and ReadBits, so nearly everything here also rests on
 * Store, and the integer tests on FromBits.
 */
#include "modules/dsp/simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

// Built twice: as the target compiles it (SSE2 on x86-64) and with
// QUORVANE_SIMD_SCALAR, the plain lanes. Both must match what the same
// expression gives on one float, bit for bit.

namespace QuorvaneModules {
namespace {

using Lanes = std::array<float, 4>;

std::uint32_t Bits(float x) {
  return std::bit_cast<std::uint32_t>(x);
}

Lanes Read(Float4 x) {
  Lanes lanes;
  // The unaligned store is needed: the array is only sure to have the alignment of a float.
  x.Store(lanes.data());
  return lanes;
}

// Values where float operations differ: signed zeros, a subnormal, huge
// values, infinities, NaNs with different signs and payloads.
std::vector<float> SpecialValues() {
  const float inf = std::numeric_limits<float>::infinity();
  return {0.0f,
          -0.0f,
          1.0f,
          -1.5f,
          3.0e-39f,
          -7.25f,
          1.0e30f,
          -1.0e30f,
          std::numeric_limits<float>::max(),
          inf,
          -inf,
          std::numeric_limits<float>::quiet_NaN(),
          std::bit_cast<float>(0xffc00001u),
          std::bit_cast<float>(0x7fc12345u)};
}

// Every pair of special values, four pairs per vector; op4 on the vectors
// must give, lane by lane, the bits op1 gives on one float. The operands go
// through volatile so the compiler cannot fold the expected value.
// Arithmetic on two NaNs gives a NaN, but which operand's payload it keeps
// is not fixed: the compiler may swap the operands of a commutative operation
// (in one-float code as well). For those pairs any NaN passes (TwoNaNs::kAnyNaN).
enum class TwoNaNs { kSameBits, kAnyNaN };

// Lays the pairs out in two parallel lists, runs op4 on four neighbouring pairs at a time and op1
// on each of them alone. The order of operands is kept, and since both (a, b) and (b, a) occur, an
// operation that swaps its operands is caught wherever the order matters.
template <class Op4, class Op1>
void ExpectSameBitsOnEveryPair(Op4 op4, Op1 op1, TwoNaNs twoNaNs = TwoNaNs::kSameBits) {
  std::vector<float> as;
  std::vector<float> bs;
  for (float a : SpecialValues()) {
    for (float b : SpecialValues()) {
      as.push_back(a);
      bs.push_back(b);
    }
  }
  // The 14 special values give 196 pairs, which fill 49 vectors exactly. With 15 values there
  // would be 225, and the last Load would run past the end without this padding.
  while (as.size() % 4 != 0) {
    as.push_back(2.0f);
    bs.push_back(-3.0f);
  }
  for (std::size_t at = 0; at < as.size(); at += 4) {
    const Lanes got = Read(op4(Float4::Load(&as[at]), Float4::Load(&bs[at])));
    for (std::size_t k = 0; k < 4; ++k) {
      volatile float a = as[at + k];
      volatile float b = bs[at + k];
      const float expected = op1(a, b);
      // Comparing a value with itself is unequal only for a NaN. The relaxed check needs both
      // operands to be NaN; a NaN paired with a number must still give the same bits.
      if (twoNaNs == TwoNaNs::kAnyNaN && a != a && b != b) {
        EXPECT_TRUE(got[k] != got[k] && expected != expected)
            << "lane " << k << " of " << as[at + k] << ", " << bs[at + k];
        continue;
      }
      EXPECT_EQ(Bits(got[k]), Bits(expected))
          << "lane " << k << " of " << as[at + k] << ", " << bs[at + k];
    }
  }
}

// The set mask is itself a NaN pattern, so masks have to be compared by their bits; == would fail
// even on equal masks.
float Mask(bool set) {
  return std::bit_cast<float>(set ? 0xffffffffu : 0u);
}

// Pairs such as inf - inf, 0 * inf and 0 / 0 make a NaN out of two numbers, and these are still
// held to the exact bits.
TEST(Float4, ArithmeticGivesTheBitsOfOneFloatAtATime) {
  ExpectSameBitsOnEveryPair([](Float4 a, Float4 b) { return a + b; },
                            [](float a, float b) { return a + b; }, TwoNaNs::kAnyNaN);
  ExpectSameBitsOnEveryPair([](Float4 a, Float4 b) { return a - b; },
                            [](float a, float b) { return a - b; }, TwoNaNs::kAnyNaN);
  ExpectSameBitsOnEveryPair([](Float4 a, Float4 b) { return a * b; },
                            [](float a, float b) { return a * b; }, TwoNaNs::kAnyNaN);
  ExpectSameBitsOnEveryPair([](Float4 a, Float4 b) { return a / b; },
                            [](float a, float b) { return a / b; }, TwoNaNs::kAnyNaN);
}

// The second operand is the answer whenever the comparison is false, which includes equal zeros
// and any NaN: Min(0.0f, -0.0f) is -0.0f, Min(-0.0f, 0.0f) is 0.0f, and Min(NaN, 1) is 1 while
// Min(1, NaN) is NaN. Swapping the operands therefore changes results.
TEST(Float4, MinAndMaxPickTheSecondOperandUnlessTheFirstWins) {
  ExpectSameBitsOnEveryPair([](Float4 a, Float4 b) { return Min(a, b); },
                            [](float a, float b) { return a < b ? a : b; });
  ExpectSameBitsOnEveryPair([](Float4 a, Float4 b) { return Max(a, b); },
                            [](float a, float b) { return a > b ? a : b; });
  // So a clamp written Max(lo, Min(hi, v)) is std::max(std::min(v, hi), lo).
  ExpectSameBitsOnEveryPair([](Float4 hi, Float4 v) { return Min(hi, v); },
                            [](float hi, float v) { return std::min(v, hi); });
  // With v second, a NaN in v comes out as NaN instead of turning into the bound, because lo > v
  // is then false.
  ExpectSameBitsOnEveryPair([](Float4 lo, Float4 v) { return Max(lo, v); },
                            [](float lo, float v) { return std::max(v, lo); });
}

// Greater, Less and LessEqual give an empty mask when either side is a NaN, so LessEqual is not
// the inverse of Greater. Unordered is the one that is set for such pairs.
TEST(Float4, ComparisonsGiveFullMasks) {
  ExpectSameBitsOnEveryPair([](Float4 a, Float4 b) { return Greater(a, b); },
                            [](float a, float b) { return Mask(a > b); });
  ExpectSameBitsOnEveryPair([](Float4 a, Float4 b) { return Less(a, b); },
                            [](float a, float b) { return Mask(a < b); });
  ExpectSameBitsOnEveryPair([](Float4 a, Float4 b) { return LessEqual(a, b); },
                            [](float a, float b) { return Mask(a <= b); });
  ExpectSameBitsOnEveryPair([](Float4 a, Float4 b) { return Unordered(a, b); },
                            [](float a, float b) { return Mask(a != a || b != b); });
}

TEST(Float4, BitOperationsWorkOnTheBits) {
  // Turns an operation on two integers into one on two floats by way of their bits, so it can
  // serve as op1.
  const auto bitwise = [](auto op) {
    return [op](float a, float b) { return std::bit_cast<float>(op(Bits(a), Bits(b))); };
  };
  ExpectSameBitsOnEveryPair([](Float4 a, Float4 b) { return a & b; },
                            bitwise([](std::uint32_t a, std::uint32_t b) { return a & b; }));
  ExpectSameBitsOnEveryPair([](Float4 a, Float4 b) { return a | b; },
                            bitwise([](std::uint32_t a, std::uint32_t b) { return a | b; }));
  // The first operand is the one inverted: AndNot(mask, x) keeps x where the mask is clear.
  ExpectSameBitsOnEveryPair([](Float4 a, Float4 b) { return AndNot(a, b); },
                            bitwise([](std::uint32_t a, std::uint32_t b) { return ~a & b; }));
}

TEST(Float4, AnyLaneAndAllLanesReadEveryLaneOfAMask) {
  for (int pattern = 0; pattern < 16; ++pattern) {
    // Bit k of the pattern fills lane k, so pattern 5 sets lanes 0 and 2, and the 16 patterns
    // cover every mix of full and empty lanes.
    const auto lane = [&](int k) { return Mask((pattern >> k & 1) != 0); };
    const Float4 mask = Float4::Lanes(lane(0), lane(1), lane(2), lane(3));
    EXPECT_EQ(AnyLane(mask), pattern != 0) << pattern;
    EXPECT_EQ(AllLanes(mask), pattern == 15) << pattern;
  }
}

TEST(Float4, LoadsStoresAndBroadcastsPlaceLanesInOrder) {
  // Four floats are 16 bytes, so memory + 4 and memory + 8 suit the aligned forms, while memory +
  // 1 and memory + 3 lie off the boundary and need the unaligned ones.
  alignas(16) float memory[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(Read(Float4::Load(memory + 1)), (Lanes{2, 3, 4, 5}));
  EXPECT_EQ(Read(Float4::LoadAligned(memory + 4)), (Lanes{5, 6, 7, 8}));
  EXPECT_EQ(Read(Float4::Lanes(-1, -2, -3, -4)), (Lanes{-1, -2, -3, -4}));
  EXPECT_EQ(Read(Float4::Broadcast(-0.0f)), (Lanes{-0.0f, -0.0f, -0.0f, -0.0f}));
  // Bits are compared because a lane of minus zero would pass ==.
  for (float zero : Read(Float4::Zero())) EXPECT_EQ(Bits(zero), 0u);
  // This store covers indices 3 to 6 and the aligned one 8 to 11, so the 8 left at index 7 shows
  // that neither spills over.
  Float4::Lanes(-1, -2, -3, -4).Store(memory + 3);
  Float4::Lanes(-5, -6, -7, -8).StoreAligned(memory + 8);
  EXPECT_EQ(std::vector<float>(memory, memory + 12),
            (std::vector<float>{1, 2, 3, -1, -2, -3, -4, 8, -5, -6, -7, -8}));
}

TEST(Float4, ShufflesMoveLanesWhereTheirNamesSay) {
  // Each value tells its origin: the tens give the vector, the units the lane, so 12 is lane 2 of
  // b.
  const Float4 a = Float4::Lanes(0, 1, 2, 3);
  const Float4 b = Float4::Lanes(10, 11, 12, 13);
  EXPECT_EQ(Read(InterleaveLow(a, b)), (Lanes{0, 10, 1, 11}));
  EXPECT_EQ(Read(InterleaveHigh(a, b)), (Lanes{2, 12, 3, 13}));
  EXPECT_EQ(Read(EvenLanes(a, b)), (Lanes{0, 2, 10, 12}));
  EXPECT_EQ(Read(OddLanes(a, b)), (Lanes{1, 3, 11, 13}));
  // Interleaving and splitting again gives back the sides.
  EXPECT_EQ(Read(EvenLanes(InterleaveLow(a, b), InterleaveHigh(a, b))), Read(a));
  EXPECT_EQ(Read(OddLanes(InterleaveLow(a, b), InterleaveHigh(a, b))), Read(b));

  Float4 r0 = Float4::Lanes(0, 1, 2, 3);
  Float4 r1 = Float4::Lanes(10, 11, 12, 13);
  Float4 r2 = Float4::Lanes(20, 21, 22, 23);
  Float4 r3 = Float4::Lanes(30, 31, 32, 33);
  // Works in place on all four arguments: lane k of row j moves to lane j of row k. The 12 in lane
  // 2 of r1 ends up in lane 1 of r2.
  Float4::Transpose(r0, r1, r2, r3);
  EXPECT_EQ(Read(r0), (Lanes{0, 10, 20, 30}));
  EXPECT_EQ(Read(r1), (Lanes{1, 11, 21, 31}));
  EXPECT_EQ(Read(r2), (Lanes{2, 12, 22, 32}));
  EXPECT_EQ(Read(r3), (Lanes{3, 13, 23, 33}));
}

// FromBits reinterprets the lanes without converting them, unlike ToFloat, so the integers can
// leave through Float4's store unchanged.
std::array<std::uint32_t, 4> ReadBits(Int4 x) {
  std::array<std::uint32_t, 4> bits;
  for (int k = 0; k < 4; ++k) bits[k] = Bits(Read(x.FromBits())[k]);
  return bits;
}

TEST(Int4, LanesArithmeticAndBitsAsFourIntegers) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const Int4 a = Int4::Lanes(0, -1, kMax, 7);
  EXPECT_EQ(ReadBits(a), (std::array<std::uint32_t, 4>{0u, 0xffffffffu, 0x7fffffffu, 7u}));
  EXPECT_EQ(ReadBits(Int4::Broadcast(-2)),
            (std::array<std::uint32_t, 4>{0xfffffffeu, 0xfffffffeu, 0xfffffffeu, 0xfffffffeu}));
  EXPECT_EQ(ReadBits(Int4::Zero()), (std::array<std::uint32_t, 4>{0u, 0u, 0u, 0u}));
  // Addition wraps round.
  EXPECT_EQ(ReadBits(a + Int4::Lanes(5, 1, 1, -7)),
            (std::array<std::uint32_t, 4>{5u, 0u, 0x80000000u, 0u}));
  // Only lane 3 matches its partner in a, so Equal must fill that lane alone. In lane 1 a is all
  // ones, so & gives back b and | gives back a.
  const Int4 b = Int4::Lanes(0x0ff0, 0x00ff, 0x7f800000, 7);
  EXPECT_EQ(ReadBits(a & b), (std::array<std::uint32_t, 4>{0u, 0x00ffu, 0x7f800000u, 7u}));
  EXPECT_EQ(ReadBits(a | b), (std::array<std::uint32_t, 4>{0x0ff0u, 0xffffffffu, 0x7fffffffu, 7u}));
  EXPECT_EQ(ReadBits(Equal(a, b)), (std::array<std::uint32_t, 4>{0u, 0u, 0u, 0xffffffffu}));
}

TEST(Int4, BitsOfAndFromBitsKeepEveryBit) {
  std::vector<float> values = SpecialValues();
  // Rounds the size up to a multiple of four, here (14 + 3) / 4 * 4 = 16, so that the last load
  // stays inside the vector.
  values.resize((values.size() + 3) / 4 * 4, 5.0f);
  for (std::size_t at = 0; at < values.size(); at += 4) {
    const Float4 x = Float4::Load(&values[at]);
    const Int4 bits = Int4::BitsOf(x);
    // Reading the memory directly as integers must agree with loading floats and then taking their
    // bits.
    const Int4 loaded = Int4::LoadBits(&values[at]);
    const Lanes back = Read(bits.FromBits());
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(Bits(back[k]), Bits(values[at + k]));
      EXPECT_EQ(ReadBits(bits)[k], Bits(values[at + k]));
      EXPECT_EQ(ReadBits(loaded)[k], Bits(values[at + k]));
    }
  }
}

TEST(Int4, ToFloatRoundsAsAConversionOfOneInteger) {
  // Beyond 2^24 a float cannot hold every integer. 16777217 lies halfway between two floats and
  // goes to the even one, 16777216; -16777219 goes to -16777220 in the same way, and 33554435 to
  // the nearer 33554436.
  const std::int32_t values[] = {0,        -1,      3,          16777217,       -16777219,
                                 33554435, 1 << 30, 2147483647, -2147483647 - 1};
  for (std::int32_t v : values) {
    volatile std::int32_t one = v;
    const Lanes got = Read(Int4::Broadcast(v).ToFloat());
    for (float lane : got) EXPECT_EQ(Bits(lane), Bits(static_cast<float>(one))) << v;
  }
}

TEST(Int4, AnyLaneSeesEveryLane) {
  for (int pattern = 0; pattern < 16; ++pattern) {
    const auto lane = [&](int k) { return (pattern >> k & 1) != 0 ? -1 : 0; };
    EXPECT_EQ(AnyLane(Int4::Lanes(lane(0), lane(1), lane(2), lane(3))), pattern != 0) << pattern;
  }
  // A lane counts by the top bit of any of its bytes, as a mask has them.
  EXPECT_TRUE(AnyLane(Int4::Lanes(0, 0, 0x00800000, 0)));
  // No byte here has its top bit set, so these non-zero lanes do not count. AnyLane on an Int4 is
  // meant for masks such as Equal gives and cannot serve as a test for non-zero.
  EXPECT_FALSE(AnyLane(Int4::Lanes(0x7f7f7f7f, 0, 0, 0x01020304)));
}

}  // namespace
}  // namespace QuorvaneModules

#pragma once
// Four samples at a time: Float4 (four floats) and Int4 (four 32-bit
// integers), each operation one SSE2 instruction where the target has SSE2
// (every x86-64 has it) and a plain loop over four lanes elsewhere. Both give
// the same bits: every lane computes what the same expression on one float
// does, so a loop may do four samples with these and the rest one at a time.
// Defining QUORVANE_SIMD_SCALAR forces the plain lanes (to test them on x86).
//
// What the operations do on a lane, where it is not plain arithmetic:
//   Min(a, b)    a < b ? a : b  (b when either is NaN or both are zeros)
//   Max(a, b)    a > b ? a : b  (likewise b)
//   Greater, Less, LessEqual, Unordered (either is NaN), Equal (Int4): a mask
//                lane, all bits set when true, all clear when false
//   AnyLane      some lane of a mask is set; AllLanes: every lane is
//   AndNot(m, x) x with the bits of m cleared
// Float4 and Int4 look at the same 128 bits through BitsOf and FromBits.

#include <array>
#include <bit>
#include <cstdint>

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(QUORVANE_SIMD_SCALAR)
#include <emmintrin.h>
#define QUORVANE_SIMD_SSE2 1
#endif

namespace QuorvaneModules {

#ifdef QUORVANE_SIMD_SSE2

class Float4 {
 public:
  Float4() = default;  // lanes left unset, as a plain float
  // Load and Store take any address; the Aligned ones a multiple of 16 bytes.
  static Float4 Load(const float* p) { return Float4(_mm_loadu_ps(p)); }
  static Float4 LoadAligned(const float* p) { return Float4(_mm_load_ps(p)); }
  void Store(float* p) const { _mm_storeu_ps(p, v_); }
  void StoreAligned(float* p) const { _mm_store_ps(p, v_); }
  static Float4 Broadcast(float x) { return Float4(_mm_set1_ps(x)); }
  static Float4 Zero() { return Float4(_mm_setzero_ps()); }
  // Lanes 0 to 3 in this order.
  static Float4 Lanes(float a, float b, float c, float d) {
    return Float4(_mm_setr_ps(a, b, c, d));
  }

  friend Float4 operator+(Float4 a, Float4 b) { return Float4(_mm_add_ps(a.v_, b.v_)); }
  friend Float4 operator-(Float4 a, Float4 b) { return Float4(_mm_sub_ps(a.v_, b.v_)); }
  friend Float4 operator*(Float4 a, Float4 b) { return Float4(_mm_mul_ps(a.v_, b.v_)); }
  friend Float4 operator/(Float4 a, Float4 b) { return Float4(_mm_div_ps(a.v_, b.v_)); }
  friend Float4 Min(Float4 a, Float4 b) { return Float4(_mm_min_ps(a.v_, b.v_)); }
  friend Float4 Max(Float4 a, Float4 b) { return Float4(_mm_max_ps(a.v_, b.v_)); }

  friend Float4 Greater(Float4 a, Float4 b) { return Float4(_mm_cmpgt_ps(a.v_, b.v_)); }
  friend Float4 Less(Float4 a, Float4 b) { return Float4(_mm_cmplt_ps(a.v_, b.v_)); }
  friend Float4 LessEqual(Float4 a, Float4 b) { return Float4(_mm_cmple_ps(a.v_, b.v_)); }
  friend Float4 Unordered(Float4 a, Float4 b) { return Float4(_mm_cmpunord_ps(a.v_, b.v_)); }
  friend Float4 operator&(Float4 a, Float4 b) { return Float4(_mm_and_ps(a.v_, b.v_)); }
  friend Float4 operator|(Float4 a, Float4 b) { return Float4(_mm_or_ps(a.v_, b.v_)); }
  friend Float4 AndNot(Float4 mask, Float4 x) { return Float4(_mm_andnot_ps(mask.v_, x.v_)); }
  friend bool AnyLane(Float4 mask) { return _mm_movemask_ps(mask.v_) != 0; }
  friend bool AllLanes(Float4 mask) { return _mm_movemask_ps(mask.v_) == 0xf; }

  // a0 b0 a1 b1 and a2 b2 a3 b3: the lanes of two sides as pairs.
  friend Float4 InterleaveLow(Float4 a, Float4 b) { return Float4(_mm_unpacklo_ps(a.v_, b.v_)); }
  friend Float4 InterleaveHigh(Float4 a, Float4 b) { return Float4(_mm_unpackhi_ps(a.v_, b.v_)); }
  // a0 a2 b0 b2 and a1 a3 b1 b3: pairs split back into sides.
  friend Float4 EvenLanes(Float4 a, Float4 b) {
    return Float4(_mm_shuffle_ps(a.v_, b.v_, _MM_SHUFFLE(2, 0, 2, 0)));
  }
  friend Float4 OddLanes(Float4 a, Float4 b) {
    return Float4(_mm_shuffle_ps(a.v_, b.v_, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  // Rows a..d become columns: lane k of the result r holds lane r of row k.
  static void Transpose(Float4& a, Float4& b, Float4& c, Float4& d) {
    _MM_TRANSPOSE4_PS(a.v_, b.v_, c.v_, d.v_);
  }

 private:
  friend class Int4;
  explicit Float4(__m128 v) : v_(v) {}
  __m128 v_;
};

class Int4 {
 public:
  Int4() = default;
  // The bits of four floats at any address.
  static Int4 LoadBits(const float* p) {
    return Int4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static Int4 Broadcast(std::int32_t x) { return Int4(_mm_set1_epi32(x)); }
  static Int4 Zero() { return Int4(_mm_setzero_si128()); }
  // Lanes 0 to 3 in this order.
  static Int4 Lanes(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    return Int4(_mm_setr_epi32(a, b, c, d));
  }
  static Int4 BitsOf(Float4 x) { return Int4(_mm_castps_si128(x.v_)); }
  Float4 FromBits() const { return Float4(_mm_castsi128_ps(v_)); }
  // Each lane converted to the nearest float.
  Float4 ToFloat() const { return Float4(_mm_cvtepi32_ps(v_)); }

  // Wraps round as unsigned integers do.
  friend Int4 operator+(Int4 a, Int4 b) { return Int4(_mm_add_epi32(a.v_, b.v_)); }
  friend Int4 operator&(Int4 a, Int4 b) { return Int4(_mm_and_si128(a.v_, b.v_)); }
  friend Int4 operator|(Int4 a, Int4 b) { return Int4(_mm_or_si128(a.v_, b.v_)); }
  friend Int4 Equal(Int4 a, Int4 b) { return Int4(_mm_cmpeq_epi32(a.v_, b.v_)); }
  // Some lane has a byte with its top bit set (any set lane of a mask).
  friend bool AnyLane(Int4 mask) { return _mm_movemask_epi8(mask.v_) != 0; }

 private:
  explicit Int4(__m128i v) : v_(v) {}
  __m128i v_;
};

#else

class Float4 {
 public:
  Float4() = default;  // lanes left unset, as a plain float
  static Float4 Load(const float* p) { return Lanes(p[0], p[1], p[2], p[3]); }
  static Float4 LoadAligned(const float* p) { return Load(p); }
  void Store(float* p) const {
    for (int k = 0; k < 4; ++k) p[k] = v_[k];
  }
  void StoreAligned(float* p) const { Store(p); }
  static Float4 Broadcast(float x) { return Lanes(x, x, x, x); }
  static Float4 Zero() { return Broadcast(0.0f); }
  static Float4 Lanes(float a, float b, float c, float d) { return Float4({a, b, c, d}); }

  friend Float4 operator+(Float4 a, Float4 b) {
    return Each(a, b, [](float x, float y) { return x + y; });
  }
  friend Float4 operator-(Float4 a, Float4 b) {
    return Each(a, b, [](float x, float y) { return x - y; });
  }
  friend Float4 operator*(Float4 a, Float4 b) {
    return Each(a, b, [](float x, float y) { return x * y; });
  }
  friend Float4 operator/(Float4 a, Float4 b) {
    return Each(a, b, [](float x, float y) { return x / y; });
  }
  friend Float4 Min(Float4 a, Float4 b) {
    return Each(a, b, [](float x, float y) { return x < y ? x : y; });
  }
  friend Float4 Max(Float4 a, Float4 b) {
    return Each(a, b, [](float x, float y) { return x > y ? x : y; });
  }

  friend Float4 Greater(Float4 a, Float4 b) {
    return Each(a, b, [](float x, float y) { return Mask(x > y); });
  }
  friend Float4 Less(Float4 a, Float4 b) {
    return Each(a, b, [](float x, float y) { return Mask(x < y); });
  }
  friend Float4 LessEqual(Float4 a, Float4 b) {
    return Each(a, b, [](float x, float y) { return Mask(x <= y); });
  }
  friend Float4 Unordered(Float4 a, Float4 b) {
    return Each(a, b, [](float x, float y) { return Mask(x != x || y != y); });
  }
  friend Float4 operator&(Float4 a, Float4 b) {
    return EachBits(a, b, [](std::uint32_t x, std::uint32_t y) { return x & y; });
  }
  friend Float4 operator|(Float4 a, Float4 b) {
    return EachBits(a, b, [](std::uint32_t x, std::uint32_t y) { return x | y; });
  }
  friend Float4 AndNot(Float4 mask, Float4 x) {
    return EachBits(mask, x, [](std::uint32_t m, std::uint32_t y) { return ~m & y; });
  }
  friend bool AnyLane(Float4 mask) { return SignBits(mask) != 0; }
  friend bool AllLanes(Float4 mask) { return SignBits(mask) == 0xf; }

  friend Float4 InterleaveLow(Float4 a, Float4 b) {
    return Lanes(a.v_[0], b.v_[0], a.v_[1], b.v_[1]);
  }
  friend Float4 InterleaveHigh(Float4 a, Float4 b) {
    return Lanes(a.v_[2], b.v_[2], a.v_[3], b.v_[3]);
  }
  friend Float4 EvenLanes(Float4 a, Float4 b) { return Lanes(a.v_[0], a.v_[2], b.v_[0], b.v_[2]); }
  friend Float4 OddLanes(Float4 a, Float4 b) { return Lanes(a.v_[1], a.v_[3], b.v_[1], b.v_[3]); }
  static void Transpose(Float4& a, Float4& b, Float4& c, Float4& d) {
    const Float4 rows[4] = {a, b, c, d};
    Float4* const columns[4] = {&a, &b, &c, &d};
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 4; ++k) columns[r]->v_[k] = rows[k].v_[r];
    }
  }

 private:
  friend class Int4;
  explicit Float4(std::array<float, 4> v) : v_(v) {}
  static float Mask(bool set) { return std::bit_cast<float>(set ? ~0u : 0u); }
  static int SignBits(Float4 x) {
    int bits = 0;
    for (int k = 0; k < 4; ++k)
      bits |= static_cast<int>(std::bit_cast<std::uint32_t>(x.v_[k]) >> 31) << k;
    return bits;
  }
  template <class Op>
  static Float4 Each(Float4 a, Float4 b, Op op) {
    return Lanes(op(a.v_[0], b.v_[0]), op(a.v_[1], b.v_[1]), op(a.v_[2], b.v_[2]),
                 op(a.v_[3], b.v_[3]));
  }
  template <class Op>
  static Float4 EachBits(Float4 a, Float4 b, Op op) {
    return Each(a, b, [op](float x, float y) {
      return std::bit_cast<float>(
          op(std::bit_cast<std::uint32_t>(x), std::bit_cast<std::uint32_t>(y)));
    });
  }
  std::array<float, 4> v_;
};

class Int4 {
 public:
  Int4() = default;
  static Int4 LoadBits(const float* p) { return BitsOf(Float4::Load(p)); }
  static Int4 Broadcast(std::int32_t x) { return Lanes(x, x, x, x); }
  static Int4 Zero() { return Broadcast(0); }
  static Int4 Lanes(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    return Int4({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                 static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(d)});
  }
  static Int4 BitsOf(Float4 x) {
    Int4 bits = Zero();
    for (int k = 0; k < 4; ++k) bits.v_[k] = std::bit_cast<std::uint32_t>(x.v_[k]);
    return bits;
  }
  Float4 FromBits() const {
    Float4 x = Float4::Zero();
    for (int k = 0; k < 4; ++k) x.v_[k] = std::bit_cast<float>(v_[k]);
    return x;
  }
  Float4 ToFloat() const {
    Float4 x = Float4::Zero();
    for (int k = 0; k < 4; ++k) x.v_[k] = static_cast<float>(static_cast<std::int32_t>(v_[k]));
    return x;
  }

  friend Int4 operator+(Int4 a, Int4 b) {
    return Each(a, b, [](std::uint32_t x, std::uint32_t y) { return x + y; });
  }
  friend Int4 operator&(Int4 a, Int4 b) {
    return Each(a, b, [](std::uint32_t x, std::uint32_t y) { return x & y; });
  }
  friend Int4 operator|(Int4 a, Int4 b) {
    return Each(a, b, [](std::uint32_t x, std::uint32_t y) { return x | y; });
  }
  friend Int4 Equal(Int4 a, Int4 b) {
    return Each(a, b, [](std::uint32_t x, std::uint32_t y) { return x == y ? ~0u : 0u; });
  }
  friend bool AnyLane(Int4 mask) {
    std::uint32_t topBits = 0;
    for (std::uint32_t lane : mask.v_) topBits |= lane & 0x80808080u;
    return topBits != 0;
  }

 private:
  explicit Int4(std::array<std::uint32_t, 4> v) : v_(v) {}
  template <class Op>
  static Int4 Each(Int4 a, Int4 b, Op op) {
    return Int4(
        {op(a.v_[0], b.v_[0]), op(a.v_[1], b.v_[1]), op(a.v_[2], b.v_[2]), op(a.v_[3], b.v_[3])});
  }
  std::array<std::uint32_t, 4> v_;
};

#endif

}  // namespace QuorvaneModules

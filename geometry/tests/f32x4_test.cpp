/*
 * Holds four-lane float vectors and their masks to the results of plain scalar code. The first two
 * tests compare the target's type with scalar arithmetic; the typed suite then runs one set of
 * tables and checks over both the target's type and the portable one, so the two are tied together
 * through the expected values and not compared directly. Most results are compared as bit
 * patterns, because float equality cannot tell -0 from 0 and fails for NaN.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kelvo/geometry/math/f32x4.hpp"

namespace kelvo::geometry {
namespace {

// Special values come first, then 200 seeded draws, 214 in all. The tests take windows of four
// neighbours, so the order decides which values share a vector. The tiny entries are subnormal and
// would expose an implementation that flushes them to zero.
std::vector<float> sample_values() {
  std::vector<float> v = {0.f, -0.f, 1.f, -1.f, 0.5f, 3.f, 1e-38f, -1e-39f /* subnormal */, 1e-45f,
                          std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 2.5e7f};
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-1e3f, 1e3f);
  for (int i = 0; i < 200; ++i) v.push_back(u(rng));
  return v;
}

// Stricter than ==: 0 and -0 count as different, and two NaNs match if their payloads and signs
// do.
void expect_bits(float a, float b) { EXPECT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b)) << a << " vs " << b; }

TEST(F32x4, every_lane_equals_the_scalar_path_bit_for_bit) {
  const std::vector<float> v = sample_values();
  const std::size_t n = v.size();
  // The window slides by one float, so a value away from the ends of the list passes through all
  // four lanes. It also means that pa is seldom aligned to a vector, so the plain load must accept
  // an arbitrary float address.
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    const float* pa = &v[i];
    // A different stride per lane scatters the second operands. For i = 0 the indices are 3, 5, 1
    // and 2. The strides share no factor with the list's 214 values, so within one lane no second
    // operand comes up twice; changing the list's length can undo that.
    float bbuf[4] = {v[(i * 7 + 3) % n], v[(i * 11 + 5) % n], v[(i * 13 + 1) % n], v[(i * 5 + 2) % n]};
    const F32x4 a = F32x4::load(pa), b = F32x4::load(bbuf);
    const auto add = (a + b).to_array(), sub = (a - b).to_array(), mul = (a * b).to_array(), div = (a / b).to_array();
    // The absolute value keeps negative samples from turning the root into NaN, so their roots can
    // be compared as well.
    const auto mn = min(a, b).to_array(), mx = max(a, b).to_array(), sq = sqrt(abs(a)).to_array(), ng = (-a).to_array();
    const Mask4 lt = a < b, ge = a >= b, eq = a == b;
    const auto sel = select(lt, a, b).to_array();
    const auto mad = (a * b + a).to_array();
    for (int k = 0; k < 4; ++k) {
      const float x = pa[k], y = bbuf[k];
      expect_bits(add[static_cast<std::size_t>(k)], x + y);
      expect_bits(sub[static_cast<std::size_t>(k)], x - y);
      expect_bits(mul[static_cast<std::size_t>(k)], x * y);
      // Cases such as 0/0 or infinity over infinity give a NaN whose sign and payload may differ
      // between instructions, so there it is enough that the lane is NaN.
      if (!std::isnan(x / y)) expect_bits(div[static_cast<std::size_t>(k)], x / y);
      else EXPECT_TRUE(std::isnan(div[static_cast<std::size_t>(k)]));
      // These pass one operand through instead of computing a new value, so even NaN results are
      // compared by their bits.
      expect_bits(mn[static_cast<std::size_t>(k)], scalar::min(x, y));
      expect_bits(mx[static_cast<std::size_t>(k)], scalar::max(x, y));
      if (!std::isnan(x)) expect_bits(sq[static_cast<std::size_t>(k)], std::sqrt(std::fabs(x)));
      expect_bits(ng[static_cast<std::size_t>(k)], -x);
      EXPECT_EQ(lt.lane(k), x < y);
      EXPECT_EQ(ge.lane(k), x >= y);
      EXPECT_EQ(eq.lane(k), x == y);
      // The mask comes from a < b, so a NaN in either operand selects b, as the scalar comparison
      // does.
      expect_bits(sel[static_cast<std::size_t>(k)], scalar::select(x < y, x, y));
      // No contraction: a·b + a is two roundings, as in the scalar code.
      if (!std::isnan(x * y + x)) expect_bits(mad[static_cast<std::size_t>(k)], x * y + x);
    }
  }
}

TEST(F32x4, vector_lanes_and_horizontal_sum_follow_the_scalar_grouping) {
  // Floats near 1e8 are 8 apart, so adding 1 to either large value is lost. Summing neighbours
  // first gives 1e8 - 1e8 = 0, while pairing lanes 0 with 2 and 1 with 3 would give 2, and adding
  // from left to right would give 1. The lanes thus reveal the grouping.
  const F32x4 a = F32x4::from_lanes(1e8f, 1.f, -1e8f, 1.f);
  EXPECT_EQ(horizontal_sum(a), (1e8f + 1.f) + (-1e8f + 1.f));
  const Vec3x4 p{F32x4::splat(1.f), F32x4::splat(2.f), F32x4::from_lanes(3.f, 4.f, 5.f, 6.f)};
  const Vec3x4 q{F32x4::splat(0.5f), F32x4::splat(-1.f), F32x4::splat(2.f)};
  const auto d = dot(p, q).to_array();
  // Only z differs between lanes, so the expected values are 4.5, 6.5, 8.5 and 10.5; a mix-up of
  // lanes would show.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(d[static_cast<std::size_t>(k)], 1.f * 0.5f + 2.f * -1.f + (3.f + static_cast<float>(k)) * 2.f);
  EXPECT_TRUE((F32x4::splat(1.f) < F32x4::splat(2.f)).all());
  EXPECT_FALSE((F32x4::splat(std::nanf("")) == F32x4::splat(std::nanf(""))).any());
}


// Both implementations, held to the same tables: the target's registers
// and the portable arrays.
template <class F, class M>
struct LaneKind {
  using F32 = F;
  using Mask = M;
};
using Implementations = ::testing::Types<LaneKind<F32x4, Mask4>, LaneKind<portable_lanes::F32x4, portable_lanes::Mask4>>;

// The fixture has no state; it just carries the pair of types under test into each typed test.
template <class K>
class LaneOps : public ::testing::Test {};
// GoogleTest calls GetName with the position in the type list, so index 0 has to stay the target's
// type or the test names would be swapped.
struct ImplementationName {
  template <class K>
  static std::string GetName(int i) {
    return i == 0 ? "target" : "portable";
  }
};
TYPED_TEST_SUITE(LaneOps, Implementations, ImplementationName);

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
// A NaN with another payload than the default one, to tell which operand came through.
const float OTHER_NAN = std::bit_cast<float>(0x7fc01234u);

// An array of words compares as a whole, so one expectation covers four lanes and still sees
// signed zeros and NaN payloads.
template <class F>
std::array<std::uint32_t, 4> lane_bits(F v) {
  const auto a = v.to_array();
  return {bits(a[0]), bits(a[1]), bits(a[2]), bits(a[3])};
}
// F cannot be deduced from four floats, so callers name it.
template <class F>
F lanes(float a, float b, float c, float d) {
  return F::from_lanes(a, b, c, d);
}

TYPED_TEST(LaneOps, min_and_max_give_the_second_operand_unless_the_first_is_strictly_beyond_it) {
  using F = typename TypeParam::F32;
  struct Row {
    float a, b, min, max;
  };
  // The rule is a < b ? a : b for min and a > b ? a : b for max. Any comparison with NaN is false,
  // so the second operand wins: (NaN, 1) gives 1 but (1, NaN) gives NaN. Zeros of opposite sign
  // are equal, so the second wins again, and (0, -0) gives -0 from both.
  const Row rows[] = {
      {1.f, 2.f, 1.f, 2.f},           {2.f, 1.f, 1.f, 2.f},        {NaN, 1.f, 1.f, 1.f},
      {1.f, NaN, NaN, NaN},           {NaN, OTHER_NAN, OTHER_NAN, OTHER_NAN},
      {-0.f, 0.f, 0.f, 0.f},          {0.f, -0.f, -0.f, -0.f},    {INF, -INF, -INF, INF},
      {-INF, NaN, NaN, NaN},          {1e-45f, -1e-45f, -1e-45f, 1e-45f},
  };
  const std::size_t n = std::size(rows);
  // Each row in each lane, beside three other rows.
  for (std::size_t first = 0; first < n; ++first) {
    // Four consecutive rows, wrapping at the end of the table. As first runs over the table, a row
    // visits each lane, so a fault in one lane or a leak from a neighbour shows.
    const Row* r[4] = {&rows[first], &rows[(first + 1) % n], &rows[(first + 2) % n], &rows[(first + 3) % n]};
    const F a = lanes<F>(r[0]->a, r[1]->a, r[2]->a, r[3]->a), b = lanes<F>(r[0]->b, r[1]->b, r[2]->b, r[3]->b);
    const auto mn = lane_bits(min(a, b)), mx = lane_bits(max(a, b));
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(mn[k], bits(r[k]->min)) << "min(" << r[k]->a << ", " << r[k]->b << ") in lane " << k;
      EXPECT_EQ(mx[k], bits(r[k]->max)) << "max(" << r[k]->a << ", " << r[k]->b << ") in lane " << k;
      // The scalar functions are held to the same table, so scalar and vector code stay
      // interchangeable for NaN and signed zeros too.
      EXPECT_EQ(mn[k], bits(scalar::min(r[k]->a, r[k]->b)));
      EXPECT_EQ(mx[k], bits(scalar::max(r[k]->a, r[k]->b)));
    }
  }
}

TYPED_TEST(LaneOps, compares_give_ieee_masks_and_bits_equal_compares_the_patterns) {
  using F = typename TypeParam::F32;
  // Expected answers for one pair. nle is the negation of le, not the same as gt: with a NaN
  // operand nle is true while gt is false. same_bits departs from eq in both directions, being
  // false for -0 against 0 and true for a NaN against the same pattern.
  struct Row {
    float a, b;
    bool lt, le, gt, ge, eq, ne, nle, same_bits, unord;
  };
  const Row rows[] = {
      {1.f, 2.f, true, true, false, false, false, true, false, false, false},
      {2.f, 1.f, false, false, true, true, false, true, true, false, false},
      {3.f, 3.f, false, true, false, true, true, false, false, true, false},
      {-0.f, 0.f, false, true, false, true, true, false, false, false, false},
      {NaN, 1.f, false, false, false, false, false, true, true, false, true},
      {1.f, NaN, false, false, false, false, false, true, true, false, true},
      {NaN, NaN, false, false, false, false, false, true, true, true, true},
      {-INF, INF, true, true, false, false, false, true, false, false, false},
  };
  const std::size_t n = std::size(rows);
  for (std::size_t first = 0; first < n; ++first) {
    const Row* r[4] = {&rows[first], &rows[(first + 1) % n], &rows[(first + 2) % n], &rows[(first + 3) % n]};
    const F a = lanes<F>(r[0]->a, r[1]->a, r[2]->a, r[3]->a), b = lanes<F>(r[0]->b, r[1]->b, r[2]->b, r[3]->b);
    // Packs the expected answers as a mask does, lane 0 in the lowest bit. For ne with the first
    // four rows the answers are true, true, false, false, which gives 0b0011.
    const auto want = [&](auto pick) {
      return (pick(*r[0]) ? 1u : 0u) | (pick(*r[1]) ? 2u : 0u) | (pick(*r[2]) ? 4u : 0u) | (pick(*r[3]) ? 8u : 0u);
    };
    EXPECT_EQ((a < b).bits(), want([](const Row& x) { return x.lt; }));
    EXPECT_EQ((a <= b).bits(), want([](const Row& x) { return x.le; }));
    EXPECT_EQ((a > b).bits(), want([](const Row& x) { return x.gt; }));
    EXPECT_EQ((a >= b).bits(), want([](const Row& x) { return x.ge; }));
    EXPECT_EQ((a == b).bits(), want([](const Row& x) { return x.eq; }));
    EXPECT_EQ((a != b).bits(), want([](const Row& x) { return x.ne; }));
    EXPECT_EQ(not_less_equal(a, b).bits(), want([](const Row& x) { return x.nle; }));
    EXPECT_EQ(bits_equal(a, b).bits(), want([](const Row& x) { return x.same_bits; }));
    EXPECT_EQ(unordered(a, b).bits(), want([](const Row& x) { return x.unord; }));
    // lane(k) has to number the lanes the same way as bits().
    for (int k = 0; k < 4; ++k) EXPECT_EQ((a < b).lane(k), r[k]->lt);
  }
}

TYPED_TEST(LaneOps, masks_combine_and_select_lane_by_lane) {
  using F = typename TypeParam::F32;
  const F a = lanes<F>(1.f, 2.f, 3.f, 4.f), b = lanes<F>(-1.f, -2.f, -3.f, -4.f);
  const auto m01 = a < lanes<F>(3.f, 3.f, 0.f, 0.f);  // lanes 0, 1
  const auto m12 = a > lanes<F>(9.f, 1.f, 2.f, 9.f);  // lanes 1, 2
  // Binary literals read from the right: lane 0 is the last digit. The masks share lane 1, hence
  // 0b0010.
  EXPECT_EQ((m01 & m12).bits(), 0b0010u);
  EXPECT_EQ((m01 | m12).bits(), 0b0111u);
  EXPECT_EQ((m01 ^ m12).bits(), 0b0101u);
  // The second operand is the inverted one: lanes of m01 that are not in m12, which leaves lane 0.
  // The SSE andnot instruction inverts its first operand, so the order is easy to get wrong.
  EXPECT_EQ(and_not(m01, m12).bits(), 0b0001u);
  EXPECT_TRUE(m01.any());
  EXPECT_FALSE(m01.all());
  // Holds because a contains no NaN; a NaN lane would differ from itself.
  EXPECT_TRUE((a == a).all());
  EXPECT_FALSE((a != a).any());
  EXPECT_EQ(lane_bits(select(m01, a, b)), lane_bits(lanes<F>(1.f, 2.f, -3.f, -4.f)));
  // Lanes outside the mask become +0, compared by bits, so a -0 there would fail.
  EXPECT_EQ(lane_bits(keep(m12, b)), lane_bits(lanes<F>(0.f, -2.f, -3.f, 0.f)));
  // NaN is chosen where the mask is set and must not leak into the lanes taken from b, which an
  // arithmetic blend would allow.
  EXPECT_EQ(lane_bits(select(m12, lanes<F>(NaN, NaN, NaN, NaN), b)), lane_bits(lanes<F>(-1.f, NaN, NaN, -4.f)));
  using M = typename TypeParam::Mask;
  for (unsigned b4 = 0; b4 < 16; ++b4) EXPECT_EQ(M::from_bits(b4).bits(), b4);
  // Lane moves of a mask, and its lanes as all-ones or all-zero words.
  EXPECT_EQ((shuffle<1, 2, 3, 0>(M::from_bits(0b0011u)).bits()), 0b1001u);
  // The template indices name the source lane for each result lane. Source lane 3 is the one set,
  // and it goes to result lanes 0 and 1, hence 0b0011.
  EXPECT_EQ((shuffle<3, 3, 0, 0>(M::from_bits(0b1000u)).bits()), 0b0011u);
  // A set lane is 32 one bits, which read as a float is a NaN. That is why the words are compared
  // and not the floats.
  EXPECT_EQ(lane_bits(mask_lanes(m12)), (std::array<std::uint32_t, 4>{0u, 0xffffffffu, 0xffffffffu, 0u}));
}

TYPED_TEST(LaneOps, integer_lanes_add_subtract_and_or_their_bits_modulo_two_to_the_32) {
  using F = typename TypeParam::F32;
  // The lanes are plain 32-bit words here, with the float type as their container.
  struct Row {
    std::uint32_t a, b, sum, difference, either;
  };
  // Sums and differences wrap: 3 - 5 gives 0xfffffffe. Subtracting an all-ones lane is subtracting
  // -1, so taking masks away from a counter adds one per set lane.
  const Row rows[] = {
      {0u, 0u, 0u, 0u, 0u},
      {0u, 0xffffffffu, 0xffffffffu, 1u, 0xffffffffu},  // minus a set mask lane counts one
      {3u, 5u, 8u, 0xfffffffeu, 7u},
      {0x7fffffffu, 1u, 0x80000000u, 0x7ffffffeu, 0x7fffffffu},
      {0xffffffffu, 1u, 0u, 0xfffffffeu, 0xffffffffu},
      {0x7fc01234u, 0x80000000u, 0xffc01234u, 0xffc01234u, 0xffc01234u},  // NaN patterns pass untouched
  };
  const std::size_t n = std::size(rows);
  for (std::size_t first = 0; first < n; ++first) {
    const Row* r[4] = {&rows[first], &rows[(first + 1) % n], &rows[(first + 2) % n], &rows[(first + 3) % n]};
    // Built from words, since going through float values could not express these patterns
    // reliably: small integers are subnormals when read as floats, and some words here are NaNs.
    const F a = F::from_bits(r[0]->a, r[1]->a, r[2]->a, r[3]->a), b = F::from_bits(r[0]->b, r[1]->b, r[2]->b, r[3]->b);
    const auto sum = lane_bits(add_u32(a, b)), difference = lane_bits(sub_u32(a, b)), either = lane_bits(bits_or(a, b));
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(sum[k], r[k]->sum) << first << ", lane " << k;
      EXPECT_EQ(difference[k], r[k]->difference) << first << ", lane " << k;
      EXPECT_EQ(either[k], r[k]->either) << first << ", lane " << k;
    }
  }
}

TYPED_TEST(LaneOps, lane_moves_put_each_lane_where_their_names_say) {
  using F = typename TypeParam::F32;
  const F a = lanes<F>(0.f, 1.f, 2.f, 3.f), b = lanes<F>(10.f, 11.f, 12.f, 13.f);
  // The result is computed while the table is built; the loop below merely compares it, so a
  // failure names the operation through what.
  struct Row {
    const char* what;
    F got;
    std::array<float, 4> want;
  };
  // Distinct values in a and b show where each lane came from. In the shuffle of two vectors the
  // first two indices pick from a and the last two from b: a2, a0, b1, b3 gives 2, 0, 11, 13. In
  // blend a 1 takes the lane from a and a 0 from b. flip_signs toggles the sign bit itself, so
  // zeros and NaN change sign like other values.
  const Row rows[] = {
      {"shuffle<3,0,2,1>", shuffle<3, 0, 2, 1>(a), {3.f, 0.f, 2.f, 1.f}},
      {"shuffle<1,2,0,3>", shuffle<1, 2, 0, 3>(a), {1.f, 2.f, 0.f, 3.f}},
      {"shuffle<2,0,1,3>(a,b)", shuffle<2, 0, 1, 3>(a, b), {2.f, 0.f, 11.f, 13.f}},
      {"broadcast<2>", broadcast<2>(a), {2.f, 2.f, 2.f, 2.f}},
      {"interleave_low", interleave_low(a, b), {0.f, 10.f, 1.f, 11.f}},
      {"interleave_high", interleave_high(a, b), {2.f, 12.f, 3.f, 13.f}},
      {"low_halves", low_halves(a, b), {0.f, 1.f, 10.f, 11.f}},
      {"high_halves", high_halves(a, b), {2.f, 3.f, 12.f, 13.f}},
      {"blend<1,0,0,1>", blend<1, 0, 0, 1>(a, b), {0.f, 11.f, 12.f, 3.f}},
      {"keep_lanes<1,1,1,0>", keep_lanes<1, 1, 1, 0>(b), {10.f, 11.f, 12.f, 0.f}},
      {"flip_signs<0,1,0,1>", flip_signs<0, 1, 0, 1>(a), {0.f, -1.f, 2.f, -3.f}},
      {"flip_signs<1,1,1,0> of zeros and NaN", flip_signs<1, 1, 1, 0>(lanes<F>(0.f, -0.f, NaN, -0.f)),
       {-0.f, 0.f, -NaN, -0.f}},
      {"from_bits", F::from_bits(0x80000000u, 0x3f800000u, 0x7fc01234u, 0u), {-0.f, 1.f, OTHER_NAN, 0.f}},
  };
  for (const Row& r : rows) {
    const auto got = lane_bits(r.got);
    // Float equality would accept 0 for -0 and reject a correct NaN, so the rows with signs and
    // payloads need the bit patterns.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(got[k], bits(r.want[k])) << r.what << ", lane " << k;
  }
  EXPECT_EQ(a.first(), 0.f);
  EXPECT_EQ(b.lane(3), 13.f);
}

TYPED_TEST(LaneOps, transpose_turns_rows_into_columns) {
  using F = typename TypeParam::F32;
  // Lane j of row i starts as 10i + j, so a value tells both its row and its column.
  F r[4];
  for (int i = 0; i < 4; ++i) {
    const float b = 10.f * static_cast<float>(i);
    r[i] = lanes<F>(b, b + 1.f, b + 2.f, b + 3.f);
  }
  // Works in place on the four vectors. Afterwards lane j of vector k holds 10j + k; r[1], for
  // one, goes from 10, 11, 12, 13 to 1, 11, 21, 31.
  transpose(r[0], r[1], r[2], r[3]);
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(r[k].lane(j), 10.f * static_cast<float>(j) + static_cast<float>(k));
}

TYPED_TEST(LaneOps, partial_loads_and_stores_touch_exactly_the_floats_they_name) {
  using F = typename TypeParam::F32;
  // A heap block of exactly three floats: a wider access is caught by the
  // sanitiser build.
  const auto three = std::make_unique<float[]>(3);
  // The NaN shows that the third float arrives unchanged, while the missing fourth lane has to be
  // filled with +0.
  three[0] = 1.f;
  three[1] = -2.f;
  three[2] = NaN;
  EXPECT_EQ(lane_bits(F::load3(three.get())), lane_bits(lanes<F>(1.f, -2.f, NaN, 0.f)));
  // The sevens are markers: store3 must leave the last one as it was and drop its own fourth lane,
  // the 9.
  float four[4] = {7.f, 7.f, 7.f, 7.f};
  lanes<F>(5.f, 6.f, -0.f, 9.f).store3(four);
  EXPECT_EQ(bits(four[0]), bits(5.f));
  EXPECT_EQ(bits(four[1]), bits(6.f));
  EXPECT_EQ(bits(four[2]), bits(-0.f));
  EXPECT_EQ(four[3], 7.f);
  // The array above has room for a fourth float, so a wide write there merely spoils the marker.
  // This block ends after the third float, so the same write would leave it.
  const auto out = std::make_unique<float[]>(3);
  lanes<F>(1.f, 2.f, 3.f, 4.f).store3(out.get());
  EXPECT_EQ(out[2], 3.f);
  // Two-lane stores: exactly two floats, from the low or the high half.
  const auto two = std::make_unique<float[]>(2);
  lanes<F>(1.f, -0.f, 3.f, NaN).store_low2(two.get());
  EXPECT_EQ(bits(two[0]), bits(1.f));
  EXPECT_EQ(bits(two[1]), bits(-0.f));
  // Writes lanes 2 and 3 over the values of the low store in the same block, so a store of the
  // wrong half cannot pass on leftovers.
  lanes<F>(1.f, -0.f, 3.f, OTHER_NAN).store_high2(two.get());
  EXPECT_EQ(bits(two[0]), bits(3.f));
  EXPECT_EQ(bits(two[1]), bits(OTHER_NAN));
  // The aligned forms need an address that is a multiple of 16, which a plain float array does not
  // promise.
  alignas(16) float aligned[4] = {1.f, 2.f, 3.f, 4.f};
  const F x = F::load_aligned(aligned);
  (x + x).store_aligned(aligned);
  EXPECT_EQ(aligned[3], 8.f);
}

// Each implementation is compared with the scalar result in its own run, so agreement between the
// two follows from both matching the same values.
TYPED_TEST(LaneOps, arithmetic_of_both_implementations_agrees_to_the_bit) {
  using F = typename TypeParam::F32;
  const std::vector<float> v = sample_values();
  const std::size_t n = v.size();
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    const float* pa = &v[i];
    // The same scattered pairing as in the first test, so both tests see the same operands.
    const float pb[4] = {v[(i * 7 + 3) % n], v[(i * 11 + 5) % n], v[(i * 13 + 1) % n], v[(i * 5 + 2) % n]};
    const F a = F::load(pa), b = F::load(pb);
    const auto sum = lane_bits(a + b), diff = lane_bits(a - b), prod = lane_bits(a * b), quot = lane_bits(a / b);
    const auto root = lane_bits(sqrt(abs(a))), neg = lane_bits(-a);
    for (std::size_t k = 0; k < 4; ++k) {
      const float x = pa[k], y = pb[k];
      // A NaN's payload is the processor's choice; it stays a NaN.
      auto same = [](std::uint32_t got, float want) {
        // Whether to expect a NaN is decided by the scalar result, so a lane that yields NaN where
        // the scalar gives a number still fails the exact comparison.
        if (std::isnan(want)) EXPECT_TRUE(std::isnan(std::bit_cast<float>(got)));
        else EXPECT_EQ(got, bits(want));
      };
      same(sum[k], x + y);
      same(diff[k], x - y);
      same(prod[k], x * y);
      same(quot[k], x / y);
      same(root[k], std::sqrt(std::fabs(x)));
      // Negation must toggle the sign bit and nothing else, for NaN as well, so it is compared
      // exactly. Computing 0 - x instead would give +0 for x = 0 and fail here.
      EXPECT_EQ(neg[k], bits(x) ^ 0x80000000u);
    }
  }
}

}  // namespace
}  // namespace kelvo::geometry

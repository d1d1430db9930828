// The positions' box against one pass of `v < lo ? v : lo` bit for bit,
// read from a list and copied out of records with other bytes between
// them, and the refusal of coordinates that are not finite.

#include "kelvo/game/render_assets/position_bounds.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iterator>
#include <cmath>
#include <cstring>
#include <vector>

namespace kelvo::game::render_assets {
namespace {

using fw::Vec3;

PositionBounds one_pass(const std::vector<Vec3>& p) {
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (const Vec3& v : p) {
    lo = {v.x < lo.x ? v.x : lo.x, v.y < lo.y ? v.y : lo.y, v.z < lo.z ? v.z : lo.z};
    hi = {v.x > hi.x ? v.x : hi.x, v.y > hi.y ? v.y : hi.y, v.z > hi.z ? v.z : hi.z};
  }
  return {lo, hi};
}

bool same_bits(const PositionBounds& a, const PositionBounds& b) {
  return std::memcmp(&a.min, &b.min, sizeof(Vec3)) == 0 && std::memcmp(&a.max, &b.max, sizeof(Vec3)) == 0;
}

// Records of `stride` bytes: the position first, then bytes that read as
// NaN floats, which the copy must neither keep nor refuse.
std::vector<std::byte> records(const std::vector<Vec3>& p, std::size_t stride) {
  std::vector<std::byte> out(p.size() * stride, std::byte{0xFF});
  for (std::size_t i = 0; i < p.size(); ++i) std::memcpy(out.data() + i * stride, &p[i], sizeof(Vec3));
  return out;
}

// n points whose coordinates walk a short table with both zeros at
// different paces, so ties and extremes of +0 and -0 come up. Sign 0
// keeps the table's signs; sign +1 (-1) turns every non-zero value
// positive (negative), so the least (greatest) value is a zero.
std::vector<Vec3> zero_heavy(std::size_t n, std::uint32_t seed, int sign) {
  static constexpr float TABLE[] = {0.0f, -0.0f, 1.5f, -2.25f, 0.0f, -0.0f, 3.0f};
  std::vector<Vec3> p(n);
  std::uint32_t state = seed * 2654435761u + 1u;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    const float v = TABLE[(state >> 16) % std::size(TABLE)];
    if (sign == 0 || v == 0.0f) return v;
    return sign > 0 ? std::fabs(v) : -std::fabs(v);
  };
  for (Vec3& v : p) {
    const float x = next(), y = next(), z = next();
    v = {x, y, z};
  }
  return p;
}

TEST(PositionBounds, list_and_record_copy_equal_one_pass) {
  for (const std::size_t stride : {16u, 24u, 28u, 50u}) {
    for (std::size_t n = 1; n <= 300; n += (n < 17 ? 1 : 71)) {
      for (std::uint32_t round = 0; round < 20; ++round) {
        const std::vector<Vec3> p = zero_heavy(n, round, static_cast<int>(round % 3) - 1);
        const PositionBounds want = one_pass(p);
        PositionBounds listed;
        ASSERT_TRUE(finite_position_bounds(p, listed));
        EXPECT_TRUE(same_bits(listed, want)) << n << " " << round;

        const auto bytes = records(p, stride);
        std::vector<Vec3> copied(n, Vec3{9.0f, 9.0f, 9.0f});
        PositionBounds copied_box;
        ASSERT_TRUE(copy_finite_positions(bytes.data(), stride, copied, copied_box)) << stride << " " << n;
        EXPECT_TRUE(same_bits(copied_box, want)) << stride << " " << n << " " << round;
        EXPECT_EQ(std::memcmp(copied.data(), p.data(), n * sizeof(Vec3)), 0) << stride << " " << n;
      }
    }
  }
}

TEST(PositionBounds, a_coordinate_that_is_not_finite_refuses) {
  for (const float bad : {INFINITY, -INFINITY, NAN}) {
    for (std::size_t n = 1; n <= 9; ++n) {
      for (std::size_t at = 0; at < n; ++at) {
        for (int axis = 0; axis < 3; ++axis) {
          std::vector<Vec3> p(n, Vec3{1.0f, 2.0f, 3.0f});
          (axis == 0 ? p[at].x : axis == 1 ? p[at].y : p[at].z) = bad;
          PositionBounds box;
          EXPECT_FALSE(finite_position_bounds(p, box)) << n << " " << at << " " << axis;
          const auto bytes = records(p, 24);
          std::vector<Vec3> copied(n);
          EXPECT_FALSE(copy_finite_positions(bytes.data(), 24, copied, box)) << n << " " << at << " " << axis;
        }
      }
    }
  }
  // The largest finite values pass.
  const std::vector<Vec3> big = {{3.4e38f, -3.4e38f, 0.0f}};
  PositionBounds box;
  EXPECT_TRUE(finite_position_bounds(big, box));
  EXPECT_EQ(box.max.x, 3.4e38f);
}

}  // namespace
}  // namespace kelvo::game::render_assets

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kelvo/geometry/math/f32x4.hpp"

namespace kelvo::geometry {
namespace {

std::vector<float> sample_values() {
  std::vector<float> v = {0.f, -0.f, 1.f, -1.f, 0.5f, 3.f, 1e-38f, -1e-39f /* subnormal */, 1e-45f,
                          std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 2.5e7f};
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-1e3f, 1e3f);
  for (int i = 0; i < 200; ++i) v.push_back(u(rng));
  return v;
}

void expect_bits(float a, float b) { EXPECT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b)) << a << " vs " << b; }

TEST(F32x4, every_lane_equals_the_scalar_path_bit_for_bit) {
  const std::vector<float> v = sample_values();
  const std::size_t n = v.size();
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    const float* pa = &v[i];
    float bbuf[4] = {v[(i * 7 + 3) % n], v[(i * 11 + 5) % n], v[(i * 13 + 1) % n], v[(i * 5 + 2) % n]};
    const F32x4 a = F32x4::load(pa), b = F32x4::load(bbuf);
    const auto add = (a + b).to_array(), sub = (a - b).to_array(), mul = (a * b).to_array(), div = (a / b).to_array();
    const auto mn = min(a, b).to_array(), mx = max(a, b).to_array(), sq = sqrt(abs(a)).to_array(), ng = (-a).to_array();
    const Mask4 lt = a < b, ge = a >= b, eq = a == b;
    const auto sel = select(lt, a, b).to_array();
    const auto mad = (a * b + a).to_array();
    for (int k = 0; k < 4; ++k) {
      const float x = pa[k], y = bbuf[k];
      expect_bits(add[static_cast<std::size_t>(k)], x + y);
      expect_bits(sub[static_cast<std::size_t>(k)], x - y);
      expect_bits(mul[static_cast<std::size_t>(k)], x * y);
      if (!std::isnan(x / y)) expect_bits(div[static_cast<std::size_t>(k)], x / y);
      else EXPECT_TRUE(std::isnan(div[static_cast<std::size_t>(k)]));
      expect_bits(mn[static_cast<std::size_t>(k)], scalar::min(x, y));
      expect_bits(mx[static_cast<std::size_t>(k)], scalar::max(x, y));
      if (!std::isnan(x)) expect_bits(sq[static_cast<std::size_t>(k)], std::sqrt(std::fabs(x)));
      expect_bits(ng[static_cast<std::size_t>(k)], -x);
      EXPECT_EQ(lt.lane(k), x < y);
      EXPECT_EQ(ge.lane(k), x >= y);
      EXPECT_EQ(eq.lane(k), x == y);
      expect_bits(sel[static_cast<std::size_t>(k)], scalar::select(x < y, x, y));
      // No contraction: a·b + a is two roundings, as in the scalar code.
      if (!std::isnan(x * y + x)) expect_bits(mad[static_cast<std::size_t>(k)], x * y + x);
    }
  }
}

TEST(F32x4, vector_lanes_and_horizontal_sum_follow_the_scalar_grouping) {
  const F32x4 a = F32x4::from_lanes(1e8f, 1.f, -1e8f, 1.f);
  EXPECT_EQ(horizontal_sum(a), (1e8f + 1.f) + (-1e8f + 1.f));
  const Vec3x4 p{F32x4::splat(1.f), F32x4::splat(2.f), F32x4::from_lanes(3.f, 4.f, 5.f, 6.f)};
  const Vec3x4 q{F32x4::splat(0.5f), F32x4::splat(-1.f), F32x4::splat(2.f)};
  const auto d = dot(p, q).to_array();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(d[static_cast<std::size_t>(k)], 1.f * 0.5f + 2.f * -1.f + (3.f + static_cast<float>(k)) * 2.f);
  EXPECT_TRUE((F32x4::splat(1.f) < F32x4::splat(2.f)).all());
  EXPECT_FALSE((F32x4::splat(std::nanf("")) == F32x4::splat(std::nanf(""))).any());
}

}  // namespace
}  // namespace kelvo::geometry

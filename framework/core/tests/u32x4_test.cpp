#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "fw/core/u32x4.hpp"

namespace fw::lanes {
namespace {

// The values where an unsigned compare written as a signed one goes wrong:
// both sides of the top bit, and the ends of the range.
std::vector<std::uint32_t> sample_values() {
  std::vector<std::uint32_t> v = {0u, 1u, 2u, 0x7fffffffu, 0x80000000u, 0x80000001u, 0xfffffffeu, 0xffffffffu, 1000u};
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) v.push_back(static_cast<std::uint32_t>(rng()));
  return v;
}

// The target's lanes and the portable ones give what the scalar rule gives,
// lane for lane, so a build on either path behaves alike.
template <class L>
void expect_lanes_follow_the_scalar_rule() {
  const std::vector<std::uint32_t> v = sample_values();
  const std::size_t n = v.size();
  for (std::size_t i = 0; i + 16 <= n; ++i) {
    std::array<std::uint32_t, 16> b{};
    for (std::size_t k = 0; k < 16; ++k) b[k] = v[(i * 7 + k * 13 + 3) % n];
    std::uint32_t want_bits = 0;
    L masks[4];
    for (std::size_t q = 0; q < 4; ++q) {
      const L a = L::load(&v[i + 4 * q]);
      const L c = L::load(&b[4 * q]);
      const L diff = a - c;
      masks[q] = less(a, c);
      for (int k = 0; k < 4; ++k) {
        const std::uint32_t x = v[i + 4 * q + static_cast<std::size_t>(k)], y = b[4 * q + static_cast<std::size_t>(k)];
        EXPECT_EQ(diff.lane(k), x - y);
        EXPECT_EQ(masks[q].lane(k), x < y ? 0xffffffffu : 0u) << x << " < " << y;
        want_bits |= static_cast<std::uint32_t>(x < y) << (4 * q + static_cast<std::size_t>(k));
      }
    }
    EXPECT_EQ(mask_bits16(masks[0], masks[1], masks[2], masks[3]), want_bits);
  }
}

TEST(U32x4, both_implementations_follow_the_scalar_rule_across_the_top_bit) {
  expect_lanes_follow_the_scalar_rule<U32x4>();
  expect_lanes_follow_the_scalar_rule<portable_lanes::U32x4>();
}

TEST(U32x4, streamed_and_stored_lines_hold_what_was_loaded_once_fenced) {
  alignas(16) std::array<std::uint32_t, 8> out{};
  const std::array<std::uint32_t, 5> src = {9u, 8u, 7u, 6u, 5u};
  // From an address that is not 16-byte aligned.
  const U32x4 a = U32x4::load(&src[1]);
  a.stream(&out[0]);
  U32x4::splat(42u).stream(&out[4]);
  stream_fence();
  EXPECT_EQ(out, (std::array<std::uint32_t, 8>{8u, 7u, 6u, 5u, 42u, 42u, 42u, 42u}));
  portable_lanes::U32x4::splat(3u).store(&out[0]);
  EXPECT_EQ(out[0] + out[1] + out[2] + out[3], 12u);
}

}  // namespace
}  // namespace fw::lanes

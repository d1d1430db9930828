/*
 * Checks the port's packed words with exact integers where the result is fixed, and with
 * half-a-step bounds where rounding is allowed. Colours go through the shared-exponent format,
 * then bytes, then the word holding a normal and flags, and each is packed and unpacked again. The
 * two small helpers split a colour word into its exponent and red mantissa, so a wrong field shows
 * up separately from a wrong decoded value. The cases share no state, and the random one uses a
 * fixed seed.
 */
#include "kelvo/lit_renderer/reference/gbuffer_packing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kelvo::lit_renderer::reference {
namespace {

std::uint32_t exponent_field(std::uint32_t v) { return extract_bits(v, 27, 5); }
std::uint32_t red_mantissa(std::uint32_t v) { return extract_bits(v, 0, 9); }

TEST(Rgb9e5Reference, edge_values) {
  struct Case {
    Vec3 in;
    std::uint32_t exponent, red;
    float decoded_red;
  };
  // A mantissa step is 2^(exponent - 24). At exponent 16, 1.999 would round to 512, which nine
  // bits cannot hold, so the exponent becomes 17 and 256 / 128 decodes to 2.0. The largest value
  // is 511 * 128 = 65408, and larger input is held there.
  const Case cases[] = {
      {{1.0f, 0, 0}, 16, 256, 1.0f},
      {{1.999f, 0, 0}, 17, 256, 2.0f},
      {{65408.0f, 0, 0}, 31, 511, 65408.0f},
      {{1.0e9f, 0, 0}, 31, 511, 65408.0f},
      {{0, 0, 0}, 0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    const std::uint32_t v = vec3_to_rgb9e5_(c.in);
    EXPECT_EQ(exponent_field(v), c.exponent) << c.in.x;
    EXPECT_EQ(red_mantissa(v), c.red) << c.in.x;
    EXPECT_EQ(rgb9e5_to_vec3_(v).x, c.decoded_red) << c.in.x;
  }
  EXPECT_EQ(vec3_to_rgb9e5_({-1.0f, -0.5f, -65408.0f}), 0u);
  // The negative channel becomes 0 and does not take part in choosing the exponent: 2.0 is the
  // largest, and 0.5 is still exact at its step.
  const Vec3 mixed = rgb9e5_to_vec3_(vec3_to_rgb9e5_({-3.0f, 2.0f, 0.5f}));
  EXPECT_EQ(mixed.x, 0.0f);
  EXPECT_EQ(mixed.y, 2.0f);
  EXPECT_EQ(mixed.z, 0.5f);
  EXPECT_EQ(floor_log2_(1.0f), 0);
  // Rounds down rather than towards zero, so 0.75 gives -1 and not 0.
  EXPECT_EQ(floor_log2_(0.75f), -1);
  EXPECT_EQ(floor_log2_(65408.0f), 15);
  EXPECT_EQ(extract_bits(0xABCD1234u, 8, 12), 0xD12u);
}

// Every channel comes back within half the shared exponent's step.
TEST(Rgb9e5Reference, random_colours_round_trip_within_the_step) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> log_scale(-20.0f, 16.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 10000; ++i) {
    const float top = std::fmin(std::exp2(log_scale(rng)), 65408.0f);
    // Blue is never below the others, so it alone sets the shared exponent.
    const Vec3 in{top * unit(rng), top * unit(rng), top};
    const std::uint32_t v = vec3_to_rgb9e5_(in);
    const float step = std::exp2(static_cast<float>(static_cast<int>(exponent_field(v)) - 24));
    const Vec3 out = rgb9e5_to_vec3_(v);
    EXPECT_LE(std::fabs(out.x - in.x), step * 0.5f) << in.x << " " << in.z;
    EXPECT_LE(std::fabs(out.y - in.y), step * 0.5f) << in.y << " " << in.z;
    EXPECT_LE(std::fabs(out.z - in.z), step * 0.5f) << in.z;
  }
}

TEST(GbufferPackingReference, unorm_bytes_round_up_halves_and_round_trip) {
  // The first component lands in the lowest byte. 0.5 * 255 = 127.5 rounds up to 0x80, and 2.0 is
  // clamped to 0xFF.
  EXPECT_EQ(pack_unorm4x8_({0, 1, 0.5f, 2.0f}), 0xFF80FF00u);
  EXPECT_EQ(pack_unorm4x8_({-1, 0.5f / 255.0f, 0, 0}), 0x00000100u);  // half a step rounds up
  for (std::uint32_t b = 0; b < 256; ++b) {
    const float f = static_cast<float>(b) / 255.0f;
    EXPECT_EQ(pack_unorm4x8_(unpack_unorm4x8_(pack_unorm4x8_({f, f, f, f}))), b * 0x01010101u) << b;
  }
}

TEST(GbufferPackingReference, normal_word_and_flags) {
  // x fills bits 0 to 11, y bits 12 to 23 and the flags the top byte.
  const std::uint32_t w = pack_24bit_normal_and_flags({0.0f, 1.0f}, 0x1AB);
  EXPECT_EQ(w, 0xABFFF000u);  // flags cut to 8 bits
  EXPECT_EQ(unpack_flags(w), 0xABu);
  const Vec2 n = unpack_24bit_normal(w);
  EXPECT_EQ(n.x, 0.0f);
  EXPECT_EQ(n.y, 1.0f);
  const Vec2 mid = unpack_24bit_normal(pack_24bit_normal_and_flags({0.5f, 0.25f}, 0));
  EXPECT_NEAR(mid.x, 0.5f, 0.51f / 4095.0f);
  EXPECT_NEAR(mid.y, 0.25f, 0.51f / 4095.0f);

  struct Case {
    std::uint32_t mesh, material, deferred;
  };
  // Unrelated input bits must vanish, and the way back restores just the bits that have a deferred
  // counterpart.
  const Case cases[] = {
      {0, 0, 0},
      {MESH_FLAGS_SHADOW_RECEIVER_BIT | 0xFFFF, 0, DEFERRED_MESH_FLAGS_SHADOW_RECEIVER_BIT},
      {0, STANDARD_MATERIAL_FLAGS_UNLIT_BIT | 0x1, DEFERRED_FLAGS_UNLIT_BIT},
      {~0u, ~0u, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deferred_flags_from_mesh_material_flags(c.mesh, c.material), c.deferred);
    const FlagPair back = mesh_material_flags_from_deferred_flags(c.deferred);
    EXPECT_EQ(back.mesh, c.mesh & MESH_FLAGS_SHADOW_RECEIVER_BIT);
    EXPECT_EQ(back.material,
              c.material & (STANDARD_MATERIAL_FLAGS_UNLIT_BIT | STANDARD_MATERIAL_FLAGS_FOG_ENABLED_BIT));
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference

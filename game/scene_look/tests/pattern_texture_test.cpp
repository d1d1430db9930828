// Pattern textures: transparency rules, corner colours, pixels worked out
// by hand from the pattern formulas, the mip chain and locked digests.

#include <gtest/gtest.h>

#include <array>
#include <span>

#include "kelvo/game/scene_look/pattern_texture.hpp"
#include "kelvo/platform/sha256.hpp"

namespace kelvo::game {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// Reads a texel of level 0 only, because the row stride is the full texture size. Texels are
// row-major with four bytes each: row 1, column 2 starts at byte (64 + 2) * 4 = 264.
Rgba pixel(const PatternPixels& p, std::uint32_t row, std::uint32_t col) {
  const std::size_t i = (static_cast<std::size_t>(row) * PATTERN_TEXTURE_SIZE + col) * 4;
  return {p.bytes[i], p.bytes[i + 1], p.bytes[i + 2], p.bytes[i + 3]};
}

// Byte length of the largest level, 64 * 64 * 4 = 16384, and so also the offset at which level 1
// begins.
constexpr std::size_t LEVEL0 = PATTERN_TEXTURE_SIZE * PATTERN_TEXTURE_SIZE * 4;

TEST(PatternTexture, kind_9_is_transparent_everywhere_with_varying_colour) {
  const PatternPixels p = pattern_texture_pixels(9);
  Rgba first = pixel(p, 0, 0);
  bool varies = false;
  for (std::size_t i = 0; i < p.bytes.size(); i += 4) {
    ASSERT_EQ(p.bytes[i + 3], 0) << "byte " << i;  // every mip level too
    // Only red is compared, and only in level 0; one texel that differs from the first is enough.
    if (i < LEVEL0 && p.bytes[i] != first[0]) varies = true;
  }
  EXPECT_TRUE(varies);
}

TEST(PatternTexture, corners_are_transparent_in_the_dark_colour) {
  // Indexed by kind. The colour is checked although alpha is 0, because transparent texels still
  // carry the dark colour.
  const Rgba dark[] = {{29, 26, 23, 0}, {42, 34, 28, 0}, {17, 19, 19, 0}, {31, 20, 15, 0}, {219, 238, 246, 0},
                       {19, 19, 19, 0}, {20, 20, 19, 0}, {13, 13, 13, 0}, {52, 42, 30, 0}, {51, 77, 83, 0}};
  for (std::uint32_t kind = 0; kind < PATTERN_KIND_COUNT; ++kind) {
    const PatternPixels p = pattern_texture_pixels(kind);
    for (auto [r, c] : {std::pair{0u, 0u}, {0u, 63u}, {63u, 0u}, {63u, 63u}}) {
      EXPECT_EQ(pixel(p, r, c), dark[kind]) << "kind " << kind << " at " << r << "," << c;
    }
  }
}

TEST(PatternTexture, hand_computed_pixels) {
  struct Case {
    std::uint32_t kind, row, col;
    Rgba expected;
  };
  // Values from the formulas evaluated by hand (double precision, every
  // channel at least 0.01 away from an integer, so the truncation is safe).
  const Case cases[] = {
      {0, 32, 32, {29, 26, 23, 255}},   {0, 31, 40, {126, 116, 100, 122}}, {0, 20, 20, {29, 26, 23, 15}},
      {0, 40, 28, {146, 134, 116, 141}}, {0, 25, 33, {65, 59, 51, 133}},   {0, 32, 22, {158, 145, 126, 141}},
      {0, 10, 32, {29, 26, 23, 9}},      {4, 32, 32, {116, 131, 136, 200}}, {4, 31, 40, {217, 236, 244, 23}},
      {4, 25, 33, {192, 210, 217, 52}},  {4, 40, 28, {219, 238, 246, 44}}, {4, 32, 22, {219, 238, 246, 74}},
      {4, 20, 20, {219, 238, 246, 7}},   {3, 40, 28, {146, 106, 63, 38}},  {3, 25, 33, {66, 46, 29, 141}},
  };
  for (const Case& c : cases) {
    // A failed row does not stop the loop, so one run lists all the pixels that moved.
    EXPECT_EQ(pixel(pattern_texture_pixels(c.kind), c.row, c.col), c.expected)
        << "kind " << c.kind << " at " << c.row << "," << c.col;
  }
}

TEST(PatternTexture, seven_levels_and_an_srgb_image) {
  // 10 and 255 lie beyond the last kind and must still give a full chain.
  for (std::uint32_t kind : {0u, 4u, 9u, 10u, 255u}) {
    const PatternPixels p = pattern_texture_pixels(kind);
    EXPECT_EQ(p.mip_level_count, 7u);
    std::size_t expected = 0;
    // Sums the sides 64, 32, 16, 8, 4, 2 and 1: 5461 texels, or 21844 bytes. Halving 1 gives 0,
    // which ends the loop.
    for (std::uint32_t s = PATTERN_TEXTURE_SIZE; s >= 1; s /= 2) expected += static_cast<std::size_t>(s) * s * 4;
    EXPECT_EQ(p.bytes.size(), expected);
  }
  const fw::Image image = generate_pattern_texture(4);
  EXPECT_EQ(image.width(), PATTERN_TEXTURE_SIZE);
  EXPECT_EQ(image.height(), PATTERN_TEXTURE_SIZE);
  EXPECT_EQ(image.texture_descriptor.format, fw::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(image.texture_descriptor.mip_level_count, 7u);
  EXPECT_EQ(image.texture_descriptor.dimension, fw::TextureDimension::D2);
  ASSERT_TRUE(image.data.has_value());
  // The image holds the whole chain, not just level 0, in line with its mip count of 7.
  EXPECT_EQ(*image.data, pattern_texture_pixels(4).bytes);
}

TEST(PatternTexture, kinds_above_nine_draw_kind_zero) {
  EXPECT_EQ(pattern_texture_pixels(10).bytes, pattern_texture_pixels(0).bytes);
  // This value tells a fallback from wrapping: modulo 10 it would land on kind 5, while 10 would
  // give kind 0 either way.
  EXPECT_EQ(pattern_texture_pixels(0xFFFFFFFFu).bytes, pattern_texture_pixels(0).bytes);
}

TEST(PatternTexture, transparent_surround_does_not_darken_the_mark_in_smaller_levels) {
  // Level 1 texel over a 2 x 2 block at the mark's rim: with alpha
  // weighting its colour is at least as bright as the brightest opaque
  // texel's share would make it, never pulled towards colour B by texels
  // of alpha 0.
  const PatternPixels p = pattern_texture_pixels(0);
  // Points into p.bytes, so p must stay alive and unchanged while the loops read it.
  const std::uint8_t* level1 = p.bytes.data() + LEVEL0;
  const std::uint32_t w1 = PATTERN_TEXTURE_SIZE / 2;
  int checked = 0;
  for (std::uint32_t r = 0; r < w1; ++r) {
    for (std::uint32_t c = 0; c < w1; ++c) {
      // 256 is above any byte value, so finding it unchanged after the block means that all four
      // texels had alpha 0. Any alpha above 0 counts as opaque here.
      int opaque_min = 256;
      bool any_clear = false;
      for (std::uint32_t dr = 0; dr < 2; ++dr) {
        for (std::uint32_t dc = 0; dc < 2; ++dc) {
          const Rgba px = pixel(p, 2 * r + dr, 2 * c + dc);
          if (px[3] == 0) any_clear = true;
          else opaque_min = std::min<int>(opaque_min, px[0]);
        }
      }
      // Only blocks that mix clear and visible texels can show the darkening; the rest are
      // skipped.
      if (!any_clear || opaque_min == 256) continue;
      ++checked;
      // The 1 allows for rounding. With three clear texels of red 29 and one visible texel of red
      // 146, level 1 must hold at least 145, while a plain mean of the bytes would be about 58.
      EXPECT_GE(level1[(r * w1 + c) * 4] + 1, opaque_min) << r << "," << c;
    }
  }
  // Without this the test would pass with no block examined at all.
  EXPECT_GT(checked, 0);
}

TEST(PatternTexture, locked_digests) {
  // Whole chains, level 0 first. A change here changes every mark in the game.
  const char* expected[PATTERN_KIND_COUNT] = {
      "02b207d9ba6fa9006111e2dbb686881314a90a04d0e928f3ab5fe64bd0012d22",
      "c2e1c207d80e082a1a40906511118d4cc9d7cb47a1fd4b3111e6d1c62e7eac33",
      "2ac14190258610c479471af0cb373f7fcad0e3dc0990d5fc14cae654a501d17f",
      "d864806283197ec0c82b084ac35264f53486bd295766205f22aa6a21ed1e2c02",
      "25ae0411a4da1196f08fb4d181c9033eb462cfe2bd23031f2bfcf83cfa3f9326",
      "1a9301f63430bccfef91b5989d23f9f2a5c8a0f6eba223341afcad246cca533f",
      "8bb8ef1d9523070d1d0cfc93157ed41966286f2264dc82d5c9f06ca74df91145",
      "a0b0b74cac9987da47be8a87cd70ade61a4d9a6e0d6f201fd2f460e486b6fb4a",
      "b05f44d5d9f768018eb74ba3c3652839b9a036c445097adcd4cb213c203ff36a",
      "1af65ff73ea2ec3fbbb42c63904cddba712effe0e155d9ec6c5059d4f8342e3d",
  };
  for (std::uint32_t kind = 0; kind < PATTERN_KIND_COUNT; ++kind) {
    const PatternPixels p = pattern_texture_pixels(kind);
    // The digest covers the bytes of every level, so a change to the mip filter fails here even
    // when level 0 stays the same.
    EXPECT_EQ(platform::sha256_hex(std::as_bytes(std::span(p.bytes))), expected[kind]) << "kind " << kind;
  }
}

}  // namespace
}  // namespace kelvo::game

/*
 * Pins down the haircut catalogue, the generated hair texture and the value limits of
 * WardrobeHair. Catalogue rows are looked up by exact id, with the men's rows placed before the
 * women's. The texture is compared with a second calculation of its base texels, and each smaller
 * mip level is then checked against the one stored before it in the same byte buffer. The last
 * test ties the parts together by requiring the default haircut id to exist in the catalogue.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "kelvo/digitaltwin/hair/haircut_catalogue.hpp"
#include "kelvo/digitaltwin/hair/hair_texture.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

TEST(HaircutCatalogue, lookup_by_id_only) {
  const auto pixie = wardrobe_hair::haircut_style("pixie");
  ASSERT_TRUE(pixie);
  EXPECT_EQ(pixie->label, "Classic pixie");
  // Comparing addresses fixes the men's count at 36, so rows 0 to 35 are men's. Adding a men's row
  // means updating this number.
  EXPECT_EQ(&HAIRCUT_CATALOGUE[MENS_HAIRCUT_COUNT].id, &HAIRCUT_CATALOGUE[36].id);
  EXPECT_EQ(HAIRCUT_CATALOGUE[MENS_HAIRCUT_COUNT].id, "pixie");  // the first women's row
  // A label is not accepted as a key, and the trailing space in the next check shows that ids are
  // not trimmed.
  EXPECT_FALSE(wardrobe_hair::haircut_style("Textured crop"));
  EXPECT_FALSE(wardrobe_hair::haircut_style("pixie "));
  const auto crop = wardrobe_hair::haircut_style("textured-crop");
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->length_m, 0.071f);
  EXPECT_EQ(crop->style_family, 1);
  const auto puff = wardrobe_hair::haircut_style("afro-puff");
  ASSERT_TRUE(puff);
  EXPECT_EQ(puff->style_family, 18);
  EXPECT_EQ(puff->hairline_kind, 6);
  const auto mohawk = wardrobe_hair::haircut_style("mohawk");
  ASSERT_TRUE(mohawk);
  EXPECT_EQ(mohawk->hairline_code, 7);
  EXPECT_EQ(mohawk->side_ratio, 0.018f);
}

TEST(HaircutCatalogue, ids_are_unique_and_values_in_range) {
  std::set<std::string_view> ids;
  for (const HaircutStyle& row : HAIRCUT_CATALOGUE) {
    // insert reports false in second when the id is already present, which exposes a duplicate
    // row.
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    EXPECT_GT(row.length_m, 0.0f);
    EXPECT_LE(row.hairline_kind, 7);
    EXPECT_LE(row.hairline_code, 7);
    EXPECT_LE(row.style_family, 19);
  }
}

// The base level texel, written out independently of the implementation's
// structure (same 32-bit arithmetic).
std::array<int, 4> reference_texel(int j, int i) {
  const float two_pi = 6.2831855f;
  // Dividing by 255 and 511 makes the first and last column and row land exactly on 0 and 1.
  const float d = static_cast<float>(j) / 255.0f, b = static_cast<float>(i) / 511.0f;
  // c grows twice as fast as b and stays at 1 from half height on, so the shapes that depend on it
  // end there.
  const float c = std::min(2.0f * b, 1.0f);
  const float e = std::sin((std::sin(7.0f * d + 24.0f * b) * 0.12f + 25.0f * d) * two_pi);
  const float f = two_pi * d;
  float lum, alpha;
  // Row 408 gives b = 0.798 and row 409 gives 0.8004, so this band starts at row 409.
  if (b > 0.8f) {
    const float h = std::sin((std::sin(19.0f * d + 84.0f * b) * 0.17f + 61.0f * d) * two_pi);
    lum = std::clamp(0.082f * e + 0.093f * h + 0.76f + 0.064f * std::sin(107.0f * f - 86.0f * b), 0.45f, 1.0f);
    alpha = std::clamp(0.13f * e + 0.84f + 0.1f * std::sin(63.0f * f - 66.0f * b), 0.0f, 1.0f);
  } else {
    lum = std::clamp(std::sin(112.3f * d + 5.0f * b) * 0.042f + 0.075f * e + 0.82f, 0.0f, 1.0f);
    if (b < 0.5f) {
      // The sine factor stays between 1.5 and 13.5, so the taper is 1 at c = 0 and falls to 0 as c
      // nears 1. Alpha is therefore almost 0 at row 255 and jumps to 1 at row 256.
      const float taper = std::clamp((6.0f * std::sin(125.0f * d) + 7.5f) * (1.0f - c), 0.0f, 1.0f);
      // The half width shrinks from 0.47 at the top to 0.08 at c = 1, around a centre that sways
      // with c. The factor 17 makes the edge fade over about 1/17 of the width.
      const float strand = std::clamp(
          17.0f * (0.47f - 0.39f * c * c * c -
                   std::abs(d - 0.5f - (0.014f * std::sin(6.0f * d + 11.1f * c) + 0.046f * std::sin(6.1f * c)))),
          0.0f, 1.0f);
      const float shade = std::min(std::max(0.44f * e + 0.54f + 0.1f * std::cos(17.0f * f - 5.0f * c), 0.0f), 1.0f);
      alpha = taper * strand * shade;
    } else {
      alpha = 1.0f;
    }
  }
  // The cast cuts off the fraction: 0.82 * 255 = 209.1 becomes 209. The comparison is exact, so
  // rounding to nearest would break it for many texels.
  const int grey = static_cast<int>(std::clamp(lum * 255.0f, 0.0f, 255.0f));
  return {grey, grey, grey, static_cast<int>(std::clamp(alpha * 255.0f, 0.0f, 255.0f))};
}

TEST(HairTexture, layout_and_mip_chain) {
  const HairTextureImage image = make_hair_texture_image();
  EXPECT_EQ(image.width, 256u);
  EXPECT_EQ(image.height, 512u);
  EXPECT_EQ(image.mip_level_count, 10u);
  std::size_t expected = 0;
  std::uint32_t w = 256, h = 512;
  std::vector<std::size_t> offsets;
  // Width reaches 1 at level 8 and height at level 9, so ten levels end in a single texel. The
  // chain adds up to 699052 bytes.
  for (int level = 0; level < 10; ++level) {
    offsets.push_back(expected);
    expected += std::size_t{w} * h * 4;
    w = std::max(w / 2, 1u);
    h = std::max(h / 2, 1u);
  }
  ASSERT_EQ(image.bytes.size(), expected);
  // Every texel of every smaller level is the rounded mean of its block above.
  w = 256;
  h = 512;
  for (int level = 1; level < 10; ++level) {
    const std::uint32_t nw = std::max(w / 2, 1u), nh = std::max(h / 2, 1u);
    for (std::uint32_t y = 0; y < nh; ++y) {
      for (std::uint32_t x = 0; x < nw; ++x) {
        for (int ch = 0; ch < 4; ++ch) {
          auto above = [&](std::uint32_t cx, std::uint32_t cy) {
            // Once one side is down to a single texel, 2 * x + 1 lies outside the level above, so
            // the last column or row is used twice.
            cx = std::min(cx, w - 1);
            cy = std::min(cy, h - 1);
            return int{image.bytes[offsets[level - 1] + (cy * w + cx) * 4 + ch]};
          };
          // Adding 2 before the shift rounds halves up: a sum of 6, mean 1.5, gives 8 >> 2 = 2.
          const int want = (above(2 * x, 2 * y) + above(2 * x + 1, 2 * y) + above(2 * x, 2 * y + 1) +
                            above(2 * x + 1, 2 * y + 1) + 2) >>
                           2;
          ASSERT_EQ(int{image.bytes[offsets[level] + (y * nw + x) * 4 + ch]}, want) << "level " << level;
        }
      }
    }
    // The lambda reads w and h by reference as the size of the level above, so they may change
    // only after the whole level is checked.
    w = nw;
    h = nh;
  }
}

TEST(HairTexture, base_texels_on_spot_checks) {
  const HairTextureImage image = make_hair_texture_image();
  auto texel = [&](int j, int i) {
    const std::size_t at = (static_cast<std::size_t>(i) * 256 + j) * 4;
    return std::array<int, 4>{image.bytes[at], image.bytes[at + 1], image.bytes[at + 2], image.bytes[at + 3]};
  };
  // Rows 255 and 256 lie on either side of b = 0.5, and rows 408 and 409 on either side of 0.8, so
  // a shifted band limit shows up here.
  for (auto [j, i] : {std::pair{0, 0}, {128, 0}, {127, 100}, {200, 255}, {64, 256}, {255, 300}, {10, 408},
                      {17, 409}, {128, 511}, {255, 511}, {33, 450}}) {
    EXPECT_EQ(texel(j, i), reference_texel(j, i)) << j << "," << i;
  }
  // Rows with b from 0.5 to 0.8 are fully opaque; grey channels are equal.
  for (int i = 256; i <= 408; i += 19) {
    for (int j = 0; j < 256; j += 17) EXPECT_EQ(texel(j, i)[3], 255);
  }
  for (int j = 0; j < 256; j += 5) {
    const auto t = texel(j, 480);
    EXPECT_EQ(t[0], t[1]);
    EXPECT_EQ(t[1], t[2]);
    EXPECT_GE(t[0], static_cast<int>(0.45f * 255.0f));  // the lower band's luminance floor
  }
  // Row 0 (c = 0): taper is 1, so the middle column (strand centre) is visible.
  EXPECT_GT(texel(128, 0)[3], 0);
  // At d = 0 the distance from the centre is 0.5, more than the half width of 0.47, so the clamp
  // gives 0.
  EXPECT_EQ(texel(0, 0)[3], 0);  // strand term is 0 at the edge
}

TEST(HairTexture, mip_level_replicates_the_last_row_and_column) {
  // 3 x 1: the new 1 x 1 texel averages columns 0 and 1 with themselves.
  std::vector<std::uint8_t> bytes{10, 0, 0, 0, 21, 0, 0, 0, 250, 0, 0, 0};
  append_mip_level(bytes, 0, 3, 1);
  ASSERT_EQ(bytes.size(), 16u);
  // Column 2 with its 250 drops out because 3 / 2 is 1; the result is 64 >> 2 = 16.
  EXPECT_EQ(bytes[12], (10 + 21 + 10 + 21 + 2) >> 2);
  // 1 x 2: one column, replicated.
  std::vector<std::uint8_t> tall{1, 2, 3, 4, 2, 3, 4, 255};
  append_mip_level(tall, 0, 1, 2);
  ASSERT_EQ(tall.size(), 12u);
  EXPECT_EQ(tall[8], (1 + 1 + 2 + 2 + 2) >> 2);
  // The sum of 518 does not fit in 8 bits, so it needs a wider type before the shift: 520 >> 2 =
  // 130.
  EXPECT_EQ(tall[11], (4 + 4 + 255 + 255 + 2) >> 2);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair

#include "kelvo/digitaltwin/hair/wardrobe_hair.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

TEST(WardrobeHair, used_values_are_clamped_with_fallbacks) {
  const WardrobeHair defaults;
  EXPECT_TRUE(wardrobe_hair::haircut_style(defaults.haircut));
  EXPECT_EQ(defaults.used_length(), 1.0f);
  EXPECT_EQ(defaults.used_sheen(), 0.55f);
  EXPECT_EQ(defaults.used_color(), (std::array<float, 3>{0.19f, 0.12f, 0.092f}));
  struct Case {
    float length, sheen, channel;
    float want_length, want_sheen, want_channel;
  };
  // Infinity takes the fallback instead of the nearest bound, just like NaN, while finite values
  // outside the range stop at its ends.
  const Case cases[] = {
      {0.1f, -2.0f, 0.0f, 0.65f, 0.0f, 0.015f},
      {9.0f, 3.0f, 4.0f, 1.45f, 1.0f, 1.0f},
      {NAN, NAN, NAN, 1.0f, 0.55f, 0.2f},
      {INFINITY, -INFINITY, INFINITY, 1.0f, 0.55f, 0.2f},
      {1.2f, 0.3f, 0.5f, 1.2f, 0.3f, 0.5f},
  };
  for (const Case& c : cases) {
    WardrobeHair h;
    h.length = c.length;
    h.sheen = c.sheen;
    // The middle channel stays at 0.5 to show that one bad channel does not reset the others.
    h.color = {c.channel, 0.5f, c.channel};
    EXPECT_EQ(h.used_length(), c.want_length);
    EXPECT_EQ(h.used_sheen(), c.want_sheen);
    EXPECT_EQ(h.used_color(), (std::array<float, 3>{c.want_channel, 0.5f, c.want_channel}));
  }
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair

/*
 * Checks that the PNG decoder turns each listed colour type, bit depth and interlacing into the
 * same RGBA8 layout. write_variant builds a file and, in the same loop, the texels it should
 * decode to, so the expectation does not come from a decoder. The last test checks that the sRGB
 * setting changes the format label and not the bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "fixtures.hpp"
#include "fw/image_io/decode.hpp"

namespace {

using Rgba = std::array<std::uint8_t, 4>;

// One file variant. color_type and bit_depth are passed on to libpng, so they must form a pair
// that PNG allows.
struct PngCase {
  std::string name;
  int color_type;
  int bit_depth;
  bool interlaced;
};

// Texel values every variant can hold exactly: grey levels for grey
// variants, four palette entries for palette ones.
Rgba source_texel(const PngCase& c, std::uint32_t x, std::uint32_t y) {
  // The cast wraps modulo 256: at x = 8, y = 4 the sum is 348, stored as 92. The wrap does no
  // harm, since the file and the expectation use the same value.
  const std::uint8_t a = static_cast<std::uint8_t>(40 * x + 7 * y);
  const std::uint8_t b = static_cast<std::uint8_t>(255 - 30 * y);
  const std::uint8_t alpha = static_cast<std::uint8_t>(255 - 20 * x);
  switch (c.color_type) {
    case PNG_COLOR_TYPE_GRAY:
      // One bit holds just black or white, so this variant is a checkerboard.
      if (c.bit_depth == 1) return ((x + y) % 2) ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
      return {a, a, a, 255};
    case PNG_COLOR_TYPE_GRAY_ALPHA: return {a, a, a, alpha};
    case PNG_COLOR_TYPE_RGB: return {a, b, static_cast<std::uint8_t>(a ^ b), 255};
    case PNG_COLOR_TYPE_RGBA: return {a, b, static_cast<std::uint8_t>(a ^ b), alpha};
    default: break;
  }
  return {};
}

const std::array<png_color, 3> PALETTE{{{10, 20, 30}, {200, 100, 50}, {255, 255, 0}}};
// Shorter than the palette, which PNG permits: entries without an alpha value are opaque.
const std::array<png_byte, 2> PALETTE_ALPHA{0, 128};  // the third entry stays opaque

// Packs the texels of `c` into PNG rows and fills `expected`, in row order, with the RGBA8 values
// a decoder should give. Anything already in `expected` is cleared.
std::vector<std::uint8_t> write_variant(const PngCase& c, std::uint32_t w, std::uint32_t h, std::vector<Rgba>& expected) {
  fixtures::PngSpec spec;
  spec.width = w;
  spec.height = h;
  spec.color_type = c.color_type;
  spec.bit_depth = c.bit_depth;
  spec.interlaced = c.interlaced;
  std::vector<std::vector<std::uint8_t>> rows(h);
  expected.clear();
  for (std::uint32_t y = 0; y < h; ++y) {
    auto& row = rows[y];
    // Room for the widest variant, four 16-bit channels or 8 bytes per texel. The zero fill
    // matters because the 1-bit and palette branches OR their bits in.
    row.assign((std::size_t(w) * 8 * 4 * 2 + 7) / 8, 0);
    for (std::uint32_t x = 0; x < w; ++x) {
      if (c.color_type == PNG_COLOR_TYPE_PALETTE) {
        // Cycles through the three entries. At x = 2, y = 1 the index is 4 % 3 = 1, stored in the
        // high nibble of byte 1.
        const std::uint32_t i = (x + 2 * y) % 3;
        row[x / 2] |= static_cast<std::uint8_t>(i << (x % 2 ? 0 : 4));  // 4-bit indices, high nibble first
        expected.push_back({PALETTE[i].red, PALETTE[i].green, PALETTE[i].blue,
                            static_cast<std::uint8_t>(i < PALETTE_ALPHA.size() ? PALETTE_ALPHA[i] : 255)});
        continue;
      }
      const Rgba t = source_texel(c, x, y);
      expected.push_back(t);
      if (c.bit_depth == 1) {
        // The leftmost texel is the top bit: x = 8 sets 0x80 in byte 1.
        if (t[0]) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        continue;
      }
      const int channels = c.color_type == PNG_COLOR_TYPE_GRAY         ? 1
                           : c.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                           : c.color_type == PNG_COLOR_TYPE_RGB        ? 3
                                                                       : 4;
      for (int k = 0; k < channels; ++k) {
        // Grey with alpha stores two channels, so its second one comes from t[3], not from green.
        const std::uint8_t v = (channels == 2 && k == 1) ? t[3] : t[static_cast<std::size_t>(k)];
        if (c.bit_depth == 8) {
          row[std::size_t(x) * channels + k] = v;
        } else {  // 16-bit: v * 257 scales back to exactly v
          // Both bytes hold v, so 40 is stored as 0x2828 = 10280 = 40 * 257, and byte order makes
          // no difference.
          const std::size_t at = (std::size_t(x) * channels + k) * 2;
          row[at] = v;
          row[at + 1] = v;
        }
      }
    }
  }
  if (c.color_type == PNG_COLOR_TYPE_PALETTE) {
    spec.palette.assign(PALETTE.begin(), PALETTE.end());
    spec.trns.assign(PALETTE_ALPHA.begin(), PALETTE_ALPHA.end());
  }
  return fixtures::encode_png(spec, rows);
}

TEST(DecodePng, every_variant_decodes_to_its_rgba8_texels) {
  const std::vector<PngCase> cases = {
      {"rgba8", PNG_COLOR_TYPE_RGBA, 8, false},       {"rgb8", PNG_COLOR_TYPE_RGB, 8, false},
      {"grey8", PNG_COLOR_TYPE_GRAY, 8, false},       {"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
      {"grey1", PNG_COLOR_TYPE_GRAY, 1, false},       {"palette4_trns", PNG_COLOR_TYPE_PALETTE, 4, false},
      {"rgba16", PNG_COLOR_TYPE_RGBA, 16, false},     {"grey16", PNG_COLOR_TYPE_GRAY, 16, false},
      {"rgb8_adam7", PNG_COLOR_TYPE_RGB, 8, true},    {"palette4_adam7", PNG_COLOR_TYPE_PALETTE, 4, true},
      {"rgba16_adam7", PNG_COLOR_TYPE_RGBA, 16, true},
  };
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.name);
    // At 9 texels wide, a 1-bit row uses one bit of its second byte and a 4-bit row half of its
    // fifth.
    const std::uint32_t w = 9, h = 5;  // odd sizes: partial bytes and every interlace pass
    std::vector<Rgba> expected;
    const auto file = write_variant(c, w, h, expected);
    auto img = fw::decode_png(file, {});
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->width(), w);
    EXPECT_EQ(img->height(), h);
    EXPECT_EQ(img->texture_descriptor.format, fw::TextureFormat::Rgba8UnormSrgb);
    // Stops the test here on a size mismatch, before the loop indexes the data.
    ASSERT_EQ(img->data->size(), std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Rgba got{(*img->data)[4 * i], (*img->data)[4 * i + 1], (*img->data)[4 * i + 2], (*img->data)[4 * i + 3]};
      ASSERT_EQ(got, expected[i]) << "texel " << i;
    }
  }
}

// Both decodes read the same file, so a difference in bytes would mean that the setting had
// converted texels instead of just choosing the format.
TEST(DecodePng, linear_setting_gives_the_unorm_format_with_the_same_bytes) {
  const PngCase c{"rgb8", PNG_COLOR_TYPE_RGB, 8, false};
  std::vector<Rgba> expected;
  const auto file = write_variant(c, 3, 2, expected);
  fw::ImageLoaderSettings linear;
  linear.is_srgb = false;
  auto a = fw::decode_png(file, {});
  auto b = fw::decode_png(file, linear);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->texture_descriptor.format, fw::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(*a->data, *b->data);
}

}  // namespace

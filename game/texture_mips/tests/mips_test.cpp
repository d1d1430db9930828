// Mip generation: table entries, level sizes for odd shapes, and spot
// texels against values worked out by hand from the sRGB formulas.

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "fw/testing/fatal.hpp"
#include "kelvo/game/texture_mips/mips.hpp"

namespace kelvo::game::texture_mips {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

std::vector<std::uint8_t> image(std::initializer_list<Rgba> px) {
  std::vector<std::uint8_t> out;
  for (const Rgba& p : px) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Rgba texel(const std::vector<std::uint8_t>& buf, std::size_t level_offset, std::uint32_t w, std::uint32_t x,
           std::uint32_t y) {
  const std::size_t i = level_offset + (static_cast<std::size_t>(y) * w + x) * 4;
  return {buf[i], buf[i + 1], buf[i + 2], buf[i + 3]};
}

TEST(TextureMips, table_entries) {
  const SrgbTables& t = build_srgb_tables();
  EXPECT_EQ(t.to_linear[0], 0u);
  EXPECT_EQ(t.to_linear[255], 4095u);
  EXPECT_EQ(t.to_linear[128], 884u);
  // 10 / 255 = 0.0392 is on the linear segment: 0.0392 / 12.92 * 4095 = 12.43.
  EXPECT_EQ(t.to_linear[10], 12u);
  EXPECT_EQ(t.to_srgb[0], 0);
  EXPECT_EQ(t.to_srgb[884], 128);
  EXPECT_EQ(t.to_srgb[4095], 255);
  // 3 / 4095 is on the linear segment: 12.92 * 0.000733 * 255 = 2.41.
  EXPECT_EQ(t.to_srgb[3], 2);
  for (std::size_t i = 1; i < 4096; ++i) EXPECT_GE(t.to_srgb[i], t.to_srgb[i - 1]);
  // Concurrent first use sees one set of tables.
  const SrgbTables* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = &build_srgb_tables(); });
  for (auto& th : threads) th.join();
  for (const auto* s : seen) EXPECT_EQ(s, &t);
}

TEST(TextureMips, level_counts_and_sizes_for_odd_shapes) {
  const struct {
    std::uint32_t w, h, levels;
    std::size_t texels;
  } cases[] = {
      {1, 1, 1, 1},   {4, 1, 3, 4 + 2 + 1},   {3, 3, 2, 9 + 1},          {5, 2, 3, 10 + 2 + 1},
      {1, 5, 3, 5 + 2 + 1}, {7, 3, 3, 21 + 3 + 1}, {57, 13, 6, 741 + 168 + 42 + 7 + 3 + 1},
      {64, 64, 7, 4096 + 1024 + 256 + 64 + 16 + 4 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    for (const bool weighted : {false, true}) {
      std::vector<std::uint8_t> buf(static_cast<std::size_t>(c.w) * c.h * 4, 77);
      EXPECT_EQ(generate_mips(buf, c.w, c.h, weighted), c.levels);
      EXPECT_EQ(buf.size(), c.texels * 4);
    }
  }
}

TEST(TextureMips, spot_texels_in_plain_averaging) {
  // Four of 128 stay 128: to-linear 884, and 884 maps back to 128.
  auto grey = image({{128, 128, 128, 9}, {128, 128, 128, 10}, {128, 128, 128, 11}, {128, 128, 128, 12}});
  ASSERT_EQ(generate_mips(grey, 2, 2, false), 2u);
  EXPECT_EQ(texel(grey, 16, 1, 0, 0), (Rgba{128, 128, 128, 10}));  // alpha (9+10+11+12)/4 = 10

  // 3 x 3: level 1 reads only the top-left 2 x 2; the 255s of the third
  // row and column never reach it.
  const Rgba o{0, 0, 0, 255}, f{255, 255, 255, 255};
  auto three = image({o, o, f, o, o, f, f, f, f});
  ASSERT_EQ(generate_mips(three, 3, 3, false), 2u);
  EXPECT_EQ(texel(three, 36, 1, 0, 0), (Rgba{0, 0, 0, 255}));

  // 5 x 2: the second texel of level 1 (2 x 1) reads columns 2 and 3 of
  // both rows: black and white, so linear (0 + 4095 + 0 + 4095 + 2) / 4 =
  // 2048, and 2048 / 4095 encodes to 1.055 * 0.50012^(1/2.4) - 0.055 =
  // 0.7355, times 255 = 187.5 -> 188. Column 4 is not read until level 2.
  const Rgba k{0, 0, 0, 0}, w{255, 255, 255, 200};
  auto five = image({f, f, k, w, f, f, f, k, w, f});
  ASSERT_EQ(generate_mips(five, 5, 2, false), 3u);
  EXPECT_EQ(texel(five, 40, 2, 1, 0), (Rgba{188, 188, 188, 100}));  // alpha (0 + 200 + 0 + 200) / 4
  EXPECT_EQ(texel(five, 40, 2, 0, 0), (Rgba{255, 255, 255, 255}));
}

TEST(TextureMips, alpha_weighting_keeps_cut_out_colour_and_lifts_alpha) {
  // One opaque red texel among three transparent blue ones.
  const auto quad = [] {
    return image({{255, 0, 0, 255}, {0, 0, 255, 0}, {0, 0, 255, 0}, {0, 0, 255, 0}});
  };
  auto weighted = quad();
  ASSERT_EQ(generate_mips(weighted, 2, 2, true), 2u);
  // Red: (4095 * 255 + 127) / 255 = 4095 -> 255; blue has weight 0; alpha
  // 255 * 11 / 40 = 70.
  EXPECT_EQ(texel(weighted, 16, 1, 0, 0), (Rgba{255, 0, 0, 70}));

  auto plain = quad();
  ASSERT_EQ(generate_mips(plain, 2, 2, false), 2u);
  // Red: (4095 + 2) / 4 = 1024 -> 0.25006^(1/2.4) * 1.055 - 0.055 = 0.5372,
  // times 255 = 137.0; blue: (3 * 4095 + 2) / 4 = 3071 -> 0.8808 * 255 =
  // 224.6 -> 225; alpha 255 / 4 = 63.
  EXPECT_EQ(texel(plain, 16, 1, 0, 0), (Rgba{137, 0, 225, 63}));

  const auto uniform = [](std::uint8_t a) { return image({{10, 20, 30, a}, {10, 20, 30, a}, {10, 20, 30, a}, {10, 20, 30, a}}); };
  auto opaque = uniform(255);
  generate_mips(opaque, 2, 2, true);
  EXPECT_EQ(texel(opaque, 16, 1, 0, 0)[3], 255);  // 1020 * 11 / 40 = 280, capped
  auto hundred = uniform(100);
  generate_mips(hundred, 2, 2, true);
  EXPECT_EQ(texel(hundred, 16, 1, 0, 0), (Rgba{10, 20, 30, 110}));

  // All transparent: colours are averaged plainly, alpha stays 0.
  auto clear = image({{255, 0, 0, 0}, {0, 0, 255, 0}, {0, 0, 255, 0}, {0, 0, 255, 0}});
  generate_mips(clear, 2, 2, true);
  EXPECT_EQ(texel(clear, 16, 1, 0, 0), (Rgba{137, 0, 225, 0}));
}

TEST(TextureMips, an_image_that_does_not_fit_the_buffer_is_refused) {
  std::vector<std::uint8_t> buf(15);
  EXPECT_FATAL(generate_mips(buf, 2, 2, false), "mip generation needs a non-empty image whose level 0 fits the buffer");
  EXPECT_FATAL(generate_mips(buf, 0, 1, false), "mip generation needs a non-empty image whose level 0 fits the buffer");
}

}  // namespace
}  // namespace kelvo::game::texture_mips

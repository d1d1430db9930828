// The venue kit: sampled pixels of the three drawn pictures, the sign's
// blank border and letter rows, and the assets the set-up adds.

#include <gtest/gtest.h>

#include <array>

#include "fw/app/app.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/game/venues/venue_kit.hpp"

namespace kelvo::game::venues {
namespace {

std::array<int, 4> pixel(const std::vector<std::uint8_t>& px, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * width + x) * 4;
  return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

TEST(VenueKit, tile_and_plank_pixels) {
  const std::vector<std::uint8_t> tiles = draw_kit_texture(0);
  const std::vector<std::uint8_t> planks = draw_kit_texture(1);
  ASSERT_EQ(tiles.size(), 256u * 256u * 4u);
  ASSERT_EQ(planks.size(), 256u * 256u * 4u);
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>* image;
    std::uint32_t x, y;
    std::array<int, 4> rgba;
  } cases[] = {
      {"grout at the origin", &tiles, 0, 0, {114, 109, 91, 255}},
      {"tile (0, 0): n = 6, even tile", &tiles, 2, 2, {154, 149, 131, 255}},
      // (26, 2): tile (1, 0) is odd; n = (962 + 86) mod 7 = 5, offset 28.
      {"odd tile", &tiles, 26, 2, {176, 171, 153, 255}},
      {"grout between tiles", &tiles, 25, 30, {114, 109, 91, 255}},
      {"plank seam, first row", &planks, 5, 0, {104, 65, 37, 255}},
      // (1, 2): plank 0, no seam: (0 mod 23) + trunc(6 sin 5.913) = -2.
      {"plank grain", &planks, 1, 2, {127, 88, 60, 255}},
      // Plank 1 (rows 12..23) shifts its seam by 47: x = 29 is a seam.
      {"shifted plank seam", &planks, 29, 13, {104, 65, 37, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pixel(*c.image, 256, c.x, c.y), c.rgba);
  }
}

TEST(VenueKit, checkout_sign_border_and_letters) {
  const std::vector<std::uint8_t> sign = draw_checkout_sign();
  ASSERT_EQ(sign.size(), 57u * 13u * 4u);
  const std::array<int, 4> back{39, 38, 35, 255}, ink{250, 222, 164, 255};
  for (std::uint32_t y = 0; y < 13; ++y)
    for (std::uint32_t x = 0; x < 57; ++x)
      if (y <= 2 || y >= 10 || x <= 4 || x >= 52) {
        EXPECT_EQ(pixel(sign, 57, x, y), back) << x << ", " << y;
      }
  // Glyph rows, top first, as seen in the picture: data row 9 - j shows
  // glyph row j. Column 5 + 6 g is a glyph's left edge.
  struct Row {
    int glyph, row;
    const char* pixels;  // five columns, '#' lit
  } rows[] = {
      {0, 0, ".###."}, {0, 1, "#...#"}, {0, 3, "#...."}, {1, 3, "#####"}, {1, 6, "#...#"}, {2, 3, "####."},
      {2, 6, "#####"}, {4, 1, "#..#."}, {4, 3, "##..."}, {5, 2, "#...#"}, {6, 6, ".###."}, {7, 0, "#####"},
      {7, 4, "..#.."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.glyph) + " row " + std::to_string(r.row));
    for (int c = 0; c < 5; ++c)
      EXPECT_EQ(pixel(sign, 57, static_cast<std::uint32_t>(5 + 6 * r.glyph + c), static_cast<std::uint32_t>(9 - r.row)),
                r.pixels[c] == '#' ? ink : back)
          << c;
    // The blank column after each glyph.
    EXPECT_EQ(pixel(sign, 57, static_cast<std::uint32_t>(10 + 6 * r.glyph), static_cast<std::uint32_t>(9 - r.row)),
              back);
  }
}

TEST(VenueKit, set_up_adds_three_images_thirteen_materials_and_two_meshes) {
  fw::App app;
  app.init_resource<fw::Assets<fw::Mesh>>();
  app.init_resource<fw::Assets<lit_renderer::StandardMaterial>>();
  app.init_resource<fw::Assets<fw::Image>>();
  fw::run_system_once(app.world(), fw::system("setup_venue_kit", &setup_venue_kit));
  app.world().flush_commands();
  const VenueKit& kit = app.world().resource<VenueKit>();
  const auto& images = app.world().resource<fw::Assets<fw::Image>>();
  const auto& materials = app.world().resource<fw::Assets<lit_renderer::StandardMaterial>>();
  EXPECT_EQ(images.len(), 3u);
  EXPECT_EQ(materials.len(), 13u);
  EXPECT_EQ(app.world().resource<fw::Assets<fw::Mesh>>().len(), 2u);
  // 256 halves down to 1 in nine levels; 57 x 13 in six (57, 28, 14, 7, 3, 1).
  const std::array<std::uint32_t, 3> levels{9, 9, 6};
  for (std::size_t i = 0; i < 3; ++i) {
    const fw::Image* image = images.get(kit.images[i]);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->texture_descriptor.mip_level_count, levels[i]) << i;
    EXPECT_EQ(image->texture_descriptor.format, fw::TextureFormat::Rgba8UnormSrgb);
  }
  const auto* tiles = materials.get(kit.materials[KIT_TILES]);
  const auto* sign = materials.get(kit.materials[KIT_CHECKOUT]);
  const auto* glow = materials.get(kit.materials[KIT_GLOW]);
  ASSERT_TRUE(tiles && sign && glow);
  EXPECT_EQ(tiles->base_color_texture, kit.images[0]);
  EXPECT_EQ(materials.get(kit.materials[KIT_PLANKS])->base_color_texture, kit.images[1]);
  EXPECT_EQ(sign->base_color_texture, kit.images[2]);
  EXPECT_TRUE(sign->unlit && glow->unlit && !tiles->unlit);
  EXPECT_FALSE(tiles->fog_enabled);
  EXPECT_EQ(materials.get(kit.materials[4])->metallic, 0.5f);
}

}  // namespace
}  // namespace kelvo::game::venues

/*
 * Tests brow tinting at three levels: the builtin record tables, the painting of records onto
 * pixels, and the system that swaps a material's texture. A record holds a texel index, a skin
 * colour and one coverage byte per style. BrowApp sets up an avatar with a scan texture, and its
 * brows method changes the choice and runs one frame. A style should give the material a new
 * image, while "original" or an unsupported texture size leaves it with the scan.
 */
#include "kelvo/game/characters/eyebrows.hpp"

#include <gtest/gtest.h>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"

namespace kelvo::game::characters {
namespace {

namespace sc = digitaltwin::scan_character;
using lit_renderer::MeshMaterial3d;
using lit_renderer::StandardMaterial;

constexpr std::size_t STYLES = 16;
// Step from one record to the next: the texel and skin bytes at the head, then the coverage bytes
// in table order.
constexpr std::size_t STRIDE = BROW_RECORD_HEAD + STYLES;

TEST(Eyebrows, builtin_tables_cover_the_brow_region_of_every_size) {
  for (BodySex sex : {BodySex::Male, BodySex::Female}) {
    for (std::uint32_t size : {512u, 1024u, 2048u}) {
      const auto records = brow_table(builtin_brow_blob(sex), size, STYLES);
      ASSERT_TRUE(records) << size;
      ASSERT_GT(records->size(), 0u);
      EXPECT_EQ(records->size() % STRIDE, 0u);
      std::size_t natural = 0, shaved = 0;
      for (std::size_t at = 0; at < records->size(); at += STRIDE) {
        // The index is stored low byte first. The top byte is cast before its shift because it
        // would otherwise be promoted to int, where values from 128 up reach the sign bit.
        const std::uint32_t texel = (*records)[at] | (*records)[at + 1] << 8 | (*records)[at + 2] << 16 |
                                    static_cast<std::uint32_t>((*records)[at + 3]) << 24;
        EXPECT_LT(texel, size * size);
        natural += (*records)[at + BROW_RECORD_HEAD] > 0;
        // Style 15 is "none" and may not cover a single texel, while style 0, "natural", has to
        // cover at least one.
        shaved += (*records)[at + BROW_RECORD_HEAD + 15] > 0;
      }
      EXPECT_GT(natural, 0u) << size;
      EXPECT_EQ(shaved, 0u);
    }
    // There is no table for this size, and the result is empty rather than a scaled one.
    EXPECT_FALSE(brow_table(builtin_brow_blob(sex), 1536, STYLES));
  }
}

// One record per texel given: (texel, skin, coverage of style 0).
std::vector<std::uint8_t> records_of(std::initializer_list<std::tuple<std::uint32_t, Rgb8, std::uint8_t>> rows) {
  std::vector<std::uint8_t> out;
  for (const auto& [texel, skin, cover] : rows) {
    // Low byte first, as the tables are read above: texel 258 becomes 2, 1, 0, 0.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(texel >> (8 * k)));
    out.insert(out.end(), skin.begin(), skin.end());
    out.push_back(cover);
    // The other styles get zero coverage, so rows built here only make sense when painted with
    // style 0.
    out.insert(out.end(), STYLES - 1, 0);
  }
  return out;
}

TEST(Eyebrows, coverage_mixes_skin_and_colour) {
  const std::vector<std::uint8_t> image(4 * 4, 200);
  // Coverage 0 gives the skin colour, 255 the brow colour and 128 a mix.
  const auto records = records_of({{0, {10, 20, 30}, 0}, {1, {10, 20, 30}, 255}, {2, {0, 0, 0}, 128}});
  // For the third texel the skin is black, so only the colour counts: (90 * 128 + 127) / 255 is 45
  // in whole numbers. The alpha byte stays 200 in all three.
  const auto out = paint_brows(image, records, STYLES, 0, {90, 180, 250});
  ASSERT_TRUE(out);
  EXPECT_EQ((std::vector<std::uint8_t>(out->begin(), out->begin() + 12)),
            (std::vector<std::uint8_t>{10, 20, 30, 200, 90, 180, 250, 200, (90 * 128 + 127) / 255,
                                       (180 * 128 + 127) / 255, (250 * 128 + 127) / 255, 200}));
  EXPECT_EQ((*out)[12], 200);  // a texel outside the table keeps the scan's colour
  // A texel outside the image drops the copy.
  EXPECT_FALSE(paint_brows(image, records_of({{0, {1, 1, 1}, 9}, {4, {1, 1, 1}, 9}}), STYLES, 0, {1, 2, 3}));
}

struct BrowApp {
  fw::App app;
  fw::Handle<fw::Image> scan;
  fw::AssetId<StandardMaterial> material;
  BrowApp(std::uint32_t size, BodySex sex = BodySex::Male) {
    app.init_resource<fw::Assets<StandardMaterial>>();
    app.init_resource<fw::Assets<fw::Image>>();
    app.init_resource<Wardrobe>();
    app.add_systems(fw::Update{}, fw::system("brows", &eyebrows::apply_brows));
    std::vector<std::uint8_t> pixels(std::size_t{size} * size * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
    scan = app.world().resource_mut<fw::Assets<fw::Image>>().write().add(
        fw::Image::create({size, size, 1}, fw::TextureDimension::D2, std::move(pixels), fw::TextureFormat::Rgba8UnormSrgb,
                          fw::RenderAssetUsages::all()));
    StandardMaterial m;
    m.base_color_texture = scan;
    const fw::Handle<StandardMaterial> handle = app.world().resource_mut<fw::Assets<StandardMaterial>>().write().add(m);
    material = handle.id();
    const fw::Entity avatar = app.world().spawn(Character{}, sc::ScanCharacter{.sex = sex}).id();
    app.world().spawn(fw::Name("Scan body"), MeshMaterial3d<StandardMaterial>{handle}, fw::ChildOf{avatar});
  }
  void brows(std::optional<std::string> style, Rgb8 colour = {12, 34, 56}) {
    Wardrobe& w = app.world().resource_mut<Wardrobe>().write();
    if (!style) {
      w.brows[0].reset();
    } else {
      // Starts without a style, so "original" and an unknown name both leave it unset.
      w.brows[0] = Brows{std::nullopt, colour};
      w.brows[0]->select_style(*style);
    }
    app.update();
  }
  const std::optional<fw::Handle<fw::Image>>& texture() {
    return app.world().resource<fw::Assets<StandardMaterial>>().get(material)->base_color_texture;
  }
  std::size_t images() { return app.world().resource<fw::Assets<fw::Image>>().len(); }
};

TEST(Eyebrows, a_style_builds_one_image_and_original_restores_the_scan) {
  BrowApp a(512);
  a.brows(std::nullopt);
  EXPECT_EQ(a.texture(), a.scan);
  EXPECT_EQ(a.images(), 1u);
  a.brows("full");
  ASSERT_TRUE(a.texture());
  EXPECT_NE(*a.texture(), a.scan);
  // The scan and one tinted copy.
  EXPECT_EQ(a.images(), 2u);
  // Kept to show that a second frame with the same brows reuses this very image.
  const fw::Handle<fw::Image> tinted = *a.texture();
  a.brows("full");
  EXPECT_EQ(*a.texture(), tinted);  // the same brows build nothing
  EXPECT_EQ(a.images(), 2u);
  a.brows("original");
  EXPECT_EQ(a.texture(), a.scan);
  // Asking for the original twice has to be harmless: the scan stays in place.
  a.brows("original");
  EXPECT_EQ(a.texture(), a.scan);
}

TEST(Eyebrows, a_texture_of_another_size_is_never_tinted) {
  // 1536 is a size brow_table refuses, so the material keeps the scan and no image is added.
  BrowApp a(1536);
  a.brows("natural");
  EXPECT_EQ(a.texture(), a.scan);
  EXPECT_EQ(a.images(), 1u);
}

TEST(Eyebrows, brows_choice_edits) {
  // With no style, a colour brings in "natural". Once "slit" is chosen, a new colour keeps it, and
  // so does an unknown style name.
  Brows b{std::nullopt, {1, 2, 3}};
  b.set_color({4, 5, 6});
  EXPECT_EQ(b.style, eyebrow_index("natural"));
  b.select_style("slit");
  b.set_color({7, 8, 9});
  EXPECT_EQ(b.style, eyebrow_index("slit"));
  EXPECT_EQ(b.color, (Rgb8{7, 8, 9}));
  b.select_style("no such");
  EXPECT_EQ(b.style, eyebrow_index("slit"));
}

}  // namespace
}  // namespace kelvo::game::characters

// The demo outfit drawn on the generated body, seen from the front: the
// body as the character system shows it under these garments (its variant
// flags), every garment as the wardrobe builds it, each in a flat colour of
// its own. Over the coat's closed torso (where the coat's own raster covers
// a pixel and its whole neighbourhood, between the hips and the chest) no
// pixel shows the body.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"
#include "kelvo/digitaltwin/apparel/model/authored_garment.hpp"
#include "kelvo/digitaltwin/apparel/wardrobe_system.hpp"
#include "kelvo/digitaltwin/scan_character/character_system.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/scan_geometry.hpp"
#include "kelvo/digitaltwin/scan_character/scan_variant.hpp"
#include "kelvo/lit_renderer/testing/coverage_raster.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/tools/scan_asset_writer.hpp"

namespace kelvo::digitaltwin::scan_character {
namespace {

using render_passes::testing::HalfTexel;

constexpr std::uint32_t W = 72, H = 144;
constexpr float FOV_Y = 0.6f;
constexpr std::uint32_t FRAMES = 6;
constexpr std::array<const char*, 6> DEMO_OUTFIT = {"TOP-01", "COA-01", "TRS-01", "SHO-33", "HAT-13", "BPK-19"};

void check_dressed(BodySex sex) {
  apparel::WardrobeOutfit outfit;
  for (const char* id : DEMO_OUTFIT) ASSERT_TRUE(outfit.equip(id)) << id;
  const apparel::WardrobeLayering layering = apparel::wardrobe_layering(outfit);
  const garments::FitBody fit = garments::fit::fit_body(static_cast<std::uint8_t>(sex));
  const QualityTier tier = QualityTier::Power;

  lit_renderer::testing::LitApp lit(W, H);
  auto decoded = decode_scan_geometry(encode_scan_geometry(tools::scan_body_file(sex, tier, {})));
  ASSERT_TRUE(decoded.has_value());
  ScanGeometry geometry;
  geometry.source_mesh = std::move(decoded->mesh);
  using apparel::GarmentSlot;
  const VariantFlags flags = variant_flags(outfit.equipped_spec(GarmentSlot::Top), outfit.equipped_spec(GarmentSlot::Coat),
                                           outfit.equipped_spec(GarmentSlot::Trousers), false);
  const fw::Handle<fw::Mesh> body = build_scan_variant(geometry, lit.meshes(), sex, SkinRegion::ScanBody, false, flags, ScanFace{});

  const auto flat = [&](float r, float g, float b) {
    lit_renderer::StandardMaterial m;
    m.base_color = fw::Color::linear_rgba(r, g, b, 1.0f);
    m.unlit = true;
    m.cull_mode = std::nullopt;
    return lit.materials().add(m);
  };
  lit.app.world().spawn(fw::Mesh3d{body}, lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{flat(1.0f, 0.0f, 0.0f)},
                        fw::Transform{});
  std::vector<fw::Vec3> coat_positions;
  std::vector<std::uint32_t> coat_indices;
  for (std::size_t slot = 0; slot < apparel::SLOT_COUNT; ++slot) {
    const garments::GarmentSpec* row = outfit.equipped_spec(static_cast<GarmentSlot>(slot));
    garments::GarmentMeshBuilder built = garments::apparel::build_garment_mesh(
        *row, fit, apparel::GarmentQuality::for_tier(static_cast<garments::QualityTier>(tier)), layering.context,
        apparel::catalog_rows());
    std::optional<garments::GarmentMeshBuilder> authored = apparel::model::decode_authored_garment(
        *row, fit, static_cast<std::uint8_t>(tier), layering.context, layering.hem_floor, layering.trouser_hem_limit);
    garments::GarmentMeshBuilder& shown = authored ? *authored : built;
    if (static_cast<GarmentSlot>(slot) == GarmentSlot::Coat) {
      coat_positions = shown.positions;
      const fw::Mesh m = garments::GarmentMeshBuilder(shown).into_mesh(false);
      coat_indices = m.indices()->to_u32();
    }
    const float shade = 0.2f + 0.12f * static_cast<float>(slot);
    lit.app.world().spawn(fw::Mesh3d{lit.meshes().add(std::move(shown).into_mesh(false))},
                          lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{flat(0.0f, shade, 1.0f - shade)},
                          fw::Transform{});
  }
  ASSERT_FALSE(coat_indices.empty());

  const float s = sex == BodySex::Male ? 1.0f : FEMALE_HEIGHT_SCALE;
  const fw::Vec3 centre{0.0f, 0.9f * s, 0.0f};
  const fw::Transform camera =
      fw::Transform::from_translation(centre + fw::Vec3{0.0f, 0.0f, 1.15f * s / std::tan(FOV_Y * 0.5f)}).looking_at(centre, fw::Vec3::Y);
  lit.spawn_camera(camera, FOV_Y);
  const std::vector<HalfTexel> got = lit.draw(FRAMES);
  if (!lit_renderer::testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  render_passes::testing::write_half_texels_png(
      got, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / (std::string("dressed_front_") + sex_word(sex) + ".png"));

  // The coat's pixels from either side (it is drawn double-sided).
  std::vector<std::uint32_t> both = coat_indices;
  for (std::size_t t = 0; t + 2 < coat_indices.size(); t += 3)
    both.insert(both.end(), {coat_indices[t], coat_indices[t + 2], coat_indices[t + 1]});
  const fw::Mat4 clip_from_world = lit.clip_from_world(camera, FOV_Y);
  lit_renderer::testing::CoverageRaster coat(W, H);
  coat.add(coat_positions, both, clip_from_world);
  // Rows between the hips and the chest.
  const auto row_of = [&](float y) {
    const fw::Vec4 c = clip_from_world.mul_vec4({0.0f, y, 0.1f, 1.0f});
    return (0.5f - c.y / c.w * 0.5f) * float(H);
  };
  const float top_row = row_of(1.30f * s), bottom_row = row_of(0.95f * s);
  std::size_t checked = 0, body_pixels = 0;
  for (std::uint32_t y = 0; y < H; ++y) {
    if (float(y) + 0.5f < top_row || float(y) + 0.5f > bottom_row) continue;
    for (std::uint32_t x = 0; x < W; ++x) {
      if (!coat.at(x, y) || coat.on_edge(x, y)) continue;
      ++checked;
      const HalfTexel& t = got[std::size_t{y} * W + x];
      if (t.r > 0.5f && t.b < 0.1f && ++body_pixels <= 10) ADD_FAILURE() << "body pixel " << x << ", " << y << " through the coat";
    }
  }
  EXPECT_EQ(body_pixels, 0u);
  EXPECT_GT(checked, 300u) << "the coat's torso should fill a good part of the picture";
}

TEST(DressedFigureGpu, no_male_body_pixel_shows_through_the_closed_torso_of_the_coat) { check_dressed(BodySex::Male); }
TEST(DressedFigureGpu, no_female_body_pixel_shows_through_the_closed_torso_of_the_coat) { check_dressed(BodySex::Female); }

}  // namespace
}  // namespace kelvo::digitaltwin::scan_character

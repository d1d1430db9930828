// Scene asset factories: the one unlit pattern material, the tint groups
// and their glow, the clock hand's box and the two window-interior
// variants, and the baked surface-response rows.

#include <gtest/gtest.h>

#include <cmath>

#include "fw/testing/fatal.hpp"
#include "kelvo/game/materials/scene_asset_factories.hpp"
#include "kelvo/game/render_assets/baked_texture_pack.hpp"

namespace kelvo::game {
namespace {

using lit_renderer::AlphaMode;
using lit_renderer::StandardMaterial;

// Runs over the ten kinds of the tint table and checks the material as stored, reached through the
// returned handle.
TEST(PatternMaterial, kind_4_alone_is_unlit_at_0_48_and_every_material_blends_its_own_image) {
  fw::Assets<fw::Image> images;
  fw::Assets<StandardMaterial> materials;
  for (std::uint8_t k = 0; k < 10; ++k) {
    const auto handle = impact_marks::pattern_material(k, images, materials);
    const StandardMaterial* m = materials.get(handle);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->unlit, k == 4) << int(k);
    EXPECT_FLOAT_EQ(m->perceptual_roughness, k == 4 ? 0.48f : 0.86f) << int(k);
    EXPECT_EQ(m->alpha_mode.kind, AlphaMode::Kind::Blend);
    ASSERT_TRUE(m->base_color_texture.has_value());
    // A handle alone proves little; the image behind it must be in the same store that was passed
    // in.
    EXPECT_NE(images.get(*m->base_color_texture), nullptr);
    EXPECT_EQ(m->base_color.to_linear().red, 1.0f);
    // Everything else stays at the standard defaults.
    EXPECT_EQ(m->metallic, 0.0f);
    EXPECT_FALSE(m->double_sided);
  }
  // Ten calls must leave ten images, which shows that one image is added per call and none is
  // shared between kinds.
  EXPECT_EQ(images.len(), 10u);
}

// Compares base colours for the grouping, then checks kind 0 in numbers for both the sRGB base
// colour and the linear glow.
TEST(TintMaterial, kinds_share_tints_by_group_and_kind_0_glows_at_0_3_of_the_power_curve) {
  fw::Assets<StandardMaterial> materials;
  std::vector<StandardMaterial> made;
  // Kinds 10 and 11 lie past the ten-row table on purpose. Each material is copied out at once, so
  // no pointer into the store is held across the next add.
  for (std::uint8_t k = 0; k < 12; ++k) made.push_back(*materials.get(impact_marks::tint_material(k, materials)));
  const auto same = [&](int a, int b) { return made[a].base_color == made[b].base_color; };
  EXPECT_TRUE(same(0, 1) && same(1, 2) && same(2, 7));
  EXPECT_TRUE(same(3, 8));
  EXPECT_TRUE(same(5, 6));
  // Guards against the groups collapsing into one colour, which the equalities above would not
  // notice.
  EXPECT_FALSE(same(0, 3) || same(3, 5) || same(4, 9) || same(0, 4));
  EXPECT_TRUE(same(10, 0) && same(11, 0));  // unknown kinds take the stone row
  const fw::LinearRgba e = made[0].emissive;
  // Worked for red: (0.72 + 0.055) / 1.055 is about 0.7346, to the power 2.4 about 0.477, times
  // 0.3 about 0.1431. Green 0.67 and blue 0.6 follow the same path.
  EXPECT_NEAR(e.red, 0.1431f, 5e-5f);
  EXPECT_NEAR(e.green, 0.1219f, 5e-5f);
  EXPECT_NEAR(e.blue, 0.0956f, 5e-5f);
  // Alpha carries the bare 0.3 factor and does not pass through the curve.
  EXPECT_FLOAT_EQ(e.alpha, 0.3f);
  // The factory sets neither the alpha mode nor the roughness, so these two are the defaults of
  // StandardMaterial.
  EXPECT_EQ(made[0].alpha_mode.kind, AlphaMode::Kind::Opaque);
  EXPECT_FLOAT_EQ(made[0].perceptual_roughness, 0.5f);
  // sRGB base colour: the stone tint as given, full alpha.
  const fw::Srgba c = made[0].base_color.to_srgba();
  EXPECT_NEAR(c.red, 0.72f, 1e-5f);
  EXPECT_NEAR(c.blue, 0.6f, 1e-5f);
  EXPECT_EQ(c.alpha, 1.0f);
}

// The y extent is the given 0.752 plus a tail of 0.112, which makes 0.864.
TEST(ThinBoxMesh, second_hand_measures_0_017_by_0_864_by_0_009_about_its_origin) {
  fw::Assets<fw::Mesh> meshes;
  const auto [size, handle] = scene_assets::thin_box_mesh({0.752f, 0.017f}, meshes);
  // The returned size must stay free of the tail, unlike the mesh.
  EXPECT_EQ(size, std::make_pair(0.752f, 0.017f));
  const auto aabb = meshes.get(handle)->compute_aabb();
  ASSERT_TRUE(aabb.has_value());
  // The box is stored as half extents, hence the doubling.
  EXPECT_NEAR(2.0f * aabb->half_extents.x, 0.017f, 1e-6f);
  EXPECT_NEAR(2.0f * aabb->half_extents.y, 0.864f, 1e-6f);
  EXPECT_NEAR(2.0f * aabb->half_extents.z, 0.009f, 1e-6f);
  EXPECT_NEAR(aabb->center.x, 0.0f, 1e-6f);
  // A centre at zero means the tail lengthens the box by 0.056 at both ends; the mesh itself is
  // not shifted along y.
  EXPECT_NEAR(aabb->center.y, 0.0f, 1e-6f);
  EXPECT_NEAR(aabb->center.z, 0.0f, 1e-6f);
}

// Builds both variants from the same images, so any difference between them comes from the kind
// alone.
TEST(InteriorMaterialForKind, the_two_variants_differ_only_in_alpha_mode) {
  fw::Assets<fw::Image> images;
  // Four separate images give the slots different handles, so a factory that mixed up two textures
  // would fail the checks below.
  const windows::InteriorImages in{images.add(fw::Image{}), images.add(fw::Image{}), images.add(fw::Image{}),
                                   images.add(fw::Image{})};
  fw::Assets<windows::InteriorMaterial> materials;
  const auto h0 = windows::interior_material_for_kind(0, in, materials);
  const auto h1 = windows::interior_material_for_kind(1, in, materials);
  windows::InteriorMaterial a = *materials.get(h0);
  windows::InteriorMaterial b = *materials.get(h1);
  EXPECT_EQ(a.base.alpha_mode, AlphaMode::opaque());
  EXPECT_EQ(b.base.alpha_mode, AlphaMode::mask(0.47f));
  // Levels out the one permitted difference, so that the comparison of the whole base material can
  // demand equality in the rest.
  b.base.alpha_mode = a.base.alpha_mode;
  EXPECT_EQ(lit_renderer::standard_material_to_dynamic(a.base), lit_renderer::standard_material_to_dynamic(b.base));
  EXPECT_EQ(a.base.cull_mode, b.base.cull_mode);
  EXPECT_FALSE(a.base.cull_mode.has_value());
  EXPECT_TRUE(a.base.double_sided);
  EXPECT_FLOAT_EQ(a.base.perceptual_roughness, 0.29f);
  EXPECT_FLOAT_EQ(a.base.reflectance, 0.48f);
  EXPECT_EQ(a.base.opaque_render_method, lit_renderer::OpaqueRendererMethod::Forward);
  EXPECT_EQ(a.base.base_color_texture, in.colour);
  EXPECT_EQ(a.base.normal_map_texture, in.normals);
  EXPECT_EQ(a.base.emissive_texture, in.emission);
  EXPECT_FLOAT_EQ(a.base.emissive.green, 0.8f);
  // The comparison above covers only the base material, so the extension fields are checked one by
  // one on both variants.
  for (const windows::Interior* e : {&a.extension, &b.extension}) {
    EXPECT_EQ(e->look, fw::Vec4(0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(e->reflection_blend, fw::Vec4(0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(e->reflection_tint, fw::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(e->reflection_layers, fw::Vec4(0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(e->city_views, in.city_views);
    EXPECT_EQ(e->district_atlas, 1u);
  }
}

// Checks that results are appended in call order with their set number, and that the image comes
// from the right row.
TEST(BakedSurfaceResponse, appends_the_set_with_its_linear_row_and_stops_past_the_pack) {
  fw::Assets<fw::Image> images;
  std::vector<std::pair<std::uint32_t, fw::Handle<fw::Image>>> out;
  render_assets::baked_surface_response(2, images, out);
  render_assets::baked_surface_response(19, images, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].first, 2u);
  EXPECT_EQ(out[1].first, 19u);
  const fw::Image* image = images.get(out[0].second);
  ASSERT_NE(image, nullptr);
  // Set 2 reads row 4 * 2 + 2 = 10. Fetching that row directly gives the reference for both format
  // and bytes.
  const std::optional<fw::Image> row = render_assets::baked_image(10, false, false);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(image->texture_descriptor.format, row->texture_descriptor.format);
  EXPECT_EQ(image->data, row->data);
  // This is the first set number past the limit. In 32 bits 4 * 0x40000000 wraps to 0, so without
  // the guard the call would ask for row 2, which belongs to set 0, instead of stopping.
  EXPECT_FATAL(render_assets::baked_surface_response(0x40000000u, images, out), "baked Kelvo surface response");
}

}  // namespace
}  // namespace kelvo::game

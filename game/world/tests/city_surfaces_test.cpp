// The city surface materials: the cache, the values of a new material and
// the surface adjustment over wetness, relief, emission and maps.

#include <gtest/gtest.h>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/game/world/city_surfaces.hpp"

namespace kelvo::game::world {
namespace {

using lit_renderer::AlphaMode;
using lit_renderer::StandardMaterial;
using lit_renderer::UvChannel;

// Checks how a part's kind and its roughness and metallic steps become a material, and how the
// surface settings then change that material. Creation and adjustment are tested apart:
// new_part_material() and its cache work from a CitySurfaces, while apply_part_surface() edits a
// material handed to it. The fixture supplies an app with image and material stores. The last test
// covers the response images that the adjustment can take as input.
fw::LinearRgba linear(const fw::Color& c) { return c.to_linear(); }

class Surfaces : public ::testing::Test {
protected:
  void SetUp() override {
    fw::AssetPlugin plugin;
    plugin.server_settings.inline_tasks = true;
    app_.add_plugins(std::move(plugin));
    fw::init_asset<fw::Image>(app_);
    fw::init_asset<StandardMaterial>(app_);
  }
  fw::Assets<StandardMaterial>& materials() { return app_.world().resource_mut<fw::Assets<StandardMaterial>>().write(); }
  // Adds a blank image as a new entry. The pixels don't matter: the tests compare handles to see
  // which image ended up in which slot.
  ImageHandle image() { return app_.world().resource_mut<fw::Assets<fw::Image>>().write().add(fw::Image{}); }
  fw::App app_;
};

// The two infos differ in a single flag, which is enough to need a separate material. Asking for
// the first again returns its handle, so three requests leave two entries in both the cache and
// the store.
TEST_F(Surfaces, the_cache_shares_equal_infos_only) {
  CitySurfaces s;
  const CityMeshPartInfo a{2, false, 3, 0}, b{2, true, 3, 0};
  const auto ha = part_standard_material(s, materials(), a);
  EXPECT_EQ(part_standard_material(s, materials(), a), ha);
  EXPECT_NE(part_standard_material(s, materials(), b), ha);
  EXPECT_EQ(s.part_materials.size(), 2u);
  EXPECT_EQ(materials().len(), 2u);
}

// Steps turn back into fractions, so metallic 3 becomes 3 / 4 = 0.75, but roughness step 0 gives
// 0.15 here, not 0. Kind 1 takes fixed values instead: steps 8 and 4 still yield 0.12 and 0.
TEST_F(Surfaces, new_material_values_by_kind) {
  CitySurfaces s;
  s.leaf_atlas = image();
  const ImageHandle colour = image(), normals = image();
  s.surface_images[7] = {colour, normals};
  const StandardMaterial glass = new_part_material(s, {3, false, 0, 0});
  EXPECT_FLOAT_EQ(linear(glass.base_color).alpha, 0.44f);
  EXPECT_EQ(glass.alpha_mode.kind, AlphaMode::Kind::Blend);
  const StandardMaterial leaves = new_part_material(s, {5, false, 8, 0});
  EXPECT_EQ(leaves.base_color_texture, s.leaf_atlas);
  EXPECT_FALSE(leaves.normal_map_texture.has_value());
  EXPECT_EQ(leaves.alpha_mode, AlphaMode::mask(0.39f));
  EXPECT_TRUE(leaves.double_sided);
  EXPECT_FLOAT_EQ(leaves.reflectance, 0.27f);
  EXPECT_FLOAT_EQ(leaves.diffuse_transmission, 0.13f);
  EXPECT_EQ(leaves.opaque_render_method, lit_renderer::OpaqueRendererMethod::Forward);
  const StandardMaterial wall = new_part_material(s, {7, false, 0, 3});
  EXPECT_EQ(wall.base_color_texture, colour);
  EXPECT_EQ(wall.normal_map_texture, normals);
  EXPECT_FLOAT_EQ(wall.perceptual_roughness, 0.15f);
  EXPECT_FLOAT_EQ(wall.metallic, 0.75f);
  EXPECT_EQ(wall.opaque_render_method, lit_renderer::OpaqueRendererMethod::Auto);
  // Ray tracing moves kind 7, which has images registered above, to the forward method; kind 6,
  // which has none, stays on Auto. Leaves were forward before the switch was set.
  s.ray_tracing = true;
  EXPECT_EQ(new_part_material(s, {7, false, 0, 3}).opaque_render_method, lit_renderer::OpaqueRendererMethod::Forward);
  EXPECT_EQ(new_part_material(s, {6, false, 0, 3}).opaque_render_method, lit_renderer::OpaqueRendererMethod::Auto);
  const StandardMaterial trim = new_part_material(s, {1, false, 8, 4});
  EXPECT_FLOAT_EQ(trim.perceptual_roughness, 0.12f);
  EXPECT_FLOAT_EQ(trim.metallic, 0.0f);
}

TEST_F(Surfaces, surface_adjustment_edge_cases) {
  const ImageHandle response = image(), depth = image(), terrain = image();
  // The settings are positional: the second number is the relief mode, the third the wetness and
  // the fourth the emission, with the first left at 0. Each call starts from a default material,
  // so no result carries over to the next check.
  auto apply = [&](SurfaceSettings settings, CityMeshPartInfo info, bool with_response, bool with_terrain = false) {
    StandardMaterial m;
    apply_part_surface(settings, info, m, with_terrain ? std::optional(terrain) : std::nullopt,
                       with_response ? std::optional(response) : std::nullopt, depth);
    return m;
  };
  // Dry kind 2: 0.15, 0.168 with a counted response image, capped at 1.
  EXPECT_FLOAT_EQ(apply({0, 0, 0, 0}, {2, false, 0, 0}, true).perceptual_roughness, 0.15f);
  EXPECT_FLOAT_EQ(apply({0, 1, 0, 0}, {2, false, 0, 0}, true).perceptual_roughness, 0.15f * 1.12f);
  // Step 8 is roughness 1, and 1 * 1.12 would leave the valid range.
  EXPECT_FLOAT_EQ(apply({0, 1, 0, 0}, {2, false, 8, 0}, true).perceptual_roughness, 1.0f);
  // Rain on a road.
  const StandardMaterial wet = apply({0, 3, 6, 0}, {4, false, 8, 0}, false);
  const fw::LinearRgba tint = linear(wet.base_color);
  EXPECT_FLOAT_EQ(tint.red, 0.59f);
  EXPECT_FLOAT_EQ(tint.green, 0.62f);
  EXPECT_FLOAT_EQ(tint.blue, 0.65f);
  EXPECT_FLOAT_EQ(tint.alpha, 1.0f);
  EXPECT_FLOAT_EQ(wet.perceptual_roughness, 0.54f);
  EXPECT_FLOAT_EQ(wet.reflectance, 0.36f);
  EXPECT_FLOAT_EQ(wet.clearcoat, 0.25f);
  // Water flattens the relief: 0.0015 * 0.61 = 0.000915.
  EXPECT_FLOAT_EQ(wet.parallax_depth_scale, 0.0015f * (1.0f - 0.39f));
  EXPECT_FLOAT_EQ(wet.clearcoat_perceptual_roughness, 0.2f);
  // Same rain, but at relief mode 1 the road gets no clearcoat; mode 3 gave 0.25.
  EXPECT_FLOAT_EQ(apply({0, 1, 6, 0}, {4, false, 8, 0}, false).clearcoat, 0.0f);
  // Kind 7 ignores wetness.
  EXPECT_EQ(linear(apply({0, 1, 5, 0}, {7, false, 0, 0}, false).base_color), (fw::LinearRgba{1, 1, 1, 1}));
  // Relief mode 2: kind 4 none, kind 7 six layers.
  const StandardMaterial road2 = apply({0, 2, 0, 0}, {4, false, 0, 0}, false);
  // Without a depth map the layer count also has to drop to 0 and the secondary UV flag has to
  // stay off; the three go together.
  EXPECT_FALSE(road2.depth_map.has_value());
  EXPECT_FLOAT_EQ(road2.max_parallax_layer_count, 0.0f);
  EXPECT_FALSE(road2.parallax_preserve_secondary_uv);
  const StandardMaterial wall2 = apply({0, 2, 0, 0}, {7, false, 0, 0}, false);
  EXPECT_EQ(wall2.depth_map, depth);
  EXPECT_FLOAT_EQ(wall2.max_parallax_layer_count, 6.0f);
  EXPECT_TRUE(wall2.parallax_preserve_secondary_uv);
  EXPECT_FLOAT_EQ(apply({0, 3, 0, 0}, {4, false, 0, 0}, false).max_parallax_layer_count, 12.0f);
  // Emission.
  EXPECT_EQ(apply({0, 0, 0, 255}, {15, false, 0, 0}, false).emissive, (fw::LinearRgba{0, 0, 0, 1}));
  EXPECT_EQ(apply({0, 0, 0, 120}, {12, false, 0, 0}, false).emissive, (fw::LinearRgba{3.8f, 1.65f, 0.48f, 1}));
  const fw::LinearRgba shop = apply({0, 0, 0, 120}, {14, false, 0, 0}, false).emissive;
  EXPECT_FLOAT_EQ(shop.red, 0.3f * 0.63f);
  // Maps: the terrain map counts from relief mode 2 on a terrain part, and
  // gives roughness only when wet.
  const StandardMaterial dry_terrain = apply({0, 2, 0, 0}, {2, true, 4, 0}, true, true);
  EXPECT_EQ(dry_terrain.occlusion_texture, terrain);
  EXPECT_EQ(dry_terrain.occlusion_channel, UvChannel::Uv1);
  EXPECT_EQ(dry_terrain.metallic_roughness_texture, response);
  EXPECT_EQ(dry_terrain.metallic_roughness_channel, UvChannel::Uv0);
  const StandardMaterial wet_terrain = apply({0, 2, 6, 0}, {2, true, 4, 0}, true, true);
  EXPECT_EQ(wet_terrain.metallic_roughness_texture, terrain);
  // The terrain map has taken over the texture slot, yet the response factor still applies: step 4
  // is 0.5, and 0.91 * 0.5 * 1.12 = 0.5096.
  EXPECT_FLOAT_EQ(wet_terrain.perceptual_roughness, 0.91f * 0.5f * 1.12f);
  // The terrain map is offered, but the part isn't flagged as terrain, so it is ignored even when
  // wet.
  const StandardMaterial off_map = apply({0, 2, 6, 0}, {2, false, 4, 0}, false, true);
  EXPECT_FALSE(off_map.occlusion_texture.has_value());
  EXPECT_FALSE(off_map.metallic_roughness_texture.has_value());
  // A kind without a table row keeps every other field.
  StandardMaterial plain;
  plain.perceptual_roughness = 0.77f;
  // Relief, wetness and all three maps are on, so whatever could alter another kind has its chance
  // to alter this one.
  apply_part_surface({0, 3, 6, 0}, {0, false, 0, 0}, plain, terrain, response, depth);
  EXPECT_FLOAT_EQ(plain.perceptual_roughness, 0.77f);
  EXPECT_FALSE(plain.depth_map.has_value());
}

// Each requested kind gives one pair of kind and image, and the images are added to the store
// passed in. A kind without baked data, such as 1000, ends in a fatal error and not in a shorter
// list, so callers don't have to look for gaps.
TEST_F(Surfaces, response_images_come_from_the_baked_pack) {
  auto& images = app_.world().resource_mut<fw::Assets<fw::Image>>().write();
  const std::uint64_t kinds[] = {2, 7};
  const auto out = collect_surface_response_images(images, kinds);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].first, 2u);
  EXPECT_EQ(out[1].first, 7u);
  EXPECT_EQ(images.len(), 2u);
  const std::uint64_t missing[] = {1000};
  EXPECT_FATAL(collect_surface_response_images(images, missing), "baked Kelvo surface response");
}

}  // namespace
}  // namespace kelvo::game::world

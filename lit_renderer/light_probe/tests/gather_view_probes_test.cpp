// A camera's candidate probes turned into its view record: nearest eight,
// binding indices shared by texture and led by the view's own map, the GPU
// records' transforms, bounds and flags, and no probe whose texture would
// need a ninth binding slot.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "kelvo/lit_renderer/light_probe/view_light_probes.hpp"

namespace kelvo::lit_renderer {
namespace {

// Feeds hand-placed probes through the gather functions and checks the record that comes out. The
// helpers turn a small number into ids, pairs and entities, so an expected result can be written
// down from the number alone. gather_reflection_probe and gather_irradiance_volume make the
// candidates; gather_view_light_probes then sorts them by distance from the view position, cuts
// the list and registers textures in sorted order. The results are spread over gpu_probes,
// binding_textures and two lookup maps that must agree with one another. A view's own pair has to
// be registered before the gathering call, since slots are given out in order of arrival.
ImageId image(std::uint32_t n) { return ImageId::from_index(n, 0); }
// Uses ids 2n and 2n + 1, so pairs with different numbers never share an image: pair(3) is images
// 6 and 7, pair(4) is 8 and 9.
EnvironmentMapIds pair(std::uint32_t n) { return {image(2 * n), image(2 * n + 1)}; }
fw::Entity entity(std::uint32_t n) { return fw::Entity::from_raw(n, 0); }

// Weak handles are enough, as gathering works on ids and no image is loaded in these tests.
fw::EnvironmentMapLight light_of(const EnvironmentMapIds& ids) {
  fw::EnvironmentMapLight l;
  l.diffuse_map = fw::Handle<fw::Image>::weak(ids.diffuse);
  l.specular_map = fw::Handle<fw::Image>::weak(ids.specular);
  l.intensity = 2.0f;
  return l;
}

// A null parallax stands for an entity without that component. The transform is a pure
// translation, so the position alone decides the sorting.
GatheredLightProbe<EnvironmentMapIds> reflection_at(std::uint32_t n, fw::Vec3 position, const EnvironmentMapIds& ids,
                                                    const fw::ParallaxCorrection* parallax = nullptr) {
  return gather_reflection_probe(entity(n), fw::Affine3A::from_translation(position), fw::LightProbe{}, light_of(ids),
                                 parallax, ids);
}

TEST(GatherViewProbes, ten_probes_keep_the_nearest_eight_and_the_two_farthest_leave_no_trace) {
  std::vector<GatheredLightProbe<EnvironmentMapIds>> candidates;
  // Gathered farthest first, so the sort has to do the work.
  for (std::uint32_t i = 0; i < 10; ++i) candidates.push_back(reflection_at(i, {float(10 - i), 0, 0}, pair(i)));
  RenderViewEnvironmentMaps record;
  gather_view_light_probes(candidates, {0, 0, 0}, record);
  ASSERT_EQ(record.gpu_probes.size(), 8u);
  for (std::uint32_t k = 0; k < 8; ++k) {
    // Entity i sits at x = 10 - i, so after sorting index k holds the probe at x = k + 1, which is
    // entity 9 - k.
    EXPECT_EQ(record.gpu_probes[k].world_position.x, float(k + 1)) << k;
    // Textures are registered after the sort, so with distinct pairs the binding index equals the
    // probe's place.
    EXPECT_EQ(record.gpu_probes[k].cubemap_index, std::int32_t(k)) << k;
    EXPECT_EQ(record.entity_to_probe_index.at(entity(9 - k)), k) << k;
  }
  EXPECT_EQ(record.binding_textures.size(), 8u);
  // Entities 0 and 1 sit at 10 and 9. Their pairs must be absent too: registering before the cut
  // would spend slots on probes that are not drawn.
  for (std::uint32_t far : {0u, 1u}) {
    EXPECT_FALSE(record.entity_to_probe_index.contains(entity(far)));
    EXPECT_FALSE(record.binding_index_of.contains(pair(far)));
  }
}

TEST(GatherViewProbes, the_order_puts_nan_first_then_the_nearest_and_keeps_ties_in_gathering_order) {
  // A plain less-than on distances makes NaN equivalent to every number, which is not the strict
  // weak ordering that sorting requires, so NaN needs a defined place.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<GatheredLightProbe<EnvironmentMapIds>> candidates{
      reflection_at(1, {3, 0, 0}, pair(1)), reflection_at(2, {0, 4, 0}, pair(2)),
      reflection_at(3, {5, 5, 5}, pair(3)), reflection_at(4, {0, 0, 0}, pair(4)),
      reflection_at(5, {nan, 0, 0}, pair(5)), reflection_at(6, {-3, 0, 0}, pair(6))};
  RenderViewEnvironmentMaps record;
  gather_view_light_probes(candidates, {0, 0, 0}, record);
  // Turns the entity-to-index map round into a list of entities by index, since the map's own
  // iteration order says nothing about the sort.
  std::vector<std::uint32_t> order(record.gpu_probes.size());
  for (const auto& [e, index] : record.entity_to_probe_index) order[index] = e.index();
  // The distances are NaN for 5, 0 for 4, 3 for both 1 and 6, 4 for 2 and about 8.66 for 3. Entity
  // 1 comes before 6 because it was gathered first, which takes a stable sort.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{5, 4, 1, 6, 2, 3}));
}

TEST(GatherViewProbes, shared_pairs_share_an_index_and_the_views_own_pair_is_index_0) {
  RenderViewEnvironmentMaps record;
  record.view_environment_map = ViewEnvironmentMapEntry{fw::Quat::IDENTITY, 0, 0, 1.0f, true};
  // Has to happen before gathering: otherwise pair(3), which belongs to the nearest probe, would
  // take index 0.
  EXPECT_EQ(record.register_cubemap_pair(pair(7)), 0u);  // as create_view_environment_map_probes does
  std::vector<GatheredLightProbe<EnvironmentMapIds>> candidates{
      reflection_at(1, {1, 0, 0}, pair(3)), reflection_at(2, {2, 0, 0}, pair(7)), reflection_at(3, {3, 0, 0}, pair(3))};
  gather_view_light_probes(candidates, {0, 0, 0}, record);
  ASSERT_EQ(record.gpu_probes.size(), 3u);
  // In distance order the pairs are 3, 7, 3. Pair 3 is new and gets index 1, pair 7 finds the
  // view's 0, and the last probe reuses 1, so three probes need two slots.
  EXPECT_EQ(record.gpu_probes[0].cubemap_index, 1);
  EXPECT_EQ(record.gpu_probes[1].cubemap_index, 0);
  EXPECT_EQ(record.gpu_probes[2].cubemap_index, 1);
  EXPECT_EQ(record.binding_textures, (std::vector<EnvironmentMapIds>{pair(7), pair(3)}));

  // Three volumes on one voxel image share one binding.
  std::vector<GatheredLightProbe<ImageId>> volumes;
  fw::IrradianceVolume volume{fw::Handle<fw::Image>::weak(image(40)), 3.0f, true};
  for (std::uint32_t i = 0; i < 3; ++i)
    volumes.push_back(gather_irradiance_volume(entity(i), fw::Affine3A::from_translation({float(i), 0, 0}),
                                               fw::LightProbe{}, volume));
  RenderViewIrradianceVolumes irradiance;
  gather_view_light_probes(volumes, {0, 0, 0}, irradiance);
  ASSERT_EQ(irradiance.gpu_probes.size(), 3u);
  EXPECT_EQ(irradiance.binding_textures.size(), 1u);
  for (const LightProbe& p : irradiance.gpu_probes) {
    EXPECT_EQ(p.cubemap_index, 0);
    // Only the lightmap bit is set: the volume asks for it, and volumes carry no parallax
    // correction, hence the zero bounds below.
    EXPECT_EQ(p.flags, LIGHT_PROBE_FLAG_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE);
    EXPECT_EQ(p.intensity, 3.0f);
    EXPECT_EQ(p.parallax_correction_bounds.x, 0.0f);
  }
}

TEST(GatherViewProbes, with_the_views_map_and_eight_more_pairs_the_ninth_pair_is_dropped_not_bound_out_of_range) {
  RenderViewEnvironmentMaps record;
  record.view_environment_map = ViewEnvironmentMapEntry{fw::Quat::IDENTITY, 0, 0, 1.0f, true};
  record.register_cubemap_pair(pair(100));
  std::vector<GatheredLightProbe<EnvironmentMapIds>> candidates;
  for (std::uint32_t i = 0; i < 8; ++i) candidates.push_back(reflection_at(i, {float(i + 1), 0, 0}, pair(i)));
  // The farthest of the eight shares the view's pair, so it still has a slot.
  candidates.push_back(reflection_at(20, {0.5f, 0, 0}, pair(100)));
  gather_view_light_probes(candidates, {0, 0, 0}, record);
  // Nearest eight: entity 20 and entities 0..6; entity 7 (pair 7) is no longer among them.
  ASSERT_EQ(record.gpu_probes.size(), 8u);
  // The view's pair 100 holds slot 0 and is shared by entity 20; pairs 0 to 6 take slots 1 to 7.
  // The table is exactly full and no probe is dropped.
  EXPECT_EQ(record.binding_textures.size(), 8u);
  for (const LightProbe& p : record.gpu_probes) EXPECT_LT(p.cubemap_index, 8);

  // Here none of the eight candidates shares the registered pair, so nine textures compete for
  // eight slots.
  RenderViewEnvironmentMaps full;
  full.register_cubemap_pair(pair(100));
  std::vector<GatheredLightProbe<EnvironmentMapIds>> eight;
  for (std::uint32_t i = 0; i < 8; ++i) eight.push_back(reflection_at(i, {float(i + 1), 0, 0}, pair(i)));
  gather_view_light_probes(eight, {0, 0, 0}, full);
  // Pairs 0 to 6 fill slots 1 to 7. Entity 7 passes the nearest-eight cut but would need index 8,
  // so the whole probe is left out and seven remain.
  ASSERT_EQ(full.gpu_probes.size(), 7u);
  EXPECT_EQ(full.binding_textures.size(), 8u);
  EXPECT_FALSE(full.entity_to_probe_index.contains(entity(7)));
  EXPECT_FALSE(full.binding_index_of.contains(pair(7)));
  EXPECT_EQ(full.gpu_probes.back().cubemap_index, 7);
}

TEST(GatherViewProbes, parallax_correction_sets_bounds_and_bit_1_only_when_asked_for) {
  struct Row {
    std::optional<fw::ParallaxCorrection> parallax;
    fw::Vec3 bounds;
    std::uint32_t flags;
  };
  // Bit 0 (value 1) is the lightmapped-diffuse flag, which these lights have on, and bit 1 (value
  // 2) is parallax correction. None behaves like a missing component, Auto ignores its stored 9s
  // and uses 0.5, and Custom passes its own bounds through.
  const Row rows[] = {
      {std::nullopt, {0, 0, 0}, 1},
      {fw::ParallaxCorrection{fw::ParallaxCorrectionKind::None, {}}, {0, 0, 0}, 1},
      {fw::ParallaxCorrection{fw::ParallaxCorrectionKind::Auto, {9, 9, 9}}, {0.5f, 0.5f, 0.5f}, 3},
      {fw::ParallaxCorrection{fw::ParallaxCorrectionKind::Custom, {1, 2, 3}}, {1, 2, 3}, 3},
  };
  for (const Row& r : rows) {
    // gather_reflection_probe takes a pointer, so an empty optional becomes null; the address
    // stays valid because it points into rows.
    const auto g = reflection_at(1, {0, 0, 0}, pair(1), r.parallax ? &*r.parallax : nullptr);
    EXPECT_EQ(g.parallax_correction_bounds.x, r.bounds.x);
    EXPECT_EQ(g.parallax_correction_bounds.z, r.bounds.z);
    EXPECT_EQ(g.flags, r.flags);
  }
  fw::EnvironmentMapLight not_lightmapped = light_of(pair(1));
  not_lightmapped.affects_lightmapped_mesh_diffuse = false;
  EXPECT_EQ(gather_reflection_probe(entity(1), {}, fw::LightProbe{}, not_lightmapped, nullptr, pair(1)).flags, 0u);
}

TEST(GatherViewProbes, the_maps_rotation_turns_the_probe_and_its_inverse_rows_are_the_transpose) {
  fw::EnvironmentMapLight light = light_of(pair(1));
  // A quarter turn about +Y takes +X to -Z and +Z to +X, which is what the two axis checks below
  // expect.
  light.rotation = fw::Quat::from_rotation_y(std::numbers::pi_v<float> / 2.0f);
  const auto g = gather_reflection_probe(entity(1), fw::Affine3A{}, fw::LightProbe{}, light, nullptr, pair(1));
  const fw::Vec3 x(g.world_from_light.matrix3.x_axis), z(g.world_from_light.matrix3.z_axis);
  EXPECT_NEAR(x.x, 0.0f, 1e-6f);
  EXPECT_NEAR(x.z, -1.0f, 1e-6f);
  EXPECT_NEAR(z.x, 1.0f, 1e-6f);
  EXPECT_NEAR(z.z, 0.0f, 1e-6f);
  for (int r = 0; r < 3; ++r) {
    // A pure rotation's inverse is its transpose, so row r of light_from_world equals column r of
    // world_from_light, and with no translation w is 0.
    const fw::Vec3 col(g.world_from_light.matrix3.col(r));
    EXPECT_NEAR(g.light_from_world[r].x, col.x, 1e-6f) << r;
    EXPECT_NEAR(g.light_from_world[r].y, col.y, 1e-6f) << r;
    EXPECT_NEAR(g.light_from_world[r].z, col.z, 1e-6f) << r;
    EXPECT_EQ(g.light_from_world[r].w, 0.0f) << r;
  }
  // A moved, scaled probe: the rows invert the whole transform.
  const fw::Affine3A t = fw::Affine3A::from_scale_rotation_translation({2, 3, 6}, fw::Quat::IDENTITY, {4, -1, 2});
  // With scale the transpose is no longer the inverse. Each row divides by its axis scale, and w
  // is minus the translation over that scale: -4 / 2 = -2, 1 / 3 and -2 / 6.
  const auto rows = light_from_world_rows(t);
  EXPECT_FLOAT_EQ(rows[0].x, 0.5f);
  EXPECT_FLOAT_EQ(rows[0].w, -2.0f);
  EXPECT_FLOAT_EQ(rows[1].w, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(rows[2].w, -2.0f / 6.0f);
}

TEST(GatherViewProbes, a_probe_scaled_2_3_6_has_bounding_radius_7) {
  const fw::Affine3A t = fw::Affine3A::from_scale({2, 3, 6});
  const fw::IrradianceVolume volume{fw::Handle<fw::Image>::weak(image(1)), 1.0f, false};
  // The radius is the length of the scale vector: sqrt(4 + 9 + 36) = 7. Both kinds of probe must
  // agree on it.
  EXPECT_FLOAT_EQ(gather_irradiance_volume(entity(1), t, fw::LightProbe{}, volume).bounding_sphere_radius, 7.0f);
  EXPECT_FLOAT_EQ(gather_reflection_probe(entity(1), t, fw::LightProbe{}, light_of(pair(1)), nullptr, pair(1))
                      .bounding_sphere_radius,
                  7.0f);
}

}  // namespace
}  // namespace kelvo::lit_renderer

/*
 * Checks prepare_light_frame, which turns a frame's extracted lights and views into sorted GPU
 * records, an index by entity, counts and one lights block per view. The helpers build inputs with
 * simple numbers, and the tests compare the outcome with values worked out by hand. Entity ids
 * matter, because they break ties in the sort and appear in the positions of point lights.
 * LightFrameInputs only refers to the vectors, so these are named locals that outlive the call.
 * The warnings object remembers what was reported between calls, and tests that need a clean start
 * create a new one.
 */
#include "kelvo/lit_renderer/lights/light_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "fw/testing/log_capture.hpp"

namespace kelvo::lit_renderer {
namespace {

// Builds an entity from a bare number, without a world, so that a test decides the order of ids
// itself.
fw::Entity entity(std::uint32_t index) { return fw::Entity::from_raw(index, 1); }

template <class T>
T read(std::span<const std::byte> bytes, std::size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

LightInput<ExtractedPointLight> point(std::uint32_t id, bool shadows, bool volumetric) {
  ExtractedPointLight p;
  // The id doubles as the x position, which lets a test tell from a GPU record which light it came
  // from.
  p.transform = fw::Affine3A::from_translation({static_cast<float>(id), 2.0f, 3.0f});
  p.color = {0.5f, 1.0f, 2.0f, 1.0f};
  p.intensity = 4.0f;
  p.range = 2.0f;
  p.radius = 0.25f;
  p.shadow_map_near_z = 0.1f;
  p.shadow_maps_enabled = shadows;
  p.volumetric = volumetric;
  return {entity(id), p, {}};
}

// Same values as point(), but the transform is reset, so a spot light sits at the origin and
// cannot be recognised by its position.
LightInput<ExtractedPointLight> spot(std::uint32_t id, bool shadows, bool volumetric, float inner, float outer) {
  auto s = point(id, shadows, volumetric);
  s.light.transform = fw::Affine3A{};  // forward = -Z axis = (-0, -0, -1)
  s.light.spot_light_angles = SpotLightAngles{inner, outer};
  return s;
}

LightInput<ExtractedDirectionalLight> sun(std::uint32_t id, std::size_t cascades, bool volumetric = false) {
  ExtractedDirectionalLight d;
  d.shadow_maps_enabled = true;
  d.volumetric = volumetric;
  d.illuminance = 2.0f;
  d.color = {1.0f, 0.5f, 0.25f, 1.0f};
  // All bounds are 10 because only their number matters here; it decides how many cascades the
  // light asks for.
  d.cascade_shadow_config.bounds.assign(cascades, 10.0f);
  d.cascade_shadow_config.overlap_proportion = 0.2f;
  return {entity(id), d, {}};
}

// The view for most tests: near 5 and far 100 for the clusters, deliberately unlike the
// projection's own near plane of 0.1, so the slicing factors show which of the two was used.
LightFrameView perspective_view() {
  return LightFrameView{.entity = entity(100),
                        .cluster = {.near = 5.0f, .far = 100.0f, .dimensions = {16, 9, 24}},
                        .clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(1.0f, 16.0f / 9.0f, 0.1f),
                        .viewport_width = 1600.0f,
                        .viewport_height = 900.0f,
                        .layers = {},
                        .ambient_override = std::nullopt};
}

TEST(LightFrame, fixed_scene_gives_the_hand_computed_records_and_lights_block) {
  // The input order is neither the id order nor the sorted order, so every light but the third,
  // fourth and fifth has to move. Shadows, volumetrics and kind each vary at least once.
  const std::vector points{point(5, true, false), point(3, true, true), point(4, false, false),
                           spot(2, true, true, 0.5f, 0.5f), spot(1, false, false, 0.25f, 0.5f)};
  const std::vector suns{sun(12, 4), sun(10, 4), sun(11, 4)};
  const std::vector views{perspective_view()};
  // Ten array layers is the tight value of this scene. A cube map takes six, so a second one would
  // need 12, and three suns with four cascades each would need 12 as well.
  LightFrameInputs in{.point_and_spot_lights = points, .directional_lights = suns, .rect_lights = {}, .views = views,
                      .ambient = fw::AmbientLight{.color = fw::LinearRgba{0.5f, 0.5f, 0.5f, 1.0f}, .brightness = 2.0f},
                      .max_texture_array_layers = 10, .storage_mode = true, .primary_transmission = {}, .diffuse_irradiance = {}};
  LightFrameWarnings warnings;
  LightFrame frame;
  prepare_light_frame(in, warnings, frame);

  // Sorted: shadowed volumetric point 3, shadowed point 5, point 4, spot 2, spot 1.
  const std::uint32_t want_order[] = {1, 0, 2, 3, 4};
  ASSERT_EQ(frame.sorted_point_and_spot.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(frame.sorted_point_and_spot[i], want_order[i]);
  // L = 10: one cube map, so only the first point light gets shadows and volumetrics.
  const std::uint32_t want_flags[] = {1 + 4 + 8, 8, 8, 1 + 2 + 4 + 8 + 32, 2 + 8 + 32};
  ASSERT_EQ(frame.clustered_lights.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(frame.clustered_lights[i].flags, want_flags[i]) << i;
  // The map gives the position after sorting, not in the input: entity 3 was second in the list
  // and is now at 0.
  EXPECT_EQ(frame.entity_to_index.at(entity(3)), 0u);
  EXPECT_EQ(frame.entity_to_index.at(entity(1)), 4u);

  const GpuClusteredLight& p = frame.clustered_lights[0];
  EXPECT_EQ(p.light_custom_data, (fw::Vec4{0.0f, -1.0f, 0.1f, 0.0f}));
  // Colour times intensity gives 0.5 * 4, 1 * 4 and 2 * 4; the last value is 1 / range squared, 1
  // / 4.
  EXPECT_EQ(p.color_inverse_square_range, (fw::Vec4{2.0f, 4.0f, 8.0f, 0.25f}));
  EXPECT_EQ(p.position_radius, (fw::Vec4{3.0f, 2.0f, 3.0f, 0.25f}));
  EXPECT_EQ(p.decal_index, NO_DECAL_INDEX);
  EXPECT_EQ(p.spot_light_tan_angle, 0.0f);
  const GpuClusteredLight& s = frame.clustered_lights[3];
  EXPECT_EQ(s.light_custom_data.z, 10000.0f);  // equal angles: 1 / 0.0001
  // The offset is the negative cosine of the outer angle times the scale before it, so a direction
  // right on the outer edge comes out as 0.
  EXPECT_EQ(s.light_custom_data.w, -std::cos(0.5f) * 10000.0f);
  EXPECT_EQ(s.spot_light_tan_angle, std::tan(0.5f));

  EXPECT_EQ(frame.counts.point_light_count, 3u);
  // Three suns ask for 12 cascades in total, and the count is held at the 10 layers available.
  EXPECT_EQ(frame.counts.num_directional_cascades_enabled, 10u);
  // The offset is 10 cascades less 3 point lights. Added to a spot light's sorted index it skips
  // the cascades: the first spot, at index 3, gets 3 + 7 = 10. It can be negative, hence the
  // signed type in the block.
  EXPECT_EQ(frame.counts.spot_light_shadowmap_offset, 7);

  ASSERT_EQ(frame.views.size(), 1u);
  const auto block = view_lights_bytes(frame.views[0]);
  // Directional slots by entity: 10, 11 fit four cascades each; 12 does not (8 + 4 > 10).
  const std::uint32_t slot_flags[] = {1 + 4, 1 + 4, 4};
  const std::uint32_t slot_cascades[] = {4, 4, 0};
  // The base advances by the cascades granted before it, so the sun without any gets 8, where the
  // next would have started.
  const std::uint32_t slot_base[] = {0, 4, 8};
  for (std::size_t j = 0; j < 3; ++j) {
    const std::size_t at = 400 * j;
    EXPECT_EQ(read<std::uint32_t>(block, at + 348), slot_flags[j]) << j;
    EXPECT_EQ(read<std::uint32_t>(block, at + 364), slot_cascades[j]) << j;
    EXPECT_EQ(read<std::uint32_t>(block, at + 372), slot_base[j]) << j;
    // Colour times illuminance: 1 * 2 = 2 for red and 0.5 * 2 = 1 for green in the next check.
    EXPECT_EQ(read<float>(block, at + 320), 2.0f);
    EXPECT_EQ(read<float>(block, at + 324), 1.0f);
    EXPECT_EQ(read<float>(block, at + 344), 1.0f);  // direction_to_light = +Z
    EXPECT_EQ(read<float>(block, at + 368), 0.2f);
    EXPECT_EQ(read<std::uint32_t>(block, at + 376), NO_DECAL_INDEX);
    // The cascade entries still have their default values at this point, a texel size of 0 and an
    // identity matrix, although the cascade count is already set.
    EXPECT_EQ(read<float>(block, at + 64), 0.0f);
    EXPECT_EQ(read<float>(block, at + 0), 1.0f);  // default identity cascade
  }
  EXPECT_EQ(read<std::uint32_t>(block, 3 * 400 + 348), 0u);  // unused slot
  EXPECT_EQ(read<float>(block, 3 * 400), 1.0f);
  EXPECT_EQ(read<float>(block, 4000), 1.0f);
  // Brightness multiplies all four channels, alpha included: 1 * 2 = 2, against 0.5 * 2 = 1 for
  // red.
  EXPECT_EQ(read<float>(block, 4012), 2.0f);
  EXPECT_EQ(read<std::uint32_t>(block, 4016 + 12), 16u * 9u * 24u);
  // Clusters per pixel in x: 16 / 1600 = 0.01.
  EXPECT_EQ(read<float>(block, 4032), 16.0f / 1600.0f);
  // Perspective slices grow with the logarithm of depth: 24 - 1 = 23 slices spread over ln(100 /
  // 5), about 2.996, give a factor of about 7.68. The second factor shifts the result so that the
  // near distance falls at zero.
  const float z = 23.0f / std::log(100.0f / 5.0f);
  EXPECT_EQ(read<float>(block, 4040), z);
  EXPECT_EQ(read<float>(block, 4044), z * std::log(5.0f));
  EXPECT_EQ(read<std::uint32_t>(block, 4048), 3u);
  EXPECT_EQ(read<std::int32_t>(block, 4052), 7);
  EXPECT_EQ(read<std::uint32_t>(block, 4056), AMBIENT_LIGHT_FLAGS_AFFECTS_LIGHTMAPPED_MESHES);
  EXPECT_EQ(read<std::uint32_t>(block, 4060), 0u);
}

TEST(LightFrame, orthographic_views_slice_linearly) {
  auto view = perspective_view();
  view.clip_from_view = fw::Mat4::orthographic_rh(-1, 1, -1, 1, 0.1f, 100.0f);
  view.cluster = {.near = 0.1f, .far = 100.0f, .dimensions = {16, 9, 24}};
  const std::vector views{view};
  LightFrameInputs in{.point_and_spot_lights = {}, .directional_lights = {}, .rect_lights = {}, .views = views, .primary_transmission = {}, .diffuse_irradiance = {}};
  LightFrameWarnings warnings;
  LightFrame frame;
  prepare_light_frame(in, warnings, frame);
  EXPECT_EQ(frame.views[0].cluster_factors.z, -0.1f);
  // Here all 24 slices count, and near minus far makes the factor negative: 24 / -99.9, about
  // -0.24.
  EXPECT_EQ(frame.views[0].cluster_factors.w, 24.0f / (0.1f - 100.0f));
  ASSERT_EQ(frame.clustered_lights.size(), 1u);  // storage mode without lights: one zero record
  // This filler is all zeros and not a default record, whose decal index would be NO_DECAL_INDEX.
  EXPECT_EQ(frame.clustered_lights[0].decal_index, 0u);
  EXPECT_EQ(frame.clustered_lights[0].range, 0.0f);
}

TEST(LightFrame, uniform_mode_keeps_204_records_and_maps_every_light) {
  std::vector<LightInput<ExtractedPointLight>> points;
  // All lights are equal except for the id, so the sort falls back to the id and the position in
  // the list is simply i.
  for (std::uint32_t i = 0; i < 300; ++i) points.push_back(point(1000 + i, false, false));
  LightFrameInputs in{.point_and_spot_lights = points, .directional_lights = {}, .rect_lights = {}, .views = {}, .storage_mode = false, .primary_transmission = {}, .diffuse_irradiance = {}};
  LightFrameWarnings warnings;
  LightFrame frame;
  prepare_light_frame(in, warnings, frame);
  EXPECT_EQ(frame.clustered_lights.size(), 204u);
  EXPECT_EQ(frame.entity_to_index.size(), 300u);
  // The map is filled for lights past the buffer too, so an index from it can be 204 or more in
  // uniform mode.
  EXPECT_EQ(frame.entity_to_index.at(entity(1299)), 299u);
  // Index 203 is the last record kept, and x = 1000 + 203 confirms that the first lights of the
  // sorted order are the ones that stay.
  EXPECT_EQ(frame.clustered_lights[203].position_radius.x, 1203.0f);
}

TEST(LightFrame, limit_warnings_come_once) {
  std::vector<LightInput<ExtractedDirectionalLight>> suns;
  // Each limit is passed by exactly one: 11 suns against 10, 9 rectangles against 8, and 5
  // cascades on sun 3 against 4.
  for (std::uint32_t i = 0; i < 11; ++i) suns.push_back(sun(i, i == 3 ? 5 : 1));
  std::vector<LightInput<ExtractedRectLight>> rects;
  for (std::uint32_t i = 0; i < 9; ++i) {
    rects.push_back({entity(50 + i), ExtractedRectLight{.transform = {}, .color = fw::LinearRgba::WHITE,
                                                         .intensity = 1.0f, .range = 3.0f, .size = {2.0f, 1.0f}}, {}});
  }
  const std::vector views{perspective_view()};
  fw::testing::LogCapture log;
  LightFrameWarnings warnings;
  LightFrame frame;
  LightFrameInputs in{.point_and_spot_lights = {}, .directional_lights = suns, .rect_lights = rects, .views = views, .storage_mode = false, .primary_transmission = {}, .diffuse_irradiance = {}};
  prepare_light_frame(in, warnings, frame);
  // The second run has the same inputs and the same warnings object, so it must not add to the
  // log.
  prepare_light_frame(in, warnings, frame);
  EXPECT_EQ(log.count("The amount of directional lights of 11 is exceeding the supported limit of 10."), 1u);
  EXPECT_EQ(log.count("The amount of rectangle area lights of 9 is exceeding the supported limit of 8."), 1u);
  EXPECT_EQ(log.count("The number of cascades configured for a directional light exceeds the supported limit of 4."),
            1u);
  EXPECT_EQ(frame.views[0].n_directional_lights, 10u);
  EXPECT_EQ(frame.views[0].n_rect_lights, 8u);
  EXPECT_EQ(frame.views[0].rect_lights[7].width, 2.0f);
  EXPECT_EQ(frame.clustered_lights.size(), 204u);  // rectangles are not clustered in uniform mode

  log.clear();
  // A fresh object is needed to test the silence: with the old one, the rectangle warning would
  // stay away just because it had been given already.
  LightFrameWarnings fresh;
  in.storage_mode = true;
  prepare_light_frame(in, fresh, frame);
  EXPECT_EQ(log.count("rectangle area lights"), 0u);
  EXPECT_EQ(frame.views[0].n_rect_lights, 0u);
  // In storage mode the rectangles become clustered records, so none is cut off and the view's own
  // list stays empty.
  ASSERT_EQ(frame.clustered_lights.size(), 9u);
  EXPECT_EQ(frame.clustered_lights[0].flags, point_light_flags::RECT_LIGHT);
  // For a rectangle these two slots carry its size, 2 by 1, in place of a radius and an inverse
  // square range; from the range of 3 the latter would have been about 0.11.
  EXPECT_EQ(frame.clustered_lights[0].position_radius.w, 2.0f);
  EXPECT_EQ(frame.clustered_lights[0].color_inverse_square_range.w, 1.0f);
  EXPECT_EQ(frame.entity_to_index.at(entity(58)), 8u);
}

TEST(LightFrame, volumetric_sun_takes_slot_zero_and_layers_filter_lights) {
  auto plain = sun(1, 1);
  auto volumetric = sun(9, 1, true);
  // Id 0 would put this sun ahead of the other volumetric one, so it would claim slot 0 if the
  // layers were ignored.
  auto other_layer = sun(0, 1, true);
  other_layer.layers = fw::RenderLayers::layer(1);
  const std::vector suns{plain, volumetric, other_layer};
  const std::vector views{perspective_view()};
  LightFrameInputs in{.point_and_spot_lights = {}, .directional_lights = suns, .rect_lights = {}, .views = views, .primary_transmission = {}, .diffuse_irradiance = {}};
  LightFrameWarnings warnings;
  LightFrame frame;
  prepare_light_frame(in, warnings, frame);
  const auto& v = frame.views[0];
  EXPECT_EQ(v.n_directional_lights, 2u);
  // The layer-1 sun is volumetric too and sorts first, but the view does not see it.
  EXPECT_EQ(v.directional_lights[0].flags & directional_light_flags::VOLUMETRIC,
            directional_light_flags::VOLUMETRIC);
  EXPECT_EQ(v.directional_lights[1].flags & directional_light_flags::VOLUMETRIC, 0u);
  // One cascade each for the two visible suns; the one on the other layer does not add to the
  // count.
  EXPECT_EQ(frame.counts.num_directional_cascades_enabled, 2u);
}

}  // namespace
}  // namespace kelvo::lit_renderer

namespace kelvo::lit_renderer {
namespace {

// The fog's directional loop stops at the first light without the
// volumetric bit: a volumetric light without shadows (which never gets the
// bit) must sort after the volumetric shadowed sun, or the sun would be lost.
TEST(LightFrame, a_volumetric_light_without_shadows_sorts_after_the_volumetric_sun) {
  // The smaller id would put this light first if the sort looked only at the volumetric setting
  // and the id.
  auto unshadowed = sun(1, 1, true);
  unshadowed.light.shadow_maps_enabled = false;
  // The dim colour identifies the light in the GPU records, which hold no entity: 0.1 * 2 = 0.2 in
  // red, against 1 * 2 = 2 for the sun.
  unshadowed.light.color = {0.1f, 0.1f, 0.1f, 1.0f};
  const auto the_sun = sun(9, 1, true);
  const std::vector suns{unshadowed, the_sun};
  const std::vector views{perspective_view()};
  LightFrameInputs in{.point_and_spot_lights = {}, .directional_lights = suns, .rect_lights = {}, .views = views, .primary_transmission = {}, .diffuse_irradiance = {}};
  LightFrameWarnings warnings;
  LightFrame frame;
  prepare_light_frame(in, warnings, frame);
  const auto& v = frame.views[0];
  ASSERT_EQ(v.n_directional_lights, 2u);
  EXPECT_EQ(v.directional_lights[0].flags & directional_light_flags::VOLUMETRIC, directional_light_flags::VOLUMETRIC);
  EXPECT_EQ(v.directional_lights[0].flags & directional_light_flags::SHADOWS_ENABLED,
            directional_light_flags::SHADOWS_ENABLED);
  EXPECT_EQ(v.directional_lights[1].flags & directional_light_flags::VOLUMETRIC, 0u);
  EXPECT_GT(v.directional_lights[0].color.x, v.directional_lights[1].color.x);
}

TEST(LightFrame, decal_indices_and_a_spot_aimed_straight_down) {
  auto down = spot(7, false, false, 0.2f, 0.4f);
  // A spot light shines along its local -Z axis, and turning that by -90 degrees around X gives
  // (0, -1, 0). The opposite turn further down points the other light straight up.
  down.light.transform = fw::Affine3A::from_quat(fw::Quat::from_rotation_x(-std::numbers::pi_v<float> / 2.0f));
  auto up = spot(8, false, false, 0.2f, 0.4f);
  up.light.transform = fw::Affine3A::from_quat(fw::Quat::from_rotation_x(std::numbers::pi_v<float> / 2.0f));
  const std::vector points{down, up};
  auto with_decal = sun(3, 1);
  const std::vector suns{with_decal};
  const std::vector views{perspective_view()};
  // One map serves both kinds of light, keyed by the entity in the input: 7 is a spot light and 3
  // the sun. Light 8 is left out to show the value used when there is no entry.
  const std::unordered_map<fw::Entity, std::uint32_t> decals{{entity(7), 5}, {entity(3), 9}};
  LightFrameInputs in{.point_and_spot_lights = points, .directional_lights = suns, .rect_lights = {}, .views = views, .decal_indices = &decals, .primary_transmission = {}, .diffuse_irradiance = {}};
  LightFrameWarnings warnings;
  LightFrame frame;
  prepare_light_frame(in, warnings, frame);
  // The records are looked up through entity_to_index, so the checks do not depend on how the two
  // spot lights were sorted.
  const GpuClusteredLight& d = frame.clustered_lights[frame.entity_to_index.at(entity(7))];
  const GpuClusteredLight& u = frame.clustered_lights[frame.entity_to_index.at(entity(8))];
  EXPECT_EQ(d.flags & point_light_flags::SPOT_LIGHT_Y_NEGATIVE, point_light_flags::SPOT_LIGHT_Y_NEGATIVE);
  EXPECT_EQ(u.flags & point_light_flags::SPOT_LIGHT_Y_NEGATIVE, 0u);
  EXPECT_EQ(d.decal_index, 5u);
  EXPECT_EQ(u.decal_index, NO_DECAL_INDEX);
  EXPECT_EQ(frame.views[0].directional_lights[0].decal_index, 9u);
}

}  // namespace
}  // namespace kelvo::lit_renderer

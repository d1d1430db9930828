// Street reflections: the parameters by weather, settings and place, the
// change test of the shared materials, and the conversion of new streets.

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "kelvo/game/scenery/site_key.hpp"
#include "kelvo/game/vehicle_reflections/vehicle_reflections.hpp"

namespace kelvo::game::vehicle_reflections {
namespace {

using lit_renderer::OpaqueRendererMethod;
using lit_renderer::StandardMaterial;

// Leaves the effective reflections switch at its default. The rows that expect the cubes to be
// enabled rely on that default being on.
graphics::SceneGraphics scene(bool ray_traced, bool ssr = false, engine::QualityProfile tier = engine::QualityProfile::Balanced) {
  graphics::SceneGraphics s;
  s.ray_traced_reflections = ray_traced;
  s.screen_space_reflections = ssr;
  s.tier = tier;
  return s;
}

TEST(StreetParameters, by_weather_settings_and_place) {
  struct Case {
    const char* name;
    Weather weather;
    graphics::SceneGraphics scene;
    fw::Vec3 focus;
    bool enable;
    std::uint8_t mode;
    // The first two bound blend.w: 0 and 0 demand exactly zero, while 0.01 and 2 only demand some
    // strength. The others are the exact response.w, blend.x and blend.y.
    float strength_min, strength_max, alpha, x, y;
    std::optional<OpaqueRendererMethod> method;
  };
  // The midpoint of the first two sites is equally far from both, so their weights must come out
  // as 0.5 each.
  const fw::Vec3 between{(CITY_SITES[0][0] + CITY_SITES[1][0]) / 2, 0, (CITY_SITES[0][1] + CITY_SITES[1][1]) / 2};
  // Standing exactly on a site gives it the whole weight, 1 against 0.
  const fw::Vec3 lonely{CITY_SITES[3][0], 0, CITY_SITES[3][1]};
  // With ray tracing in rain the cubes stay off, yet the alpha is still -1 and the method
  // Deferred. With screen space at Ultra the alpha is 0 and the method stays unset, although the
  // street is just as wet.
  const Case cases[] = {
      {"dry without ray tracing", Weather::Daylight, scene(false), between, false, 0, 0, 0, 0, 1, 0, std::nullopt},
      {"rain with ray tracing", Weather::Rain, scene(true), between, false, 0, 0, 0, -1, 1, 0, OpaqueRendererMethod::Deferred},
      {"rain halfway between two sites", Weather::Rain, scene(false), between, true, 0, 0.01f, 2, -1, 0.5f, 0.5f,
       OpaqueRendererMethod::Forward},
      {"after rain far from every other site", Weather::AfterRain, scene(false), lonely, true, 0, 0.01f, 2, -0.57f, 1, 0,
       OpaqueRendererMethod::Forward},
      {"screen-space reflections at Ultra", Weather::Rain, scene(false, true, engine::QualityProfile::Ultra), between,
       false, 1, 0, 0, 0, 1, 0, std::nullopt},
      {"screen-space permitted at Balanced", Weather::Rain, scene(false, true), between, true, 0, 0.01f, 2, -1, 0.5f,
       0.5f, OpaqueRendererMethod::Forward},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float wet = street_wetness(c.weather);
    const StreetMode mode = street_mode(c.scene, wet);
    EXPECT_EQ(mode, (StreetMode{c.enable, c.mode}));
    const std::uint64_t key = nearest_sites_key(mode.enable, c.focus, static_cast<std::uint8_t>(c.weather));
    // A key of 0 while the cubes are off means that moving the focus cannot alter the state and
    // trigger rewrites.
    if (!mode.enable) { EXPECT_EQ(key, 0u); }
    const StreetParameters p = street_parameters(key, wet, mode.enable, c.scene.ray_traced_reflections);
    EXPECT_GE(p.blend.w, c.strength_min);
    EXPECT_LE(p.blend.w, c.strength_max);
    EXPECT_FLOAT_EQ(p.response.w, c.alpha);
    EXPECT_FLOAT_EQ(p.blend.x, c.x);
    EXPECT_FLOAT_EQ(p.blend.y, c.y);
    EXPECT_EQ(p.blend.z, 0.0f);
    EXPECT_EQ(p.optics, fw::Vec4(0, 0, 0, 0));
    EXPECT_EQ(p.method, c.method);
  }
  // Reflections off: the analytic tint, cube 0 twice, the full mip bias.
  const StreetParameters off = street_parameters(0, 0.0f, false, false);
  EXPECT_EQ(off.probe_layers, fw::Vec4(0, 0, 0, 2.8f));
  EXPECT_FLOAT_EQ(off.response.x, 0.64f);
  EXPECT_FLOAT_EQ(off.response.y, 0.78f);
  EXPECT_FLOAT_EQ(off.response.z, 1.0f);
}

// Keeps the state and both asset stores across calls to run, as the system does between frames, so
// a later call meets the cache an earlier one filled.
class Streets : public ::testing::Test {
protected:
  fw::Assets<StandardMaterial> standard;
  fw::Assets<ReflectionsMaterial> reflections;
  StreetReflections state;
  // A fixed id with no image behind it is enough, since the handle is only copied and compared.
  std::optional<fw::Handle<fw::Image>> views = fw::Handle<fw::Image>::from_uuid(fw::Uuid::from_u128(132));
  fw::World world;

  auto run(const StreetInputs& in, std::vector<std::pair<fw::Entity, world::StandardMaterialHandle>> added = {}) {
    return update_street_reflections(in, state, standard, reflections, views, added);
  }
};

TEST_F(Streets, the_first_frame_applies_all_zeros_and_two_streets_share_one_material) {
  StandardMaterial source;
  source.perceptual_roughness = 0.7f;
  const auto asphalt = standard.add(source);
  const fw::Entity a = world.spawn_empty().id(), b = world.spawn_empty().id();
  const auto out = run({}, {{a, asphalt}, {b, asphalt}});
  ASSERT_TRUE(state.applied.has_value());
  // Default inputs produce the all-zero state; it is recorded because nothing had been applied
  // before.
  EXPECT_EQ(*state.applied, StreetReflectionState{});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].second, out[1].second);
  EXPECT_EQ(reflections.len(), 1u);
  const ReflectionsMaterial& m = *reflections.get(out[0].second.id());
  // The source's own roughness must survive in the base of the derived material.
  EXPECT_FLOAT_EQ(m.base.perceptual_roughness, 0.7f);
  EXPECT_EQ(m.extension.city_views, views);
  EXPECT_EQ(m.extension.blend.w, 0.0f);
  // Unchanged: nothing rewritten; rain with traced reflections: the shared
  // material turns deferred and wet.
  const std::uint64_t written = state.materials_written;
  run({});
  EXPECT_EQ(state.materials_written, written);
  run({.weather = Weather::Rain, .scene = scene(true)});
  // One write although two streets draw the material: the rewrite goes through the cache, which
  // has a single entry.
  EXPECT_EQ(state.materials_written, written + 1);
  // Read through the handle given out in the first call: the material changes in place, so the
  // street entities need no new handle.
  EXPECT_EQ(reflections.get(out[0].second.id())->extension.response.w, -1.0f);
  EXPECT_EQ(reflections.get(out[0].second.id())->base.opaque_render_method, OpaqueRendererMethod::Deferred);
}

TEST_F(Streets, a_street_whose_material_is_still_loading_is_skipped_for_good) {
  // A reserved handle has an id but no asset yet, so looking it up gives null and the street is
  // left out of the result.
  const world::StandardMaterialHandle loading = standard.reserve_handle();
  const fw::Entity e = world.spawn_empty().id();
  EXPECT_TRUE(run({}, {{e, loading}}).empty());
  EXPECT_EQ(reflections.len(), 0u);
  // Loaded later: the system only visits streets added since its last run.
  standard.insert(loading.id(), StandardMaterial{});
  EXPECT_TRUE(run({}).empty());
  // The skipped street was never counted, and its material arriving later does not change that.
  EXPECT_EQ(state.streets_converted, 0u);
}

}  // namespace
}  // namespace kelvo::game::vehicle_reflections

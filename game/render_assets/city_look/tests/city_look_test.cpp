// The city look: surface level from quality and pressure, light level,
// surface settings, the baked images each level makes (and keeps), the
// part materials re-applied, the window look and when it is due, and the
// system in a world.

#include <gtest/gtest.h>

#include <cmath>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/ecs/world.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/game/render_assets/baked_texture_pack.hpp"
#include "kelvo/game/render_assets/city_look.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"

namespace kelvo::game::render_assets {
namespace {

using engine::DynamicQualityController;
using engine::QualityProfile;
using lit_renderer::StandardMaterial;

DynamicQualityController controller(QualityProfile profile, std::uint8_t steps) {
  DynamicQualityController c(profile, QualityProfile::Auto, 60.0f);
  c.set_pressure_steps(steps);
  return c;
}

TEST(CityLook, surface_level_by_tier_and_pressure) {
  struct Case {
    QualityProfile profile;
    std::uint8_t steps;
    std::uint8_t level;
  };
  for (const Case& c : {Case{QualityProfile::Eco, 0, 0},      // tier scale 0.7: no baked detail
                        Case{QualityProfile::Balanced, 0, 1}, Case{QualityProfile::Power, 0, 2},
                        Case{QualityProfile::Ultra, 0, 3},
                        Case{QualityProfile::Ultra, 1, 2},    // first step: pressure limit 40
                        Case{QualityProfile::Ultra, 2, 1},    // second step: pressure scale 0.5
                        Case{QualityProfile::Balanced, 1, 1}, Case{QualityProfile::Power, 2, 1},
                        Case{QualityProfile::Ultra, 9, 0}}) { // pressure beyond step 6 drops the tier to Eco
    EXPECT_EQ(surface_level(quality_figures(controller(c.profile, c.steps))), c.level)
        << static_cast<int>(c.profile) << " steps " << int(c.steps);
  }
}

TEST(CityLook, light_level_rounds_and_clamps) {
  struct Case {
    float light;
    std::uint8_t level;
  };
  for (const Case& c : {Case{0.14f, 17}, Case{1.0f, 120}, Case{0.0f, 0}, Case{-0.5f, 0}, Case{2.125f, 255},
                        Case{3.0f, 255}, Case{0.5f / 120.0f, 1}, Case{NAN, 0}, Case{INFINITY, 255}}) {
    EXPECT_EQ(light_level_of(c.light), c.level) << c.light;
  }
  // The presets without a sky clock: rain 16.8 rounds to 17, night is full.
  EXPECT_EQ(light_level_of(artificial_light_level(Weather::Rain, std::nullopt)), 17);
  EXPECT_EQ(light_level_of(artificial_light_level(Weather::Night, std::nullopt)), 120);
}

TEST(CityLook, surface_settings_bytes) {
  EXPECT_EQ(city_surface_settings(3, 2, Weather::Rain, 17), (world::SurfaceSettings{1, 2, 6, 17}));
  EXPECT_EQ(city_surface_settings(2, 2, Weather::Night, 120), (world::SurfaceSettings{0, 2, 4, 120}));
  EXPECT_EQ(city_surface_settings(0, 0, Weather::Daylight, 0), (world::SurfaceSettings{0, 0, 0, 0}));
}

TEST(CityLook, window_look_by_weather_key_and_flags) {
  constexpr auto key = [](std::uint64_t weather, std::uint64_t i1, std::uint64_t i2, std::uint64_t b, std::uint64_t p,
                          std::uint64_t s) {
    return weather | i1 << 8 | i2 << 16 | b << 24 | p << 32 | s << 40;
  };
  // Rain at L = 17 and night at L = 120, reflections off (key 0).
  WindowInteriorLook rain = window_interior_look(17, true, Weather::Rain, 0, false, QualityProfile::Ultra);
  EXPECT_EQ(rain.look, (std::array<float, 4>{17.0f / 120.0f, 1.0f, 1.0f, 0.83f}));
  EXPECT_EQ(rain.reflection_blend, (std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(rain.reflection_tint, (std::array<float, 4>{0.64f, 0.78f, 1.0f, 0.0f}));
  EXPECT_EQ(rain.reflection_layers, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 2.8f}));
  EXPECT_EQ(rain.perceptual_roughness, 0.29f);
  const WindowInteriorLook night = window_interior_look(120, false, Weather::Night, 0, false, QualityProfile::Ultra);
  EXPECT_EQ(night.look, (std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.0f}));
  struct Glass {
    Weather weather;
    float wetness, mist;
  };
  for (const Glass& g : {Glass{Weather::Haze, 0.0f, 0.56f}, Glass{Weather::AfterRain, 0.57f, 0.39f},
                         Glass{Weather::Daylight, 0.0f, 0.0f}, Glass{Weather::Sunset, 0.0f, 0.0f}}) {
    const WindowInteriorLook w = window_interior_look(0, false, g.weather, 0, false, QualityProfile::Eco);
    EXPECT_EQ(w.look[2], g.wetness);
    EXPECT_EQ(w.look[3], g.mist);
  }

  // Two sites, halfway between them, half proximity, full sky light.
  const WindowInteriorLook day =
      window_interior_look(0, false, Weather::Daylight, key(0, 1, 2, 20, 10, 20), true, QualityProfile::Ultra);
  EXPECT_FLOAT_EQ(day.reflection_blend[0], 0.5f);
  EXPECT_FLOAT_EQ(day.reflection_blend[1], 0.5f);
  EXPECT_FLOAT_EQ(day.reflection_blend[3], (0.83f + 0.13f) * (0.76f * 0.5f + 0.24f));
  EXPECT_FLOAT_EQ(day.reflection_tint[0], 1.0f);
  EXPECT_FLOAT_EQ(day.reflection_tint[1], 0.99f);
  EXPECT_FLOAT_EQ(day.reflection_tint[2], 0.96f);
  EXPECT_EQ(day.reflection_layers, (std::array<float, 4>{1.0f, 2.0f, 0.0f, 1.4f}));
  EXPECT_EQ(day.perceptual_roughness, 0.1f);
  EXPECT_TRUE(day.ray_traced_reflections);
  // The key's own weather code picks the table row; night at a quarter of
  // the sky light. Ray tracing below the top quality keeps the rough glass.
  const WindowInteriorLook dusk =
      window_interior_look(0, false, Weather::Night, key(4, 3, 7, 0, 20, 5), true, QualityProfile::Power);
  EXPECT_FLOAT_EQ(dusk.reflection_blend[3], (0.06f * 0.25f + 0.13f) * 1.0f);
  EXPECT_FLOAT_EQ(dusk.reflection_tint[0], 0.73f * 0.25f + 0.64f * 0.75f);
  EXPECT_FLOAT_EQ(dusk.reflection_layers[3], 0.0f);
  EXPECT_EQ(dusk.perceptual_roughness, 0.29f);
}

TEST(CityLook, the_window_look_is_due_on_the_first_run_and_on_each_change) {
  WindowLookState state;
  const world::SurfaceSettings s{0, 1, 0, 0};
  struct Step {
    world::SurfaceSettings next;
    std::uint64_t key;
    bool rt;
    bool due;
  };
  for (const Step& step : {Step{s, 0, false, true},                 // first run
                           Step{s, 0, false, false},                // nothing changed
                           Step{s, 0x0102'0304'0506ull, false, true}, // key
                           Step{s, 0x0102'0304'0506ull, false, false},
                           Step{s, 0xFF00'0102'0304'0506ull, false, false}, // bytes 6 and 7 do not count
                           Step{s, 0x0102'0304'0506ull, true, true},  // ray-traced flag
                           Step{{1, 1, 0, 0}, 0x0102'0304'0506ull, true, true}}) { // settings
    EXPECT_EQ(window_look_due(state, step.next, s, step.key, step.rt), step.due);
  }
}

class Look : public ::testing::Test {
protected:
  void SetUp() override {
    fw::AssetPlugin plugin;
    plugin.server_settings.inline_tasks = true;
    app_.add_plugins(std::move(plugin));
    fw::init_asset<fw::Image>(app_);
    fw::init_asset<StandardMaterial>(app_);
  }
  fw::Assets<StandardMaterial>& materials() { return app_.world().resource_mut<fw::Assets<StandardMaterial>>().write(); }
  fw::Assets<fw::Image>& images() { return app_.world().resource_mut<fw::Assets<fw::Image>>().write(); }
  // One cached material per kind, with a terrain-mapped street.
  void add_parts() {
    for (const std::uint64_t kind : {2, 4, 7, 12, 15, 17, 3})
      surfaces_.part_materials.emplace(world::CityMeshPartInfo{kind, kind == 2, 4, 0},
                                       materials().add(StandardMaterial{}));
  }
  const StandardMaterial& material(std::uint64_t kind) {
    for (const auto& [info, handle] : surfaces_.part_materials)
      if (info.kind == kind) return *materials().get(handle);
    ADD_FAILURE() << kind;
    static const StandardMaterial none;
    return none;
  }
  bool run(QualityProfile profile, std::uint8_t steps, Weather weather, const BakedRows& baked = &baked_image) {
    const CityLookInputs in{.quality = quality_figures(controller(profile, steps)),
                            .weather = weather,
                            .light_level = light_level_of(artificial_light_level(weather, std::nullopt))};
    return update_city_look(in, windows_, surfaces_, images(), materials(), baked);
  }
  fw::App app_;
  world::CitySurfaces surfaces_;
  WindowLookState windows_;
};

TEST_F(Look, each_level_makes_its_images_once_and_keeps_them) {
  add_parts();
  struct Step {
    QualityProfile profile;
    std::uint8_t steps;
    Weather weather;
    bool changed;
    world::SurfaceSettings settings;
    std::size_t responses, depths;
    bool terrain;
  };
  // Tier 0 in rain: the settings follow the weather, but no image is made.
  // Under the second pressure step responses only; under the first the
  // terrain map and three depth images; tier 3 all ten; a drop keeps them.
  for (const Step& s : {Step{QualityProfile::Eco, 0, Weather::Rain, true, {0, 0, 6, 17}, 0, 0, false},
                        Step{QualityProfile::Eco, 0, Weather::Rain, false, {0, 0, 6, 17}, 0, 0, false},
                        Step{QualityProfile::Ultra, 2, Weather::Night, true, {1, 1, 4, 120}, 10, 0, false},
                        Step{QualityProfile::Ultra, 1, Weather::Night, true, {1, 2, 4, 120}, 10, 3, true},
                        Step{QualityProfile::Ultra, 0, Weather::Night, true, {1, 3, 4, 120}, 10, 10, true},
                        Step{QualityProfile::Ultra, 1, Weather::Daylight, true, {1, 2, 0, 0}, 10, 10, true},
                        Step{QualityProfile::Eco, 0, Weather::Daylight, true, {0, 0, 0, 0}, 10, 10, true}}) {
    EXPECT_EQ(run(s.profile, s.steps, s.weather), s.changed);
    EXPECT_EQ(surfaces_.surface_settings, s.settings);
    EXPECT_EQ(surfaces_.response_images.size(), s.responses);
    EXPECT_EQ(surfaces_.depth_images.size(), s.depths);
    EXPECT_EQ(surfaces_.terrain_map.has_value(), s.terrain);
    EXPECT_EQ(images().len(), s.responses + s.depths + (s.terrain ? 1 : 0));
  }
  EXPECT_TRUE(surfaces_.depth_images.contains(4));
}

TEST_F(Look, part_materials_follow_the_level_and_only_the_adjusted_kinds) {
  add_parts();
  ASSERT_TRUE(run(QualityProfile::Ultra, 0, Weather::Night));
  // Level 3: streets and kerbs take relief, streets read the terrain map.
  EXPECT_EQ(material(2).depth_map, surfaces_.depth_images.at(2));
  EXPECT_EQ(material(4).depth_map, surfaces_.depth_images.at(4));
  EXPECT_EQ(material(2).occlusion_texture, surfaces_.terrain_map);
  EXPECT_EQ(material(4).occlusion_texture, surfaces_.response_images.at(4));
  EXPECT_GT(material(12).emissive.red, 0.0f);
  // Kinds outside the adjusted list are never rewritten.
  for (const std::uint64_t kind : {17, 3}) {
    EXPECT_FALSE(material(kind).depth_map.has_value());
    EXPECT_FALSE(material(kind).occlusion_texture.has_value());
    EXPECT_EQ(material(kind).emissive, StandardMaterial{}.emissive);
  }
  // Level 2: the kerb keeps its image in the map but its material drops it.
  ASSERT_TRUE(run(QualityProfile::Ultra, 1, Weather::Night));
  EXPECT_TRUE(surfaces_.depth_images.contains(4));
  EXPECT_FALSE(material(4).depth_map.has_value());
  EXPECT_EQ(material(7).depth_map, surfaces_.depth_images.at(7));
  // A material whose handle no longer resolves is skipped.
  materials().remove(surfaces_.part_materials.begin()->second.id());
  EXPECT_TRUE(run(QualityProfile::Ultra, 0, Weather::Rain));
}

TEST_F(Look, missing_baked_rows_stop_the_program) {
  const BakedRows no_terrain = [](std::uint32_t row, bool srgb, bool clamp) {
    return row == 96 ? std::nullopt : baked_image(row, srgb, clamp);
  };
  EXPECT_FATAL(run(QualityProfile::Ultra, 1, Weather::Daylight, no_terrain), "baked Kelvo terrain lighting");
  const BakedRows no_wall_depth = [](std::uint32_t row, bool srgb, bool clamp) {
    return row == 4 * 7 + 3 ? std::nullopt : baked_image(row, srgb, clamp);
  };
  EXPECT_FATAL(run(QualityProfile::Ultra, 1, Weather::Daylight, no_wall_depth), "baked Kelvo surface depth");
  // The rows the levels ask for, with the flags they ask for.
  std::vector<std::tuple<std::uint32_t, bool, bool>> asked;
  const BakedRows recording = [&](std::uint32_t row, bool srgb, bool clamp) {
    asked.emplace_back(row, srgb, clamp);
    return baked_image(row, srgb, clamp);
  };
  world::CitySurfaces fresh;
  surfaces_ = fresh;
  run(QualityProfile::Ultra, 1, Weather::Daylight, recording);
  EXPECT_EQ(asked, (std::vector<std::tuple<std::uint32_t, bool, bool>>{
                       {96, false, true}, {11, false, false}, {31, false, false}, {43, false, false}}));
}

// The three window materials as the world build makes them.
struct WindowMaterials {
  fw::Assets<windows::InteriorMaterial> store;
  void attach(world::CitySurfaces& surfaces) {
    surfaces.surface_material = store.add(windows::InteriorMaterial{});
    surfaces.facade_materials = {store.add(windows::InteriorMaterial{}), store.add(windows::InteriorMaterial{})};
  }
};

TEST_F(Look, window_materials_are_written_on_the_first_run_and_on_changes_only) {
  WindowMaterials w;
  w.attach(surfaces_);
  std::size_t writes = 0;
  const auto step = [&](QualityProfile profile, Weather weather, std::uint64_t key, bool rt, QualityProfile scene) {
    const CityLookInputs in{.quality = quality_figures(controller(profile, 0)),
                            .weather = weather,
                            .light_level = light_level_of(artificial_light_level(weather, std::nullopt)),
                            .reflection_key = key,
                            .ray_traced_reflections = rt,
                            .scene_quality = scene};
    update_city_look(in, windows_, surfaces_, images(), materials(), &baked_image, &w.store, &writes);
  };
  // Rain at tier 3 without a sky clock, reflections off (key 0): L = 17.
  step(QualityProfile::Ultra, Weather::Rain, 0, false, QualityProfile::Ultra);
  EXPECT_EQ(writes, 3u);
  for (const auto* h : {&*surfaces_.surface_material, &surfaces_.facade_materials[0], &surfaces_.facade_materials[1]}) {
    const windows::InteriorMaterial& m = *w.store.get(*h);
    EXPECT_FLOAT_EQ(m.extension.look.x, 17.0f / 120.0f);
    EXPECT_EQ(m.extension.look.y, 1.0f);
    EXPECT_EQ(m.extension.look.z, 1.0f);
    EXPECT_FLOAT_EQ(m.extension.look.w, 0.83f);
    EXPECT_EQ(m.extension.reflection_blend.w, 0.0f);  // analytic sky only
    EXPECT_FLOAT_EQ(m.extension.reflection_tint.x, 0.64f);
    EXPECT_FLOAT_EQ(m.extension.reflection_tint.y, 0.78f);
    EXPECT_FLOAT_EQ(m.extension.reflection_tint.z, 1.0f);
    EXPECT_FLOAT_EQ(m.extension.reflection_layers.w, 2.8f);
    EXPECT_FLOAT_EQ(m.base.perceptual_roughness, 0.29f);
    EXPECT_FALSE(m.extension.ray_traced_reflections);
  }
  // Unchanged inputs write nothing.
  step(QualityProfile::Ultra, Weather::Rain, 0, false, QualityProfile::Ultra);
  EXPECT_EQ(writes, 3u);
  // Night: L = 120, full night blend.
  step(QualityProfile::Ultra, Weather::Night, 0, false, QualityProfile::Ultra);
  EXPECT_EQ(writes, 6u);
  EXPECT_EQ(w.store.get(surfaces_.facade_materials[1])->extension.look, fw::Vec4(1.0f, 1.0f, 0.0f, 0.0f));
  // Only the ray-traced flag changes: written again, smoother at Ultra.
  step(QualityProfile::Ultra, Weather::Night, 0, true, QualityProfile::Ultra);
  EXPECT_EQ(writes, 9u);
  EXPECT_FLOAT_EQ(w.store.get(*surfaces_.surface_material)->base.perceptual_roughness, 0.1f);
  EXPECT_TRUE(w.store.get(*surfaces_.surface_material)->extension.ray_traced_reflections);
  // A facade material gone from the store is skipped.
  w.store.remove(surfaces_.facade_materials[0].id());
  step(QualityProfile::Ultra, Weather::Daylight, 0, true, QualityProfile::Ultra);
  EXPECT_EQ(writes, 11u);
}

TEST(CityLookSystem, runs_in_a_world_and_marks_only_on_change) {
  fw::App app;
  fw::AssetPlugin plugin;
  plugin.server_settings.inline_tasks = true;
  app.add_plugins(std::move(plugin));
  fw::init_asset<fw::Image>(app);
  fw::init_asset<StandardMaterial>(app);
  fw::World& world = app.world();
  world.insert_resource(controller(QualityProfile::Power, 0));
  world.insert_resource(Weather::Daylight);
  world.insert_resource(graphics::SceneGraphics{});
  world.insert_resource(ViewFocus{});
  auto sys = fw::system("look", &update_city_surfaces);
  // Before the world build there is nothing to do.
  fw::run_system_once(world, sys);
  world.insert_resource(world::CitySurfaces{});
  fw::run_system_once(world, sys);
  const auto& surfaces = world.resource<world::CitySurfaces>();
  EXPECT_EQ(surfaces.surface_settings, (world::SurfaceSettings{0, 2, 0, 0}));
  EXPECT_TRUE(surfaces.terrain_map.has_value());
  EXPECT_EQ(surfaces.depth_images.size(), 3u);
  // With the window materials and their counter (each run of a system run
  // once starts from a fresh local state, so each run here applies).
  fw::init_asset<windows::InteriorMaterial>(app);
  world.insert_resource(WindowLookWrites{});
  {
    auto& store = world.resource_mut<fw::Assets<windows::InteriorMaterial>>().write();
    auto& s = world.resource_mut<world::CitySurfaces>().write();
    s.surface_material = store.add(windows::InteriorMaterial{});
  }
  fw::run_system_once(world, sys);
  EXPECT_EQ(world.resource<WindowLookWrites>().materials, 1u);
  world.insert_resource(Weather::Rain);
  fw::run_system_once(world, sys);
  EXPECT_EQ(world.resource<WindowLookWrites>().materials, 2u);
  EXPECT_EQ(world.resource<fw::Assets<windows::InteriorMaterial>>().get(*surfaces.surface_material)->extension.look.z,
            1.0f);
}

}  // namespace
}  // namespace kelvo::game::render_assets

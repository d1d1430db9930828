// The render scene: the lighting figures per preset and over the sky clock,
// the change gate, the mist texture and what the start-up spawns.

#include "kelvo/game/scene_look/render_scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fw/app.hpp"
#include "kelvo/engine/core/render_scale_surface.hpp"
#include "kelvo/game/scene_look/scene_graphics.hpp"
#include "kelvo/platform/sha256.hpp"

namespace kelvo::game {
namespace {

// Checks the scene's lighting figures, mist texture, atmosphere and spawned entities. The figure
// tests call pure functions such as scene_lighting and urban_mist_texels directly and compare the
// results with literals or with a second computation. The system tests go through SceneApp, which
// runs one whole frame in its constructor, so a test body starts with entities already spawned and
// lit. A frame is then driven by writing Weather or the global SKY_CLOCK and updating again; a
// test that sets that clock has to clear it, since it outlives the app.
constexpr SkyClock NO_CLOCK{};

TEST(SceneLighting, night_without_clock_is_moonlight_with_the_city_lights_on) {
  const SceneLighting l = scene_lighting(Weather::Night, NO_CLOCK, false);
  EXPECT_EQ(l.sun_lux, 175.0f);
  EXPECT_EQ(l.exposure, 6.9f);
  // The disk goes dark while the light itself stays on at 175 lux, so the two figures cannot be
  // derived from one another.
  EXPECT_EQ(l.sun_disk_intensity, 0.0f);
  EXPECT_EQ(l.plaza_intensity, 9600.0f);
  EXPECT_EQ(l.landmark_factor, 0.72f);
  // With the last argument true the night landmarks go to full strength instead of 0.72.
  EXPECT_EQ(scene_lighting(Weather::Night, NO_CLOCK, true).landmark_factor, 1.0f);
  // The moon is key: the sun stands towards it, raised above the horizon.
  const fw::Vec3 moon = fw::Vec3{-0.93f, 0.36f, 0.24f}.normalize();
  // The light stands 60 units out along the normalised moon direction. The raw vector is about
  // 1.0257 long, so x is about -54.4 and y about 21.06.
  EXPECT_NEAR(l.sun_transform.translation.x, 60.0f * moon.x, 1e-4f);
  EXPECT_NEAR(l.sun_transform.translation.y, 60.0f * moon.y, 1e-4f);
}

TEST(SceneLighting, presets_without_clock_take_their_table_rows) {
  struct Row {
    Weather weather;
    float lux, ev, plaza;
  };
  // Daylight and the wet presets leave the artificial lights off.
  const Row rows[] = {{Weather::Daylight, 86000.0f, 13.52f, 0.0f}, {Weather::Sunset, 31000.0f, 11.05f, 0.48f * 1700.0f},
                      {Weather::AfterRain, 26000.0f, 12.15f, 0.0f}, {Weather::Night, 175.0f, 6.9f, 9600.0f},
                      {Weather::Rain, 10400.0f, 10.55f, 0.0f}};
  // The weather number is streamed into each figure check because all the rows share the same
  // lines, and a failure would otherwise not say which preset broke.
  for (const Row& r : rows) {
    const SceneLighting l = scene_lighting(r.weather, NO_CLOCK, false);
    EXPECT_EQ(l.sun_lux, r.lux) << int(r.weather);
    EXPECT_EQ(l.exposure, r.ev) << int(r.weather);
    EXPECT_EQ(l.plaza_intensity, r.plaza) << int(r.weather);
    // Fog is compared with the preset row rather than a literal, so retuning the table does not
    // break this check, while a lighting path that bypasses the row does.
    EXPECT_EQ(l.fog_density, scene_preset_row(r.weather).fog_density);
  }
  // The flag scales landmarks that are lit; it does not switch them on, so by day the factor stays
  // 0 even with it set.
  EXPECT_EQ(scene_lighting(Weather::Daylight, NO_CLOCK, true).landmark_factor, 0.0f);
  // Bloom is strongest in rain.
  EXPECT_FLOAT_EQ(scene_lighting(Weather::Rain, NO_CLOCK, false).bloom_intensity, 0.022f + 0.052f);
}

// The sky-clock formulas in double precision, from the minute alone.
struct Reference {
  // ambient_base is only part of the ambient figure: the test adds a term that depends on exposure
  // and daylight.
  double lux, exposure, environment, ambient_base;
};
double smooth(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return x * x * (3.0 - 2.0 * x);
}
// Works out the sun and moon heights again instead of asking sky_light, so an error there shows up
// as a mismatch. The weight w is the overcast factor, 0 for a clear sky.
Reference reference(std::uint16_t minute, double w, bool daylight_preset) {
  const double pi = std::numbers::pi;
  const double h = minute / 60.0;
  // The day angle is 0 at 6:00 and a quarter turn at noon, so minute 360 puts the sun exactly on
  // the horizon.
  const double a = (h - 6.0) * 2.0 * pi / 24.0;
  const double sx = std::cos(a), sy = 0.84 * std::sin(a), sz = -0.32;
  // The height of the normalised sun direction. At noon it is 0.84 / sqrt(0.84² + 0.32²), about
  // 0.934, and at midnight the negative of that.
  const double y = sy / std::sqrt(sx * sx + sy * sy + sz * sz);
  // The moon runs 10.1 hours ahead of the sun on its own tilted circle, which leaves it well up at
  // midnight, with m about 0.715.
  const double b = (h + 10.1 - 6.0) * 2.0 * pi / 24.0;
  const double mx = std::cos(b), my = 0.71 * std::sin(b), mz = 0.38;
  const double m = my / std::sqrt(mx * mx + my * my + mz * mz);
  // d is the twilight ramp, rising from 0 at y = -0.15 to 1 at y = 0.10, so it is already under
  // way before sunrise.
  const double d = smooth(4.0 * (y + 0.15));
  // g is the high-sun ramp and starts later, from y = 0.06 to y = 0.44.
  const double g = smooth((y - 0.06) / 0.38);
  Reference r{};
  // Moonlight and sunlight share one light and meet at zero: the moon term has faded out when y
  // reaches -0.04, and the sun term starts from 0 there. Without that the light would jump as it
  // changes from one to the other. A clear noon gives 16000 + 70000 = 86000, the Daylight table
  // figure.
  r.lux = y < -0.04 ? (1 - 0.57 * w) * smooth((m + 0.03) / 0.27) * 175.0 * (1 - smooth((y + 0.17) / 0.13))
                    : (1 - 0.94 * w) * (16000 * g * (1 - w) + 70000) * smooth((y + 0.04) / 0.48);
  // A clear noon in the Daylight preset adds up to 6.9 + 3.86 + 2.49 + 0.27 = 13.52. At midnight
  // both ramps are 0 and 6.9 remains, the night figure.
  r.exposure = 6.9 + 3.86 * d + 2.49 * g - 1.45 * w * d + (daylight_preset ? 0.27 * g : 0.0);
  r.environment = (d + 0.24 - 0.12 * g) * (1 - 0.22 * w);
  // At a clear noon this is 248 + 80 - 88 = 240, and at midnight just 80.
  r.ambient_base = (64 * w + 248) * d + 80 - 88 * g;
  return r;
}

TEST(SceneLighting, sky_clock_formulas_match_a_double_precision_reference) {
  for (const Weather weather : {Weather::Daylight, Weather::Rain}) {
    const double w = overcast_factor(weather);
    // Midnight takes the moonlight branch and noon has both ramps full. Minute 360 lands inside
    // the ramps, where a wrong edge would show: with w 0 the sun gives 70000 * smooth(0.04 /
    // 0.48), about 1377 lux.
    for (const std::uint16_t minute : {std::uint16_t{0}, std::uint16_t{360}, std::uint16_t{720}}) {
      const SceneLighting l = scene_lighting(weather, SkyClock{minute}, false);
      const Reference r = reference(minute, w, weather == Weather::Daylight);
      SCOPED_TRACE(testing::Message() << int(weather) << " minute " << minute);
      // The tolerance is relative for large figures, about 8.6 lux at 86000, and never tighter
      // than 1e-4, so figures near zero do not demand an exact match.
      EXPECT_NEAR(l.sun_lux, r.lux, 1e-4 * std::max(1.0, r.lux));
      EXPECT_NEAR(l.exposure, r.exposure, 1e-5);
      EXPECT_NEAR(l.environment_intensity, r.environment, 1e-5);
      // Ambient adds the exposure-scaled daylight term to the base.
      const SkyLight s = sky_light(weather, SkyClock{minute});
      // The sun height and daylight here come from sky_light, not from the reference, so this term
      // checks that the ambient figure agrees with the sky the scene uses.
      const double hh = smooth((s.sun_direction.y - 0.06) / 0.38) * (1 - w);
      // The term doubles with each whole step of exposure and is unscaled at 13.4. This keeps its
      // share of the picture steady as the exposure moves.
      const double extra = (5900 - 1650 * hh) * std::exp2(r.exposure - 13.4) * s.daylight;
      EXPECT_NEAR(l.ambient_brightness, r.ambient_base + extra, 1e-3 * std::max(1.0, r.ambient_base + extra));
    }
  }
  // Noon in daylight meets the table's daylight figures; midnight is moonlight.
  EXPECT_NEAR(scene_lighting(Weather::Daylight, SkyClock{720}, false).exposure, 13.52f, 1e-4f);
  EXPECT_EQ(scene_lighting(Weather::Daylight, SkyClock{0}, false).sun_disk_intensity, 0.0f);
}

// Equality of the key decides whether lighting has to be worked out again. If the minute counted
// without a clock, a stray value there would cause needless reruns.
TEST(SceneLighting, the_gate_ignores_the_minute_of_an_absent_clock) {
  SceneLightingKey a{.ultra = false, .weather = Weather::Rain, .clock_present = false, .minute = 10};
  SceneLightingKey b = a;
  b.minute = 11;
  EXPECT_EQ(a, b);
  // Setting the flag on both keys leaves the minute, 10 against 11, as the sole difference.
  b.clock_present = a.clock_present = true;
  EXPECT_NE(a, b);
  EXPECT_EQ(scene_lighting_key(Weather::Night, NO_CLOCK, true),
            (SceneLightingKey{.ultra = true, .weather = Weather::Night, .clock_present = false, .minute = 0}));
}

TEST(UrbanMist, density_texture_fades_at_the_sides_and_with_height) {
  const std::vector<std::uint8_t> t = urban_mist_texels();
  // A fatal check, because the lookups below index the vector without a bounds test.
  ASSERT_EQ(t.size(), 24u * 24u * 24u);
  // x runs fastest, then y, then z: texel (10, 5, 10) is at 10 + 24 * (5 + 240) = 5890. y is the
  // height.
  auto at = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return t[x + 24 * (y + 24 * z)]; };
  EXPECT_EQ(at(0, 10, 10), 0);
  EXPECT_EQ(at(23, 10, 10), 0);
  EXPECT_EQ(at(10, 0, 10), 0);
  // Before rounding the value is about 197.9, so a conversion that rounds to nearest would give
  // 198 and fail.
  EXPECT_EQ(at(10, 5, 10), 197);  // 255 · e^(-2.9 · (5/23 - 0.13)), rounded down
  EXPECT_LT(at(10, 18, 10), at(10, 10, 10));
  // The hash pins all 13824 bytes, while the point checks above tell which rule broke when it
  // changes.
  EXPECT_EQ(platform::sha256_hex(std::as_bytes(std::span(t))),
            "e78e07762d4edfeb73e8df436251f05de5364af6a6e843e92e10822829f9804e");
}

// A small application with the scene's systems and the resources inserted for them, but no device.
// It starts at Night, which the tests rely on for their first-frame figures.
struct SceneApp {
  fw::App app;
  SceneApp() {
    app.init_resource<fw::Assets<fw::Image>>();
    app.insert_resource(engine::DynamicQualityController{});
    app.insert_resource(Weather::Night);
    app.insert_resource(fw::AmbientLight{});
    app.insert_resource(fw::ClearColor{});
    app.init_resource<SceneSunlight>();
    // Spawning is a start-up system and lighting an update system, so a single update both creates
    // the entities and lights them.
    app.add_systems(fw::Startup{}, fw::system("spawn", &spawn_render_scene));
    app.add_systems(fw::Update{}, fw::system("light", &apply_scene_lighting));
    // The volume copies settings that the lighting writes, so it has to run after it; otherwise
    // the first frame could show figures from before the lighting.
    app.add_systems(fw::Update{}, fw::SystemConfigs(fw::system("mist volume", &sync_urban_mist_volume))
                                      .after(fw::system("light", &apply_scene_lighting)));
    app.update();
  }
  // Collects the entities that carry M by building the query by hand outside a system. The ids are
  // copied out, so callers may count and index them after the query is gone.
  template <class T, class M>
  std::vector<fw::Entity> with() {
    auto state = app.world().query<fw::Entity, fw::With<M>>();
    fw::Query<fw::Entity, fw::With<M>> q(app.world(), state, {}, app.world().change_tick());
    std::vector<fw::Entity> out;
    for (fw::Entity e : q) out.push_back(e);
    return out;
  }
};

TEST(RenderScene, spawns_the_sun_mist_lights_and_camera_and_the_first_frame_lights_them) {
  SceneApp s;
  fw::World& w = s.app.world();
  // The extra parentheses keep the macro from splitting its argument at the comma between the
  // template parameters.
  EXPECT_EQ((s.with<fw::Entity, Sun>().size()), 1u);
  EXPECT_EQ((s.with<fw::Entity, UrbanMist>().size()), 1u);
  EXPECT_EQ((s.with<fw::Entity, GameCamera>().size()), 1u);
  const auto plaza = s.with<fw::Entity, PlazaLight>();
  const auto landmarks = s.with<fw::Entity, LandmarkLight>();
  ASSERT_EQ(plaza.size(), 5u);
  ASSERT_EQ(landmarks.size(), 12u);
  for (fw::Entity e : plaza) EXPECT_EQ(w.get<fw::PointLight>(e)->intensity, 9600.0f);
  for (fw::Entity e : landmarks) {
    // The landmark component keeps the full intensity and the spot light receives the scaled one,
    // so dimming starts from the same base each time instead of piling up.
    const float full = w.get<LandmarkLight>(e)->intensity;
    EXPECT_EQ(w.get<fw::SpotLight>(e)->intensity, full * 0.72f);
    EXPECT_EQ(w.get<fw::SpotLight>(e)->inner_angle, 0.52f * w.get<fw::SpotLight>(e)->outer_angle);
  }
  // The mist carries its texture; the camera keeps the render-scale marker.
  const fw::Entity mist = s.with<fw::Entity, UrbanMist>()[0];
  const auto& images = w.resource<fw::Assets<fw::Image>>();
  const fw::Image* texture = images.get(w.get<UrbanMistSettings>(mist)->density_texture);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->size().depth_or_array_layers, 24u);
  EXPECT_EQ(w.get<UrbanMistSettings>(mist)->density_factor, 0.0009f);
  // Its fog volume follows the settings the lighting wrote.
  const fw::FogVolume* volume = w.get<fw::FogVolume>(mist);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->density_factor, 0.0009f);
  EXPECT_EQ(volume->fog_color, w.get<UrbanMistSettings>(mist)->fog_color);
  ASSERT_TRUE(volume->density_texture.has_value());
  // Equal ids mean the volume shares the mist's image instead of holding a second copy.
  EXPECT_EQ(volume->density_texture->id(), w.get<UrbanMistSettings>(mist)->density_texture.id());
  EXPECT_EQ(volume->scattering_asymmetry, 0.57f);
  const fw::Entity camera = s.with<fw::Entity, GameCamera>()[0];
  EXPECT_TRUE(w.get<engine::DrovanCameraQuality>(camera));
  EXPECT_EQ(w.get<fw::Exposure>(camera)->ev100, 6.9f);
  // Without filterable floats (no device here) the sky is the clear colour,
  // which follows the fog colour.
  EXPECT_FALSE(scene_has_atmosphere(nullptr));
  // The expected colour comes from scene_lighting itself, so this checks that the system passes it
  // on, not what the colour is.
  EXPECT_EQ(w.resource<fw::ClearColor>().color, scene_lighting(Weather::Night, NO_CLOCK, false).fog_color);
  const SceneSunlight& sun = w.resource<SceneSunlight>();
  EXPECT_EQ(sun.sun_lux, 175.0f);
  EXPECT_EQ(sun.exposure_ev100, 6.9f);
  EXPECT_EQ(w.get<fw::SunDisk>(s.with<fw::Entity, Sun>()[0])->intensity, 0.0f);
}

TEST(RenderScene, scene_sunlight_follows_the_weather_and_a_present_clock_minute) {
  SceneApp s;
  fw::World& w = s.app.world();
  struct Row {
    Weather weather;
    float lux, ev;
  };
  // The fixture starts at Night and each row differs from the one before, so every step is a real
  // change that must get through the gate.
  const Row rows[] = {{Weather::Sunset, 31000.0f, 11.05f},
                      {Weather::AfterRain, 26000.0f, 12.15f},
                      {Weather::Night, 175.0f, 6.9f},
                      {Weather::Rain, 10400.0f, 10.55f}};
  for (const Row& r : rows) {
    w.resource_mut<Weather>().write() = r.weather;
    s.app.update();
    EXPECT_EQ(w.resource<SceneSunlight>().sun_lux, r.lux) << int(r.weather);
    EXPECT_EQ(w.resource<SceneSunlight>().exposure_ev100, r.ev) << int(r.weather);
  }
  // The lighting runs only on a change: a hand-written figure survives a
  // frame with the same inputs.
  w.resource_mut<SceneSunlight>().write().sun_lux = -1.0f;
  s.app.update();
  // -1 is a marker no lighting pass would write: still finding it proves that the system skipped
  // the frame.
  EXPECT_EQ(w.resource<SceneSunlight>().sun_lux, -1.0f);
  // A present clock re-runs on each new minute.
  SKY_CLOCK.set(SkyClock{720});
  s.app.update();
  const float noon = w.resource<SceneSunlight>().sun_lux;
  EXPECT_GT(noon, 0.0f);
  // The marker goes back in so that the next check can only pass if minute 721 caused a fresh run.
  w.resource_mut<SceneSunlight>().write().sun_lux = -1.0f;
  SKY_CLOCK.set(SkyClock{721});
  s.app.update();
  EXPECT_GT(w.resource<SceneSunlight>().sun_lux, 0.0f);
  // The clock is global, so it is cleared for later tests in the same process. The checks above
  // are non-fatal, so this line is reached even when one fails.
  SKY_CLOCK.set(SkyClock{});
}

TEST(RenderScene, a_camera_with_the_sky_light_gets_the_environment_intensity_and_the_clear_colour_stays) {
  SceneApp s;
  fw::World& w = s.app.world();
  // No device and no medium store here, so no atmosphere came with the
  // scene: the camera has no settings and no sky light.
  const fw::Entity camera = s.with<fw::Entity, GameCamera>()[0];
  EXPECT_FALSE(w.get<lit_renderer::AtmosphereSettings>(camera));
  EXPECT_FALSE(w.get<fw::AtmosphereEnvironmentMapLight>(camera));
  EXPECT_TRUE((s.with<fw::Entity, fw::Atmosphere>().empty()));
  EXPECT_EQ(scene_atmosphere_summary(w), "off (clear colour)");

  // With the sky light (as a filtering device gives it), a weather change
  // writes the preset's environment intensity into it and leaves the clear
  // colour, which the sky covers, as it was.
  w.insert(camera, lit_renderer::game_atmosphere_settings(), scene_environment_light());
  // Red stands in as a marker: if the lighting still wrote the fog colour, it would be
  // overwritten.
  w.resource_mut<fw::ClearColor>().write().color = fw::Color::srgb(1.0f, 0.0f, 0.0f);
  w.resource_mut<Weather>().write() = Weather::Sunset;
  s.app.update();
  // The inserted light started at 0.78, so 1.23 can only come from the weather change.
  EXPECT_EQ(w.get<fw::AtmosphereEnvironmentMapLight>(camera)->intensity, 1.23f);
  EXPECT_EQ(w.resource<fw::ClearColor>().color, fw::Color::srgb(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(scene_atmosphere_summary(w),
            "0 views, tables 256x128, 32x32, 384x192, 32x32x32, sky probe 128, mode lookup");
}

TEST(RenderScene, the_planet_puts_its_surface_at_the_ground_and_the_sky_light_starts_at_0_78) {
  const fw::Atmosphere a = scene_atmosphere({});
  EXPECT_EQ(a.inner_radius, 6'360'000.0f);
  EXPECT_EQ(a.outer_radius, 6'460'000.0f);
  EXPECT_EQ(a.ground_albedo, (fw::Vec3{0.3f, 0.3f, 0.3f}));
  // The centre lies one inner radius below the origin, at y = -6360000, which puts the ground at y
  // = 0. Floats hold whole numbers of this size exactly, so the sum is compared without tolerance.
  EXPECT_EQ(SCENE_PLANET_CENTRE.y + a.inner_radius, 0.0f);
  const fw::AtmosphereEnvironmentMapLight light = scene_environment_light();
  EXPECT_EQ(light.intensity, 0.78f);
  EXPECT_EQ(light.size, (fw::UVec2{128, 128}));
  EXPECT_TRUE(light.affects_lightmapped_mesh_diffuse);
  lit_renderer::AtmosphereSettings raymarched = lit_renderer::game_atmosphere_settings();
  raymarched.rendering_method = lit_renderer::AtmosphereMode::Raymarched;
  // This form takes the view count and components directly, so cases that need a renderer can be
  // tested without one. A null sky light prints as none.
  EXPECT_EQ(scene_atmosphere_summary(2, &raymarched, nullptr),
            "2 views, tables 256x128, 32x32, 384x192, 32x32x32, sky probe none, mode raymarched");
}

TEST(RenderScene, volumetric_lighting_gives_the_camera_22_steps_of_white_unlit_ambient_fog) {
  fw::App app;
  add_render_scene(app);
  // Fatal, because the next line reads the resource. No frame is run: registering the scene alone
  // must provide the hook.
  ASSERT_TRUE(app.world().contains_resource<SceneFeatureHooks>());
  EXPECT_TRUE(static_cast<bool>(app.world().resource<SceneFeatureHooks>().volumetric_fog));
  const fw::VolumetricFog fog = scene_volumetric_fog();
  EXPECT_EQ(fog.step_count, 22u);
  EXPECT_EQ(fog.ambient_intensity, 0.0f);
  EXPECT_EQ(fog.jitter_strength, 0.0f);
  EXPECT_EQ(fog.ambient_color, fw::Color::linear_rgb(1.0f, 1.0f, 1.0f));
}

}  // namespace
}  // namespace kelvo::game

// Rain: the eased intensity, the drop counts per tier and over water, and
// the layers over frames (shown, hidden, mesh swaps without spawning).

#include "kelvo/game/rain/rain.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fw/app.hpp"

namespace kelvo::game::rain {
namespace {

using engine::QualityProfile;
constexpr float FRAME = 1.0f / 60.0f;

// rain_frame keeps nothing between calls, so each case passes its own starting intensity.
TEST(Rain, counts_by_tier_and_water_and_both_hide_below_the_threshold) {
  // One frame of rain already shows the layers.
  RainFrame f = rain_frame(0.0f, FRAME, 1.0f, Weather::Rain, QualityProfile::Eco, false);
  // The first step lands near 0.08, already above the 0.015 threshold.
  EXPECT_NEAR(f.intensity, 1.0f - std::exp(-5.0f * FRAME), 1e-6f);
  EXPECT_EQ(f.counts, (std::array<std::uint32_t, 2>{320, 0}));
  f = rain_frame(1.0f, FRAME, 1.0f, Weather::Rain, QualityProfile::Ultra, true);
  // Starting at 1 with a target of 1 keeps the intensity still, so the tier and the water flag
  // alone decide these counts.
  EXPECT_EQ(f.counts, (std::array<std::uint32_t, 2>{1900, 0}));
  f = rain_frame(1.0f, FRAME, 1.0f, Weather::Rain, QualityProfile::Ultra, false);
  EXPECT_EQ(f.counts, (std::array<std::uint32_t, 2>{1900, 260}));
  f = rain_frame(1.0f, FRAME, 1.0f, Weather::Rain, QualityProfile::Power, false);
  EXPECT_EQ(f.counts, (std::array<std::uint32_t, 2>{860, 110}));
  // Decaying: shown while above 0.015, hidden at or below.
  f = rain_frame(0.0153f, 0.0f, 1.0f, Weather::Daylight, QualityProfile::Power, false);
  // A dt of 0 makes the easing factor exp(0) = 1, so the given intensity comes through unchanged
  // and the threshold can be tested precisely.
  EXPECT_EQ(f.counts[0], 860u);
  f = rain_frame(0.015f, 0.0f, 1.0f, Weather::Daylight, QualityProfile::Power, false);
  // The comparison is strict: an intensity equal to the threshold counts as hidden.
  EXPECT_EQ(f.counts, (std::array<std::uint32_t, 2>{0, 0}));
  // The shader's motion vector.
  EXPECT_EQ(f.motion.x, 1.0f);
  // With t = 1 the phases are just 0.32 and 0.27, and the same float expressions allow exact
  // comparison.
  EXPECT_EQ(f.motion.z, 2.45f + 0.88f * std::sin(0.32f));
  EXPECT_EQ(f.motion.w, -0.75f + 0.45f * std::cos(0.27f));
}

// A small world with the resources update_rain reads, registered by hand instead of through
// add_rain. No CityGround is inserted, so over_water stays false and ripples can show. The camera
// stands away from the origin, so a layer left at its spawn transform would fail the position
// check.
struct RainApp {
  fw::App app;
  fw::Entity camera;
  RainApp() {
    app.init_resource<fw::Assets<fw::Mesh>>();
    app.insert_resource(fw::Time<>{});
    app.insert_resource(Weather::Rain);
    app.insert_resource(engine::DynamicQualityController(QualityProfile::Balanced, QualityProfile::Balanced, 60.0f));
    app.init_resource<fw::Assets<RainMaterial>>();
    app.init_resource<RainStatus>();
    app.add_systems(fw::Startup{}, fw::system("spawn", &spawn_rain_layers));
    app.add_systems(fw::Update{}, fw::system("update", &update_rain));
    camera = app.world().spawn(GameCamera{}, fw::Transform::from_xyz(5.0f, 2.0f, -7.0f)).id();
  }
  // Time moves before the update, so the systems see a step of 1/60 s.
  void frame() {
    app.world().resource_mut<fw::Time<>>().write().advance_by(fw::Duration::from_secs_f64(1.0 / 60.0));
    app.update();
  }
  // Sorting by layer number puts drops at index 0 whatever order the query yields. The pointers
  // refer to components inside the world, so they hold only while those components are neither
  // moved nor removed.
  std::vector<std::pair<const RainLayer*, fw::Entity>> layers() {
    auto state = app.world().query<fw::Entity, fw::With<RainLayer>>();
    fw::Query<fw::Entity, fw::With<RainLayer>> q(app.world(), state, {}, app.world().change_tick());
    std::vector<std::pair<const RainLayer*, fw::Entity>> out;
    for (fw::Entity e : q) out.emplace_back(app.world().get<RainLayer>(e), e);
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first->layer < b.first->layer; });
    return out;
  }
};

TEST(Rain, layers_follow_the_camera_and_a_tier_change_swaps_meshes_only) {
  RainApp r;
  r.frame();
  fw::World& w = r.app.world();
  auto layers = r.layers();
  ASSERT_EQ(layers.size(), 2u);
  // Two layers times three levels gives six, including the one-quad mesh for the ripples of level
  // 0.
  const std::size_t meshes = w.resource<fw::Assets<fw::Mesh>>().len();
  EXPECT_EQ(meshes, 6u);
  for (auto [layer, e] : layers) {
    EXPECT_EQ(*w.get<fw::Visibility>(e), fw::Visibility::Visible);
    // Spawning assigns meshes[0], so finding meshes[1] shows that the update swapped it for the
    // Balanced tier.
    EXPECT_EQ(w.get<fw::Mesh3d>(e)->handle, layer->meshes[1]);
    EXPECT_EQ(w.get<fw::Transform>(e)->translation, (fw::Vec3{5.0f, 2.0f, -7.0f}));
    const auto* m = w.resource<fw::Assets<RainMaterial>>().get(w.get<lit_renderer::MeshMaterial3d<RainMaterial>>(e)->handle);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->layer.x, float(layer->layer));
    EXPECT_GT(m->motion.y, 0.0f);
  }
  EXPECT_EQ(w.resource<RainStatus>().drops, 860u);
  EXPECT_EQ(w.resource<RainStatus>().ripples, 110u);
  // Ultra: the 1900-drop mesh, nothing new built or spawned.
  w.resource_mut<engine::DynamicQualityController>().write() =
      engine::DynamicQualityController(QualityProfile::Ultra, QualityProfile::Ultra, 60.0f);
  r.frame();
  EXPECT_EQ(w.get<fw::Mesh3d>(layers[0].second)->handle, layers[0].first->meshes[2]);
  EXPECT_EQ(w.resource<fw::Assets<fw::Mesh>>().len(), meshes);
  EXPECT_EQ(r.layers().size(), 2u);
  EXPECT_EQ(w.resource<RainStatus>().drops, 1900u);
  // Dry weather: the intensity decays, and within a second both hide.
  w.resource_mut<Weather>().write() = Weather::Daylight;
  // Two rainy frames brought the intensity to about 0.154; decaying by exp(-5/60) per frame, it
  // falls below 0.015 after 28 frames, well within these 60.
  for (int i = 0; i < 60; ++i) r.frame();
  // Strength is compared with itself here, so this line checks just the two counts; the next one
  // bounds the strength.
  EXPECT_EQ(w.resource<RainStatus>(), (RainStatus{0, 0, w.resource<RainStatus>().strength}));
  EXPECT_LE(w.resource<RainStatus>().strength, SHOW_THRESHOLD);
  for (auto [layer, e] : r.layers()) EXPECT_EQ(*w.get<fw::Visibility>(e), fw::Visibility::Hidden);
}

}  // namespace
}  // namespace kelvo::game::rain

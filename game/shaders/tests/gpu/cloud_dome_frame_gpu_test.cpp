// "clouds.wesl" through the whole lit renderer on the Vulkan device: the
// dome the game spawns (its mesh, its 128³ noise image with eight mips and
// its sampler) seen from inside, looking up towards a low light, over a black
// clear, with the clock held still. Only the direction of each fragment from
// the camera enters the march, so the dome is drawn at a scale that fits the
// test camera's far plane. Each pixel's camera ray is marched in C++ as the
// fragment marches it (layer span, noise coordinates, the shared density,
// absorption, forward scattering, the day, dusk and moon tint); the HDR
// read-back must match it. PNGs land under the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fw/ecs/query.hpp"
#include "fw/time/time.hpp"
#include "kelvo/game/clouds/clouds.hpp"
#include "kelvo/game/materials/material_types.hpp"
#include "kelvo/lit_renderer/plugin/material_plugin.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"

namespace kelvo::game {
namespace {

using clouds::CloudMaterial;
using render_passes::testing::HalfTexel;
using lit_renderer::testing::LitApp;

constexpr std::uint32_t W = 128, H = 96;
constexpr float FOV_Y = 1.0f;
// The device filters the 8-bit noise at a precision of its own (a lookup
// lands up to a few thousandths off a float trilinear blend), and the march
// amplifies it: a ramp of the density spans 0.18 of the noise and a step
// near the horizon is hundreds of units long. So a pixel may be off by up to
// 0.03 (a tenth of a typical cloud's value), while the frame's errors
// cancel: their mean stays within 0.0005 and their root mean square within
// 0.004 (half a pixel's shift of the picture gives 0.013, a tint term left
// out 0.006).
constexpr double PIXEL_TOLERANCE = 0.03, MEAN_TOLERANCE = 0.0005, RMS_TOLERANCE = 0.004;
// Rays this close to the horizon march thousands of units per step, where
// a rounding of the rasterised direction moves the samples by whole texels.
constexpr float MIN_SLOPE = 0.08f;

struct Rgba {
  float r, g, b, a;
};

// The fragment of "clouds.wesl" for the unit ray `dir` from `origin` with
// the wrapped clock at `seconds`, in the shader's float steps.
Rgba dome_colour(const CloudMaterial& m, std::span<const std::uint8_t> volume, fw::Vec3 origin, fw::Vec3 dir,
                 float seconds) {
  if (dir.y <= 0.01f) return {0.0f, 0.0f, 0.0f, 0.0f};
  const int steps = std::max(static_cast<int>(m.p0.z), 1);
  const float up = std::max(dir.y, 0.01f);
  const float enter = 1150.0f / up, leave = 1880.0f / up;
  const float step_length = (leave - enter) / static_cast<float>(steps);
  const float t = seconds / 3600.0f;
  
  float transmittance = 1.0f, light = 0.0f;
  const fw::Vec3 sun = fw::Vec3{m.p1.x, m.p1.y, m.p1.z}.normalize();
  const float phase = 0.6f + 0.8f * std::pow(std::max(dir.dot(sun), 0.0f), 6.0f);
  for (int i = 0; i < steps; ++i) {
    const float d = enter + (static_cast<float>(i) + 0.5f) * step_length;
    const fw::Vec3 p = origin + dir * d;
    const float hn = (d * dir.y - 1150.0f) / (1880.0f - 1150.0f);
    const float u = (0.8f * p.x + 0.6f * p.z) * 0.00008f;
    const float v = (0.8f * p.z - 0.6f * p.x) * 0.00008f;
    const float w = hn * 0.0925f + 0.0425f;
    const float s1 = clouds::sample_volume(volume, t + u, v - t, w);
    const float s2 = clouds::sample_volume(volume, 3.0f * t - 2.7f * v + 0.1025f, 2.7f * u + 3.0f * t + 0.1025f,
                                           1.8f * w + 0.1025f);
    const float density = clouds::cloud_layer_density(s1, s2, hn, m.p0.y);
    const float absorbed = std::exp(-0.004f * density * step_length);
    light += transmittance * (1.0f - absorbed) * (0.35f + 0.65f * hn);
    transmittance *= absorbed;
  }
  const fw::Vec3 day = fw::Vec3{1.0f, 0.99f, 0.97f} * (m.p0.w * m.p1.w);
  const fw::Vec3 dusk = fw::Vec3{1.0f, 0.72f, 0.52f} * m.p0.w;
  const fw::Vec3 moon = fw::Vec3{0.55f, 0.62f, 0.8f} * m.p4.w;
  const float k = m.p2.x * 0.6f;
  const fw::Vec3 tint = day * (1.0f - k) + dusk * k + moon * (m.p2.y * 0.2f);
  const fw::Vec3 c = tint * (light * phase);
  return {c.x, c.y, c.z, 1.0f - transmittance};
}

// Draws the game's dome with `look`'s five vectors and compares every
// pixel above the horizon with the model; `png` names the frame's picture.
void expect_dome_frame_matches_the_model(CloudMaterial look, const std::string& png) {
  LitApp lit(W, H, KELVO_ASSET_ROOT);
  lit.app.add_plugins(lit_renderer::MaterialPlugin<CloudMaterial>{});
  // The clock jumps 850 s on each of the first two frames (the noise drifts
  // by dozens of texels, so the march's time terms count), then stands
  // still for the frames drawn.
  lit.app.insert_resource(fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_secs(850)}});
  lit.app.add_systems(fw::Startup{}, fw::system("spawn the cloud dome", &clouds::spawn_cloud_dome));
  // Away from the world's origin, so the march's absolute positions count.
  const fw::Vec3 eye{370.0f, 2.0f, -550.0f};
  const fw::Transform view =
      fw::Transform::from_translation(eye).looking_at(eye + fw::Vec3{-0.45f, 0.42f, -0.75f}, fw::Vec3::Y);
  lit.spawn_camera(view, FOV_Y);
  lit.start();
  fw::World& world = lit.app.world();
  world.resource_mut<fw::Time<fw::Virtual>>().write().set_max_delta(fw::Duration::from_secs(3600));
  lit.app.update();  // runs the spawn
  lit.app.update();
  world.insert_resource(fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration{}}});
  const float seconds = world.resource<fw::Time<>>().elapsed_secs_wrapped();
  ASSERT_GT(seconds, 60.0f);
  auto state = world.query<fw::Entity, fw::With<clouds::CloudDome>>();
  std::vector<fw::Entity> domes;
  for (fw::Entity e : fw::Query<fw::Entity, fw::With<clouds::CloudDome>>(world, state, {}, world.change_tick()))
    domes.push_back(e);
  const std::size_t found = domes.size();
  for (fw::Entity e : domes) {
    auto transform = world.get_mut<fw::Transform>(e);
    ASSERT_TRUE(transform);
    transform->write().translation = eye;
    transform->write().scale = fw::Vec3{1.0f, 1.0f, 1.0f} * (60.0f / clouds::DOME_RADIUS);
    const auto* material = world.get<lit_renderer::MeshMaterial3d<CloudMaterial>>(e);
    ASSERT_NE(material, nullptr);
    CloudMaterial* m = world.resource_mut<fw::Assets<CloudMaterial>>().write().get_mut(material->handle);
    ASSERT_NE(m, nullptr);
    look.noise = m->noise;
    *m = look;
  }
  ASSERT_EQ(found, 1u);
  const std::vector<std::uint8_t> volume = world.resource<clouds::CloudNoiseVolume>().texels;

  const std::vector<HalfTexel> got = lit.draw(6);
  if (!LitApp::drawing()) GTEST_SKIP() << "nothing draws on this back end";
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  render_passes::testing::write_half_texels_png(got, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / png);

  const fw::Mat4 world_from_clip = lit.clip_from_world(view, FOV_Y).inverse();
  int checked = 0, cloudy = 0, bad = 0, below = 0;
  double worst = 0.0, sum = 0.0, sum_squares = 0.0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const float nx = (x + 0.5f) / W * 2.0f - 1.0f, ny = 1.0f - (y + 0.5f) / H * 2.0f;
      const fw::Vec4 far = world_from_clip * fw::Vec4{nx, ny, 0.01f, 1.0f};
      const fw::Vec3 dir = (fw::Vec3{far.x / far.w, far.y / far.w, far.z / far.w} - eye).normalize();
      const HalfTexel& t = got[y * W + x];
      if (dir.y <= 0.0f) {
        // Below the horizon the fragment writes nothing over the clear.
        ++below;
        EXPECT_EQ(t.r + t.g + t.b, 0.0f) << "(" << x << ", " << y << ")";
        continue;
      }
      if (dir.y < MIN_SLOPE) continue;
      const Rgba want = dome_colour(look, volume, eye, dir, seconds);
      ++checked;
      if (want.a > 0.2f) ++cloudy;
      // Premultiplied over black: the colour as written.
      const double g[3] = {t.r, t.g, t.b}, w[3] = {want.r, want.g, want.b};
      for (int c = 0; c < 3; ++c) {
        const double error = g[c] - w[c];
        sum += error;
        sum_squares += error * error;
        worst = std::max(worst, std::fabs(error));
        if (std::fabs(error) > PIXEL_TOLERANCE && bad++ < 5)
          ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": drawn " << g[c] << ", model " << w[c];
      }
    }
  EXPECT_EQ(bad, 0);
  const double mean = sum / (3.0 * checked), rms = std::sqrt(sum_squares / (3.0 * checked));
  EXPECT_LT(std::fabs(mean), MEAN_TOLERANCE);
  EXPECT_LT(rms, RMS_TOLERANCE);
  EXPECT_GT(checked, int(W * H / 2)) << "too few sky pixels were compared";
  EXPECT_GT(cloudy, checked / 10) << "too few cloudy pixels: the frame does not test the march";
  EXPECT_LT(cloudy, checked) << "no clear sky in view";
  EXPECT_GT(below, 0);
  std::printf("dome frame %s at %.1f s: %d pixels compared, %d cloudy; error mean %.6f, root mean square %.5f, largest %.5f\n",
              png.c_str(), double(seconds), checked, cloudy, mean, rms, worst);
}

TEST(CloudDomeFrameGpu, the_dome_matches_a_model_of_its_march_at_every_pixel_above_the_horizon) {
  // Dusk with the moon up: every term of the tint counts. The light is a
  // low sun inside the view, so forward scattering varies across the frame;
  // 12 steps as at quality 2.
  const fw::Vec3 sun = fw::Vec3{-0.55f, 0.35f, -0.76f}.normalize();
  CloudMaterial look;
  look.p0 = {1.0f, 0.56f, 12.0f, 0.93f};
  look.p1 = {sun.x, sun.y, sun.z, 1.04f};
  look.p2 = {0.7f, 0.45f, 0.2f, 0.0f};
  look.p3 = {sun.x, sun.y, sun.z, 0.0f};
  look.p4 = {0.4f, 0.5f, 0.77f, 0.8f};
  expect_dome_frame_matches_the_model(look, "cloud_dome.png");
}

TEST(CloudDomeFrameGpu, the_games_sunset_row_at_quality_4_matches_the_model) {
  // The vectors the game writes for sunset at the highest cloud quality:
  // 26 steps, the sun as the light, twilight in the tint.
  const clouds::CloudDomeParameters p = clouds::cloud_dome_parameters(Weather::Sunset, 4, SkyClock{});
  ASSERT_EQ(p.p0.z, 26.0f);
  CloudMaterial look;
  look.p0 = p.p0;
  look.p1 = p.p1;
  look.p2 = p.p2;
  look.p3 = p.p3;
  look.p4 = p.p4;
  expect_dome_frame_matches_the_model(look, "cloud_dome_sunset.png");
}

}  // namespace
}  // namespace kelvo::game

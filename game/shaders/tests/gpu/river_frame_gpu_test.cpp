// "rivers.wesl" through the whole lit renderer on the Vulkan device: a flat
// river surface under a sun behind the camera, the clock held at 0. Each
// pixel's camera ray is traced to the water plane and the fragment's colour
// recomputed in C++ (ripple normal, Fresnel mix of the deep and sky
// colours, glint, foam, twilight tint); the HDR read-back must match it.
// A PNG of the frame lands under the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "fw/scene/primitive_meshes.hpp"
#include "fw/time/time.hpp"
#include "kelvo/game/materials/material_types.hpp"
#include "kelvo/game/scenery/river_material.hpp"
#include "kelvo/lit_renderer/plugin/material_plugin.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"

// Mesa's CPU device keeps blocks of its own past the device's end (once
// for the whole executable).
extern "C" const char* __lsan_default_suppressions() { return "leak:libvulkan_lvp.so\nleak:libLLVM-15.so\n"; }

namespace kelvo::game {
namespace {

using render_passes::testing::HalfTexel;
using lit_renderer::testing::LitApp;

constexpr std::uint32_t W = 96, H = 64;
constexpr float FOV_Y = 0.8f, HALF = 30.0f;
// Half floats keep 11 bits; the traced point differs from the rasterised one
// by float rounding only.
constexpr double RELATIVE_TOLERANCE = 0.01, ABSOLUTE_TOLERANCE = 2e-4;

struct V3 {
  double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 normalize(V3 a) { return a * (1.0 / std::sqrt(dot(a, a))); }
V3 mix(V3 a, V3 b, double t) { return a * (1.0 - t) + b * t; }

// The fragment of "rivers.wesl" at water point `p` at time 0.
V3 river_colour(const rivers::RiverMaterial& m, V3 p, V3 eye) {
  const V3 sun = normalize({m.q0.x, m.q0.y, m.q0.z});
  const double roughness = m.q1.z;
  const double r = roughness + 0.5 * m.q1.w;
  const double a = std::cos((p.x * 0.61 + p.z * 0.79) * 1.7);
  const double b = std::cos((p.x * -0.83 + p.z * 0.55) * 2.3);
  const double k = 0.04 + 0.1 * r;
  const V3 n = normalize({-(0.61 * a - 0.83 * b) * k, 1.0, -(0.79 * a + 0.55 * b) * k});
  const V3 view_dir = normalize(eye + p * -1.0);
  const double fresnel = 0.02 + 0.98 * std::pow(1.0 - std::max(dot(n, view_dir), 0.0), 5.0);
  const V3 sky = mix({0.02, 0.03, 0.06}, {0.42, 0.55, 0.68}, m.q1.x) * m.q3.w;
  const V3 deep = mix({0.004, 0.008, 0.012}, {0.03, 0.06, 0.07}, m.q1.x);
  V3 colour = mix(deep, sky * m.q3.x, fresnel);
  const V3 h = normalize(view_dir + sun);
  const double glint = std::pow(std::max(dot(n, h), 0.0), 900.0 + (60.0 - 900.0) * std::clamp(roughness, 0.0, 1.0));
  colour = colour + V3{m.q2.x, m.q2.y, m.q2.z} * (glint * m.q0.w * 4.0);
  colour = colour + V3{1, 1, 1} * (m.q3.y * 0.05 * m.q1.w);
  const V3 tint = mix({1, 1, 1}, {1.08, 0.96, 0.88}, m.q1.y);
  return {colour.x * tint.x, colour.y * tint.y, colour.z * tint.z};
}

TEST(RiverFrameGpu, the_water_matches_the_fragment_model_at_every_traced_pixel) {
  LitApp lit(W, H, KELVO_ASSET_ROOT);
  lit.app.add_plugins(lit_renderer::MaterialPlugin<rivers::RiverMaterial>{});
  lit.app.insert_resource(fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration{}}});
  // Rain and twilight on, so every term of the fragment counts.
  rivers::RiverMaterial river;
  river.q0 = {0.2f, 0.5f, 0.85f, 1.0f};
  river.q1 = {0.8f, 0.4f, 0.3f, 1.0f};
  river.q2 = {1.0f, 0.9f, 0.8f, 0.0f};
  river.q3 = {0.95f, 0.14f, 2.0f, 1.2f};
  const fw::Transform eye = fw::Transform::from_xyz(0.0f, 3.0f, 8.0f).looking_at({0.0f, 0.0f, 0.0f}, fw::Vec3::Y);
  lit.spawn_camera(eye, FOV_Y);
  fw::Transform flat;
  flat.rotation = fw::Quat::from_rotation_x(-std::numbers::pi_v<float> / 2.0f);
  const auto material = lit.app.world().resource_mut<fw::Assets<rivers::RiverMaterial>>().write().add(river);
  lit.app.world().spawn(fw::Mesh3d{lit.meshes().add(fw::Rectangle{{HALF, HALF}}.mesh())},
                        lit_renderer::MeshMaterial3d<rivers::RiverMaterial>{material}, flat);
  const std::vector<HalfTexel> got = lit.draw(6);
  if (!LitApp::drawing()) GTEST_SKIP() << "nothing draws on this back end";
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  render_passes::testing::write_half_texels_png(got, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / "river_frame.png");

  const fw::Mat4 world_from_clip = lit.clip_from_world(eye, FOV_Y).inverse();
  const V3 eye_at{0.0, 3.0, 8.0};
  int checked = 0, bad = 0, sky = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const float nx = (x + 0.5f) / W * 2.0f - 1.0f, ny = 1.0f - (y + 0.5f) / H * 2.0f;
      const fw::Vec4 far = world_from_clip * fw::Vec4{nx, ny, 0.01f, 1.0f};
      const V3 at{far.x / far.w, far.y / far.w, far.z / far.w};
      const V3 d = at + eye_at * -1.0;
      const HalfTexel& t = got[y * W + x];
      if (d.y >= -1e-3) {
        // Above the horizon: the clear colour.
        ++sky;
        EXPECT_EQ(t.r + t.g + t.b, 0.0f) << "(" << x << ", " << y << ")";
        continue;
      }
      const double s = -eye_at.y / d.y;
      const V3 p = eye_at + d * s;
      if (std::fabs(p.x) > HALF - 1.0 || std::fabs(p.z) > HALF - 1.0 || s * std::sqrt(dot(d, d)) > 25.0) continue;
      const V3 want = river_colour(river, p, eye_at);
      ++checked;
      const double g[3] = {t.r, t.g, t.b}, w[3] = {want.x, want.y, want.z};
      for (int c = 0; c < 3; ++c)
        if (std::fabs(g[c] - w[c]) > RELATIVE_TOLERANCE * w[c] + ABSOLUTE_TOLERANCE && bad++ < 5)
          ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": drawn " << g[c] << ", model " << w[c];
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(checked, int(W * H / 4)) << "too few water pixels were compared";
  EXPECT_GT(sky, 0);
}

}  // namespace
}  // namespace kelvo::game

// "rain.wesl" through the whole lit renderer on the Vulkan device, both
// layers as the camera the layer follows sees them, blended over a black
// clear: the ripple layer of a few dozen drops seen from above, and the
// streak layer of a few thousand falling drops seen from the middle of its
// box. Each pixel's camera ray is traced to the ripple plane or to each
// streak's quad, the drops are placed in C++ from their numbers and the
// material's motion exactly as the vertex shader places them, and the
// fragment's alpha is recomputed; the HDR read-back must equal the rain
// colour times it. PNGs land under the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "fw/scene/visibility.hpp"
#include "kelvo/game/materials/material_types.hpp"
#include "kelvo/game/rain/rain.hpp"
#include "kelvo/game/render_assets/derived_meshes.hpp"
#include "kelvo/lit_renderer/plugin/material_plugin.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"

namespace kelvo::game {
namespace {

using render_passes::testing::HalfTexel;
using lit_renderer::testing::LitApp;

constexpr std::uint32_t W = 128, H = 96;
constexpr std::uint32_t DROPS = 64;
constexpr float FOV_Y = 0.8f, RIPPLE_Y = -1.65f, EYE_Y = 8.0f;
constexpr double RELATIVE_TOLERANCE = 0.02, ABSOLUTE_TOLERANCE = 2e-3;

float fract(float v) { return v - std::floor(v); }

struct Ripple {
  float x, z, phase;
};

struct DropHash {
  float x, y, z;
};

// The vertex shader's drop_hash, in the shader's float steps.
DropHash drop_hash(float n) {
  const float p[3] = {fract(n * 0.1031f), fract(n * 0.1030f), fract(n * 0.0973f)};
  const float d = p[0] * (p[1] + 33.33f) + p[1] * (p[2] + 33.33f) + p[2] * (p[0] + 33.33f);
  const float q[3] = {p[0] + d, p[1] + d, p[2] + d};
  return {fract((q[0] + q[1]) * q[2]), fract((q[0] + q[2]) * q[1]), fract((q[1] + q[2]) * q[0])};
}

// The vertex shader's drop_centre for layer 1.
Ripple ripple_of(float n, float t) {
  const DropHash h = drop_hash(n);
  return {(h.x * 2.0f - 1.0f) * 12.0f, (h.y * 2.0f - 1.0f) * 12.0f, fract(t * (0.9f + 0.4f * h.z) + h.z)};
}

double smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

TEST(RainFrameGpu, the_ripple_layer_matches_the_placement_and_ring_model_at_every_pixel) {
  LitApp lit(W, H, KELVO_ASSET_ROOT);
  lit.app.add_plugins(lit_renderer::MaterialPlugin<rain::RainMaterial>{});
  const rain::RainMaterial look{.motion = {0.3f, 0.8f, 0.0f, 0.0f}, .layer = {1.0f, 0.0f, 0.0f, 0.0f}};
  const fw::Transform eye = fw::Transform::from_xyz(0.0f, EYE_Y, 0.0f).looking_at({0.0f, RIPPLE_Y, 0.0f}, {0.0f, 0.0f, -1.0f});
  lit.spawn_camera(eye, FOV_Y);
  const auto material = lit.app.world().resource_mut<fw::Assets<rain::RainMaterial>>().write().add(look);
  lit.app.world().spawn(fw::Mesh3d{lit.meshes().add(render_assets::build_rain_quad_mesh(DROPS))},
                        lit_renderer::MeshMaterial3d<rain::RainMaterial>{material}, fw::NoFrustumCulling{},
                        fw::Transform{});
  const std::vector<HalfTexel> got = lit.draw(6);
  if (!LitApp::drawing()) GTEST_SKIP() << "nothing draws on this back end";
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  render_passes::testing::write_half_texels_png(got, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / "rain_ripples.png");

  std::vector<Ripple> ripples;
  for (std::uint32_t i = 0; i < DROPS; ++i) ripples.push_back(ripple_of(static_cast<float>(i), look.motion.x));
  const fw::Mat4 world_from_clip = lit.clip_from_world(eye, FOV_Y).inverse();
  int ring_pixels = 0, bad = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const float nx = (x + 0.5f) / W * 2.0f - 1.0f, ny = 1.0f - (y + 0.5f) / H * 2.0f;
      const fw::Vec4 far = world_from_clip * fw::Vec4{nx, ny, 0.01f, 1.0f};
      const double dx = far.x / far.w, dy = far.y / far.w - EYE_Y, dz = far.z / far.w;
      const double s = (RIPPLE_Y - EYE_Y) / dy;
      const double px = dx * s, pz = dz * s;
      int covering = 0;
      double alpha = 0.0;
      for (const Ripple& r : ripples) {
        const double radius = 0.05 + 0.3 * r.phase;
        const double cx = (px - r.x) / radius, cz = (pz - r.z) / radius;
        if (std::fabs(cx) > 1.0 || std::fabs(cz) > 1.0) continue;
        ++covering;
        const double ring = std::fabs(std::sqrt(cx * cx + cz * cz) - 0.85);
        alpha = 0.4 * look.motion.y * (1.0 - r.phase) * (1.0 - smoothstep(0.0, 0.15, ring));
      }
      if (covering > 1) continue;  // overlapping quads blend in draw order
      const HalfTexel& t = got[y * W + x];
      if (alpha > 0.01) ++ring_pixels;
      const double g[3] = {t.r, t.g, t.b}, w[3] = {0.78 * alpha, 0.82 * alpha, 0.88 * alpha};
      for (int c = 0; c < 3; ++c)
        if (std::fabs(g[c] - w[c]) > RELATIVE_TOLERANCE * w[c] + ABSOLUTE_TOLERANCE && bad++ < 5)
          ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": drawn " << g[c] << ", model " << w[c];
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(ring_pixels, 20) << "too few ring pixels in view";
}


struct Streak {
  double x, y, z;
};

// The vertex shader's drop_centre for layer 0: the fall through the box and
// the lean with the wind.
Streak streak_of(float n, const fw::Vec4& motion) {
  const DropHash h = drop_hash(n);
  const float x = (h.x * 2.0f - 1.0f) * 12.0f, z = (h.y * 2.0f - 1.0f) * 12.0f;
  const float fall = fract(h.z + motion.x * (7.0f + 3.0f * h.x) / 20.0f);
  const float y = 20.0f * (0.5f - fall);
  const float lean = (motion.z * 0.02f + motion.w * 0.01f) * y;
  return {x + lean, y, z};
}

TEST(RainFrameGpu, the_streak_layer_matches_the_fall_lean_and_streak_model_at_every_pixel) {
  constexpr std::uint32_t STREAKS = 3000;
  // A narrow view, so the nearer streaks (0.024 units wide) span pixels.
  constexpr float STREAK_FOV_Y = 0.5f;
  LitApp lit(W, H, KELVO_ASSET_ROOT);
  lit.app.add_plugins(lit_renderer::MaterialPlugin<rain::RainMaterial>{});
  const rain::RainMaterial look{.motion = {3.7f, 0.8f, 0.6f, -0.4f}, .layer = {0.0f, 0.0f, 0.0f, 0.0f}};
  // The layer follows the camera: both at the origin, the camera looking
  // level, turned off the axes so the streaks' right vector is too.
  const fw::Vec3 ahead = fw::Vec3{-0.35f, 0.0f, -1.0f}.normalize();
  const fw::Transform eye = fw::Transform::from_xyz(0.0f, 0.0f, 0.0f).looking_at(ahead, fw::Vec3::Y);
  lit.spawn_camera(eye, STREAK_FOV_Y);
  const auto material = lit.app.world().resource_mut<fw::Assets<rain::RainMaterial>>().write().add(look);
  lit.app.world().spawn(fw::Mesh3d{lit.meshes().add(render_assets::build_rain_quad_mesh(STREAKS))},
                        lit_renderer::MeshMaterial3d<rain::RainMaterial>{material}, fw::NoFrustumCulling{},
                        fw::Transform{});
  const std::vector<HalfTexel> got = lit.draw(6);
  if (!LitApp::drawing()) GTEST_SKIP() << "nothing draws on this back end";
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  render_passes::testing::write_half_texels_png(got, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / "rain_streaks.png");

  // Every quad stands upright in the plane of the camera's right vector.
  const fw::Vec3 right_f = eye.rotation * fw::Vec3{1.0f, 0.0f, 0.0f};
  const double right[3] = {right_f.x, right_f.y, right_f.z};
  const double width = 0.012, height = 0.2 + 0.35 * look.motion.y;
  std::vector<Streak> streaks;
  for (std::uint32_t i = 0; i < STREAKS; ++i) streaks.push_back(streak_of(static_cast<float>(i), look.motion));
  const fw::Mat4 world_from_clip = lit.clip_from_world(eye, STREAK_FOV_Y).inverse();
  int streak_pixels = 0, bad = 0, skipped = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const float nx = (x + 0.5f) / W * 2.0f - 1.0f, ny = 1.0f - (y + 0.5f) / H * 2.0f;
      const fw::Vec4 far = world_from_clip * fw::Vec4{nx, ny, 0.01f, 1.0f};
      const double d[3] = {far.x / far.w, far.y / far.w, far.z / far.w};
      // The quad's plane: points whose offset from the centre has no part
      // across right and up, n = right × up.
      const double n[3] = {-right[2], 0.0, right[0]};
      const double dn = d[0] * n[0] + d[2] * n[2];
      const double forward = d[0] * ahead.x + d[2] * ahead.z;
      int covering = 0;
      bool ambiguous = false;
      double alpha = 0.0;
      for (const Streak& st : streaks) {
        if (std::fabs(dn) < 1e-9) continue;
        const double s = (st.x * n[0] + st.z * n[2]) / dn;
        const double depth = s * forward;  // distance along the view axis
        if (depth <= 0.0) continue;
        const double hit[3] = {d[0] * s - st.x, d[1] * s - st.y, d[2] * s - st.z};
        const double cx = (hit[0] * right[0] + hit[2] * right[2]) / width, cy = hit[1] / height;
        if (std::fabs(cx) > 1.0 || std::fabs(cy) > 1.0) continue;
        // The near plane (0.1) clips the quad: too close to call.
        if (depth < 0.15) {
          ambiguous = true;
          continue;
        }
        ++covering;
        alpha = 0.35 * look.motion.y * (1.0 - std::fabs(cx)) * (1.0 - cy * cy);
      }
      if (covering > 1 || ambiguous) {  // overlapping quads blend in draw order
        ++skipped;
        continue;
      }
      const HalfTexel& t = got[y * W + x];
      if (alpha > 0.01) ++streak_pixels;
      const double g[3] = {t.r, t.g, t.b}, w[3] = {0.78 * alpha, 0.82 * alpha, 0.88 * alpha};
      for (int c = 0; c < 3; ++c)
        if (std::fabs(g[c] - w[c]) > RELATIVE_TOLERANCE * w[c] + ABSOLUTE_TOLERANCE && bad++ < 5)
          ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": drawn " << g[c] << ", model " << w[c];
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(streak_pixels, 100) << "too few streak pixels in view";
  EXPECT_LT(skipped, int(W * H / 20)) << "too many pixels left out";
  std::printf("streak frame: %d streak pixels, %d left out\n", streak_pixels, skipped);
}

}  // namespace
}  // namespace kelvo::game

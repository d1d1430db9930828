// "rain.wesl" through the whole lit renderer on the Vulkan device: the
// ripple layer of a few dozen drops seen from above, as the camera the
// layer follows sees it, blended over a black clear. Each pixel's camera ray is traced to the ripple plane, the drops
// are placed in C++ from their numbers and the material's motion exactly as
// the vertex shader places them, and the ring's alpha is recomputed; the
// HDR read-back must equal the rain colour times it. A PNG lands under the
// build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The vertex shader's drop_centre for layer 1, in the shader's float steps.
Ripple ripple_of(float n, float t) {
  const float p[3] = {fract(n * 0.1031f), fract(n * 0.1030f), fract(n * 0.0973f)};
  const float d = p[0] * (p[1] + 33.33f) + p[1] * (p[2] + 33.33f) + p[2] * (p[0] + 33.33f);
  const float q[3] = {p[0] + d, p[1] + d, p[2] + d};
  const float h[3] = {fract((q[0] + q[1]) * q[2]), fract((q[0] + q[2]) * q[1]), fract((q[1] + q[2]) * q[0])};
  return {(h[0] * 2.0f - 1.0f) * 12.0f, (h[1] * 2.0f - 1.0f) * 12.0f, fract(t * (0.9f + 0.4f * h[2]) + h[2])};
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

}  // namespace
}  // namespace kelvo::game

// A forward decal drawn through the whole lit application: the shared
// decal quad with the decal material (an unlit white standard material,
// alpha-blended, fade factor 2), seen straight from above over three black
// strips at different depths below it, which the depth prepass holds. Each
// interior pixel of the quad shows the decal's fade alpha over black, and
// is compared with the C++ port of the decal projection over the traced
// depths; the pixel at the view's centre, over the strip 1 unit below the
// quad, shows alpha 0.5. Outside the quad the strips stay black. A PNG of
// the picture goes under the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/lit_renderer/decal/forward_decal_material.hpp"
#include "kelvo/lit_renderer/decal/forward_decal_plugin.hpp"
#include "kelvo/lit_renderer/reference/forward_decal.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

// The driver's leak suppressions for this binary are in lit_scene_gpu_test.cpp.

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
using render_passes::testing::HalfTexel;

// Odd sizes: the centre pixel's ray is the view axis.
constexpr std::uint32_t W = 97, H = 97;
constexpr float FOV_Y = 0.8f;
constexpr std::uint32_t FRAMES = 6;
constexpr float CAMERA_HEIGHT = 6.0f;
constexpr float FADE = 2.0f;
// The decal quad's scale: 3 × 3 world units in the XZ plane at y = 0.
const fw::Vec3 DECAL_SCALE{3.0f, 1.0f, 3.0f};

// Strips across x below the decal: x range and height.
struct Strip {
  float x0, x1, y;
};
const std::array<Strip, 3> STRIPS = {{{-3.0f, -0.8f, -0.5f}, {-0.8f, 0.8f, -1.0f}, {0.8f, 3.0f, -2.5f}}};

fw::Transform camera() {
  return fw::Transform::from_xyz(0.0f, CAMERA_HEIGHT, 0.0f).looking_at({0.0f, 0.0f, 0.0f}, fw::Vec3{0.0f, 0.0f, -1.0f});
}
fw::Vec3 ray(std::uint32_t x, std::uint32_t y) {
  const float aspect = float(W) / float(H), k = std::tan(FOV_Y * 0.5f);
  const float nx = (float(x) + 0.5f) / float(W) * 2.0f - 1.0f, ny = 1.0f - (float(y) + 0.5f) / float(H) * 2.0f;
  return (camera().rotation * fw::Vec3{nx * aspect * k, ny * k, -1.0f}).normalize();
}

struct Traced {
  bool on_decal = false;  // the ray meets the decal quad
  fw::Vec3 decal;         // where
  int strip = -1;         // the strip below, if any
  fw::Vec3 surface;
};

Traced trace(std::uint32_t x, std::uint32_t y) {
  const fw::Vec3 o = camera().translation, d = ray(x, y);
  Traced t;
  const float td = -o.y / d.y;
  t.decal = o + d * td;
  t.on_decal = std::fabs(t.decal.x) < 0.5f * DECAL_SCALE.x && std::fabs(t.decal.z) < 0.5f * DECAL_SCALE.z;
  // The nearest strip the ray meets: the highest.
  for (std::size_t i = 0; i < STRIPS.size(); ++i) {
    const fw::Vec3 at = o + d * ((STRIPS[i].y - o.y) / d.y);
    if (at.x > STRIPS[i].x0 && at.x < STRIPS[i].x1 && std::fabs(at.z) < 3.0f &&
        (t.strip < 0 || STRIPS[i].y > t.surface.y)) {
      t.strip = int(i);
      t.surface = at;
    }
  }
  return t;
}

// The decal's alpha at a pixel: the projection's port with the traced
// depths (view-space z: the camera looks straight down).
float decal_alpha(const Traced& t, const fw::Vec4& local_tangent) {
  const fw::Vec3 eye = camera().translation;
  const fw::Vec3 V = (eye - t.decal).normalize();
  const ref::Vec4 scaled_tangent{local_tangent.x / DECAL_SCALE.x, local_tangent.y / DECAL_SCALE.y,
                                 local_tangent.z / DECAL_SCALE.z, local_tangent.w};
  const ref::ForwardDecalInformation info = ref::forward_decal_projection(
      {t.decal.x, t.decal.y, t.decal.z, 1.0f}, {0.5f, 0.5f}, {0.0f, 1.0f, 0.0f}, scaled_tangent, {V.x, V.y, V.z},
      t.decal.y - eye.y, t.surface.y - eye.y, ref::forward_decal_inv_depth_fade_factor(FADE));
  return info.alpha;
}

std::vector<HalfTexel> draw() {
  testing::LitApp lit(W, H);
  lit.spawn_camera(camera(), FOV_Y).insert(render_passes::DepthPrepass{});
  for (const Strip& s : STRIPS) {
    StandardMaterial black;
    black.base_color = fw::Color::linear_rgba(0.0f, 0.0f, 0.0f, 1.0f);
    black.unlit = true;
    fw::Transform t = fw::Transform::from_xyz(0.5f * (s.x0 + s.x1), s.y, 0.0f);
    t.rotation = fw::Quat::from_rotation_x(-std::numbers::pi_v<float> / 2.0f);
    lit.spawn_mesh(fw::Rectangle{{0.5f * (s.x1 - s.x0), 3.0f}}.mesh(), std::move(black), t);
  }
  ForwardDecalMaterial decal;
  decal.base.base_color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
  decal.base.unlit = true;
  decal.base.alpha_mode = AlphaMode::of(AlphaMode::Kind::Blend);
  decal.extension.depth_fade_factor = FADE;
  fw::World& w = lit.app.world();
  EXPECT_TRUE(w.resource<ForwardDecalPluginReport>().preparation);
  const fw::Handle<fw::Mesh> quad = w.resource<ForwardDecalQuadMesh>().handle;
  const fw::Handle<ForwardDecalMaterial> material =
      w.resource_mut<fw::Assets<ForwardDecalMaterial>>().write().add(std::move(decal));
  fw::Transform placement;
  placement.scale = DECAL_SCALE;
  w.spawn(ForwardDecal{}, fw::Mesh3d{quad}, MeshMaterial3d<ForwardDecalMaterial>{material}, placement);
  return lit.draw(FRAMES);
}

TEST(ForwardDecalSceneGpu, the_decal_fades_with_the_depth_of_the_surface_behind_it_half_at_one_unit_with_fade_two) {
  const std::vector<HalfTexel> got = draw();
  if (!testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  render_passes::testing::write_half_texels_png(got, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / "forward_decal_scene.png");

  const fw::Vec4 tangent = (*forward_decal_quad_mesh().attribute(fw::mesh_attributes::TANGENT)->as<fw::Vec4>())[0];
  std::vector<Traced> traced(got.size());
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) traced[y * W + x] = trace(x, y);
  std::array<std::size_t, STRIPS.size()> on_decal{};
  std::size_t off_decal = 0;
  std::size_t failed = 0;
  for (std::uint32_t y = 2; y + 2 < H; ++y)
    for (std::uint32_t x = 2; x + 2 < W; ++x) {
      const Traced& c = traced[y * W + x];
      bool same = c.strip >= 0;
      for (int dy = -2; dy <= 2 && same; ++dy)
        for (int dx = -2; dx <= 2 && same; ++dx) {
          const Traced& n = traced[(y + dy) * W + (x + dx)];
          same = n.strip == c.strip && n.on_decal == c.on_decal;
        }
      if (!same) continue;
      // White at the decal's alpha over black; black off the decal.
      const float want = c.on_decal ? decal_alpha(c, tangent) : 0.0f;
      if (c.on_decal)
        ++on_decal[std::size_t(c.strip)];
      else
        ++off_decal;
      const HalfTexel& g = got[y * W + x];
      const bool ok = std::fabs(g.r - want) <= 2e-3f && std::fabs(g.g - want) <= 2e-3f && std::fabs(g.b - want) <= 2e-3f;
      if (!ok && ++failed <= 10)
        ADD_FAILURE() << "pixel " << x << ", " << y << " strip " << c.strip << (c.on_decal ? " under the decal" : "")
                      << ": got " << g.r << " " << g.g << " " << g.b << ", want " << want;
    }
  EXPECT_EQ(failed, 0u);
  for (std::size_t s = 0; s < STRIPS.size(); ++s) EXPECT_GT(on_decal[s], 40u) << "strip " << s;
  EXPECT_GT(off_decal, 40u);
  // The view's centre looks straight down onto the strip 1 unit below the
  // quad: with fade 2 the decal shows at half strength.
  const Traced& centre = traced[(H / 2) * W + W / 2];
  ASSERT_TRUE(centre.on_decal);
  ASSERT_EQ(centre.strip, 1);
  EXPECT_NEAR(decal_alpha(centre, tangent), 0.5f, 1e-5f);
  EXPECT_NEAR(got[(H / 2) * W + W / 2].r, 0.5f, 1e-3f);
}

}  // namespace
}  // namespace kelvo::lit_renderer

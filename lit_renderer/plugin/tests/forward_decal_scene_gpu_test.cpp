// A forward decal drawn through the whole lit application: the shared
// decal quad with the decal material (an unlit white standard material,
// fade factor 2), seen straight from above over three strips at different
// depths below it, which the depth prepass holds. Each interior pixel of
// the quad shows white at the decal's fade alpha over the strip's colour,
// compared with the C++ port of the decal projection over the traced
// depths; the pixel at the view's centre, over the strip 1 unit below the
// quad, shows alpha 0.5. Outside the quad the strips show unchanged.
//
// Two cameras: a forward one over black strips with an alpha-blended decal,
// and a deferred one (depth and deferred prepasses) whose strips are shaded
// from the G-buffer, under a decal whose base is opaque and would be drawn
// deferred if it were an ordinary material. The decal still blends its
// fade over the deferred-lit strips, and no pipeline fails (a decal
// pipeline for the G-buffer pass would: that output has no colour alpha to
// fade by). A PNG per picture goes under the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/lit_renderer/decal/forward_decal_material.hpp"
#include "kelvo/lit_renderer/decal/forward_decal_plugin.hpp"
#include "kelvo/lit_renderer/reference/forward_decal.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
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

// One picture: the camera's path, the strips' colour and the decal's base.
enum class Path : std::uint8_t { Forward, Deferred };
struct DecalScene {
  const char* name;
  Path path;
  fw::Vec3 strip_color;  // unlit; drawn deferred on the deferred camera
  AlphaMode::Kind decal_alpha_mode;
  OpaqueRendererMethod decal_method;      // the decal base's opaque render method
  OpaqueRendererMethod renderer_default;  // what Auto becomes
};

// Test names and ctest's listing show the picture's name, not its bytes.
void PrintTo(const DecalScene& scene, std::ostream* out) { *out << scene.name; }

struct Drawn {
  std::vector<HalfTexel> pixels;
  std::vector<std::string> failed_pipelines;  // "label: error"
  std::size_t decal_pipelines_made = 0;       // ok, labelled as decal pipelines
};

Drawn draw(const DecalScene& scene) {
  testing::LitApp lit(W, H);
  lit.app.insert_resource(DefaultOpaqueRendererMethod{scene.renderer_default});
  fw::EntityWorldMut camera_entity = lit.spawn_camera(camera(), FOV_Y);
  camera_entity.insert(render_passes::DepthPrepass{});
  if (scene.path == Path::Deferred) camera_entity.insert(render_passes::DeferredPrepass{});
  for (const Strip& s : STRIPS) {
    StandardMaterial strip;
    strip.base_color = fw::Color::linear_rgba(scene.strip_color.x, scene.strip_color.y, scene.strip_color.z, 1.0f);
    strip.unlit = true;
    if (scene.path == Path::Deferred) strip.opaque_render_method = OpaqueRendererMethod::Deferred;
    fw::Transform t = fw::Transform::from_xyz(0.5f * (s.x0 + s.x1), s.y, 0.0f);
    t.rotation = fw::Quat::from_rotation_x(-std::numbers::pi_v<float> / 2.0f);
    lit.spawn_mesh(fw::Rectangle{{0.5f * (s.x1 - s.x0), 3.0f}}.mesh(), std::move(strip), t);
  }
  ForwardDecalMaterial decal;
  decal.base.base_color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
  decal.base.unlit = true;
  decal.base.alpha_mode = AlphaMode::of(scene.decal_alpha_mode);
  decal.base.opaque_render_method = scene.decal_method;
  decal.extension.depth_fade_factor = FADE;
  fw::World& w = lit.app.world();
  EXPECT_TRUE(w.resource<ForwardDecalPluginReport>().preparation);
  const fw::Handle<fw::Mesh> quad = w.resource<ForwardDecalQuadMesh>().handle;
  const fw::Handle<ForwardDecalMaterial> material =
      w.resource_mut<fw::Assets<ForwardDecalMaterial>>().write().add(std::move(decal));
  fw::Transform placement;
  placement.scale = DECAL_SCALE;
  w.spawn(ForwardDecal{}, fw::Mesh3d{quad}, MeshMaterial3d<ForwardDecalMaterial>{material}, placement);
  Drawn out;
  out.pixels = lit.draw(FRAMES);
  const auto& cache = lit.app.sub_app(fw::label<fw::RenderApp>()).world().resource<render::PipelineCache>();
  for (std::size_t i = 0; i < cache.len(); ++i) {
    const render::CachedPipeline& entry = *cache.pipeline(i);
    const auto* render_descriptor = std::get_if<std::unique_ptr<render::RenderPipelineDescriptor>>(&entry.descriptor);
    const std::string label = render_descriptor && *render_descriptor ? (*render_descriptor)->label : "";
    if (const auto* err = std::get_if<render::pipeline_state::Err>(&entry.state))
      out.failed_pipelines.push_back(label + ": " + err->display());
    else if (std::holds_alternative<render::pipeline_state::Ok>(entry.state) && label.starts_with(FORWARD_DECAL_LABEL_PREFIX))
      ++out.decal_pipelines_made;
  }
  return out;
}

const DecalScene FORWARD_BLENDED{"forward_decal_scene", Path::Forward, {0.0f, 0.0f, 0.0f}, AlphaMode::Kind::Blend,
                                 OpaqueRendererMethod::Auto, OpaqueRendererMethod::Forward};

// Checks every interior pixel against white at the decal's alpha over the
// strip colour (the strip colour alone off the decal).
void expect_decal_over_strips(const DecalScene& scene) {
  const Drawn drawn = draw(scene);
  const std::vector<HalfTexel>& got = drawn.pixels;
  if (!testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  render_passes::testing::write_half_texels_png(got, W, H,
                                                std::filesystem::path(KELVO_TEST_PNG_DIR) / (std::string(scene.name) + ".png"));
  for (const std::string& f : drawn.failed_pipelines) ADD_FAILURE() << "pipeline failed: " << f;
  EXPECT_GT(drawn.decal_pipelines_made, 0u);

  const fw::Vec4 tangent = (*forward_decal_quad_mesh().attribute(fw::mesh_attributes::TANGENT)->as<fw::Vec4>())[0];
  std::vector<Traced> traced(got.size());
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) traced[y * W + x] = trace(x, y);
  std::array<std::size_t, STRIPS.size()> on_decal{};
  std::size_t off_decal = 0;
  std::size_t failed = 0;
  // Half-float output and, deferred, the G-buffer's shared-exponent colour
  // (9-bit mantissas) stay well inside this.
  constexpr float TOLERANCE = 2e-3f;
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
      const float a = c.on_decal ? decal_alpha(c, tangent) : 0.0f;
      const fw::Vec3 want{a + scene.strip_color.x * (1.0f - a), a + scene.strip_color.y * (1.0f - a),
                          a + scene.strip_color.z * (1.0f - a)};
      if (c.on_decal)
        ++on_decal[std::size_t(c.strip)];
      else
        ++off_decal;
      const HalfTexel& g = got[y * W + x];
      const bool ok = std::fabs(g.r - want.x) <= TOLERANCE && std::fabs(g.g - want.y) <= TOLERANCE &&
                      std::fabs(g.b - want.z) <= TOLERANCE;
      if (!ok && ++failed <= 10)
        ADD_FAILURE() << "pixel " << x << ", " << y << " strip " << c.strip << (c.on_decal ? " under the decal" : "")
                      << ": got " << g.r << " " << g.g << " " << g.b << ", want " << want.x << " " << want.y << " "
                      << want.z << " (alpha " << a << ")";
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
  EXPECT_NEAR(got[(H / 2) * W + W / 2].r, 0.5f + 0.5f * scene.strip_color.x, 1e-3f);
}

TEST(ForwardDecalSceneGpu, the_decal_fades_with_the_depth_of_the_surface_behind_it_half_at_one_unit_with_fade_two) {
  expect_decal_over_strips(FORWARD_BLENDED);
}

// The decal's base is opaque, drawn deferred by its own choice or by the
// renderer's default; the strips are deferred.
class ForwardDecalOnDeferredCamera : public ::testing::TestWithParam<DecalScene> {};

TEST_P(ForwardDecalOnDeferredCamera, an_opaque_based_decal_fades_over_the_deferred_lit_surface_and_no_pipeline_fails) {
  expect_decal_over_strips(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    ForwardDecalSceneGpu, ForwardDecalOnDeferredCamera,
    ::testing::Values(DecalScene{"forward_decal_deferred_explicit", Path::Deferred, {0.2f, 0.3f, 0.1f},
                                 AlphaMode::Kind::Opaque, OpaqueRendererMethod::Deferred, OpaqueRendererMethod::Forward},
                      DecalScene{"forward_decal_deferred_default", Path::Deferred, {0.2f, 0.3f, 0.1f},
                                 AlphaMode::Kind::Opaque, OpaqueRendererMethod::Auto, OpaqueRendererMethod::Deferred}),
    [](const ::testing::TestParamInfo<DecalScene>& info) {
      return std::string(info.param.decal_method == OpaqueRendererMethod::Deferred ? "base_deferred"
                                                                                  : "renderer_default_deferred");
    });

}  // namespace
}  // namespace kelvo::lit_renderer

// A sun with four cascades over a ground plane and three boxes, drawn by the
// camera's per-view early shadow pass into the layers of one depth array
// (each cascade view on its own layer attachment), and a shadowed spot light
// whose view the spot builder makes on the layer after the cascades, drawn
// by its own view's pass (the ground casts nothing, so the spot map holds
// the boxes). On the Vulkan device every layer read back equals a C++ depth
// raster of the same scene and matrices, and the shadow class each camera
// pixel gets from the read-back maps (cascade by view depth, a 1.5-texel
// normal and light offset) agrees with a C++ ray test towards the light
// (both times the facing term, so faces turned from the light are dark in
// both). Casters nearer the sun than a cascade's near plane keep depth 1, as
// unclipped depth (or the prepass's emulation of it) gives them. PNGs of the
// layers and the classes land under the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/image_io/png_writer.hpp"
#include "fw/scene/light_systems.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/lit_renderer/shadow/shadow_pass.hpp"
#include "kelvo/lit_renderer/shadows/per_view_shadow_passes.hpp"
#include "kelvo/lit_renderer/shadows/shadow_views.hpp"
#include "kelvo/lit_renderer/view_counts/lit_view_counts.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/texture/texture_cache.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::testing::PipelineTestGpu;

constexpr std::uint32_t MAP_SIZE = 512;
constexpr std::uint32_t CASCADES = 4;
constexpr std::uint32_t SPOT_LAYER = CASCADES;  // the first spot follows the cascades
// scene_triangles puts the ground first, so starting at vertex 6 leaves it out. The spot draw and
// the spot raster both depend on that order.
constexpr std::uint32_t GROUND_VERTICES = 6;
constexpr std::uint32_t IMAGE = 200;  // camera pixels per side

// An axis-aligned box given by its centre and half extents. The first one spans x from -0.7 to
// 1.3, y from 0 to 2 and z from -1.7 to 0.3.
struct Box {
  fw::Vec3 centre;
  fw::Vec3 half;
};
// Each centre's height equals its half height, so the boxes stand exactly on the ground plane y =
// 0.
constexpr Box BOXES[3] = {
    {{0.3f, 1.0f, -0.7f}, {1.0f, 1.0f, 1.0f}},
    {{-4.1f, 1.5f, -3.3f}, {0.8f, 1.5f, 0.8f}},
    {{5.2f, 0.5f, -8.4f}, {2.0f, 0.5f, 1.1f}},
};
constexpr float GROUND_HALF = 30.0f;
// The camera matrix and the hand-made pixel rays both start from these two points, so the cascades
// are fitted to the same view that the rays sample.
const fw::Vec3 EYE{0.4f, 3.5f, 12.0f};
const fw::Vec3 TARGET{0.0f, 0.0f, -3.0f};
// No component is zero, which keeps the per-axis divisions in box_hit finite for rays towards the
// sun.
const fw::Vec3 SUN_TRAVEL = fw::Vec3{0.75f, -0.55f, 0.3f}.normalize();  // from the sun towards the ground
const fw::Vec3 SPOT_POSITION{3.5f, 9.0f, 4.5f};
const fw::Vec3 SPOT_TARGET{-1.0f, 0.0f, -2.0f};
constexpr float SPOT_OUTER = 0.62f;  // cone half-angle, radians

// The scene's triangles in world space: the ground's two, then twelve per box.
std::vector<fw::Vec3> scene_triangles() {
  const float g = GROUND_HALF;
  std::vector<fw::Vec3> out = {{-g, 0, -g}, {g, 0, -g}, {g, 0, g}, {-g, 0, -g}, {g, 0, g}, {-g, 0, g}};
  for (const Box& b : BOXES) {
    // The bits of i pick the side on x, y and z. Corner 5 is binary 101, so it lies at +x, -y, +z.
    auto corner = [&](int i) {
      return fw::Vec3{b.centre.x + ((i & 1) ? b.half.x : -b.half.x), b.centre.y + ((i & 2) ? b.half.y : -b.half.y),
                      b.centre.z + ((i & 4) ? b.half.z : -b.half.z)};
    };
    // Each face as two triangles over its four corners (bit of the fixed axis).
    constexpr int FACES[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
    for (const auto& f : FACES) {
      // A face {0, 2, 6, 4} becomes the triangles 0, 2, 6 and 0, 6, 4. Three boxes add 108 corners
      // to the ground's 6, giving 114.
      for (int i : {f[0], f[1], f[2], f[0], f[2], f[3]}) out.push_back(corner(i));
    }
  }
  return out;
}

struct Scene {
  fw::Mat4 world_from_camera;
  fw::Projection projection;
  fw::CascadeShadowConfig config;
  std::vector<fw::Cascade> cascades;
};

// Builds the camera, the cascade bounds and the light matrices on the CPU. The shader, the raster
// and the pixel lookup all take their cascade matrices from this one result.
Scene make_scene() {
  Scene s;
  s.world_from_camera = fw::Transform::from_translation(EYE).looking_at(TARGET, {0, 1, 0}).to_matrix();
  fw::PerspectiveProjection perspective;
  // 60 degrees on a square image; the camera rays further down use the tangent of half this angle
  // and must be changed along with it.
  perspective.fov = std::numbers::pi_v<float> / 3.0f;
  perspective.aspect_ratio = 1.0f;
  perspective.near = 0.1f;
  s.projection.value = perspective;
  s.config = fw::CascadeShadowConfigBuilder{.num_cascades = CASCADES, .minimum_distance = 0.1f,
                                            .maximum_distance = 40.0f, .first_cascade_far_bound = 6.0f,
                                            .overlap_proportion = 0.2f}
                 .build();
  const fw::Affine3A light = fw::Transform{}.looking_to(SUN_TRAVEL, {0, 1, 0}).compute_affine();
  s.cascades = fw::build_directional_light_cascades(s.config, s.world_from_camera, s.projection, light, MAP_SIZE);
  return s;
}

// Nine significant digits are enough to bring back the same float. A whole number such as 3 prints
// without a point, so it becomes 3.0, while 1e-07 already reads as a float and is left alone.
std::string wgsl_float(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  std::string out = text;
  if (out.find_first_of(".en") == std::string::npos) out += ".0";
  return out;
}

// The caster shader: the scene's corners and cascade matrices as constants;
// the instance index picks the cascade. Depth nearer the light than the near
// plane is kept at 1 rather than clipped, the prepass's emulation.
std::string caster_shader(const std::vector<fw::Mat4>& matrices, const std::vector<fw::Vec3>& triangles) {
  const std::string n = std::to_string(matrices.size());
  std::string src = "var<private> MATRICES: array<mat4x4<f32>, " + n + "> = array<mat4x4<f32>, " + n + ">(\n";
  for (std::size_t c = 0; c < matrices.size(); ++c) {
    src += "  mat4x4<f32>(";
    // WGSL matrix constructors take their values column by column, so the column loop is the outer
    // one.
    for (int col = 0; col < 4; ++col)
      for (int row = 0; row < 4; ++row)
        src += wgsl_float(matrices[c].at(col, row)) + (col == 3 && row == 3 ? "" : ", ");
    src += c + 1 < matrices.size() ? "),\n" : ")\n";
  }
  src += ");\nvar<private> CORNERS: array<vec3<f32>, " + std::to_string(triangles.size()) + "> = array<vec3<f32>, " +
         std::to_string(triangles.size()) + ">(\n";
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const fw::Vec3& p = triangles[i];
    src += "  vec3<f32>(" + wgsl_float(p.x) + ", " + wgsl_float(p.y) + ", " + wgsl_float(p.z) + ")" +
           (i + 1 < triangles.size() ? ",\n" : "\n");
  }
  // A cascade has w = 1, so a corner at depth 1.3 is moved to 1 to pass the near clip, while 1.3
  // travels on as unclipped_depth and the fragment stage clamps it to 1. Depths below 0 are still
  // clipped at the far plane.
  src += R"();
struct VertexOut {
  @builtin(position) position: vec4<f32>,
  @location(0) unclipped_depth: f32,
}
struct FragmentOut { @builtin(frag_depth) depth: f32 }
@vertex
fn vertex(@builtin(vertex_index) v: u32, @builtin(instance_index) cascade: u32) -> VertexOut {
  var clip = MATRICES[cascade] * vec4<f32>(CORNERS[v], 1.0);
  var out: VertexOut;
  out.unclipped_depth = clip.z;
  clip.z = min(clip.z, clip.w);
  out.position = clip;
  return out;
}
// Perspective views clip as usual.
@vertex
fn vertex_plain(@builtin(vertex_index) v: u32, @builtin(instance_index) m: u32) -> @builtin(position) vec4<f32> {
  return MATRICES[m] * vec4<f32>(CORNERS[v], 1.0);
}
@fragment
fn fragment(in: VertexOut) -> FragmentOut {
  var out: FragmentOut;
  out.depth = clamp(in.unclipped_depth, 0.0, 1.0);
  return out;
}
)";
  return src;
}

// The scene, drawn for the cascade of the view it is drawn into.
struct SceneDraw : render::DrawFunction<Shadow> {
  // Both pointers are borrowed from the pipeline cache and are set once the two pipelines have
  // been built.
  const render::RenderPipeline* cascade_pipeline = nullptr;
  const render::RenderPipeline* spot_pipeline = nullptr;
  std::uint32_t vertices = 0;
  void prepare(fw::World&) override {}
  render::DrawResult draw(fw::World& world, render::TrackedRenderPass& pass, fw::Entity view, const Shadow&) override {
    // The view entity must carry a LightEntity, since the pointer is followed without a test. The
    // phase item itself is not used.
    const LightEntity& light = *world.get<LightEntity>(view);
    if (light.kind == LightEntity::Kind::Spot) {
      pass.set_render_pipeline(*spot_pipeline);
      // Instance 4 alone is drawn, so the shader reads the fifth matrix, the spot light's. The
      // vertex range starts after the ground.
      pass.draw(GROUND_VERTICES, vertices, SPOT_LAYER, SPOT_LAYER + 1);
      return {};
    }
    pass.set_render_pipeline(*cascade_pipeline);
    // The single instance carries the cascade's number, so cascade 2 draws instance 2 and reads
    // the third matrix.
    pass.draw(0, vertices, light.cascade_index, light.cascade_index + 1);
    return {};
  }
};

// C++ raster of one layer: per texel centre the greatest depth of the
// covering triangles, with the shader's near-plane rule; texels within
// 1/64 texel of an edge or of the far plane may fall either way on the
// rasteriser's sub-pixel grid and are marked ambiguous.
struct Raster {
  // Zero means that no caster covers the texel, matching the cleared depth of the real map.
  std::vector<float> depth;
  std::vector<bool> ambiguous;
};
// Works from the same corners and matrix as the shader but in double precision. Triangles before
// the corner index `first` are skipped, and the greatest depth wins, as under the pipeline's
// Greater test.
Raster reference_layer(const fw::Mat4& clip_from_world, const std::vector<fw::Vec3>& triangles, std::size_t first = 0) {
  constexpr double MARGIN = 1.0 / 64.0;
  Raster out{std::vector<float>(MAP_SIZE * MAP_SIZE, 0.0f), std::vector<bool>(MAP_SIZE * MAP_SIZE, false)};
  for (std::size_t t = first; t + 2 < triangles.size(); t += 3) {
    double px[3], py[3], raw[3], kept[3];
    for (int i = 0; i < 3; ++i) {
      const fw::Vec4 c = clip_from_world.mul_vec4({triangles[t + i], 1.0f});
      const double w = c.w;  // 1 for a cascade; every spot caster lies in front of the light
      // Maps the clip range -1 to 1 onto 0 to 512, so 0 lands on 256. The y axis is flipped
      // because texture rows run downwards.
      px[i] = (c.x / w + 1.0) * 0.5 * MAP_SIZE;
      py[i] = (1.0 - c.y / w) * 0.5 * MAP_SIZE;
      raw[i] = c.z / w;
      // The limited depth decides what is clipped and the raw depth is what gets written, the same
      // split as in the shader.
      kept[i] = std::min(c.z, c.w) / w;
    }
    const double area = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
    // A triangle seen edge-on covers no texel centre, and its area is used as a divisor below.
    if (std::fabs(area) < 1e-12) continue;
    const auto lo = [](double a, double b, double c) { return static_cast<int>(std::floor(std::min({a, b, c}))) - 1; };
    const auto hi = [](double a, double b, double c) { return static_cast<int>(std::ceil(std::max({a, b, c}))) + 1; };
    // The bounds are widened by a texel for the edge margin and then clamped, so a triangle partly
    // off the map cannot index outside the arrays.
    const int x0 = std::max(lo(px[0], px[1], px[2]), 0), x1 = std::min(hi(px[0], px[1], px[2]), int(MAP_SIZE) - 1);
    const int y0 = std::max(lo(py[0], py[1], py[2]), 0), y1 = std::min(hi(py[0], py[1], py[2]), int(MAP_SIZE) - 1);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double cx = x + 0.5, cy = y + 0.5;
        double w[3];
        bool near_edge = false;
        for (int i = 0; i < 3; ++i) {
          const int a = (i + 1) % 3, b = (i + 2) % 3;
          // Twice the signed area between the texel centre and the edge opposite corner i. Divided
          // by the triangle's own signed area it gives that corner's weight, positive inside for
          // either winding.
          const double e = (px[b] - px[a]) * (cy - py[a]) - (py[b] - py[a]) * (cx - px[a]);
          const double len = std::hypot(px[b] - px[a], py[b] - py[a]);
          // The edge value divided by the edge length is the distance to the edge's line;
          // multiplying the margin by the length avoids the division.
          near_edge = near_edge || std::fabs(e) <= MARGIN * len;
          w[i] = e / area;
        }
        const bool inside = w[0] >= 0 && w[1] >= 0 && w[2] >= 0;
        const std::size_t at = static_cast<std::size_t>(y) * MAP_SIZE + x;
        // Marked before the inside test, because a texel just outside an edge is as uncertain as
        // one just inside.
        if (near_edge) out.ambiguous[at] = true;
        if (!inside) continue;
        const double clip_z = w[0] * kept[0] + w[1] * kept[1] + w[2] * kept[2];
        if (std::fabs(clip_z) < 1e-5) out.ambiguous[at] = true;
        // In reversed depth, values below zero lie beyond the far plane, where the hardware clips.
        if (clip_z < 0.0) continue;
        // Depth after division by w varies linearly across the screen, so these plain weights also
        // hold for the spot light's perspective view.
        const float d = static_cast<float>(std::clamp(w[0] * raw[0] + w[1] * raw[1] + w[2] * raw[2], 0.0, 1.0));
        out.depth[at] = std::max(out.depth[at], d);
      }
    }
  }
  return out;
}

// The nearest scene hit of a ray: distance and outward normal.
struct Hit {
  // Measured in lengths of the ray direction, which equals world distance for the unit directions
  // used here.
  float t;
  fw::Vec3 normal;
};
// Narrows the ray to the interval between each pair of opposite faces in turn; the box is hit if
// an interval is left. From inside the box the returned t is negative, so callers also test that
// it is above zero.
std::optional<Hit> box_hit(const Box& b, fw::Vec3 o, fw::Vec3 d) {
  float t0 = -1e30f, t1 = 1e30f;
  int axis = 0;
  float sign = 1.0f;
  for (int a = 0; a < 3; ++a) {
    const float inv = 1.0f / d[a];
    float ta = (b.centre[a] - b.half[a] - o[a]) * inv, tb = (b.centre[a] + b.half[a] - o[a]) * inv;
    // A ray moving in the positive direction enters through the low face, whose outward normal is
    // negative on that axis.
    const float s = ta < tb ? -1.0f : 1.0f;
    if (ta > tb) std::swap(ta, tb);
    if (ta > t0) {
      t0 = ta;
      axis = a;
      sign = s;
    }
    t1 = std::min(t1, tb);
  }
  // Either the three intervals do not overlap, or the whole box lies behind the origin.
  if (t0 > t1 || t1 < 0.0f) return std::nullopt;
  fw::Vec3 n{0, 0, 0};
  n[axis] = sign;
  return Hit{t0, n};
}
std::optional<Hit> scene_hit(fw::Vec3 o, fw::Vec3 d) {
  std::optional<Hit> best;
  if (d.y < 0.0f) {
    // Solves for the ray reaching y = 0. From the eye height of 3.5 with a downward slope of -0.5,
    // t is 7. Level and rising rays cannot reach the ground.
    const float t = -o.y / d.y;
    const fw::Vec3 p = o + d * t;
    if (std::fabs(p.x) <= GROUND_HALF && std::fabs(p.z) <= GROUND_HALF) best = Hit{t, {0, 1, 0}};
  }
  for (const Box& b : BOXES)
    if (auto h = box_hit(b, o, d); h && h->t > 0.0f && (!best || h->t < best->t)) best = h;
  return best;
}
// The exact answer that the maps are judged against. The ground is not tested because the sun
// stands above it, so it cannot lie between the sun and a visible point.
bool ray_shadowed(fw::Vec3 p, fw::Vec3 n) {
  const fw::Vec3 to_sun = -SUN_TRAVEL;
  if (n.dot(to_sun) <= 0.0f) return true;  // faces away from the sun
  // Lifting the start by a thousandth along the normal stops the surface from being hit by its own
  // ray.
  const fw::Vec3 o = p + n * 1e-3f;
  for (const Box& b : BOXES)
    if (auto h = box_hit(b, o, to_sun); h && h->t > 0.0f) return true;
  return false;
}

// The same test for a light at a finite position: a box beyond the light throws no shadow on the
// point, so a hit must be nearer than the light. Dividing by the distance makes the hit's t
// comparable with it.
bool spot_ray_shadowed(fw::Vec3 p, fw::Vec3 n) {
  const fw::Vec3 to_light = SPOT_POSITION - p;
  if (n.dot(to_light) <= 0.0f) return true;
  const float distance = to_light.length();
  const fw::Vec3 o = p + n * 1e-3f;
  for (const Box& b : BOXES)
    if (auto h = box_hit(b, o, to_light * (1.0f / distance)); h && h->t > 0.0f && h->t < distance) return true;
  return false;
}

// Sky also stands for pixels that take no part in a comparison: those beyond the last cascade, or
// outside the tested part of the spot cone.
enum class ShadowClass : std::uint8_t { Sky, Lit, Shadowed };

// The classes of the ray test and of the maps, compared on the pixels more
// than 2 px from a change of the ray test's class. The picture shows the
// maps' class in `palette` (sky, lit, shadowed), tinted on `tinted` pixels,
// and disagreements in red.
struct ClassComparison {
  // Sky pixels and pixels near a class change are left out of all three counts. The shadowed count
  // follows the ray test, not the maps.
  std::size_t compared = 0, agree = 0, shadowed = 0;
  std::vector<bool> in_comparison;
  std::vector<std::uint8_t> rgba;
};
ClassComparison compare_classes(const std::vector<ShadowClass>& ray, const std::vector<ShadowClass>& map,
                                const std::vector<bool>& tinted, const std::array<std::array<std::uint8_t, 3>, 3>& palette) {
  ClassComparison out;
  out.in_comparison.assign(IMAGE * IMAGE, false);
  out.rgba.resize(IMAGE * IMAGE * 4);
  for (std::uint32_t y = 0; y < IMAGE; ++y) {
    for (std::uint32_t x = 0; x < IMAGE; ++x) {
      const std::size_t at = y * IMAGE + x;
      const ShadowClass want = ray[at];
      // A map has finite texels, so its shadow border can sit slightly off the exact one.
      // Searching the 5 by 5 neighbourhood drops those border pixels; neighbours outside the image
      // are skipped.
      bool near_edge = false;
      for (int dy = -2; dy <= 2 && !near_edge; ++dy)
        for (int dx = -2; dx <= 2 && !near_edge; ++dx) {
          const int xx = int(x) + dx, yy = int(y) + dy;
          if (xx < 0 || yy < 0 || xx >= int(IMAGE) || yy >= int(IMAGE)) continue;
          near_edge = ray[static_cast<std::size_t>(yy) * IMAGE + xx] != want;
        }
      std::array<std::uint8_t, 3> colour = palette[0];
      if (want != ShadowClass::Sky) colour = palette[map[at] == ShadowClass::Shadowed ? 2 : 1];
      // Red and blue drop to three quarters while green stays, so lit {235, 230, 210} becomes
      // {176, 230, 157}.
      if (want != ShadowClass::Sky && tinted[at])
        colour = {std::uint8_t(colour[0] * 3 / 4), colour[1], std::uint8_t(colour[2] * 3 / 4)};
      if (want != ShadowClass::Sky && !near_edge) {
        out.in_comparison[at] = true;
        ++out.compared;
        out.shadowed += want == ShadowClass::Shadowed;
        if (map[at] == want) {
          ++out.agree;
        } else {
          colour = {230, 30, 30};
        }
      }
      std::copy(colour.begin(), colour.end(), out.rgba.begin() + 4 * at);
      out.rgba[4 * at + 3] = 255;
    }
  }
  return out;
}

// The write result is dropped because the pictures are an aid for a person; a failed write does
// not fail the test.
void write_png(const std::vector<std::uint8_t>& rgba, std::uint32_t size, const std::string& name) {
  (void)fw::write_png(fw::Image::create({size, size, 1}, fw::TextureDimension::D2, rgba, fw::TextureFormat::Rgba8Unorm,
                                        fw::RenderAssetUsages::all()),
                      std::filesystem::path(KELVO_TEST_PNG_DIR) / name);
}

// Runs in stages that depend on each other: build the views and pipelines, fill the phases, record
// and submit the passes, read the layers back, then check them. The class checks reuse the layers
// read for the raster check.
TEST(CascadeShadowMaps, four_cascades_and_a_spot_match_a_depth_raster_and_a_ray_test) {
  const Scene scene = make_scene();
  // The matrix list is indexed by cascade number with the spot matrix right behind, so the count
  // has to be exact.
  ASSERT_EQ(scene.cascades.size(), CASCADES);
  const std::vector<fw::Vec3> triangles = scene_triangles();

  PipelineTestGpu gpu("cascade shadow maps");
  render::TextureCache textures;
  fw::World world;
  world.insert_resource(render::RenderDevice{gpu.device});
  world.insert_resource(render::RenderQueue{gpu.queue});
  world.insert_resource(render::PendingCommandBuffers{});
  world.insert_resource(render::DrawFunctions<Shadow>{});
  world.insert_resource(ShadowPhases{});
  world.insert_resource(LitViewCounts{});

  gpu_api::TextureDescriptor t;
  t.label = DIRECTIONAL_SHADOW_TEXTURE_LABEL;
  // Five layers: 0 to 3 for the cascades and 4 for the spot light.
  t.size = {MAP_SIZE, MAP_SIZE, CASCADES + 1};
  t.format = gpu_core::TextureFormat::Depth32Float;
  // The copy usage is there for reading the layers back at the end.
  t.usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::TEXTURE_BINDING |
            gpu_core::texture_usage::COPY_SRC;
  const render::CachedTexture map = textures.get(gpu.device, t);
  LayerAttachments attachments;

  // The spot light's view, made by the spot builder on the layer after the
  // cascades.
  ExtractedPointLight spot_light;
  spot_light.transform = fw::Transform::from_translation(SPOT_POSITION).looking_at(SPOT_TARGET, {0, 1, 0}).compute_affine();
  spot_light.shadow_map_near_z = 0.1f;
  spot_light.spot_light_angles = SpotLightAngles{0.5f, SPOT_OUTER};
  spot_light.shadow_maps_enabled = true;
  const fw::Entity spot_entity = world.spawn_empty().id();
  const fw::Entity spot_view = world.spawn_empty().id();
  const fw::Entity spot_main = fw::Entity::from_raw(456, 0);
  {
    // The builder inserts its components through commands, so it is run as a system; the
    // components are read from the world after the schedule has returned.
    fw::Schedule build(fw::Label::intern("spot view build"));
    build.add_systems(fw::system("build_spot", [&](fw::Commands commands) {
      LayerAttachments spot_attachments;
      // The builder treats a missing frustum as fatal. The contents do not matter here, since
      // SceneDraw draws its casters without culling.
      const fw::Frustum frustum;
      build_spot_light_shadow_view(commands, spot_attachments, SPOT_LAYER, 0, map, spot_view,
                                   ShadowLight{spot_entity, spot_main, &spot_light, fw::RenderLayers{}}, &frustum, MAP_SIZE,
                                   render::GpuPreprocessingLevel::Off);
    }));
    build.run(world);
  }
  const render::ExtractedView* spot_extracted = world.get<render::ExtractedView>(spot_view);
  ASSERT_NE(spot_extracted, nullptr);
  // The builder leaves clip_from_world empty, so it is composed here as projection times the
  // inverse of the view's placement.
  const fw::Mat4 spot_clip_from_world =
      spot_extracted->clip_from_view * spot_extracted->world_from_view.to_matrix().inverse();

  std::vector<fw::Mat4> matrices;
  for (const fw::Cascade& c : scene.cascades) matrices.push_back(c.clip_from_world);
  // Added last so that its index is 4, the instance number with which SceneDraw draws the spot
  // view.
  matrices.push_back(spot_clip_from_world);
  gpu.add_shader("cascade_test/casters.wgsl", caster_shader(matrices, triangles));
  render::RenderPipelineDescriptor d;
  d.label = "cascade caster pipeline";
  d.vertex.stage.shader = gpu.shader("cascade_test/casters.wgsl");
  d.vertex.stage.entry_point = "vertex";
  d.fragment = render::FragmentStateDescriptor{{gpu.shader("cascade_test/casters.wgsl"), "fragment", {}, {}}, {}};
  // The depth grows towards the light, so Greater keeps the caster nearest to it.
  d.depth_stencil =
      gpu_core::DepthStencilState{gpu_core::TextureFormat::Depth32Float, true, gpu_core::CompareFunction::Greater, {}};
  // Both queued before either is looked up: the cache's list may move.
  const render::CachedRenderPipelineId cascade_id = gpu.cache.queue_render_pipeline(d);
  // The descriptor is reused with a different vertex entry point and no fragment stage, so the
  // spot map receives the rasteriser's own depth with ordinary clipping.
  d.label = "spot caster pipeline";
  d.vertex.stage.entry_point = "vertex_plain";
  d.fragment.reset();
  const render::CachedRenderPipelineId spot_id = gpu.cache.queue_render_pipeline(d);
  gpu.cache.block_on_render_pipeline(cascade_id);
  gpu.cache.block_on_render_pipeline(spot_id);
  auto draw = std::make_unique<SceneDraw>();
  draw->cascade_pipeline = gpu.cache.get_render_pipeline(cascade_id);
  draw->spot_pipeline = gpu.cache.get_render_pipeline(spot_id);
  ASSERT_NE(draw->cascade_pipeline, nullptr);
  ASSERT_NE(draw->spot_pipeline, nullptr);
  // Must be set before the object is moved into the draw function list on the next statement.
  draw->vertices = static_cast<std::uint32_t>(triangles.size());
  const render::DrawFunctionIndex scene_draw =
      world.resource<render::DrawFunctions<Shadow>>().write()->add(fw::TypeId(4242), std::move(draw));
  {
    const render::RetainedViewEntity key = spot_extracted->retained_view_entity;
    // The phase has to exist before an item can be added, since the result of get is used without
    // a test.
    world.resource_mut<ShadowPhases>().write().prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
    render::PhaseBatchSetKey set;
    set.draw_function = scene_draw;
    // One item is enough for the phase, because SceneDraw draws all the casters in a single call
    // and ignores the item's entity.
    world.resource_mut<ShadowPhases>().write().get(key)->add(
        set, render::PhaseBinKey{}, render::PhaseEntity{spot_view, fw::Entity::from_raw(901, 0)}, 0,
        render::BinKind::NonMeshItem);
  }

  // The camera's cascade views, as light preparation lists them.
  const fw::Entity sun = world.spawn_empty().id();
  const fw::Entity camera_main = fw::Entity::from_raw(321, 0);
  ViewLightEntities listed;
  for (std::uint32_t c = 0; c < CASCADES; ++c) {
    render::ExtractedView extracted;
    // The keys differ only in the last field, the cascade number, which gives each cascade a phase
    // of its own.
    extracted.retained_view_entity = {fw::Entity::from_raw(123, 0), camera_main, c};
    world.resource_mut<ShadowPhases>().write().prepare_for_new_frame(extracted.retained_view_entity,
                                                                     render::GpuPreprocessingLevel::Off);
    const fw::Entity v = world
                             .spawn(std::move(extracted),
                                    ShadowView{layer_attachment(attachments, map, c, "directional_light_shadow_map_texture_view"),
                                               "shadow_directional_light_0_cascade_" + std::to_string(c)},
                                    LightEntity{LightEntity::Kind::Directional, sun, c, 0})
                             .id();
    // The same draw function serves all the views; it tells them apart by the LightEntity on the
    // view entity.
    render::PhaseBatchSetKey set;
    set.draw_function = scene_draw;
    world.resource_mut<ShadowPhases>().write().get({fw::Entity::from_raw(123, 0), camera_main, c})->add(
        set, render::PhaseBinKey{}, render::PhaseEntity{v, fw::Entity::from_raw(900, 0)}, 0,
        render::BinKind::NonMeshItem);
    listed.lights.push_back(v);
  }
  const fw::Entity camera = world.spawn(std::move(listed)).id();
  // With the camera as the current view, the early pass reaches the cascades through the camera's
  // list of light views, which does not contain the spot view.
  world.insert_resource(render::CurrentView{camera});
  fw::Schedule schedule(fw::Label::intern("cascade shadow test"));
  schedule.add_systems(fw::system("early", &per_view_early_shadow_pass));
  schedule.run(world);
  // The spot view draws as its own view.
  world.insert_resource(render::CurrentView{spot_view});
  fw::Schedule spot_schedule(fw::Label::intern("spot shadow test"));
  spot_schedule.add_systems(fw::system("spot", &early_shadow_view_pass));
  spot_schedule.run(world);
  auto buffers =
      render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
  (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
  (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
  (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  // Four cascades and one spot view should each be counted once. This is checked before the skip
  // below, so a back end that only records is still tested this far.
  EXPECT_EQ(world.resource<LitViewCounts>().counts->shadow_this_frame.load(), CASCADES + 1);
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "the software back end records but does not draw";

  // 1: every layer against the raster.
  std::vector<std::vector<float>> layers;
  for (std::uint32_t c = 0; c <= SPOT_LAYER; ++c) {
    const bool spot = c == SPOT_LAYER;
    const std::vector<std::byte> bytes = gpu.core().debug_read_texture(map.texture.object.id(), 0, c);
    // Each Depth32Float texel takes four bytes, so the byte count is divided by 4; the assertion
    // below then confirms 512 times 512 values.
    std::vector<float> got(bytes.size() / 4);
    std::memcpy(got.data(), bytes.data(), got.size() * 4);
    ASSERT_EQ(got.size(), std::size_t{MAP_SIZE} * MAP_SIZE);
    // The spot raster starts after the ground's corners, as its draw does; otherwise the expected
    // map would hold a ground that was not drawn.
    const Raster want = spot ? reference_layer(spot_clip_from_world, triangles, GROUND_VERTICES)
                             : reference_layer(scene.cascades[c].clip_from_world, triangles);
    // Spot depths are near / distance: stretched for the picture.
    const float shown = spot ? 20.0f : 1.0f;
    std::size_t compared = 0, equal = 0, covered = 0;
    std::vector<std::uint8_t> grey(got.size() * 4);
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto v = static_cast<std::uint8_t>(std::clamp(got[i] * shown, 0.0f, 1.0f) * 255.0f);
      grey[4 * i] = grey[4 * i + 1] = grey[4 * i + 2] = v;
      grey[4 * i + 3] = 255;
      if (want.ambiguous[i]) continue;
      ++compared;
      covered += want.depth[i] > 0.0f;
      equal += std::fabs(got[i] - want.depth[i]) <= 1e-5f;
    }
    // At most one compared texel in a thousand may differ. With 250,000 compared, at least 249,750
    // must be equal.
    EXPECT_GE(equal * 1000, compared * 999) << "layer " << c << ": " << compared - equal << " of " << compared;
    // Keeps the ambiguity rule from hiding a failure: more than 249,036 of the 262,144 texels must
    // really be compared.
    EXPECT_GT(compared, got.size() * 95 / 100) << "layer " << c;
    // An empty map would match an empty raster, so over a fiftieth of the compared texels must
    // hold a caster.
    EXPECT_GT(covered, compared / 50) << "layer " << c << " sees the scene";
    write_png(grey, MAP_SIZE, spot ? "spot_0.png" : "cascade_" + std::to_string(c) + ".png");
    // Kept in layer order, so the class checks can index by cascade number and by SPOT_LAYER.
    layers.push_back(std::move(got));
  }

  // 2: each camera pixel's class from the maps against the ray test.
  const fw::Vec3 forward = (TARGET - EYE).normalize();
  const fw::Vec3 right = forward.cross({0, 1, 0}).normalize();
  const fw::Vec3 up = right.cross(forward);
  // The tangent of 30 degrees, half the camera's field of view.
  const float tan_half = std::tan(std::numbers::pi_v<float> / 6.0f);
  std::vector<ShadowClass> from_ray(IMAGE * IMAGE, ShadowClass::Sky), from_map(IMAGE * IMAGE, ShadowClass::Sky);
  std::vector<bool> on_box(IMAGE * IMAGE, false);
  std::vector<std::uint8_t> cascade_of(IMAGE * IMAGE, 0);
  // Each camera pixel's scene point and normal, none for the sky.
  std::vector<std::optional<std::pair<fw::Vec3, fw::Vec3>>> seen(IMAGE * IMAGE);
  for (std::uint32_t y = 0; y < IMAGE; ++y) {
    for (std::uint32_t x = 0; x < IMAGE; ++x) {
      // Samples pixel centres: column 0 gives -0.995 and row 0 gives +0.995, as rows run downwards
      // and the view's y runs up.
      const float nx = (x + 0.5f) / IMAGE * 2.0f - 1.0f, ny = 1.0f - (y + 0.5f) / IMAGE * 2.0f;
      const fw::Vec3 dir = (forward + right * (nx * tan_half) + up * (ny * tan_half)).normalize();
      if (const auto hit = scene_hit(EYE, dir)) seen[y * IMAGE + x] = std::pair{EYE + dir * hit->t, hit->normal};
    }
  }
  for (std::uint32_t y = 0; y < IMAGE; ++y) {
    for (std::uint32_t x = 0; x < IMAGE; ++x) {
      if (!seen[y * IMAGE + x]) continue;
      const auto& [p, normal] = *seen[y * IMAGE + x];
      // Depth along the viewing axis, not distance from the eye, because the cascade bounds are
      // set in view depth.
      const float depth = (p - EYE).dot(forward);
      std::uint32_t c = 0;
      while (c < CASCADES && depth >= scene.config.bounds[c]) ++c;
      if (c == CASCADES) continue;  // beyond the last cascade: no shadow lookup
      const std::size_t at = y * IMAGE + x;
      // Ground points have a height of zero apart from rounding, so a small threshold separates
      // them from the boxes. The result affects the picture's tint and not the check.
      on_box[at] = p.y > 1e-4f;
      cascade_of[at] = static_cast<std::uint8_t>(c);
      from_ray[at] = ray_shadowed(p, normal) ? ShadowClass::Shadowed : ShadowClass::Lit;
      const float texel = scene.cascades[c].texel_size;
      // The point is moved by 1.5 texels along the normal and as far towards the sun, so that a
      // surface does not shadow itself through the coarse map. The move grows with the cascade's
      // texel size.
      const fw::Vec3 q = p + normal * (1.5f * texel) + (-SUN_TRAVEL) * (1.5f * texel);
      const fw::Vec4 clip = scene.cascades[c].clip_from_world.mul_vec4({q, 1.0f});
      // The same mapping as in reference_layer. There is no division by w because a cascade's
      // projection is orthographic and w is 1.
      const int tx = static_cast<int>(std::floor((clip.x + 1.0f) * 0.5f * MAP_SIZE));
      const int ty = static_cast<int>(std::floor((1.0f - clip.y) * 0.5f * MAP_SIZE));
      // Direct sun as the lit shading sees it: the map's factor times the
      // facing term, so a face turned from the sun is dark either way.
      bool shadowed = normal.dot(-SUN_TRAVEL) <= 0.0f;
      // A point outside the map has no stored caster and stays lit. Inside, it is shadowed when
      // the stored depth is greater, meaning that something lies nearer to the sun.
      if (!shadowed && tx >= 0 && ty >= 0 && tx < int(MAP_SIZE) && ty < int(MAP_SIZE))
        shadowed = layers[c][static_cast<std::size_t>(ty) * MAP_SIZE + tx] > clip.z;
      from_map[at] = shadowed ? ShadowClass::Shadowed : ShadowClass::Lit;
    }
  }
  const ClassComparison sun_classes = compare_classes(from_ray, from_map, on_box, {{{110, 150, 220}, {235, 230, 210}, {60, 60, 70}}});
  const std::size_t compared = sun_classes.compared, agree = sun_classes.agree, shadowed = sun_classes.shadowed;
  std::array<std::size_t, CASCADES> per_cascade{};
  // Unset pixels hold cascade 0 by default, but they are not in the comparison and add nothing, so
  // cascade 0 is not inflated.
  for (std::size_t at = 0; at < sun_classes.in_comparison.size(); ++at)
    per_cascade[cascade_of[at]] += sun_classes.in_comparison[at];
  write_png(sun_classes.rgba, IMAGE, "cascade_shadow_classes.png");
  RecordProperty("pixels_compared", std::to_string(compared));
  RecordProperty("pixels_agreeing", std::to_string(agree));
  // Up to five pixels in a thousand may disagree, looser than the raster check because the map
  // answers at texel resolution.
  EXPECT_GE(agree * 1000, compared * 995) << compared - agree << " of " << compared << " pixels disagree";
  // More than 20,000 of the 40,000 pixels must be compared, so agreement on a handful cannot pass.
  EXPECT_GT(compared, std::size_t{IMAGE} * IMAGE / 2);
  EXPECT_GT(shadowed, compared / 40) << "the boxes throw shadows into view";
  // Every cascade takes part: its share of the compared pixels.
  for (std::uint32_t c = 0; c < CASCADES; ++c) EXPECT_GT(per_cascade[c], compared / 100) << "cascade " << c;

  // 3: the spot light's classes inside its cone, the same way.
  const fw::Vec3 spot_axis = (SPOT_TARGET - SPOT_POSITION).normalize();
  // The points already found for the camera pixels are used again, since the camera is the same
  // and just the light differs.
  std::vector<ShadowClass> spot_ray(IMAGE * IMAGE, ShadowClass::Sky), spot_map(IMAGE * IMAGE, ShadowClass::Sky);
  for (std::uint32_t y = 0; y < IMAGE; ++y) {
    for (std::uint32_t x = 0; x < IMAGE; ++x) {
      if (!seen[y * IMAGE + x]) continue;
      const auto& [p, normal] = *seen[y * IMAGE + x];
      const fw::Vec3 to_light = SPOT_POSITION - p;
      const float distance = to_light.length();
      // The tested cone is narrowed to nine tenths, 0.558 of 0.62 radians, to stay away from the
      // edge of the map.
      if ((-to_light * (1.0f / distance)).dot(spot_axis) < std::cos(SPOT_OUTER * 0.9f)) continue;  // outside the cone
      const std::size_t at = y * IMAGE + x;
      spot_ray[at] = spot_ray_shadowed(p, normal) ? ShadowClass::Shadowed : ShadowClass::Lit;
      bool dark = normal.dot(to_light) <= 0.0f;
      // A texel covers more ground further from the light: the map's width at this distance
      // divided by 512. At a distance of 10 that is about 0.028 units.
      const float texel = 2.0f * distance * std::tan(SPOT_OUTER) / MAP_SIZE;
      const fw::Vec3 q = p + normal * (1.5f * texel) + to_light * (1.5f * texel / distance);
      const fw::Vec4 clip = spot_clip_from_world.mul_vec4({q, 1.0f});
      // A perspective view needs the division by w, for the texel position here and for the depth
      // compared below.
      const int tx = static_cast<int>(std::floor((clip.x / clip.w + 1.0f) * 0.5f * MAP_SIZE));
      const int ty = static_cast<int>(std::floor((1.0f - clip.y / clip.w) * 0.5f * MAP_SIZE));
      if (!dark && tx >= 0 && ty >= 0 && tx < int(MAP_SIZE) && ty < int(MAP_SIZE))
        dark = layers[SPOT_LAYER][static_cast<std::size_t>(ty) * MAP_SIZE + tx] > clip.z / clip.w;
      spot_map[at] = dark ? ShadowClass::Shadowed : ShadowClass::Lit;
    }
  }
  // The tint list is all false, so the spot picture does not set the boxes apart from the ground.
  const ClassComparison spot =
      compare_classes(spot_ray, spot_map, std::vector<bool>(IMAGE * IMAGE, false), {{{20, 20, 30}, {250, 220, 150}, {70, 60, 50}}});
  const std::size_t spot_compared = spot.compared, spot_agree = spot.agree, spot_shadowed = spot.shadowed;
  write_png(spot.rgba, IMAGE, "spot_shadow_classes.png");
  RecordProperty("spot_pixels_compared", std::to_string(spot_compared));
  RecordProperty("spot_pixels_agreeing", std::to_string(spot_agree));
  EXPECT_GE(spot_agree * 1000, spot_compared * 995) << spot_compared - spot_agree << " of " << spot_compared;
  // The cone fills less of the picture than the sun does, so the floor is lower: more than 4,000
  // pixels.
  EXPECT_GT(spot_compared, std::size_t{IMAGE} * IMAGE / 10);
  EXPECT_GT(spot_shadowed, spot_compared / 100) << "the boxes throw spot shadows into view";
  // Comes last so that it covers the recording, the submission and the readback.
  PipelineTestGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer

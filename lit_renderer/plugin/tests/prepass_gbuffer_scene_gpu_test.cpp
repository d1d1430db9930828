// The standard material's prepass targets and the deferred G-buffer, drawn
// through the whole lit application and read back from the camera's
// prepass textures, each checked pixel by pixel against an analytic trace
// of the scene in the interior of every surface (edges and checker-texel
// borders left out).
//
// The scene: a checker-textured, normal-mapped ground, a metallic quad
// turned towards the camera that moves sideways every frame, and an unlit
// quad, under a camera that stays still.
//
// - Forward materials with the depth, normal and motion-vector prepasses:
//   the normal target holds the normal-mapped normal of the ground and the
//   plain normals elsewhere, the motion target the moving quad's screen
//   motion and zero on the still surfaces, the depth the traced depth.
// - Deferred materials: the G-buffer, decoded on the CPU by the C++ port of
//   the deferred functions, equals the PbrInput the C++ port of the
//   standard material's fragment input gives at that pixel, within the
//   G-buffer's quantisation (8-bit gamma base colour and properties, a
//   12-bit octahedral normal, RGB9E5 emission); the rebuilt position and
//   view direction come from the prepass depth.
//
// - A clearcoat surface drawn with its normal loaded from the prepass
//   shades as it does without the prepass.
//
// PNGs of the normal target, of the G-buffer's base colour and of the
// clearcoat picture go under the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/lit_renderer/material/standard_material_uniform.hpp"
#include "kelvo/lit_renderer/reference/deferred_functions.hpp"
#include "kelvo/lit_renderer/reference/gbuffer_packing.hpp"
#include "kelvo/lit_renderer/reference/pbr_functions.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render/shader_reference/functions.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

// The driver's leak suppressions for this binary are in lit_scene_gpu_test.cpp.

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
using render_passes::testing::HalfTexel;

constexpr std::uint32_t W = 128, H = 96;
constexpr float FOV_Y = 0.8f;
constexpr std::uint32_t FRAMES = 6;
// The moving quad's step per frame, in world units.
const fw::Vec3 STEP{0.02f, 0.0f, 0.0f};

ref::Vec3 v3(fw::Vec3 v) { return {v.x, v.y, v.z}; }
float dot(ref::Vec3 a, ref::Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
ref::Vec3 normalized(ref::Vec3 v) {
  const float l = std::sqrt(dot(v, v));
  return {v.x / l, v.y / l, v.z / l};
}
ref::Vec4 v4(fw::Vec4 v) { return {v.x, v.y, v.z, v.w}; }
ref::Mat4 m4(const fw::Mat4& m) { return {{v4(m.x_axis), v4(m.y_axis), v4(m.z_axis), v4(m.w_axis)}}; }

constexpr std::uint32_t CHECKER = 4;
std::array<std::uint8_t, 3> checker_texel(std::uint32_t cell) {
  return (cell % CHECKER + cell / CHECKER) % 2 == 1 ? std::array<std::uint8_t, 3>{96, 128, 160}
                                                    : std::array<std::uint8_t, 3>{255, 240, 200};
}
fw::Image checker_image() {
  std::vector<std::uint8_t> px;
  for (std::uint32_t c = 0; c < CHECKER * CHECKER; ++c) {
    for (std::uint8_t v : checker_texel(c)) px.push_back(v);
    px.push_back(255);
  }
  fw::Image image = fw::Image::create({CHECKER, CHECKER, 1}, fw::TextureDimension::D2, px, fw::TextureFormat::Rgba8Unorm,
                                      fw::RenderAssetUsages::all());
  image.sampler = fw::ImageSampler::nearest();
  return image;
}
const std::array<std::uint8_t, 4> NORMAL_TEXEL = {170, 96, 230, 255};
fw::Image normal_map_image() {
  fw::Image image = fw::Image::create({1, 1, 1}, fw::TextureDimension::D2,
                                      std::vector<std::uint8_t>(NORMAL_TEXEL.begin(), NORMAL_TEXEL.end()),
                                      fw::TextureFormat::Rgba8Unorm, fw::RenderAssetUsages::all());
  image.sampler = fw::ImageSampler::nearest();
  return image;
}

fw::Mesh quad_mesh(fw::Vec2 half) {
  fw::Mesh mesh = fw::Rectangle{half}.mesh();
  if (!mesh.generate_tangents()) fw::fatal("the quad's tangents could not be generated");
  return mesh;
}

// A rectangle whose local +Z faces its viewer (u along local +x, v down
// local y), with its material.
struct Quad {
  fw::Vec3 centre;
  fw::Quat rotation = fw::Quat::IDENTITY;
  fw::Vec2 half;
  StandardMaterial material;
  bool checker = false, normal_map = false, moving = false;

  fw::Vec3 normal() const { return rotation * fw::Vec3::Z; }
};

struct Scene {
  fw::Vec3 camera_position{0.0f, 2.2f, 4.2f};
  fw::Vec3 camera_target{0.0f, 0.3f, 0.0f};
  std::vector<Quad> quads;

  Scene() {
    Quad ground;
    ground.rotation = fw::Quat::from_rotation_x(-std::numbers::pi_v<float> / 2.0f);
    ground.half = {4.0f, 4.0f};
    ground.material.base_color = fw::Color::linear_rgba(0.9f, 0.8f, 0.7f, 1.0f);
    ground.material.perceptual_roughness = 0.7f;
    ground.material.metallic = 0.1f;
    ground.checker = ground.normal_map = true;
    quads.push_back(ground);
    Quad metal;
    metal.centre = {-0.9f, 0.7f, 0.4f};
    metal.rotation = fw::Quat::from_rotation_y(0.5f) * fw::Quat::from_rotation_x(-0.3f);
    metal.half = {0.55f, 0.5f};
    metal.material.base_color = fw::Color::linear_rgba(0.8f, 0.3f, 0.2f, 1.0f);
    metal.material.perceptual_roughness = 0.35f;
    metal.material.metallic = 0.8f;
    metal.material.reflectance = 0.3f;
    metal.material.emissive = fw::LinearRgba{0.5f, 0.25f, 0.125f, 1.0f};
    metal.moving = true;
    quads.push_back(metal);
    Quad unlit;
    unlit.centre = {1.0f, 0.6f, -0.3f};
    unlit.rotation = fw::Quat::from_rotation_y(-0.4f);
    unlit.half = {0.45f, 0.45f};
    unlit.material.base_color = fw::Color::linear_rgba(0.2f, 0.5f, 0.9f, 1.0f);
    unlit.material.unlit = true;
    quads.push_back(unlit);
  }

  fw::Transform camera() const { return fw::Transform::from_translation(camera_position).looking_at(camera_target, fw::Vec3::Y); }
  fw::Vec3 ray(std::uint32_t x, std::uint32_t y) const {
    const float aspect = float(W) / float(H), k = std::tan(FOV_Y * 0.5f);
    const float nx = (float(x) + 0.5f) / float(W) * 2.0f - 1.0f, ny = 1.0f - (float(y) + 0.5f) / float(H) * 2.0f;
    return (camera().rotation * fw::Vec3{nx * aspect * k, ny * k, -1.0f}).normalize();
  }
};

struct Hit {
  int quad = -1;
  fw::Vec3 position;
  std::uint32_t cell = 0;  // a checker quad's texel, j * CHECKER + i
};

// The nearest front face along the ray (back faces are culled).
Hit trace(const Scene& s, const std::vector<fw::Vec3>& centres, fw::Vec3 o, fw::Vec3 d) {
  Hit hit;
  float best = 1e30f;
  for (std::size_t i = 0; i < s.quads.size(); ++i) {
    const Quad& q = s.quads[i];
    const fw::Vec3 n = q.normal(), ux = q.rotation * fw::Vec3::X, uy = q.rotation * fw::Vec3::Y;
    const float dn = d.dot(n);
    if (dn >= 0.0f) continue;
    const float t = (centres[i] - o).dot(n) / dn;
    if (t <= 1e-4f || t >= best) continue;
    const fw::Vec3 at = o + d * t;
    const float lx = (at - centres[i]).dot(ux), ly = (at - centres[i]).dot(uy);
    if (std::fabs(lx) >= q.half.x || std::fabs(ly) >= q.half.y) continue;
    const float u = (lx / q.half.x + 1.0f) * 0.5f, v = (1.0f - ly / q.half.y) * 0.5f;
    const auto cell = [](float c) { return std::min(CHECKER - 1, std::uint32_t(std::max(0.0f, c) * float(CHECKER))); };
    best = t;
    hit = {int(i), at, q.checker ? cell(v) * CHECKER + cell(u) : 0u};
  }
  return hit;
}

// Pixels whose 5 × 5 neighbourhood sees the same surface and texel.
std::vector<bool> interior(const std::vector<Hit>& hits) {
  std::vector<bool> out(hits.size(), false);
  for (std::uint32_t y = 2; y + 2 < H; ++y)
    for (std::uint32_t x = 2; x + 2 < W; ++x) {
      const Hit& c = hits[y * W + x];
      bool same = c.quad >= 0;
      for (int dy = -2; dy <= 2 && same; ++dy)
        for (int dx = -2; dx <= 2 && same; ++dx) {
          const Hit& n = hits[(y + dy) * W + (x + dx)];
          same = n.quad == c.quad && n.cell == c.cell;
        }
      out[y * W + x] = same;
    }
  return out;
}

// The normal the fragment input gives: the plane's normal, mapped by the
// ground's one-texel normal map through the quad's MikkTSpace frame.
ref::Vec3 shading_normal(const Quad& q) {
  const ref::Vec3 n = v3(q.normal());
  if (!q.normal_map) return n;
  const fw::Vec4 local = (*quad_mesh(q.half).attribute(fw::mesh_attributes::TANGENT)->as<fw::Vec4>())[0];
  const fw::Vec3 world = q.rotation * fw::Vec3{local.x, local.y, local.z};
  const ref::Mat3 tbn = ref::calculate_tbn_mikktspace(n, {world.x, world.y, world.z, local.w});
  return ref::apply_normal_mapping(0, tbn, false, true,
                                   {NORMAL_TEXEL[0] / 255.0f, NORMAL_TEXEL[1] / 255.0f, NORMAL_TEXEL[2] / 255.0f});
}

// The PbrInput the standard material's fragment input makes at a hit: the
// material's GPU record (base colour times the checker texel), the shading
// normal, the mesh's shadow-receiver flag.
ref::PbrInputValues pbr_input_at(const Quad& q, const Hit& h) {
  PreparedTextureFormats formats;
  if (q.normal_map) formats.normal_map = fw::TextureFormat::Rgba8Unorm;
  const GpuStandardMaterial r = gpu_standard_material(q.material, formats);
  ref::PbrInputValues p = ref::pbr_input_new();
  ref::StandardMaterialValues& m = p.material;
  m.base_color = v4(r.base_color);
  if (q.checker) {
    const auto t = checker_texel(h.cell);
    m.base_color = {m.base_color.x * float(t[0]) / 255.0f, m.base_color.y * float(t[1]) / 255.0f,
                    m.base_color.z * float(t[2]) / 255.0f, m.base_color.w};
  }
  m.emissive = v4(r.emissive);
  m.reflectance = v3(r.reflectance);
  m.perceptual_roughness = r.perceptual_roughness;
  m.metallic = r.metallic;
  m.flags = r.flags;
  p.flags = ref::MESH_FLAGS_SHADOW_RECEIVER_BIT;
  p.world_position = {h.position.x, h.position.y, h.position.z, 1.0f};
  p.world_normal = v3(q.normal());
  p.N = normalized(shading_normal(q));
  return p;
}

enum class Path : std::uint8_t { Forward, Deferred };

struct Drawn {
  testing::LitAppViewTextures textures;
  std::vector<fw::Vec3> centres;  // each quad's centre in the read frame
};

Drawn draw(const Scene& s, Path path) {
  testing::LitApp lit(W, H);
  fw::EntityWorldMut camera = lit.spawn_camera(s.camera(), FOV_Y);
  camera.insert(render_passes::DepthPrepass{}, render_passes::NormalPrepass{}, render_passes::MotionVectorPrepass{});
  if (path == Path::Deferred) camera.insert(render_passes::DeferredPrepass{});
  std::vector<fw::Entity> entities;
  std::optional<fw::Handle<fw::Image>> checker, normal_map;
  for (const Quad& q : s.quads) {
    StandardMaterial m = q.material;
    m.opaque_render_method = path == Path::Deferred ? OpaqueRendererMethod::Deferred : OpaqueRendererMethod::Forward;
    if (q.checker) m.base_color_texture = *(checker = lit.images().add(checker_image()));
    if (q.normal_map) m.normal_map_texture = *(normal_map = lit.images().add(normal_map_image()));
    fw::Transform t = fw::Transform::from_translation(q.centre);
    t.rotation = q.rotation;
    entities.push_back(lit.spawn_mesh(quad_mesh(q.half), std::move(m), t).id());
  }
  std::vector<fw::Entity> moving;
  for (std::size_t i = 0; i < s.quads.size(); ++i)
    if (s.quads[i].moving) moving.push_back(entities[i]);
  lit.app.add_systems(fw::Update{}, fw::system("move the moving quads", [moving](fw::World& w) {
                        for (fw::Entity e : moving) w.get_mut<fw::Transform>(e)->write().translation += STEP;
                      }));
  Drawn out;
  out.textures = lit.draw_view_textures(FRAMES);
  for (fw::Entity e : entities) out.centres.push_back(lit.app.world().get<fw::Transform>(e)->translation);
  return out;
}

std::vector<Hit> trace_scene(const Scene& s, const std::vector<fw::Vec3>& centres) {
  std::vector<Hit> hits(std::size_t{W} * H);
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) hits[y * W + x] = trace(s, centres, s.camera_position, s.ray(x, y));
  return hits;
}

// The view record the deferred functions read: this camera's matrices
// (unjittered, the same in the previous frame: the camera stays still).
ref::DeferredView deferred_view(const Scene& s) {
  const fw::PerspectiveProjection projection{.fov = FOV_Y, .aspect_ratio = float(W) / float(H), .near = 0.1f, .far = 100.0f};
  const fw::Mat4 world_from_view = s.camera().to_matrix(), clip_from_view = projection.clip_from_view();
  const fw::Mat4 clip_from_world = clip_from_view * world_from_view.inverse();
  ref::DeferredView v;
  ref::ViewMatrices& m = v.transforms.view;
  m.clip_from_world = m4(clip_from_world);
  m.world_from_clip = m4(clip_from_world.inverse());
  m.world_from_view = m4(world_from_view);
  m.view_from_world = m4(world_from_view.inverse());
  m.clip_from_view = m4(clip_from_view);
  m.view_from_clip = m4(clip_from_view.inverse());
  m.viewport = {0.0f, 0.0f, float(W), float(H)};
  v.transforms.previous = {m.view_from_world, m.clip_from_world, m.clip_from_view};
  v.transforms.projection = ref::ViewProjection::Perspective;
  v.world_position = v3(s.camera_position);
  v.exposure = fw::Exposure{}.exposure();
  v.unjittered_clip_from_world = v.previous_unjittered_clip_from_world = m.clip_from_world;
  return v;
}

template <class T>
std::vector<T> texels(const std::vector<std::byte>& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}
float depth_at(const std::vector<float>& depth, std::size_t i) { return depth[i]; }
ref::Vec3 unpack_rgb10a2(std::uint32_t v) {
  return {float(v & 1023u) / 1023.0f, float((v >> 10) & 1023u) / 1023.0f, float((v >> 20) & 1023u) / 1023.0f};
}

// Counts the failed pixels of one check and reports the first few.
struct Failures {
  std::string what;
  std::size_t count = 0;
  void operator()(bool ok, std::size_t pixel, const std::string& detail) {
    if (ok) return;
    if (++count <= 6) ADD_FAILURE() << what << " at pixel " << pixel % W << ", " << pixel / W << ": " << detail;
  }
  ~Failures() { EXPECT_EQ(count, 0u) << what; }
};
std::string str(ref::Vec3 v) { return std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z); }

void write_png(const std::vector<ref::Vec3>& colours, const std::string& name) {
  std::vector<HalfTexel> px(colours.size());
  for (std::size_t i = 0; i < colours.size(); ++i) px[i] = {colours[i].x, colours[i].y, colours[i].z, 1.0f};
  render_passes::testing::write_half_texels_png(px, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / name);
}

TEST(PrepassGBufferSceneGpu, the_standard_materials_prepass_writes_each_pixels_mapped_normal_motion_and_depth) {
  const Scene s;
  const Drawn drawn = draw(s, Path::Forward);
  if (!testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_TRUE(drawn.textures.normal && drawn.textures.motion_vectors && drawn.textures.depth);
  EXPECT_FALSE(drawn.textures.deferred) << "a forward camera has no G-buffer";
  const std::vector<std::uint32_t> normals = texels<std::uint32_t>(*drawn.textures.normal);
  const std::vector<std::uint16_t> motion = texels<std::uint16_t>(*drawn.textures.motion_vectors);
  const std::vector<float> depth = texels<float>(*drawn.textures.depth);
  ASSERT_EQ(normals.size(), std::size_t{W} * H);
  ASSERT_EQ(motion.size(), std::size_t{W} * H * 2);
  ASSERT_EQ(depth.size(), std::size_t{W} * H);

  const std::vector<Hit> hits = trace_scene(s, drawn.centres);
  const std::vector<bool> inside = interior(hits);
  const ref::DeferredView view = deferred_view(s);
  std::vector<ref::Vec3> png(hits.size());
  std::vector<std::size_t> checked(s.quads.size(), 0);
  std::size_t moving_pixels = 0;
  {
    Failures normal_fail{"prepass normal"}, motion_fail{"motion vector"}, depth_fail{"prepass depth"};
    for (std::size_t i = 0; i < hits.size(); ++i) {
      png[i] = unpack_rgb10a2(normals[i]);
      if (!inside[i]) continue;
      const Hit& h = hits[i];
      const Quad& q = s.quads[std::size_t(h.quad)];
      ++checked[std::size_t(h.quad)];
      // 10 bits a channel: within one step of n * 0.5 + 0.5.
      const ref::Vec3 n = normalized(shading_normal(q)), want{n.x * 0.5f + 0.5f, n.y * 0.5f + 0.5f, n.z * 0.5f + 0.5f};
      const ref::Vec3 got = unpack_rgb10a2(normals[i]);
      normal_fail(std::fabs(got.x - want.x) <= 1.0f / 1023.0f && std::fabs(got.y - want.y) <= 1.0f / 1023.0f &&
                      std::fabs(got.z - want.z) <= 1.0f / 1023.0f,
                  i, "got " + str(got) + ", want " + str(want));
      const ref::Vec4 p{h.position.x, h.position.y, h.position.z, 1.0f};
      const fw::Vec3 prev = h.position - (q.moving ? STEP : fw::Vec3{});
      const ref::Vec2 mv = ref::calculate_motion_vector(view, p, {prev.x, prev.y, prev.z, 1.0f});
      const float gx = fw::f16_to_f32(motion[2 * i]), gy = fw::f16_to_f32(motion[2 * i + 1]);
      // Half floats: 11 significant bits; the still surfaces give exactly 0.
      const float tol_x = std::fabs(mv.x) * 2e-3f + 2e-6f, tol_y = std::fabs(mv.y) * 2e-3f + 2e-6f;
      motion_fail(std::fabs(gx - mv.x) <= tol_x && std::fabs(gy - mv.y) <= tol_y, i,
                  "got " + std::to_string(gx) + " " + std::to_string(gy) + ", want " + std::to_string(mv.x) + " " +
                      std::to_string(mv.y));
      if (q.moving) {
        ++moving_pixels;
        EXPECT_GT(std::fabs(mv.x), 1e-3f);
      }
      const ref::Vec4 clip = render::shader_reference::mat4_mul(view.transforms.view.clip_from_world, p);
      const float want_depth = clip.z / clip.w;
      depth_fail(std::fabs(depth_at(depth, i) - want_depth) <= want_depth * 1e-4f, i,
                 "got " + std::to_string(depth_at(depth, i)) + ", want " + std::to_string(want_depth));
    }
  }
  write_png(png, "prepass_scene_normals.png");
  for (std::size_t q = 0; q < s.quads.size(); ++q) EXPECT_GT(checked[q], 40u) << "surface " << q;
  EXPECT_GT(moving_pixels, 40u);
}

TEST(PrepassGBufferSceneGpu, the_g_buffer_decoded_on_the_cpu_equals_each_pixels_pbr_input_within_quantisation) {
  const Scene s;
  const Drawn drawn = draw(s, Path::Deferred);
  if (!testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_TRUE(drawn.textures.deferred && drawn.textures.depth);
  const std::vector<std::uint32_t> gbuffer = texels<std::uint32_t>(*drawn.textures.deferred);
  const std::vector<float> depth = texels<float>(*drawn.textures.depth);
  ASSERT_EQ(gbuffer.size(), std::size_t{W} * H * 4);
  ASSERT_EQ(depth.size(), std::size_t{W} * H);

  const std::vector<Hit> hits = trace_scene(s, drawn.centres);
  const std::vector<bool> inside = interior(hits);
  const ref::DeferredView view = deferred_view(s);
  std::vector<ref::Vec3> png(hits.size());
  std::vector<std::size_t> checked(s.quads.size(), 0);
  // Quantisation: half a step of 8 bits, with room for the GPU's pow.
  constexpr float BYTE = 0.5f / 255.0f + 1e-4f;
  const auto gamma = [](float v) { return std::pow(v, 1.0f / 2.2f); };
  {
    Failures base_fail{"base colour"}, props_fail{"roughness, metallic, reflectance, occlusion"},
        emissive_fail{"emission"}, normal_fail{"normal"}, flags_fail{"flags"}, position_fail{"rebuilt position"};
    for (std::size_t i = 0; i < hits.size(); ++i) {
      const ref::GBufferPixel words{gbuffer[4 * i], gbuffer[4 * i + 1], gbuffer[4 * i + 2], gbuffer[4 * i + 3]};
      const ref::Vec4 frag{float(i % W) + 0.5f, float(i / W) + 0.5f, depth[i], 1.0f};
      const ref::PbrInputValues got = ref::pbr_input_from_deferred_gbuffer(view, frag, words);
      png[i] = {got.material.base_color.x, got.material.base_color.y, got.material.base_color.z};
      if (!inside[i]) continue;
      const Hit& h = hits[i];
      const Quad& q = s.quads[std::size_t(h.quad)];
      ++checked[std::size_t(h.quad)];
      const ref::PbrInputValues want = pbr_input_at(q, h);
      const ref::StandardMaterialValues &g = got.material, &w = want.material;
      if (q.material.unlit) {
        // Stored as pure emission: the base colour comes back in RGB9E5.
        const float tol = 1.0f / 256.0f;
        base_fail(std::fabs(g.base_color.x - w.base_color.x) <= w.base_color.x * tol + 1e-4f &&
                      std::fabs(g.base_color.y - w.base_color.y) <= w.base_color.y * tol + 1e-4f &&
                      std::fabs(g.base_color.z - w.base_color.z) <= w.base_color.z * tol + 1e-4f,
                  i, "got " + str({g.base_color.x, g.base_color.y, g.base_color.z}) + ", want " +
                         str({w.base_color.x, w.base_color.y, w.base_color.z}));
      } else {
        base_fail(std::fabs(gamma(g.base_color.x) - gamma(w.base_color.x)) <= BYTE &&
                      std::fabs(gamma(g.base_color.y) - gamma(w.base_color.y)) <= BYTE &&
                      std::fabs(gamma(g.base_color.z) - gamma(w.base_color.z)) <= BYTE,
                  i, "got " + str({g.base_color.x, g.base_color.y, g.base_color.z}) + ", want " +
                         str({w.base_color.x, w.base_color.y, w.base_color.z}));
        const float reflectance = w.reflectance.x * 0.2126f + w.reflectance.y * 0.7152f + w.reflectance.z * 0.0722f;
        props_fail(std::fabs(g.perceptual_roughness - w.perceptual_roughness) <= BYTE &&
                       std::fabs(g.metallic - w.metallic) <= BYTE && std::fabs(g.reflectance.x - reflectance) <= BYTE &&
                       std::fabs(got.diffuse_occlusion.x - want.diffuse_occlusion.x) <= BYTE,
                   i,
                   "got roughness " + std::to_string(g.perceptual_roughness) + " metallic " + std::to_string(g.metallic) +
                       " reflectance " + std::to_string(g.reflectance.x) + " occlusion " +
                       std::to_string(got.diffuse_occlusion.x));
        const float tol = 1.0f / 256.0f;
        emissive_fail(std::fabs(g.emissive.x - w.emissive.x) <= w.emissive.x * tol + 1e-4f &&
                          std::fabs(g.emissive.y - w.emissive.y) <= w.emissive.y * tol + 1e-4f &&
                          std::fabs(g.emissive.z - w.emissive.z) <= w.emissive.z * tol + 1e-4f,
                      i, "got " + str({g.emissive.x, g.emissive.y, g.emissive.z}) + ", want " +
                             str({w.emissive.x, w.emissive.y, w.emissive.z}));
        // Two 12-bit octahedral components: within a few thousandths of a
        // radian.
        normal_fail(dot(got.N, want.N) >= std::cos(2e-3f), i, "got " + str(got.N) + ", want " + str(want.N));
      }
      // The flags the G-buffer keeps come back exactly.
      const ref::FlagPair kept = ref::mesh_material_flags_from_deferred_flags(
          ref::deferred_flags_from_mesh_material_flags(want.flags, w.flags));
      flags_fail(got.flags == kept.mesh && g.flags == kept.material, i,
                 "got mesh " + std::to_string(got.flags) + " material " + std::to_string(g.flags));
      // The position rebuilt from the prepass depth, and its view vector.
      const ref::Vec3 p{got.world_position.x, got.world_position.y, got.world_position.z};
      const ref::Vec3 wp{h.position.x, h.position.y, h.position.z};
      const float d = std::hypot(p.x - wp.x, p.y - wp.y, p.z - wp.z);
      const ref::Vec3 wv = v3((s.camera_position - h.position).normalize());
      position_fail(d <= 2e-3f && dot(got.V, wv) >= 1.0f - 1e-5f, i, "got " + str(p) + ", want " + str(wp));
    }
  }
  write_png(png, "gbuffer_scene_base_colour.png");
  for (std::size_t q = 0; q < s.quads.size(); ++q) EXPECT_GT(checked[q], 40u) << "surface " << q;
}


// A clearcoat surface under a sun whose mirror highlight the camera sees,
// drawn forward without and with the normal prepass. With the prepass the
// main pass loads its normal from the prepass target, and the clearcoat
// layer shades with that normal as well: the two pictures agree within the
// 10-bit normal target's quantisation (0.5 is stored as 512/1023, which
// tilts the plane's normal by a milliradian and moves the sharp clearcoat
// highlight's flanks by up to 3 %). A clearcoat normal left at zero drops
// the layer's highlight and dims the whole surface.
std::vector<HalfTexel> draw_clearcoat(bool normal_prepass) {
  testing::LitApp lit(W, H);
  const fw::Transform eye = fw::Transform::from_xyz(0.0f, 2.0f, 4.0f).looking_at({0.0f, 0.0f, 0.0f}, fw::Vec3::Y);
  fw::EntityWorldMut camera = lit.spawn_camera(eye, FOV_Y);
  if (normal_prepass) camera.insert(render_passes::DepthPrepass{}, render_passes::NormalPrepass{});
  lit.spawn_sun(fw::DirectionalLight{.illuminance = 2000.0f},
                fw::Transform::from_xyz(0.0f, 2.0f, -4.0f).looking_at({0.0f, 0.0f, 0.0f}, fw::Vec3::Y));
  StandardMaterial m;
  m.base_color = fw::Color::linear_rgba(0.2f, 0.3f, 0.6f, 1.0f);
  m.perceptual_roughness = 0.8f;
  m.clearcoat = 1.0f;
  m.clearcoat_perceptual_roughness = 0.3f;
  fw::Transform ground;
  ground.rotation = fw::Quat::from_rotation_x(-std::numbers::pi_v<float> / 2.0f);
  lit.spawn_mesh(quad_mesh({3.0f, 3.0f}), std::move(m), ground);
  return lit.draw(FRAMES);
}

TEST(PrepassGBufferSceneGpu, a_clearcoat_surface_shades_alike_with_its_normal_loaded_from_the_prepass) {
  const std::vector<HalfTexel> plain = draw_clearcoat(false);
  if (!testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  const std::vector<HalfTexel> loaded = draw_clearcoat(true);
  ASSERT_EQ(plain.size(), std::size_t{W} * H);
  ASSERT_EQ(loaded.size(), plain.size());
  render_passes::testing::write_half_texels_png(loaded, W, H,
                                                std::filesystem::path(KELVO_TEST_PNG_DIR) / "clearcoat_prepass_normals.png");
  const auto luminance = [](const HalfTexel& t) { return 0.2126 * t.r + 0.7152 * t.g + 0.0722 * t.b; };
  std::size_t lit_pixels = 0, failed = 0;
  double brightest = 0, worst = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const double a = luminance(plain[i]), b = luminance(loaded[i]);
    if (a <= 0.0) continue;  // off the surface
    ++lit_pixels;
    brightest = std::max(brightest, a);
    const double err = std::fabs(a - b) / std::max(a, 1e-3);
    worst = std::max(worst, err);
    if (err > 0.06 && ++failed <= 6)
      ADD_FAILURE() << "pixel " << i % W << ", " << i / W << ": without the prepass " << a << ", with it " << b;
  }
  EXPECT_EQ(failed, 0u) << "worst relative difference " << worst;
  EXPECT_GT(lit_pixels, std::size_t{W} * H / 4);
  // The clearcoat highlight is in view: far above the surface's median.
  std::vector<double> l;
  for (const HalfTexel& t : plain)
    if (luminance(t) > 0.0) l.push_back(luminance(t));
  std::nth_element(l.begin(), l.begin() + std::ptrdiff_t(l.size() / 2), l.end());
  EXPECT_GT(brightest, 3.0 * l[l.size() / 2]);
}

}  // namespace
}  // namespace kelvo::lit_renderer

// The whole lit path on the GPU: an application with the real plugins draws
// a textured ground plane, a sphere and a normal-mapped box skinned to two
// joints, with the standard material, under a sun with shadows and ambient
// light. Every frame runs extraction, material
// specialisation and queueing, the mesh and view bind groups and the
// camera schedule; the HDR picture is read back and compared with the C++
// port of apply_pbr_lighting over the same light records, each pixel's
// surface found by tracing its camera ray through the analytic scene and
// its shadow by a ray towards the sun. A second scene lights a sphere by
// environment maps only (the view's and a reflection probe's).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/image_io/texel_packing.hpp"
#include "fw/scene/light_probe.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/gpu_core/types.hpp"
#include "kelvo/lit_renderer/light_probe/view_light_probes.hpp"
#include "kelvo/lit_renderer/lightmap/binding_arrays.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"
#include "kelvo/lit_renderer/plugin/pbr_plugin.hpp"
#include "kelvo/lit_renderer/reference/environment_map.hpp"
#include "kelvo/lit_renderer/reference/lightmap_probes.hpp"
#include "kelvo/lit_renderer/reference/pbr_functions.hpp"
#include "kelvo/lit_renderer/testing/coverage_raster.hpp"
#include "kelvo/lit_renderer/testing/dfg_table.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

// Drawn deferred, Mesa's CPU device keeps about 0.9 MB a frame (three
// blocks inside libvulkan_lvp with the LLVM code they hold) past the
// device's end, though the pipeline count stays the same and every object
// of ours is released (none of our allocations is reported); the blocks are
// the driver's, so this binary's leak check skips them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvulkan_lvp.so\nleak:libLLVM-15.so\n"; }

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
using render_passes::testing::HalfTexel;

constexpr std::uint32_t W = 96, H = 64;
constexpr float FOV_Y = 0.8f;
constexpr std::uint32_t FRAMES = 6;

// Interior pixels agree with the reference within this fraction of its
// luminance (a floor keeps near-black pixels from dividing by nothing).
constexpr double RELATIVE_TOLERANCE = 0.02;
constexpr double LUMINANCE_FLOOR = 0.01;

ref::Vec3 v3(fw::Vec3 v) { return {v.x, v.y, v.z}; }

// The ground's base-colour texture: CHECKER × CHECKER texels, linear
// 8-bit, sampled nearest, so each cell is one flat colour the reference
// reads back exactly (cell borders are left out of the comparison).
constexpr std::uint32_t CHECKER = 4;
std::array<float, 3> checker_texel(std::uint32_t i, std::uint32_t j) {
  const bool dark = (i + j) % 2 == 1;
  return dark ? std::array<float, 3>{96.0f / 255.0f, 128.0f / 255.0f, 160.0f / 255.0f}
              : std::array<float, 3>{1.0f, 1.0f, 224.0f / 255.0f};
}
fw::Image checker_image() {
  std::vector<std::uint8_t> px;
  for (std::uint32_t j = 0; j < CHECKER; ++j)
    for (std::uint32_t i = 0; i < CHECKER; ++i) {
      const auto c = checker_texel(i, j);
      for (float v : c) px.push_back(static_cast<std::uint8_t>(std::lround(v * 255.0f)));
      px.push_back(255);
    }
  fw::Image image = fw::Image::create({CHECKER, CHECKER, 1}, fw::TextureDimension::D2, px, fw::TextureFormat::Rgba8Unorm,
                                      fw::RenderAssetUsages::all());
  image.sampler = fw::ImageSampler::nearest();
  return image;
}

enum class Surface : std::uint8_t { Sky, Ground, Sphere, Box };

struct Hit {
  Surface surface = Surface::Sky;
  fw::Vec3 position, normal;
  float t = 0;
  std::uint32_t cell = 0;  // the ground's texel, j * CHECKER + i
};

// The scene as the test lays it out, with exact geometry for the tracer.
struct Scene {
  fw::Vec3 camera_position{0.0f, 3.0f, 7.0f};
  fw::Vec3 camera_target{0.0f, 0.6f, 0.0f};
  float ground_half = 10.0f;
  fw::Vec3 sphere_centre{-1.2f, 1.0f, 0.0f};
  float sphere_radius = 1.0f;
  fw::Vec3 box_centre{1.4f, 0.6f, 0.4f};
  fw::Vec3 box_half{0.6f, 0.6f, 0.6f};
  float box_yaw = 0.5f;
  fw::Vec3 sun_position{-3.0f, 6.0f, -2.0f};
  float sun_lux = 3000.0f;
  fw::Color ambient_color = fw::Color::WHITE;
  float ambient_brightness = 400.0f;

  fw::Transform camera() const { return fw::Transform::from_translation(camera_position).looking_at(camera_target, fw::Vec3::Y); }
  fw::Transform sun() const { return fw::Transform::from_translation(sun_position).looking_at({0, 0, 0}, fw::Vec3::Y); }
  fw::Vec3 to_sun() const { return sun().back(); }
  fw::Quat box_rotation() const { return fw::Quat::from_rotation_y(box_yaw); }

  std::optional<float> sphere(fw::Vec3 o, fw::Vec3 d) const {
    const fw::Vec3 oc = o - sphere_centre;
    const float b = oc.dot(d), c = oc.dot(oc) - sphere_radius * sphere_radius;
    const float disc = b * b - c;
    if (disc < 0.0f) return std::nullopt;
    const float t = -b - std::sqrt(disc);
    if (t <= 1e-4f) return std::nullopt;
    return t;
  }
  // The box in its own frame: the entry distance and the local face normal.
  std::optional<std::pair<float, fw::Vec3>> box(fw::Vec3 o, fw::Vec3 d) const {
    const fw::Quat inv = box_rotation().inverse();
    const fw::Vec3 lo = inv * (o - box_centre), ld = inv * d;
    float t0 = -1e30f, t1 = 1e30f;
    fw::Vec3 n{};
    const float os[3] = {lo.x, lo.y, lo.z}, ds[3] = {ld.x, ld.y, ld.z}, hs[3] = {box_half.x, box_half.y, box_half.z};
    for (int a = 0; a < 3; ++a) {
      if (std::fabs(ds[a]) < 1e-9f) {
        if (std::fabs(os[a]) > hs[a]) return std::nullopt;
        continue;
      }
      float ta = (-hs[a] - os[a]) / ds[a], tb = (hs[a] - os[a]) / ds[a];
      float sign = -1.0f;
      if (ta > tb) {
        std::swap(ta, tb);
        sign = 1.0f;
      }
      if (ta > t0) {
        t0 = ta;
        n = fw::Vec3{a == 0 ? sign : 0.0f, a == 1 ? sign : 0.0f, a == 2 ? sign : 0.0f};
      }
      t1 = std::min(t1, tb);
    }
    if (t0 > t1 || t0 <= 1e-4f) return std::nullopt;
    return std::pair{t0, box_rotation() * n};
  }
  Hit trace(fw::Vec3 o, fw::Vec3 d) const {
    Hit hit;
    hit.t = 1e30f;
    if (d.y < 0.0f) {
      const float t = -o.y / d.y;
      const fw::Vec3 p = o + d * t;
      if (std::fabs(p.x) < ground_half && std::fabs(p.z) < ground_half) {
        // The rectangle's uv, turned to face +Y: u along +x, v along +z.
        const float u = (p.x / ground_half + 1.0f) * 0.5f, v = (p.z / ground_half + 1.0f) * 0.5f;
        const auto cell = [](float c) { return std::min(CHECKER - 1, std::uint32_t(std::max(0.0f, c) * float(CHECKER))); };
        hit = {Surface::Ground, p, fw::Vec3::Y, t, cell(v) * CHECKER + cell(u)};
      }
    }
    if (auto t = sphere(o, d); t && *t < hit.t) {
      const fw::Vec3 p = o + d * *t;
      hit = {Surface::Sphere, p, (p - sphere_centre) * (1.0f / sphere_radius), *t};
    }
    if (auto b = box(o, d); b && b->first < hit.t) hit = {Surface::Box, o + d * b->first, b->second, b->first};
    return hit;
  }
  bool shadowed(const Hit& h) const {
    const fw::Vec3 o = h.position + h.normal * 1e-3f;
    return sphere(o, to_sun()).has_value() || box(o, to_sun()).has_value();
  }
  // The camera ray of pixel (x, y).
  fw::Vec3 ray(std::uint32_t x, std::uint32_t y) const {
    const float aspect = float(W) / float(H), k = std::tan(FOV_Y * 0.5f);
    const float nx = (float(x) + 0.5f) / float(W) * 2.0f - 1.0f, ny = 1.0f - (float(y) + 0.5f) / float(H) * 2.0f;
    return (camera().rotation * fw::Vec3{nx * aspect * k, ny * k, -1.0f}).normalize();
  }
};

// The box's normal map: one linear 8-bit texel tilting every face's normal
// towards its tangent, so the box is lit by the mapped normal through the
// mesh's generated tangents.
const std::array<std::uint8_t, 4> NORMAL_TEXEL = {172, 128, 247, 255};
fw::Image normal_map_image() {
  fw::Image image = fw::Image::create({1, 1, 1}, fw::TextureDimension::D2,
                                      std::vector<std::uint8_t>(NORMAL_TEXEL.begin(), NORMAL_TEXEL.end()),
                                      fw::TextureFormat::Rgba8Unorm, fw::RenderAssetUsages::all());
  image.sampler = fw::ImageSampler::nearest();
  return image;
}
// The box mesh with tangents; its faces run +Z, -Z, +X, -X, +Y, -Y, four
// vertices each.
fw::Mesh box_mesh(fw::Vec3 half) {
  fw::Mesh mesh = fw::Cuboid{half}.mesh();
  if (!mesh.generate_tangents()) fw::fatal("the box's tangents could not be generated");
  return mesh;
}
// The same box skinned to two joints, joint 1's weight rising from 0.2 at
// the bottom to 0.8 at the top.
fw::Mesh skinned_box_mesh(fw::Vec3 half) {
  fw::Mesh mesh = box_mesh(half);
  const std::vector<fw::Vec3> positions = *mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  std::vector<std::array<std::uint16_t, 4>> joints;
  std::vector<fw::Vec4> weights;
  for (const fw::Vec3& p : positions) {
    const float w1 = 0.5f + 0.3f * p.y / half.y;
    joints.push_back({0, 1, 0, 0});
    weights.push_back({1.0f - w1, w1, 0.0f, 0.0f});
  }
  mesh.insert_attribute(fw::mesh_attributes::JOINT_INDEX, fw::VertexAttributeValues::uint16x4(joints));
  mesh.insert_attribute(fw::mesh_attributes::JOINT_WEIGHT, fw::VertexAttributeValues::float32x4(weights));
  if (!fw::generate_skinned_mesh_bounds(mesh)) fw::fatal("the skinned box's bounds could not be generated");
  return mesh;
}
std::size_t box_face(fw::Vec3 local_normal) {
  if (local_normal.z > 0.5f) return 0;
  if (local_normal.z < -0.5f) return 1;
  if (local_normal.x > 0.5f) return 2;
  if (local_normal.x < -0.5f) return 3;
  return local_normal.y > 0.5f ? 4 : 5;
}

struct Look {
  fw::Color base = fw::Color::WHITE;
  float roughness = 0.5f, metallic = 0.0f;
};
const Look GROUND{fw::Color::linear_rgba(0.45f, 0.40f, 0.35f, 1.0f), 0.9f};
const Look SPHERE{fw::Color::linear_rgba(0.70f, 0.15f, 0.10f, 1.0f), 0.4f};
const Look BOX{fw::Color::linear_rgba(0.20f, 0.35f, 0.70f, 1.0f), 0.6f};

StandardMaterial material_of(const Look& l) {
  StandardMaterial m;
  m.base_color = l.base;
  m.perceptual_roughness = l.roughness;
  m.metallic = l.metallic;
  return m;
}

double luminance(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

struct Traced {
  Hit hit;
  bool shadow = false;
};

// The reference picture: each pixel's surface lit by the port over the
// sun (unless its ray to the sun is blocked) and the ambient light.
std::vector<ref::Vec4> reference_picture(const Scene& s, const std::vector<Traced>& traced, float exposure) {
  const testing::DfgTable dfg;
  const fw::LinearRgba sun = fw::Color::WHITE.to_linear();
  const fw::LinearRgba ambient = s.ambient_color.to_linear();
  const std::vector<fw::Vec4> tangents = *box_mesh(s.box_half).attribute(fw::mesh_attributes::TANGENT)->as<fw::Vec4>();
  std::vector<ref::Vec4> out(traced.size());
  for (std::size_t i = 0; i < traced.size(); ++i) {
    const Traced& t = traced[i];
    if (t.hit.surface == Surface::Sky) continue;
    const Look& look = t.hit.surface == Surface::Ground ? GROUND : t.hit.surface == Surface::Sphere ? SPHERE : BOX;
    ref::PbrInputValues p = ref::pbr_input_new();
    fw::LinearRgba base = look.base.to_linear();
    if (t.hit.surface == Surface::Ground) {
      const auto c = checker_texel(t.hit.cell % CHECKER, t.hit.cell / CHECKER);
      base = {base.red * c[0], base.green * c[1], base.blue * c[2], 1.0f};
    }
    p.material.base_color = {base.red, base.green, base.blue, 1.0f};
    p.material.perceptual_roughness = look.roughness;
    p.material.metallic = look.metallic;
    p.material.reflectance = {0.5f, 0.5f, 0.5f};
    p.material.emissive = {0, 0, 0, 1};
    p.world_position = {t.hit.position.x, t.hit.position.y, t.hit.position.z, 1.0f};
    p.world_normal = p.N = v3(t.hit.normal);
    if (t.hit.surface == Surface::Box) {
      const fw::Vec4 local = tangents[4 * box_face(s.box_rotation().inverse() * t.hit.normal)];
      const fw::Vec3 world = s.box_rotation() * fw::Vec3{local.x, local.y, local.z};
      const ref::Mat3 tbn = ref::calculate_tbn_mikktspace(p.world_normal, {world.x, world.y, world.z, local.w});
      p.N = ref::apply_normal_mapping(0, tbn, false, true,
                                      {NORMAL_TEXEL[0] / 255.0f, NORMAL_TEXEL[1] / 255.0f, NORMAL_TEXEL[2] / 255.0f});
    }
    p.V = v3((s.camera_position - t.hit.position).normalize());
    ref::LitScene scene;
    scene.f_ab = [&dfg](float r, float nv) { return dfg(r, nv); };
    if (!t.shadow)
      scene.directional_lights.push_back(
          {{sun.red * s.sun_lux, sun.green * s.sun_lux, sun.blue * s.sun_lux}, v3(s.to_sun())});
    scene.ambient_color = {ambient.red * s.ambient_brightness, ambient.green * s.ambient_brightness,
                           ambient.blue * s.ambient_brightness};
    scene.exposure = exposure;
    out[i] = ref::apply_pbr_lighting(p, scene);
  }
  return out;
}

// Pixels whose 5 × 5 neighbourhood holds one surface, one shadow state and
// one ground texel: silhouettes, shadow-map edges (filtered over a few
// texels) and checker borders are left out.
std::vector<bool> interior(const std::vector<Traced>& traced) {
  std::vector<bool> out(traced.size(), false);
  for (std::uint32_t y = 2; y + 2 < H; ++y)
    for (std::uint32_t x = 2; x + 2 < W; ++x) {
      const Traced& c = traced[y * W + x];
      bool same = c.hit.surface != Surface::Sky;
      for (int dy = -2; dy <= 2 && same; ++dy)
        for (int dx = -2; dx <= 2 && same; ++dx) {
          const Traced& n = traced[(y + dy) * W + (x + dx)];
          same = n.hit.surface == c.hit.surface && n.shadow == c.shadow && n.hit.cell == c.hit.cell;
        }
      out[y * W + x] = same;
    }
  return out;
}

// The global ambient light and a camera's own reach the render world, where
// prepare_lights reads them; changes and a removed override follow.
TEST(LitSceneApp, the_global_and_the_cameras_ambient_light_reach_the_render_world_and_follow_changes_and_removal) {
  testing::LitApp lit(8, 8);
  lit.app.insert_resource(fw::AmbientLight{.color = fw::Color::WHITE, .brightness = 321.0f});
  const fw::Entity camera = lit.spawn_camera(fw::Transform{}).id();
  const fw::Entity plain = lit.spawn_camera(fw::Transform{}).id();
  lit.app.world().entity(camera).insert(fw::AmbientLight{.color = fw::Color::WHITE, .brightness = 7.0f});
  (void)lit.draw(1);
  const fw::World& render = lit.app.sub_app(fw::RenderApp{}).world();
  ASSERT_TRUE(render.contains_resource<fw::AmbientLight>());
  EXPECT_EQ(render.resource<fw::AmbientLight>().brightness, 321.0f);
  const fw::Entity render_camera = lit.app.world().get<fw::SubEntity>(camera)->entity;
  ASSERT_NE(render.get<fw::AmbientLight>(render_camera), nullptr);
  EXPECT_EQ(render.get<fw::AmbientLight>(render_camera)->brightness, 7.0f);
  EXPECT_EQ(render.get<fw::AmbientLight>(lit.app.world().get<fw::SubEntity>(plain)->entity), nullptr);
  lit.app.world().resource_mut<fw::AmbientLight>().write().brightness = 12.0f;
  lit.app.world().entity(camera).remove<fw::AmbientLight>();
  lit.app.update();
  EXPECT_EQ(lit.app.sub_app(fw::RenderApp{}).world().resource<fw::AmbientLight>().brightness, 12.0f);
  // Without its own light the camera's view goes back to the global one.
  EXPECT_EQ(lit.app.sub_app(fw::RenderApp{}).world().get<fw::AmbientLight>(render_camera), nullptr);
}

// A camera's shadow filtering method reaches its render entity, and through
// it the view's pipeline key (which picks the shadow filter the lit shaders
// are built with); a change follows, and without one the view filters with
// the default again.
TEST(LitSceneApp, a_cameras_shadow_filtering_method_reaches_its_view_key_and_follows_changes_and_removal) {
  using K = MeshPipelineKey;
  testing::LitApp lit(8, 8);
  const fw::Entity camera = lit.spawn_camera(fw::Transform{}).id();
  const fw::Entity plain = lit.spawn_camera(fw::Transform{}).id();
  lit.app.world().entity(camera).insert(fw::ShadowFilteringMethod::Hardware2x2);
  (void)lit.draw(1);
  const auto render_entity = [&](fw::Entity main) { return lit.app.world().get<fw::SubEntity>(main)->entity; };
  const auto filter_of = [&](fw::Entity main) -> std::optional<unsigned> {
    const fw::World& render = lit.app.sub_app(fw::RenderApp{}).world();
    const auto* view = render.get<render::ExtractedView>(render_entity(main));
    if (!view) return std::nullopt;
    const auto& keys = render.resource<MeshViewKeyCache>().keys;
    const auto it = keys.find(view->retained_view_entity);
    if (it == keys.end()) return std::nullopt;
    return it->second.shadow_filter();
  };
  const auto copy_of = [&](fw::Entity main) {
    return lit.app.sub_app(fw::RenderApp{}).world().get<fw::ShadowFilteringMethod>(render_entity(main));
  };
  ASSERT_NE(copy_of(camera), nullptr);
  EXPECT_EQ(*copy_of(camera), fw::ShadowFilteringMethod::Hardware2x2);
  EXPECT_EQ(copy_of(plain), nullptr);
  EXPECT_EQ(filter_of(camera), K::SHADOW_FILTER_HARDWARE_2X2);
  EXPECT_EQ(filter_of(plain), K::SHADOW_FILTER_GAUSSIAN);
  lit.app.world().entity(camera).insert(fw::ShadowFilteringMethod::Temporal);
  lit.app.update();
  EXPECT_EQ(filter_of(camera), K::SHADOW_FILTER_TEMPORAL);
  lit.app.world().entity(camera).remove<fw::ShadowFilteringMethod>();
  lit.app.update();
  EXPECT_EQ(copy_of(camera), nullptr);
  EXPECT_EQ(filter_of(camera), K::SHADOW_FILTER_GAUSSIAN);
  // The step is built: the report names nothing of it as absent.
  const auto& absent = lit.app.world().resource<PbrReport>().absent_steps;
  EXPECT_EQ(std::count(absent.begin(), absent.end(), "extract_shadow_filtering_methods"), 0);
}

enum class Path : std::uint8_t { Forward, Deferred };

// The scene drawn through the app; empty where nothing draws. Deferred: the
// camera has the depth and deferred prepasses and every material is
// deferred, so the full-screen lighting pass shades the G-buffer.
std::vector<HalfTexel> draw_scene(const Scene& s, Path path) {
  testing::LitApp lit(W, H);
  lit.app.insert_resource(fw::AmbientLight{.color = s.ambient_color, .brightness = s.ambient_brightness});
  fw::EntityWorldMut camera = lit.spawn_camera(s.camera(), FOV_Y);
  if (path == Path::Deferred) camera.insert(render_passes::DepthPrepass{}, render_passes::DeferredPrepass{});
  lit.spawn_sun(fw::DirectionalLight{.illuminance = s.sun_lux, .shadows_enabled = true}, s.sun());
  auto material = [path](const Look& look) {
    StandardMaterial m = material_of(look);
    if (path == Path::Deferred) m.opaque_render_method = OpaqueRendererMethod::Deferred;
    return m;
  };
  fw::Transform ground;
  ground.rotation = fw::Quat::from_rotation_x(-std::numbers::pi_v<float> / 2.0f);
  StandardMaterial ground_material = material(GROUND);
  ground_material.base_color_texture = lit.images().add(checker_image());
  lit.spawn_mesh(fw::Rectangle{{s.ground_half, s.ground_half}}.mesh(), std::move(ground_material), ground);
  lit.spawn_mesh(fw::UvSphere{.radius = s.sphere_radius, .sectors = 128, .stacks = 64}.mesh(), material(SPHERE),
                 fw::Transform::from_translation(s.sphere_centre));
  // The box is skinned: its two joints carry different poses and inverse
  // bind poses whose products are both the box's placement, and its
  // vertices blend them with weights that vary over the box. Drawn right,
  // the skinned positions, normals and tangents are the rigid box's, so
  // the reference traces the plain box; a joint matrix or weight read
  // wrong moves or turns the surface. The entity's own transform is not
  // used by a skinned mesh, so it is left at a pose that would show.
  fw::Transform box = fw::Transform::from_translation(s.box_centre);
  box.rotation = s.box_rotation();
  StandardMaterial box_material = material(BOX);
  box_material.normal_map_texture = lit.images().add(normal_map_image());
  const fw::Mat4 placement = box.to_matrix();
  const std::array<fw::Mat4, 2> bind = {fw::Mat4::from_translation({0.0f, 0.3f, 0.0f}),
                                        fw::Mat4::from_quat(fw::Quat::from_rotation_x(0.9f))};
  std::array<fw::Entity, 2> joints{};
  for (std::size_t j = 0; j < 2; ++j)
    joints[j] = lit.app.world()
                    .spawn(fw::Transform::from_matrix(placement * bind[j]), fw::GlobalTransform{})
                    .id();
  const auto bindposes = lit.app.world().resource_mut<fw::Assets<fw::SkinnedMeshInverseBindposes>>().write().add(
      fw::SkinnedMeshInverseBindposes{{bind[0].inverse(), bind[1].inverse()}});
  lit.spawn_mesh(skinned_box_mesh(s.box_half), std::move(box_material), fw::Transform::from_xyz(0.0f, 4.0f, 0.0f))
      .insert(fw::SkinnedMesh{bindposes, {joints[0], joints[1]}});
  std::vector<HalfTexel> got = lit.draw(FRAMES);
  if (!got.empty())
    render_passes::testing::write_half_texels_png(
        got, W, H,
        std::filesystem::path(KELVO_TEST_PNG_DIR) /
            (path == Path::Forward ? "lit_scene_forward.png" : "lit_scene_deferred.png"));
  return got;
}

std::vector<Traced> trace_scene(const Scene& s) {
  std::vector<Traced> traced(std::size_t{W} * H);
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      Traced& t = traced[y * W + x];
      t.hit = s.trace(s.camera_position, s.ray(x, y));
      t.shadow = t.hit.surface != Surface::Sky && s.shadowed(t.hit);
    }
  return traced;
}

TEST(LitSceneGpu, the_drawn_scene_matches_the_reference_lighting_in_the_interior_of_every_surface) {
  const Scene s;
  const std::vector<HalfTexel> got = draw_scene(s, Path::Forward);
  if (!testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  const std::vector<Traced> traced = trace_scene(s);
  const std::vector<ref::Vec4> want = reference_picture(s, traced, fw::Exposure{}.exposure());
  std::vector<HalfTexel> want_png(want.size());
  for (std::size_t i = 0; i < want.size(); ++i) want_png[i] = {want[i].x, want[i].y, want[i].z, 1.0f};
  render_passes::testing::write_half_texels_png(want_png, W, H,
                                                std::filesystem::path(KELVO_TEST_PNG_DIR) / "lit_scene_reference.png");

  const std::vector<bool> inside = interior(traced);
  std::size_t checked = 0, failed = 0, shadowed = 0;
  double worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!inside[i]) continue;
    ++checked;
    if (traced[i].shadow) ++shadowed;
    const double lw = luminance(want[i].x, want[i].y, want[i].z), lg = luminance(got[i].r, got[i].g, got[i].b);
    const double err = std::fabs(lg - lw) / std::max(lw, LUMINANCE_FLOOR);
    worst = std::max(worst, err);
    if (err > RELATIVE_TOLERANCE) {
      if (++failed <= 10)
        ADD_FAILURE() << "pixel " << i % W << ", " << i / W << " surface " << int(traced[i].hit.surface) << " shadow "
                      << traced[i].shadow << ": got " << got[i].r << " " << got[i].g << " " << got[i].b << ", want "
                      << want[i].x << " " << want[i].y << " " << want[i].z;
    }
  }
  EXPECT_EQ(failed, 0u) << "of " << checked << " interior pixels; worst relative error " << worst;
  EXPECT_GT(checked, std::size_t{W} * H / 3);
  EXPECT_GT(shadowed, 20u) << "the scene's shadow should reach the interior";
}

// The same scene drawn deferred: the G-buffer's packing (8-bit base
// colour, packed normals and roughness) and the full-screen lighting pass
// give the forward picture within the packing's quantisation.
constexpr double DEFERRED_TOLERANCE = 0.03;

TEST(LitSceneGpu, drawn_deferred_the_scene_matches_the_forward_picture_within_the_g_buffer_quantisation) {
  const Scene s;
  const std::vector<HalfTexel> deferred = draw_scene(s, Path::Deferred);
  if (!testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  const std::vector<HalfTexel> forward = draw_scene(s, Path::Forward);
  ASSERT_EQ(deferred.size(), std::size_t{W} * H);
  ASSERT_EQ(forward.size(), std::size_t{W} * H);
  const std::vector<Traced> traced = trace_scene(s);
  const std::vector<bool> inside = interior(traced);
  std::size_t checked = 0, failed = 0, differing = 0;
  double worst = 0;
  for (std::size_t i = 0; i < forward.size(); ++i) {
    if (!inside[i]) continue;
    ++checked;
    differing += deferred[i].r != forward[i].r || deferred[i].g != forward[i].g || deferred[i].b != forward[i].b;
    const double lf = luminance(forward[i].r, forward[i].g, forward[i].b);
    const double ld = luminance(deferred[i].r, deferred[i].g, deferred[i].b);
    const double err = std::fabs(ld - lf) / std::max(lf, LUMINANCE_FLOOR);
    worst = std::max(worst, err);
    if (err > DEFERRED_TOLERANCE && ++failed <= 10)
      ADD_FAILURE() << "pixel " << i % W << ", " << i / W << ": deferred " << deferred[i].r << " " << deferred[i].g
                    << " " << deferred[i].b << ", forward " << forward[i].r << " " << forward[i].g << " "
                    << forward[i].b;
  }
  EXPECT_EQ(failed, 0u) << "of " << checked << " interior pixels; worst relative difference " << worst;
  // The packing shows somewhere: the picture did go through the G-buffer.
  EXPECT_GT(differing, 0u);
  EXPECT_GT(checked, std::size_t{W} * H / 3);
}

// The device a skin or morph check draws on: the test device as it is
// (storage buffers: joints, weights and targets in storage), or lowered to
// the WebGL2 limits (none: uniform blocks and the morph-target texture).
enum class DeviceForm : std::uint8_t { Storage, Uniform };
std::optional<gpu_core::Limits> device_limits(DeviceForm form) {
  if (form == DeviceForm::Storage) return std::nullopt;
  return gpu_core::downlevel_webgl2_limits();
}
std::string form_suffix(DeviceForm form) { return form == DeviceForm::Storage ? "" : "_uniform"; }
void expect_device_form(testing::LitApp& lit, DeviceForm form) {
  const auto& device = lit.app.sub_app(fw::RenderApp{}).world().resource<render::RenderDevice>();
  const std::uint32_t storage = device.device.limits().max_storage_buffers_per_shader_stage;
  if (form == DeviceForm::Storage) {
    EXPECT_GT(storage, 0u);
  } else {
    EXPECT_EQ(storage, 0u);
  }
}

// A bar skinned to two joints, bent at its middle: the drawn silhouette
// is the C++ raster of the vertices skinned on the CPU (each the weighted
// sum of its joints' world matrices times the inverse bind pose), except on
// the raster's own edges. The upper joint turns after the first frames, so
// the check also sees the joint matrices follow the pose. Drawn once with
// the device's storage buffers and once on a device lowered to the WebGL2
// limits, where the joints live in uniform blocks.
void check_skinned_bar(DeviceForm form) {
  constexpr std::uint32_t SW = 64, SH = 64;
  constexpr float BEND = 0.7f;
  const fw::Vec3 root{0.0f, 1.0f, 0.0f};
  fw::Mesh mesh = fw::Cylinder{.radius = 0.2f, .half_height = 1.0f, .sides = 24, .segments = 16}.mesh();
  const std::vector<fw::Vec3> rest = *mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  std::vector<std::array<std::uint16_t, 4>> joints;
  std::vector<fw::Vec4> weights;
  for (const fw::Vec3& p : rest) {
    // The upper half follows joint 1, blending over the middle fifth.
    const float w1 = std::clamp((p.y + 0.2f) / 0.4f, 0.0f, 1.0f);
    joints.push_back({0, 1, 0, 0});
    weights.push_back({1.0f - w1, w1, 0.0f, 0.0f});
  }
  mesh.insert_attribute(fw::mesh_attributes::JOINT_INDEX, fw::VertexAttributeValues::uint16x4(joints));
  mesh.insert_attribute(fw::mesh_attributes::JOINT_WEIGHT, fw::VertexAttributeValues::float32x4(weights));
  ASSERT_TRUE(fw::generate_skinned_mesh_bounds(mesh));
  const std::vector<std::uint32_t> indices = *mesh.indices()->as_u32();

  // Both joints sit at the bar's middle (world `root`); the bind pose is the
  // rest bar centred there.
  const fw::Mat4 inverse_bind = fw::Mat4::IDENTITY;
  const fw::Transform lower = fw::Transform::from_translation(root);
  fw::Transform upper = fw::Transform::from_translation(root);
  upper.rotation = fw::Quat::from_rotation_z(BEND);

  testing::LitApp lit(SW, SH, {}, device_limits(form));
  const fw::Transform camera = fw::Transform::from_xyz(0.0f, 1.0f, 3.5f).looking_at(root, fw::Vec3::Y);
  lit.spawn_camera(camera, FOV_Y);
  lit.spawn_sun(fw::DirectionalLight{.illuminance = 5000.0f}, fw::Transform::from_xyz(1, 2, 3).looking_at({0, 0, 0}, fw::Vec3::Y));
  const fw::Entity j0 = lit.app.world().spawn(lower, fw::GlobalTransform{}).id();
  const fw::Entity j1 = lit.app.world().spawn(fw::Transform::from_translation(root), fw::GlobalTransform{}).id();
  const auto bindposes = lit.app.world().resource_mut<fw::Assets<fw::SkinnedMeshInverseBindposes>>().write().add(
      fw::SkinnedMeshInverseBindposes{{inverse_bind, inverse_bind}});
  lit.spawn_mesh(std::move(mesh), material_of(SPHERE), fw::Transform{})
      .insert(fw::SkinnedMesh{bindposes, {j0, j1}});
  (void)lit.draw(2);
  // The pose changes: the upper joint bends the bar.
  lit.app.world().entity(j1).insert(upper);
  const std::vector<HalfTexel> got = lit.draw(FRAMES);
  if (!testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  expect_device_form(lit, form);
  ASSERT_EQ(got.size(), std::size_t{SW} * SH);
  render_passes::testing::write_half_texels_png(
      got, SW, SH, std::filesystem::path(KELVO_TEST_PNG_DIR) / ("lit_scene_skinned_bar" + form_suffix(form) + ".png"));

  std::vector<fw::Vec3> skinned;
  const fw::Mat4 m0 = lower.to_matrix() * inverse_bind, m1 = upper.to_matrix() * inverse_bind;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const fw::Vec3 a = m0.transform_point3(rest[i]), b = m1.transform_point3(rest[i]);
    skinned.push_back(a * weights[i].x + b * weights[i].y);
  }
  testing::CoverageRaster want(SW, SH);
  want.add(skinned, indices, lit.clip_from_world(camera, FOV_Y));
  std::size_t mismatched = 0;
  for (std::uint32_t y = 0; y < SH; ++y)
    for (std::uint32_t x = 0; x < SW; ++x) {
      const HalfTexel& t = got[std::size_t{y} * SW + x];
      const bool drawn = t.r + t.g + t.b > 0.0f;
      if (drawn != want.at(x, y) && !want.on_edge(x, y) && ++mismatched <= 10)
        ADD_FAILURE() << "pixel " << x << ", " << y << (drawn ? " drawn, the raster leaves it" : " empty, the raster covers it");
    }
  EXPECT_EQ(mismatched, 0u);
  EXPECT_GT(want.count(), 200u);
}

TEST(LitSceneGpu, a_bar_bent_by_its_two_joints_covers_the_pixels_of_its_vertices_skinned_on_the_cpu) {
  check_skinned_bar(DeviceForm::Storage);
}
TEST(LitSceneGpu, without_storage_buffers_the_bent_bar_reads_its_joints_from_uniform_blocks) {
  check_skinned_bar(DeviceForm::Uniform);
}

}  // namespace
}  // namespace kelvo::lit_renderer

namespace kelvo::lit_renderer {
namespace {

// A sphere lit only by environment maps: the camera's own (the view map)
// and one reflection probe whose box edge crosses the sphere, so the probe's
// falloff blends the two maps across it (on devices with texture binding
// arrays; without them the shaders read the view map alone). The maps are
// constant cubes, each of its own colour, so every lookup direction and
// level reads the same texel. The drawn picture must equal the port of
// apply_pbr_lighting with the light-probe port's environment_map_light over
// the probe records the render world gathered, within 2/255 after a
// Reinhard tonemap, on every sphere pixel away from the silhouette.
constexpr std::uint32_t PROBE_W = 64, PROBE_H = 64;
constexpr float PROBE_FOV = 0.8f;
constexpr std::uint32_t CUBE_SIZE = 8, CUBE_MIPS = 4;
constexpr float MAP_INTENSITY = 1500.0f;

// Colours exact in half floats, so the sampled texel is the colour.
const HalfTexel VIEW_DIFFUSE{0.25f, 0.375f, 0.5f, 1.0f}, VIEW_SPECULAR{0.5f, 0.5f, 0.625f, 1.0f};
const HalfTexel PROBE_DIFFUSE{0.625f, 0.3125f, 0.125f, 1.0f}, PROBE_SPECULAR{0.875f, 0.5f, 0.25f, 1.0f};

fw::Image constant_cube(const HalfTexel& c, std::uint32_t mips) {
  fw::Image image;
  image.texture_descriptor.label = "constant cube";
  image.texture_descriptor.size = {CUBE_SIZE, CUBE_SIZE, 6};
  image.texture_descriptor.dimension = fw::TextureDimension::D2;
  image.texture_descriptor.format = fw::TextureFormat::Rgba16Float;
  image.texture_descriptor.mip_level_count = mips;
  image.texture_descriptor.sample_count = 1;
  image.texture_descriptor.usage = fw::texture_usages::TEXTURE_BINDING | fw::texture_usages::COPY_DST;
  std::size_t texels = 0;
  for (std::uint32_t m = 0; m < mips; ++m) texels += std::size_t{CUBE_SIZE >> m} * (CUBE_SIZE >> m) * 6;
  const auto bytes = render_passes::testing::to_half_bytes(std::vector<HalfTexel>(texels, c));
  image.data = std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size());
  fw::TextureViewDescriptor view;
  view.dimension = fw::TextureViewDimension::Cube;
  image.texture_view_descriptor = view;
  image.asset_usage = fw::RenderAssetUsages::RENDER_WORLD;
  return image;
}

float reinhard(float x) { return x / (1.0f + x); }

TEST(LitSceneGpu, a_sphere_lit_by_a_reflection_probe_and_the_view_map_matches_the_environment_map_port) {
  testing::LitApp lit(PROBE_W, PROBE_H);
  lit.app.insert_resource(fw::AmbientLight{.color = fw::Color::WHITE, .brightness = 0.0f});
  const fw::Vec3 eye{0.0f, 0.4f, 3.4f};
  const fw::Transform camera_transform = fw::Transform::from_translation(eye).looking_at({0, 0, 0}, fw::Vec3::Y);
  const fw::Handle<fw::Image> view_diffuse = lit.images().add(constant_cube(VIEW_DIFFUSE, 1));
  const fw::Handle<fw::Image> view_specular = lit.images().add(constant_cube(VIEW_SPECULAR, CUBE_MIPS));
  const fw::Entity camera = lit.spawn_camera(camera_transform, PROBE_FOV)
                                .insert(fw::EnvironmentMapLight{.diffuse_map = view_diffuse,
                                                                .specular_map = view_specular,
                                                                .intensity = MAP_INTENSITY})
                                .id();
  // The probe's unit box, scaled to 2.4 m and moved 1.2 m along +x: its -x
  // face runs through the sphere's middle, the falloff band beside it.
  fw::Transform probe_transform = fw::Transform::from_xyz(1.2f, 0.0f, 0.0f);
  probe_transform.scale = {2.4f, 2.4f, 2.4f};
  lit.app.world().spawn(fw::LightProbe{.falloff = {0.5f, 0.5f, 0.5f}},
                        fw::EnvironmentMapLight{.diffuse_map = lit.images().add(constant_cube(PROBE_DIFFUSE, 1)),
                                                .specular_map = lit.images().add(constant_cube(PROBE_SPECULAR, CUBE_MIPS)),
                                                .intensity = MAP_INTENSITY},
                        probe_transform);
  StandardMaterial look;
  look.base_color = fw::Color::linear_rgba(0.8f, 0.7f, 0.6f, 1.0f);
  look.perceptual_roughness = 0.45f;
  look.metallic = 0.25f;
  lit.spawn_mesh(fw::UvSphere{.radius = 1.0f, .sectors = 128, .stacks = 64}.mesh(), look, fw::Transform{});
  const std::vector<HalfTexel> got = lit.draw(FRAMES);
  if (!testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_EQ(got.size(), std::size_t{PROBE_W} * PROBE_H);
  render_passes::testing::write_half_texels_png(got, PROBE_W, PROBE_H,
                                                std::filesystem::path(KELVO_TEST_PNG_DIR) / "probe_sphere.png");

  // The records the render world gathered for the camera's view.
  const fw::World& render = lit.app.sub_app(fw::RenderApp{}).world();
  const fw::Entity view = lit.app.world().get<fw::SubEntity>(camera)->entity;
  const RenderViewEnvironmentMaps* maps = render.get<RenderViewEnvironmentMaps>(view);
  ASSERT_NE(maps, nullptr) << "the view gathered no environment maps";
  ASSERT_TRUE(maps->view_environment_map.has_value());
  ASSERT_EQ(maps->gpu_probes.size(), 1u);
  const bool arrays = texture_binding_arrays_supported(render.resource<render::RenderDevice>());
  std::vector<ref::LightProbeValues> probes;
  for (const LightProbe& p : maps->gpu_probes) {
    ref::LightProbeValues v;
    for (int i = 0; i < 3; ++i) {
      const fw::Vec4 r = p.light_from_world_transposed[std::size_t(i)];
      v.light_from_world_transposed.c[i] = {r.x, r.y, r.z, r.w};
    }
    v.falloff = v3(p.falloff);
    v.parallax_correction_bounds = v3(p.parallax_correction_bounds);
    v.intensity = p.intensity;
    v.cubemap_index = p.cubemap_index;
    v.flags = p.flags;
    probes.push_back(v);
  }
  const ViewEnvironmentMapEntry& entry = *maps->view_environment_map;
  ref::EnvironmentMapView view_map;
  view_map.view_cubemap_index = entry.cubemap_index;
  view_map.smallest_specular_mip_level_for_view = entry.smallest_specular_mip_level;
  view_map.view_rotation = {entry.rotation.x, entry.rotation.y, entry.rotation.z, entry.rotation.w};
  view_map.intensity_for_view = entry.intensity;
  view_map.affects_lightmapped_mesh_diffuse = entry.affects_lightmapped_mesh_diffuse;
  // A binding index's colours: its pair's diffuse image tells which map.
  const auto is_view_map = [&](std::int32_t index) {
    return maps->binding_textures.at(std::size_t(index)).diffuse == view_diffuse.id();
  };
  ref::CubeMaps cubes;
  cubes.diffuse = [&](std::int32_t i, ref::Vec3, float) {
    const HalfTexel& c = is_view_map(i) ? VIEW_DIFFUSE : PROBE_DIFFUSE;
    return ref::Vec3{c.r, c.g, c.b};
  };
  cubes.specular = [&](std::int32_t i, ref::Vec3, float) {
    const HalfTexel& c = is_view_map(i) ? VIEW_SPECULAR : PROBE_SPECULAR;
    return ref::Vec3{c.r, c.g, c.b};
  };
  cubes.specular_levels = [](std::int32_t) { return CUBE_MIPS; };

  const testing::DfgTable dfg;
  const float exposure = fw::Exposure{}.exposure();
  const float aspect = float(PROBE_W) / float(PROBE_H), k = std::tan(PROBE_FOV * 0.5f);
  const auto hit_at = [&](std::int32_t x, std::int32_t y) -> std::optional<fw::Vec3> {
    const float nx = (float(x) + 0.5f) / float(PROBE_W) * 2.0f - 1.0f, ny = 1.0f - (float(y) + 0.5f) / float(PROBE_H) * 2.0f;
    const fw::Vec3 d = (camera_transform.rotation * fw::Vec3{nx * aspect * k, ny * k, -1.0f}).normalize();
    const float b = eye.dot(d), c = eye.dot(eye) - 1.0f, disc = b * b - c;
    if (disc < 0.0f) return std::nullopt;
    return eye + d * (-b - std::sqrt(disc));
  };
  std::size_t checked = 0, failed = 0, blended = 0, probe_only = 0;
  float worst = 0.0f;
  for (std::int32_t y = 1; y + 1 < std::int32_t(PROBE_H); ++y)
    for (std::int32_t x = 1; x + 1 < std::int32_t(PROBE_W); ++x) {
      bool inside = true;
      for (int dy = -1; dy <= 1 && inside; ++dy)
        for (int dx = -1; dx <= 1 && inside; ++dx) inside = hit_at(x + dx, y + dy).has_value();
      if (!inside) continue;
      const fw::Vec3 p = *hit_at(x, y);
      ref::PbrInputValues in = ref::pbr_input_new();
      const fw::LinearRgba base = look.base_color.to_linear();
      in.material.base_color = {base.red, base.green, base.blue, 1.0f};
      in.material.perceptual_roughness = look.perceptual_roughness;
      in.material.metallic = look.metallic;
      in.material.reflectance = {0.5f, 0.5f, 0.5f};
      in.material.emissive = {0, 0, 0, 1};
      in.world_position = {p.x, p.y, p.z, 1.0f};
      in.world_normal = in.N = v3(p.normalize());
      in.V = v3((eye - p).normalize());
      const std::vector<ref::LightProbeQueryResult> found = ref::light_probes_at(probes, {}, v3(p), false);
      float weight = 0.0f;
      for (const auto& r : found) weight += r.weight;
      if (weight > 0.01f && weight < 0.99f) ++blended;
      if (weight >= 0.99f) ++probe_only;
      ref::LitScene scene;
      scene.f_ab = [&dfg](float r, float nv) { return dfg(r, nv); };
      scene.exposure = exposure;
      scene.environment_map_light = [&](const ref::LightingInput& l) {
        ref::EnvironmentLightingInput e;
        const auto& layer = l.layers[ref::LAYER_BASE];
        e.base = {layer.N, layer.R, layer.NdotV, layer.perceptual_roughness, layer.roughness};
        e.P = l.P;
        e.diffuse_color = l.diffuse_color;
        e.metallic = l.metallic;
        e.F0_dielectric = l.F0_dielectric;
        e.F0_metallic = l.F0_metallic;
        e.F_ab = l.F_ab;
        const ref::EnvironmentMapLight light = ref::environment_map_light(e, found, view_map, cubes, false, arrays, false);
        return ref::EnvironmentLight{light.diffuse, light.specular};
      };
      const ref::Vec4 want = ref::apply_pbr_lighting(in, scene);
      const HalfTexel& g = got[std::size_t(y) * PROBE_W + std::size_t(x)];
      const float e = std::max({std::fabs(reinhard(g.r) - reinhard(want.x)), std::fabs(reinhard(g.g) - reinhard(want.y)),
                                std::fabs(reinhard(g.b) - reinhard(want.z))});
      worst = std::max(worst, e);
      ++checked;
      if (e > 2.0f / 255.0f && ++failed <= 10)
        ADD_FAILURE() << "pixel " << x << ", " << y << " (probe weight " << weight << "): got " << g.r << " " << g.g
                      << " " << g.b << ", want " << want.x << " " << want.y << " " << want.z;
    }
  EXPECT_EQ(failed, 0u) << "of " << checked << " sphere pixels; worst tonemapped difference " << worst * 255.0f << "/255";
  EXPECT_GT(checked, std::size_t{PROBE_W} * PROBE_H / 8);
  if (arrays) {
    EXPECT_GT(blended, 20u) << "the probe's falloff should cross the sphere";
    EXPECT_GT(probe_only, 20u);
  }
}

// Three quads with one morph target that lifts and shears their top edge,
// drawn at weights 0, 0.5 and 1: each silhouette is the C++ raster of its
// vertices displaced by weight × delta, except on the raster's own edges.
// In the storage form each instance's descriptor places its weights and
// targets; in the uniform form the weights are a 256-weight block at the
// instance's offset and the targets the mesh's 3D texture.
void check_morphed_quads(DeviceForm form) {
  constexpr std::uint32_t SW = 96, SH = 48;
  const fw::Vec3 lift{0.25f, 0.5f, 0.0f};
  const std::array<float, 3> weights = {0.0f, 0.5f, 1.0f};
  const std::array<float, 3> xs = {-1.3f, 0.0f, 1.3f};
  fw::Mesh quad = fw::Rectangle{{0.4f, 0.4f}}.mesh();
  const std::vector<fw::Vec3> rest = *quad.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  const std::vector<std::uint32_t> indices = *quad.indices()->as_u32();
  std::vector<fw::MorphAttributes> target(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (rest[i].y > 0.0f) target[i].position = lift;
  quad.set_morph_targets(target);

  testing::LitApp lit(SW, SH, {}, device_limits(form));
  const fw::Transform camera = fw::Transform::from_xyz(0.0f, 0.3f, 4.0f).looking_at({0.0f, 0.3f, 0.0f}, fw::Vec3::Y);
  lit.spawn_camera(camera, FOV_Y);
  StandardMaterial unlit;
  unlit.unlit = true;
  for (std::size_t q = 0; q < 3; ++q)
    lit.spawn_mesh(quad, unlit, fw::Transform::from_xyz(xs[q], 0.0f, 0.0f))
        .insert(fw::MeshMorphWeights{{weights[q]}});
  const std::vector<HalfTexel> got = lit.draw(FRAMES);
  if (!testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  expect_device_form(lit, form);
  ASSERT_EQ(got.size(), std::size_t{SW} * SH);
  render_passes::testing::write_half_texels_png(
      got, SW, SH, std::filesystem::path(KELVO_TEST_PNG_DIR) / ("lit_scene_morphed_quads" + form_suffix(form) + ".png"));

  testing::CoverageRaster want(SW, SH);
  for (std::size_t q = 0; q < 3; ++q) {
    std::vector<fw::Vec3> morphed;
    for (std::size_t i = 0; i < rest.size(); ++i)
      morphed.push_back(rest[i] + target[i].position * weights[q] + fw::Vec3{xs[q], 0.0f, 0.0f});
    want.add(morphed, indices, lit.clip_from_world(camera, FOV_Y));
  }
  std::size_t mismatched = 0;
  for (std::uint32_t y = 0; y < SH; ++y)
    for (std::uint32_t x = 0; x < SW; ++x) {
      const HalfTexel& t = got[std::size_t{y} * SW + x];
      const bool drawn = t.r + t.g + t.b > 0.0f;
      if (drawn != want.at(x, y) && !want.on_edge(x, y) && ++mismatched <= 10)
        ADD_FAILURE() << "pixel " << x << ", " << y << (drawn ? " drawn, the raster leaves it" : " empty, the raster covers it");
    }
  EXPECT_EQ(mismatched, 0u);
  EXPECT_GT(want.count(), 300u);
}

TEST(LitSceneGpu, quads_morphed_at_weights_zero_half_and_one_cover_the_pixels_of_their_displaced_vertices) {
  check_morphed_quads(DeviceForm::Storage);
}
TEST(LitSceneGpu, without_storage_buffers_the_morphed_quads_read_their_weights_and_targets_from_uniforms_and_a_texture) {
  check_morphed_quads(DeviceForm::Uniform);
}

}  // namespace
}  // namespace kelvo::lit_renderer

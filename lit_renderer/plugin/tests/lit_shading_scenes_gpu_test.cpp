// Scenes of the standard material drawn through the whole lit application
// (the real material pipeline, mesh and view bind groups, clustered lights)
// and read back from the HDR target, each compared pixel by pixel with the
// C++ ports in lit_renderer/test_reference over an analytic trace of the same
// scene. One table, one runner: each scene lists its spheres and quads with
// their materials, its lights and its tolerance, and writes its picture and
// its reference as PNGs.
//
// - "sphere_grid": 5 × 5 spheres, roughness down the rows and metallic
//   across the columns, over a checker-textured, normal-mapped ground, lit by
//   a sun, two clustered point lights and the ambient light.
// - "blend_rows": unlit quads before an unlit backdrop: opaque, masked kept
//   and masked dropped at cutoff 0.5, alpha-blended, premultiplied, additive
//   and multiplied, each against the fixed-function blend of the pipeline's
//   blend state over the shader's premultiplied output.
// - "unlit_phases": unlit quads in every main phase (opaque, masked at
//   cutoff 0.5, blended, and transmissive ones spread over three steps of
//   screen-space transmission) through the Reinhard tonemapping pass, against
//   the flat colours through the tonemapping model within 2/255.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/lit_renderer/reference/pbr_functions.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/lit_renderer/testing/dfg_table.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render_passes/reference/tonemapping_model.hpp"

// The driver's leak suppressions for this binary are in lit_scene_gpu_test.cpp.

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
namespace rp_ref = render_passes::reference;
using render_passes::testing::HalfTexel;

constexpr float FOV_Y = 0.8f;
constexpr std::uint32_t FRAMES = 6;

ref::Vec3 v3(fw::Vec3 v) { return {v.x, v.y, v.z}; }

// The ground's base-colour texture: CHECKER × CHECKER linear 8-bit texels,
// sampled nearest, so each cell is one colour the reference reads exactly.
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
      for (float v : checker_texel(i, j)) px.push_back(static_cast<std::uint8_t>(std::lround(v * 255.0f)));
      px.push_back(255);
    }
  fw::Image image = fw::Image::create({CHECKER, CHECKER, 1}, fw::TextureDimension::D2, px, fw::TextureFormat::Rgba8Unorm,
                                      fw::RenderAssetUsages::all());
  image.sampler = fw::ImageSampler::nearest();
  return image;
}
// One linear texel tilting the normal towards the tangent and bitangent.
const std::array<std::uint8_t, 4> NORMAL_TEXEL = {160, 100, 240, 255};
fw::Image normal_map_image() {
  fw::Image image = fw::Image::create({1, 1, 1}, fw::TextureDimension::D2,
                                      std::vector<std::uint8_t>(NORMAL_TEXEL.begin(), NORMAL_TEXEL.end()),
                                      fw::TextureFormat::Rgba8Unorm, fw::RenderAssetUsages::all());
  image.sampler = fw::ImageSampler::nearest();
  return image;
}

struct Look {
  fw::LinearRgba base{1, 1, 1, 1};
  float roughness = 0.5f, metallic = 0.0f;
  bool unlit = false;
  AlphaMode alpha = AlphaMode::opaque();
  bool checker = false, normal_map = false;
  float transmission = 0.0f;  // specular transmission: the transmissive phase

  bool transparent() const {
    using K = AlphaMode::Kind;
    return alpha.kind == K::Blend || alpha.kind == K::Premultiplied || alpha.kind == K::Add || alpha.kind == K::Multiply;
  }
  bool dropped() const { return alpha.kind == AlphaMode::Kind::Mask && base.alpha < alpha.cutoff; }
};

// A sphere, or a rectangle whose local +Z faces the camera (the mesh's own
// frame: u along local +x, v down local y).
struct Prim {
  enum class Kind : std::uint8_t { Sphere, Quad } kind = Kind::Sphere;
  fw::Vec3 centre;
  float radius = 0.0f;
  fw::Quat rotation = fw::Quat::IDENTITY;
  fw::Vec2 half;
  Look look;

  fw::Transform transform() const {
    fw::Transform t = fw::Transform::from_translation(centre);
    t.rotation = rotation;
    return t;
  }
};

struct PointLightSpec {
  fw::Vec3 position;
  fw::LinearRgba color{1, 1, 1, 1};
  float lumens = 0.0f, range = 20.0f;
};

struct SceneCase {
  std::string name;
  std::uint32_t width = 0, height = 0;
  fw::Vec3 camera_position, camera_target;
  std::vector<Prim> prims;
  std::optional<fw::Vec3> sun_position;  // looking at the origin
  float sun_lux = 0.0f;
  std::vector<PointLightSpec> point_lights;
  float ambient = 0.0f;
  // Each interior pixel's channels agree with the reference within
  // `relative` of the reference (at least `floor`).
  double relative = 0.0, floor = 0.0;
  render::Tonemapping tonemapping = render::Tonemapping::None;
  std::size_t transmission_steps = 0;  // ScreenSpaceTransmission on the camera when > 0

  fw::Transform camera() const { return fw::Transform::from_translation(camera_position).looking_at(camera_target, fw::Vec3::Y); }
  fw::Transform sun() const { return fw::Transform::from_translation(*sun_position).looking_at({0, 0, 0}, fw::Vec3::Y); }
  fw::Vec3 ray(std::uint32_t x, std::uint32_t y) const {
    const float aspect = float(width) / float(height), k = std::tan(FOV_Y * 0.5f);
    const float nx = (float(x) + 0.5f) / float(width) * 2.0f - 1.0f, ny = 1.0f - (float(y) + 0.5f) / float(height) * 2.0f;
    return (camera().rotation * fw::Vec3{nx * aspect * k, ny * k, -1.0f}).normalize();
  }
};

struct Hit {
  int prim = -1;
  fw::Vec3 position, normal;
  float t = 1e30f;
  std::uint32_t cell = 0;  // a checker quad's texel, j * CHECKER + i
};

// The spheres as drawn: the tessellated mesh's triangles, whose vertex
// normals the rasteriser interpolates. The reference shades the point on
// the triangle the pixel's ray meets with that interpolated normal (the
// ray's barycentrics are the perspective-correct ones), not the analytic
// sphere: at the roughest highlights the tessellation's normals stray far
// enough from the analytic ones to move a pixel by 1.5 %.
constexpr std::uint32_t SPHERE_SECTORS = 96, SPHERE_STACKS = 64;
fw::Mesh sphere_mesh(float radius) {
  return fw::UvSphere{.radius = radius, .sectors = SPHERE_SECTORS, .stacks = SPHERE_STACKS}.mesh();
}
struct SphereTriangles {
  std::vector<fw::Vec3> positions, normals;
  std::vector<std::uint32_t> indices;
  std::vector<fw::Vec3> directions;  // each triangle's centroid direction from the centre
  explicit SphereTriangles(float radius) {
    const fw::Mesh mesh = sphere_mesh(radius);
    positions = *mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
    normals = *mesh.attribute(fw::mesh_attributes::NORMAL)->as<fw::Vec3>();
    indices = *mesh.indices()->as_u32();
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
      const fw::Vec3 c = positions[indices[t]] + positions[indices[t + 1]] + positions[indices[t + 2]];
      directions.push_back(c.length() > 0.0f ? c.normalize() : fw::Vec3::Y);
    }
  }
};
const SphereTriangles& sphere_triangles(float radius) {
  static std::vector<std::pair<float, SphereTriangles>> cache;
  for (const auto& [r, t] : cache)
    if (r == radius) return t;
  return cache.emplace_back(radius, SphereTriangles(radius)).second;
}
// The triangle of the sphere at `centre` that the ray meets near the
// analytic hit `analytic`: its point and interpolated, normalised normal
// (in double precision). Nothing where no nearby triangle is met (at the
// silhouette, which the comparison leaves out).
std::optional<std::pair<fw::Vec3, fw::Vec3>> sphere_mesh_hit(float radius, fw::Vec3 centre, fw::Vec3 o, fw::Vec3 d,
                                                           fw::Vec3 analytic) {
  const SphereTriangles& tri = sphere_triangles(radius);
  const fw::Vec3 dir = (analytic - centre).normalize();
  const double ox = double(o.x) - centre.x, oy = double(o.y) - centre.y, oz = double(o.z) - centre.z;
  double best = 1e30;
  std::optional<std::pair<fw::Vec3, fw::Vec3>> out;
  for (std::size_t k = 0; k < tri.directions.size(); ++k) {
    if (tri.directions[k].dot(dir) < 0.995f) continue;
    const fw::Vec3 &a = tri.positions[tri.indices[3 * k]], &b = tri.positions[tri.indices[3 * k + 1]],
                   &c = tri.positions[tri.indices[3 * k + 2]];
    const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    const double dd[3] = {d.x, d.y, d.z};
    const double p[3] = {dd[1] * e2[2] - dd[2] * e2[1], dd[2] * e2[0] - dd[0] * e2[2], dd[0] * e2[1] - dd[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    if (std::fabs(det) < 1e-14) continue;
    const double tv[3] = {ox - a.x, oy - a.y, oz - a.z};
    const double u = (tv[0] * p[0] + tv[1] * p[1] + tv[2] * p[2]) / det;
    if (u < 0.0 || u > 1.0) continue;
    const double q[3] = {tv[1] * e1[2] - tv[2] * e1[1], tv[2] * e1[0] - tv[0] * e1[2], tv[0] * e1[1] - tv[1] * e1[0]};
    const double v = (dd[0] * q[0] + dd[1] * q[1] + dd[2] * q[2]) / det;
    if (v < 0.0 || u + v > 1.0) continue;
    const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    if (t <= 1e-6 || t >= best) continue;
    best = t;
    const fw::Vec3 &na = tri.normals[tri.indices[3 * k]], &nb = tri.normals[tri.indices[3 * k + 1]],
                   &nc = tri.normals[tri.indices[3 * k + 2]];
    const double w = 1.0 - u - v;
    double n[3] = {w * na.x + u * nb.x + v * nc.x, w * na.y + u * nb.y + v * nc.y, w * na.z + u * nb.z + v * nc.z};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& x : n) x /= len;
    out = std::pair{fw::Vec3{float(double(o.x) + t * dd[0]), float(double(o.y) + t * dd[1]), float(double(o.z) + t * dd[2])},
                    fw::Vec3{float(n[0]), float(n[1]), float(n[2])}};
  }
  return out;
}

// The nearest front face along the ray, skipping dropped masked surfaces
// and (unless asked for) transparent ones.
Hit trace(const SceneCase& s, fw::Vec3 o, fw::Vec3 d, bool transparent) {
  Hit hit;
  for (std::size_t i = 0; i < s.prims.size(); ++i) {
    const Prim& p = s.prims[i];
    if (p.look.dropped() || (!transparent && p.look.transparent())) continue;
    if (p.kind == Prim::Kind::Sphere) {
      const fw::Vec3 oc = o - p.centre;
      const float b = oc.dot(d), c = oc.dot(oc) - p.radius * p.radius, disc = b * b - c;
      if (disc < 0.0f) continue;
      const float t = -b - std::sqrt(disc);
      if (t <= 1e-4f || t >= hit.t) continue;
      const fw::Vec3 at = o + d * t;
      hit = {int(i), at, (at - p.centre) * (1.0f / p.radius), t, 0u};
      if (const auto drawn = sphere_mesh_hit(p.radius, p.centre, o, d, at)) {
        hit.position = drawn->first;
        hit.normal = drawn->second;
      }
    } else {
      const fw::Vec3 n = p.rotation * fw::Vec3::Z, ux = p.rotation * fw::Vec3::X, uy = p.rotation * fw::Vec3::Y;
      const float dn = d.dot(n);
      if (dn >= 0.0f) continue;  // back faces are culled
      const float t = (p.centre - o).dot(n) / dn;
      if (t <= 1e-4f || t >= hit.t) continue;
      const fw::Vec3 at = o + d * t;
      const float lx = (at - p.centre).dot(ux), ly = (at - p.centre).dot(uy);
      if (std::fabs(lx) >= p.half.x || std::fabs(ly) >= p.half.y) continue;
      const float u = (lx / p.half.x + 1.0f) * 0.5f, v = (1.0f - ly / p.half.y) * 0.5f;
      const auto cell = [](float c) { return std::min(CHECKER - 1, std::uint32_t(std::max(0.0f, c) * float(CHECKER))); };
      hit = {int(i), at, n, t, p.look.checker ? cell(v) * CHECKER + cell(u) : 0u};
    }
  }
  return hit;
}

fw::Mesh quad_mesh(fw::Vec2 half) {
  fw::Mesh mesh = fw::Rectangle{half}.mesh();
  if (!mesh.generate_tangents()) fw::fatal("the quad's tangents could not be generated");
  return mesh;
}

// The lit colour of a surface point: apply_pbr_lighting's port over the
// scene's lights, with the DFG table the app uploads.
ref::Vec3 lit(const SceneCase& s, const Prim& prim, const Hit& h, const testing::DfgTable& dfg, float exposure) {
  const Look& look = prim.look;
  ref::PbrInputValues p = ref::pbr_input_new();
  fw::LinearRgba base = look.base;
  if (look.checker) {
    const auto c = checker_texel(h.cell % CHECKER, h.cell / CHECKER);
    base = {base.red * c[0], base.green * c[1], base.blue * c[2], base.alpha};
  }
  p.material.base_color = {base.red, base.green, base.blue, base.alpha};
  p.material.perceptual_roughness = look.roughness;
  p.material.metallic = look.metallic;
  p.material.reflectance = {0.5f, 0.5f, 0.5f};
  p.material.emissive = {0, 0, 0, 1};
  p.world_position = {h.position.x, h.position.y, h.position.z, 1.0f};
  p.world_normal = p.N = v3(h.normal);
  if (look.normal_map) {
    const fw::Vec4 local = (*quad_mesh(prim.half).attribute(fw::mesh_attributes::TANGENT)->as<fw::Vec4>())[0];
    const fw::Vec3 world = prim.rotation * fw::Vec3{local.x, local.y, local.z};
    const ref::Mat3 tbn = ref::calculate_tbn_mikktspace(p.world_normal, {world.x, world.y, world.z, local.w});
    p.N = ref::apply_normal_mapping(0, tbn, false, true,
                                    {NORMAL_TEXEL[0] / 255.0f, NORMAL_TEXEL[1] / 255.0f, NORMAL_TEXEL[2] / 255.0f});
  }
  p.V = v3((s.camera_position - h.position).normalize());
  ref::LitScene scene;
  scene.f_ab = [&dfg](float r, float nv) { return dfg(r, nv); };
  if (s.sun_position) scene.directional_lights.push_back({{s.sun_lux, s.sun_lux, s.sun_lux}, v3(s.sun().back())});
  for (const PointLightSpec& l : s.point_lights) {
    // The record prepare_lights writes: candela (lumens over 4π) times the
    // colour, and the inverse square range.
    const float cd = l.lumens / (4.0f * std::numbers::pi_v<float>);
    ref::PunctualLight r;
    r.light_custom_data = {0.0f, -1.0f, 0.1f, 0.0f};
    r.color_inverse_square_range = {l.color.red * cd, l.color.green * cd, l.color.blue * cd, 1.0f / (l.range * l.range)};
    r.position_radius = {l.position.x, l.position.y, l.position.z, 0.0f};
    scene.point_lights.push_back(r);
  }
  scene.ambient_color = {s.ambient, s.ambient, s.ambient};
  scene.exposure = exposure;
  const ref::Vec4 c = ref::apply_pbr_lighting(p, scene);
  return {c.x, c.y, c.z};
}

// What the fragment shader writes before blending (unlit: the base
// colour), premultiplied for the blend the material's mode selects.
ref::Vec4 shader_output(const Look& look) {
  const ref::Vec4 c{look.base.red, look.base.green, look.base.blue, look.base.alpha};
  using K = AlphaMode::Kind;
  switch (look.alpha.kind) {
    case K::Premultiplied: return ref::premultiply_alpha(ref::ALPHA_MODE_PREMULTIPLIED, c, ref::PremultiplyBlend::PremultipliedAlpha);
    case K::Add: return ref::premultiply_alpha(ref::ALPHA_MODE_ADD, c, ref::PremultiplyBlend::PremultipliedAlpha);
    case K::Multiply: return ref::premultiply_alpha(ref::ALPHA_MODE_MULTIPLY, c, ref::PremultiplyBlend::Multiply);
    default: return c;
  }
}
// The pipeline's colour blend of `src` over `dst`.
ref::Vec3 blend(const Look& look, ref::Vec4 src, ref::Vec3 dst) {
  using K = AlphaMode::Kind;
  const float a = src.w;
  auto mix = [&](float s, float d, float sf, float df) { return s * sf + d * df; };
  switch (look.alpha.kind) {
    case K::Blend: return {mix(src.x, dst.x, a, 1 - a), mix(src.y, dst.y, a, 1 - a), mix(src.z, dst.z, a, 1 - a)};
    case K::Premultiplied:
    case K::Add: return {mix(src.x, dst.x, 1, 1 - a), mix(src.y, dst.y, 1, 1 - a), mix(src.z, dst.z, 1, 1 - a)};
    case K::Multiply:
      return {mix(src.x, dst.x, dst.x, 1 - a), mix(src.y, dst.y, dst.y, 1 - a), mix(src.z, dst.z, dst.z, 1 - a)};
    default: return {src.x, src.y, src.z};
  }
}

struct Traced {
  Hit front;  // transparent surfaces included
  Hit behind; // the opaque surface behind a transparent one
};

ref::Vec3 shade(const SceneCase& s, const Hit& h, const testing::DfgTable& dfg, float exposure) {
  if (h.prim < 0) return {0, 0, 0};
  const Prim& prim = s.prims[std::size_t(h.prim)];
  if (prim.look.unlit) return {prim.look.base.red, prim.look.base.green, prim.look.base.blue};
  return lit(s, prim, h, dfg, exposure);
}

std::vector<ref::Vec3> reference_picture(const SceneCase& s, const std::vector<Traced>& traced) {
  const testing::DfgTable dfg;
  const float exposure = fw::Exposure{}.exposure();
  std::vector<ref::Vec3> out(traced.size());
  for (std::size_t i = 0; i < traced.size(); ++i) {
    const Traced& t = traced[i];
    if (t.front.prim < 0) continue;
    const Look& look = s.prims[std::size_t(t.front.prim)].look;
    if (!look.transparent()) {
      out[i] = shade(s, t.front, dfg, exposure);
      continue;
    }
    ref::Vec4 src = shader_output(look);
    if (!look.unlit) fw::fatal("the scenes blend unlit surfaces only");
    out[i] = blend(look, src, shade(s, t.behind, dfg, exposure));
  }
  if (s.tonemapping == render::Tonemapping::Reinhard) {
    rp_ref::Variant variant;
    variant.method = rp_ref::Method::Reinhard;
    for (ref::Vec3& c : out) {
      const rp_ref::Vec4 t = rp_ref::tone_mapping({c.x, c.y, c.z, 1.0f}, rp_ref::GpuColorGrading{}, variant);
      c = {t.x, t.y, t.z};
    }
  } else if (s.tonemapping != render::Tonemapping::None) {
    fw::fatal("the scenes' reference models no tonemapping but Reinhard");
  }
  return out;
}

// Pixels whose 5 × 5 neighbourhood sees the same surfaces (and checker
// texel): silhouettes and texel borders are left out.
std::vector<bool> interior(const SceneCase& s, const std::vector<Traced>& traced) {
  std::vector<bool> out(traced.size(), false);
  const std::uint32_t W = s.width, H = s.height;
  for (std::uint32_t y = 2; y + 2 < H; ++y)
    for (std::uint32_t x = 2; x + 2 < W; ++x) {
      const Traced& c = traced[y * W + x];
      bool same = c.front.prim >= 0;
      for (int dy = -2; dy <= 2 && same; ++dy)
        for (int dx = -2; dx <= 2 && same; ++dx) {
          const Traced& n = traced[(y + dy) * W + (x + dx)];
          same = n.front.prim == c.front.prim && n.front.cell == c.front.cell && n.behind.prim == c.behind.prim;
        }
      out[y * W + x] = same;
    }
  return out;
}

std::vector<HalfTexel> draw(const SceneCase& s) {
  testing::LitApp app(s.width, s.height);
  app.app.insert_resource(fw::AmbientLight{.color = fw::Color::WHITE, .brightness = s.ambient});
  fw::EntityWorldMut camera = app.spawn_camera(s.camera(), FOV_Y);
  camera.insert(s.tonemapping);
  if (s.transmission_steps > 0) camera.insert(ScreenSpaceTransmission{.steps = s.transmission_steps});
  if (s.sun_position) app.spawn_sun(fw::DirectionalLight{.illuminance = s.sun_lux}, s.sun());
  for (const PointLightSpec& l : s.point_lights)
    app.app.world().spawn(fw::PointLight{.color = fw::Color::linear_rgba(l.color.red, l.color.green, l.color.blue, 1.0f),
                                         .intensity = l.lumens,
                                         .range = l.range},
                          fw::Transform::from_translation(l.position));
  std::optional<fw::Handle<fw::Image>> checker, normal_map;
  for (const Prim& p : s.prims) {
    StandardMaterial m;
    m.base_color = fw::Color::linear_rgba(p.look.base.red, p.look.base.green, p.look.base.blue, p.look.base.alpha);
    m.perceptual_roughness = p.look.roughness;
    m.metallic = p.look.metallic;
    m.unlit = p.look.unlit;
    m.alpha_mode = p.look.alpha;
    m.specular_transmission = p.look.transmission;
    if (p.look.checker) {
      if (!checker) checker = app.images().add(checker_image());
      m.base_color_texture = *checker;
    }
    if (p.look.normal_map) {
      if (!normal_map) normal_map = app.images().add(normal_map_image());
      m.normal_map_texture = *normal_map;
    }
    fw::Mesh mesh = p.kind == Prim::Kind::Sphere ? sphere_mesh(p.radius) : quad_mesh(p.half);
    app.spawn_mesh(std::move(mesh), std::move(m), p.transform());
  }
  return app.draw(FRAMES);
}

SceneCase sphere_grid() {
  SceneCase s;
  s.name = "sphere_grid";
  s.width = 160;
  s.height = 112;
  s.camera_position = {0.0f, 2.6f, 8.5f};
  s.camera_target = {0.0f, 2.1f, 0.0f};
  const std::array<float, 5> roughness = {0.3f, 0.45f, 0.6f, 0.75f, 0.9f};
  const std::array<float, 5> metallic = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  for (std::size_t j = 0; j < 5; ++j)
    for (std::size_t i = 0; i < 5; ++i) {
      Prim p;
      p.centre = {(float(i) - 2.0f) * 0.95f, 0.6f + float(j) * 0.95f, 0.0f};
      p.radius = 0.38f;
      p.look = {.base = {0.80f, 0.30f, 0.20f, 1.0f}, .roughness = roughness[j], .metallic = metallic[i]};
      s.prims.push_back(p);
    }
  Prim ground;
  ground.kind = Prim::Kind::Quad;
  ground.rotation = fw::Quat::from_rotation_x(-std::numbers::pi_v<float> / 2.0f);
  ground.half = {6.0f, 6.0f};
  ground.look = {.base = {0.45f, 0.40f, 0.35f, 1.0f}, .roughness = 0.85f, .checker = true, .normal_map = true};
  s.prims.push_back(ground);
  s.sun_position = fw::Vec3{-3.0f, 6.0f, 4.0f};
  s.sun_lux = 2000.0f;
  s.point_lights = {{{-2.5f, 3.5f, 2.5f}, {1.0f, 1.0f, 1.0f, 1.0f}, 150000.0f, 20.0f},
                    {{2.5f, 1.2f, 2.0f}, {1.0f, 0.7f, 0.4f, 1.0f}, 120000.0f, 20.0f}};
  s.ambient = 300.0f;
  s.relative = 0.01;
  s.floor = 0.01;
  return s;
}

SceneCase blend_rows() {
  SceneCase s;
  s.name = "blend_rows";
  s.width = 192;
  s.height = 96;
  s.camera_position = {0.0f, 0.0f, 4.0f};
  s.camera_target = {0.0f, 0.0f, 0.0f};
  Prim backdrop;
  backdrop.kind = Prim::Kind::Quad;
  backdrop.centre = {0.0f, 0.0f, -1.0f};
  backdrop.half = {6.0f, 4.0f};
  backdrop.look = {.base = {0.2f, 0.4f, 0.6f, 1.0f}, .unlit = true};
  s.prims.push_back(backdrop);
  using K = AlphaMode::Kind;
  const fw::LinearRgba c{0.9f, 0.5f, 0.1f, 0.5f};
  const std::array<std::pair<AlphaMode, float>, 7> rows = {{{AlphaMode::opaque(), 1.0f},
                                                            {AlphaMode::mask(0.5f), 0.6f},
                                                            {AlphaMode::mask(0.5f), 0.4f},
                                                            {AlphaMode::of(K::Blend), 0.5f},
                                                            {AlphaMode::of(K::Premultiplied), 0.5f},
                                                            {AlphaMode::of(K::Add), 0.5f},
                                                            {AlphaMode::of(K::Multiply), 0.5f}}};
  for (std::size_t k = 0; k < rows.size(); ++k) {
    Prim q;
    q.kind = Prim::Kind::Quad;
    q.centre = {(float(k) - 3.0f) * 0.9f, 0.0f, 0.0f};
    q.half = {0.35f, 0.6f};
    q.look = {.base = {c.red, c.green, c.blue, rows[k].second}, .unlit = true, .alpha = rows[k].first};
    s.prims.push_back(q);
  }
  // Half floats hold these values within 2^-11 of 1.
  s.relative = 0.0;
  s.floor = 1.0 / 512.0;
  return s;
}

SceneCase unlit_phases() {
  SceneCase s;
  s.name = "unlit_phases";
  s.width = 192;
  s.height = 96;
  s.camera_position = {0.0f, 0.0f, 4.0f};
  s.camera_target = {0.0f, 0.0f, 0.0f};
  Prim backdrop;
  backdrop.kind = Prim::Kind::Quad;
  backdrop.centre = {0.0f, 0.0f, -1.0f};
  backdrop.half = {6.0f, 4.0f};
  // Above 1: the tonemapping curve shows.
  backdrop.look = {.base = {0.3f, 1.5f, 0.6f, 1.0f}, .unlit = true};
  s.prims.push_back(backdrop);
  struct Row {
    AlphaMode alpha;
    fw::LinearRgba colour;
    float transmission;
  };
  const std::array<Row, 7> rows = {{{AlphaMode::opaque(), {2.0f, 0.5f, 0.1f, 1.0f}, 0.0f},
                                    {AlphaMode::mask(0.5f), {0.1f, 0.7f, 3.0f, 0.5f}, 0.0f},  // the cutoff met survives
                                    {AlphaMode::mask(0.5f), {0.1f, 0.7f, 3.0f, 0.45f}, 0.0f},
                                    {AlphaMode::of(AlphaMode::Kind::Blend), {4.0f, 0.2f, 0.2f, 0.5f}, 0.0f},
                                    {AlphaMode::opaque(), {0.8f, 0.8f, 0.1f, 1.0f}, 0.5f},
                                    {AlphaMode::opaque(), {0.1f, 0.9f, 0.9f, 1.0f}, 0.5f},
                                    {AlphaMode::opaque(), {0.9f, 0.1f, 0.9f, 1.0f}, 0.5f}}};
  for (std::size_t k = 0; k < rows.size(); ++k) {
    Prim q;
    q.kind = Prim::Kind::Quad;
    q.centre = {(float(k) - 3.0f) * 0.9f, 0.0f, 0.0f};
    q.half = {0.35f, 0.6f};
    q.look = {.base = rows[k].colour, .unlit = true, .alpha = rows[k].alpha, .transmission = rows[k].transmission};
    s.prims.push_back(q);
  }
  s.relative = 0.0;
  s.floor = 2.0 / 255.0;
  s.tonemapping = render::Tonemapping::Reinhard;
  s.transmission_steps = 3;
  return s;
}

class LitShadingScenesGpu : public ::testing::TestWithParam<SceneCase> {};

TEST_P(LitShadingScenesGpu, each_interior_pixel_matches_the_reference_shading) {
  const SceneCase& s = GetParam();
  const std::vector<HalfTexel> got = draw(s);
  if (!testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_EQ(got.size(), std::size_t{s.width} * s.height);
  const std::filesystem::path dir(KELVO_TEST_PNG_DIR);
  render_passes::testing::write_half_texels_png(got, s.width, s.height, dir / ("scene_" + s.name + ".png"));

  std::vector<Traced> traced(got.size());
  for (std::uint32_t y = 0; y < s.height; ++y)
    for (std::uint32_t x = 0; x < s.width; ++x) {
      Traced& t = traced[y * s.width + x];
      const fw::Vec3 d = s.ray(x, y);
      t.front = trace(s, s.camera_position, d, true);
      if (t.front.prim >= 0 && s.prims[std::size_t(t.front.prim)].look.transparent())
        t.behind = trace(s, s.camera_position, d, false);
    }
  const std::vector<ref::Vec3> want = reference_picture(s, traced);
  std::vector<HalfTexel> want_png(want.size());
  for (std::size_t i = 0; i < want.size(); ++i) want_png[i] = {want[i].x, want[i].y, want[i].z, 1.0f};
  render_passes::testing::write_half_texels_png(want_png, s.width, s.height, dir / ("scene_" + s.name + "_reference.png"));

  const std::vector<bool> inside = interior(s, traced);
  std::vector<std::size_t> checked_per_prim(s.prims.size(), 0);
  std::size_t failed = 0;
  double worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!inside[i]) continue;
    ++checked_per_prim[std::size_t(traced[i].front.prim)];
    const float g[3] = {got[i].r, got[i].g, got[i].b};
    const float w[3] = {want[i].x, want[i].y, want[i].z};
    double err = 0;
    for (int c = 0; c < 3; ++c)
      err = std::max(err, std::fabs(double(g[c]) - double(w[c])) / std::max(s.relative * std::fabs(double(w[c])), s.floor));
    worst = std::max(worst, err);
    if (err > 1.0 && ++failed <= 10)
      ADD_FAILURE() << s.name << " pixel " << i % s.width << ", " << i / s.width << " surface " << traced[i].front.prim
                    << ": got " << g[0] << " " << g[1] << " " << g[2] << ", want " << w[0] << " " << w[1] << " " << w[2];
  }
  EXPECT_EQ(failed, 0u) << "worst error " << worst << " of the tolerance";
  // Every surface shows an interior that was checked.
  for (std::size_t p = 0; p < s.prims.size(); ++p)
    if (!s.prims[p].look.dropped()) {
      EXPECT_GT(checked_per_prim[p], 8u) << s.name << " surface " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, LitShadingScenesGpu, ::testing::Values(sphere_grid(), blend_rows(), unlit_phases()),
                         [](const ::testing::TestParamInfo<SceneCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kelvo::lit_renderer

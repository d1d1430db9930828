// One tree chunk and one grass cell through the whole lit renderer on the
// Vulkan device, under a sun without shadows and a white ambient light.
// A CPU ray caster over the same triangles gives each pixel's nearest
// surface: grass pixels inside one blade triangle match the reference PBR
// lighting of the grass material over the interpolated vertex colour and
// normal; pixels inside the chunk's bark lie within the lit range of the
// leaf atlas' bark texels under them times the vertex colour; pixels that
// no triangle can reach keep the clear colour. A PNG of the frame lands under the
// build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <limits>
#include <vector>

#include "fw/app/main_schedule.hpp"
#include "fw/ecs/system.hpp"
#include "kelvo/game/grass/grass.hpp"
#include "kelvo/game/render_assets/baked_texture_pack.hpp"
#include "kelvo/game/vegetation/plant_table.hpp"
#include "kelvo/game/vegetation/chunk_streaming.hpp"
#include "kelvo/lit_renderer/reference/pbr_functions.hpp"
#include "kelvo/lit_renderer/testing/dfg_table.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"

namespace kelvo::game::vegetation {
namespace {

namespace ref = lit_renderer::reference;
using render_passes::testing::HalfTexel;

constexpr std::uint32_t W = 160, H = 120;
constexpr float FOV_Y = 0.8f;
constexpr float SUN_LUX = 3000.0f, AMBIENT = 400.0f;
constexpr double RELATIVE_TOLERANCE = 0.03, LUMINANCE_FLOOR = 0.01;

ref::Vec3 v3(fw::Vec3 v) { return {v.x, v.y, v.z}; }
double luminance(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

enum class Part { None, Grass, Bark, Leaves };

struct Triangle {
  fw::Vec3 a, b, c;
  fw::Vec3 na, nb, nc;
  fw::Vec4 ca, cb, cc;
  Part part = Part::None;
  fw::Vec2 ua, ub, uc;  // atlas coordinates (bark and leaves)
};

struct Hit {
  float t = std::numeric_limits<float>::infinity();
  std::int64_t triangle = -1;
  float u = 0, v = 0;
};

// Triangles of `streams` placed at `at`.
void add_triangles(std::vector<Triangle>& out, const std::vector<fw::Vec3>& p, const std::vector<fw::Vec3>& n,
                   const std::vector<fw::Vec4>& c, const std::vector<std::uint32_t>& idx, fw::Vec3 at, Part part,
                   const std::vector<fw::Vec2>& uv = {}) {
  for (std::size_t i = 0; i + 2 < idx.size(); i += 3) {
    const std::uint32_t i0 = idx[i], i1 = idx[i + 1], i2 = idx[i + 2];
    Triangle t{p[i0] + at, p[i1] + at, p[i2] + at, n[i0], n[i1], n[i2], c[i0], c[i1], c[i2], part, {}, {}, {}};
    if (!uv.empty()) t.ua = uv[i0], t.ub = uv[i1], t.uc = uv[i2];
    out.push_back(t);
  }
}

// The lit reference of a surface point of `base` colour under the frame's
// sun and ambient light.
ref::Vec4 lit_reference(const lit_renderer::testing::DfgTable& dfg, const lit_renderer::StandardMaterial& look,
                        fw::Vec3 base, fw::Vec3 at, fw::Vec3 normal, fw::Vec3 to_eye, fw::Vec3 to_sun) {
  ref::PbrInputValues p = ref::pbr_input_new();
  p.material.base_color = {base.x, base.y, base.z, 1.0f};
  p.material.perceptual_roughness = look.perceptual_roughness;
  p.material.metallic = look.metallic;
  p.material.reflectance = {look.reflectance, look.reflectance, look.reflectance};
  p.material.emissive = {0, 0, 0, 1};
  p.world_position = {at.x, at.y, at.z, 1.0f};
  p.world_normal = p.N = v3(normal);
  p.V = v3(to_eye);
  ref::LitScene scene;
  scene.f_ab = [&dfg](float r, float nv) { return dfg(r, nv); };
  scene.directional_lights.push_back({{SUN_LUX, SUN_LUX, SUN_LUX}, v3(to_sun)});
  scene.ambient_color = {AMBIENT, AMBIENT, AMBIENT};
  scene.exposure = fw::Exposure{}.exposure();
  return ref::apply_pbr_lighting(p, scene);
}

struct Frame {
  // Low over the grass, whose blades are a few hundredths wide: near ones
  // span several pixels.
  fw::Transform camera = fw::Transform::from_xyz(0.0f, 0.3f, 0.0f).looking_at({0.0f, 0.15f, -5.0f}, fw::Vec3::Y);
  fw::Transform sun = fw::Transform::from_xyz(0.0f, 0.0f, 0.0f).looking_at({-0.3f, -1.0f, -0.5f}, fw::Vec3::Y);
  fw::Vec3 grass_at, chunk_at;  // where the cell's and the chunk's meshes are placed
  std::vector<Triangle> triangles;

  fw::Vec3 ray(std::uint32_t x, std::uint32_t y) const {
    const float k = std::tan(FOV_Y / 2.0f), aspect = float(W) / float(H);
    const float nx = (float(x) + 0.5f) / float(W) * 2.0f - 1.0f, ny = 1.0f - (float(y) + 0.5f) / float(H) * 2.0f;
    return (camera.rotation * fw::Vec3{nx * aspect * k, ny * k, -1.0f}).normalize();
  }
  fw::Vec3 to_sun() const { return sun.rotation * fw::Vec3{0.0f, 0.0f, 1.0f}; }

  // The pixel a point falls in, or none behind the camera.
  bool pixel_of(fw::Vec3 p, float& px, float& py) const {
    const fw::Vec3 local = camera.rotation.inverse() * (p - camera.translation);
    if (local.z > -0.05f) return false;
    const float k = std::tan(FOV_Y / 2.0f), aspect = float(W) / float(H);
    px = (local.x / -local.z / (aspect * k) + 1.0f) * 0.5f * float(W);
    py = (1.0f - local.y / -local.z / k) * 0.5f * float(H);
    return true;
  }

  // Nearest hit per pixel (both faces), through each triangle's pixel box;
  // `reach` marks every pixel a triangle's box touches.
  std::vector<Hit> trace(std::vector<bool>& reach) const {
    std::vector<Hit> hits(std::size_t{W} * H);
    reach.assign(hits.size(), false);
    for (std::size_t i = 0; i < triangles.size(); ++i) {
      const Triangle& t = triangles[i];
      float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
      bool visible = true;
      for (const fw::Vec3& p : {t.a, t.b, t.c}) {
        float px = 0, py = 0;
        if (!pixel_of(p, px, py)) visible = false;
        x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
      }
      if (!visible) continue;
      const int bx0 = std::max(0, int(std::floor(x0)) - 1), by0 = std::max(0, int(std::floor(y0)) - 1);
      const int bx1 = std::min(int(W) - 1, int(std::ceil(x1)) + 1), by1 = std::min(int(H) - 1, int(std::ceil(y1)) + 1);
      for (int y = by0; y <= by1; ++y)
        for (int x = bx0; x <= bx1; ++x) {
          reach[std::size_t(y) * W + std::size_t(x)] = true;
          // Moller-Trumbore.
          const fw::Vec3 d = ray(std::uint32_t(x), std::uint32_t(y));
          const fw::Vec3 e1 = t.b - t.a, e2 = t.c - t.a;
          const fw::Vec3 q = d.cross(e2);
          const float det = e1.dot(q);
          if (std::fabs(det) < 1e-12f) continue;
          const fw::Vec3 s = camera.translation - t.a;
          const float u = s.dot(q) / det;
          if (u < 0.0f || u > 1.0f) continue;
          const fw::Vec3 r = s.cross(e1);
          const float v = d.dot(r) / det;
          if (v < 0.0f || u + v > 1.0f) continue;
          const float dist = e2.dot(r) / det;
          Hit& h = hits[std::size_t(y) * W + std::size_t(x)];
          if (dist > 0.0f && dist < h.t) h = {dist, std::int64_t(i), u, v};
        }
    }
    return hits;
  }
};

TEST(VegetationFrameGpu, a_chunk_and_a_grass_cell_under_the_sun_match_their_vertex_colours_and_coverage) {
  Frame f;
  lit_renderer::testing::LitApp lit(W, H);
  lit.app.insert_resource(fw::AmbientLight{.color = fw::Color::WHITE, .brightness = AMBIENT});
  // The game's own set-up: the atlas, the bark and leaf materials and the
  // plant meshes.
  lit.app.add_systems(fw::Startup{}, fw::system("setup vegetation", &setup_vegetation));
  lit.start();
  lit.app.update();
  const VegetationField& field = lit.app.world().resource<VegetationField>();

  // The chunk of the fewest trees, near and fully detailed.
  auto fewest = field.instances.begin();
  for (auto it = field.instances.begin(); it != field.instances.end(); ++it)
    if (!it->second.empty() && it->second.size() < fewest->second.size()) fewest = it;
  const ChunkRequest request{fewest->first.first, fewest->first.second, 1, 0, 0};
  ChunkMeshes chunk = build_chunk(field, request);
  ASSERT_FALSE(chunk.bark.indices.empty());
  // Its trunk 2.5 units ahead, a little right of the view's middle.
  fw::Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
  for (const fw::Vec3& p : chunk.bark.positions) lo = lo.min(p), hi = hi.max(p);
  f.chunk_at = fw::Vec3{0.4f - 0.5f * (lo.x + hi.x), 0.0f, -2.5f - 0.5f * (lo.z + hi.z)};
  add_triangles(f.triangles, chunk.bark.positions, chunk.bark.normals, chunk.bark.colours, chunk.bark.indices,
                f.chunk_at, Part::Bark, chunk.bark.uvs);
  add_triangles(f.triangles, chunk.leaves.positions, chunk.leaves.normals, chunk.leaves.colours, chunk.leaves.indices,
                f.chunk_at, Part::Leaves, chunk.leaves.uvs);
  lit.app.world().spawn(fw::Mesh3d{lit.meshes().add(chunk_mesh(std::move(chunk.bark)))},
                        lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{field.bark_material},
                        fw::Transform::from_translation(f.chunk_at));
  lit.app.world().spawn(fw::Mesh3d{lit.meshes().add(chunk_mesh(std::move(chunk.leaves)))},
                        lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{field.leaf_material},
                        fw::Transform::from_translation(f.chunk_at));

  // The first cell of the built-in grass table at the tier-3 near level.
  const std::vector<grass::GrassRecord>& records = grass::grass_records();
  std::size_t end = 1;
  while (end < records.size() && records[end].x == records[0].x && records[end].z == records[0].z) ++end;
  grass::GrassMesh cell = grass::build_grass_cell(std::span(records.data(), end), records[0].x, records[0].z,
                                                  grass::GRASS_TIERS[3].near);
  ASSERT_GT(cell.blades, 0u);
  // The cell from 0.3 units before the camera away from it, centred.
  fw::Vec3 glo{1e9f, 1e9f, 1e9f}, ghi{-1e9f, -1e9f, -1e9f};
  for (const fw::Vec3& p : cell.positions) glo = glo.min(p), ghi = ghi.max(p);
  f.grass_at = fw::Vec3{-0.5f * (glo.x + ghi.x), 0.0f, -0.3f - ghi.z};
  std::vector<std::uint32_t> grass_indices(cell.indices.begin(), cell.indices.end());
  add_triangles(f.triangles, cell.positions, cell.normals, cell.colours, grass_indices, f.grass_at, Part::Grass);
  lit.spawn_mesh(grass::grass_mesh(std::move(cell)), grass::grass_material(), fw::Transform::from_translation(f.grass_at));

  lit.spawn_camera(f.camera, FOV_Y);
  lit.spawn_sun(fw::DirectionalLight{.illuminance = SUN_LUX, .shadows_enabled = false}, f.sun);
  const std::vector<HalfTexel> got = lit.draw(6);
  if (!lit_renderer::testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  render_passes::testing::write_half_texels_png(got, W, H,
                                                std::filesystem::path(KELVO_TEST_PNG_DIR) / "vegetation_frame.png");

  std::vector<bool> reach;
  const std::vector<Hit> hits = f.trace(reach);
  const lit_renderer::testing::DfgTable dfg;
  const lit_renderer::StandardMaterial grass_look = grass::grass_material();
  const lit_renderer::StandardMaterial bark_look = *lit.materials().get(field.bark_material.id());
  // The atlas as the game decodes it (sRGB texels; the GPU's copy has its
  // mips, whose texels average the ones read here).
  const fw::Image atlas = *render_assets::raw_rgba_image(leaf_atlas_bytes());
  std::size_t grass_checked = 0, grass_failed = 0, bark_checked = 0, bark_failed = 0, empty_checked = 0, empty_failed = 0;
  double worst = 0;
  for (std::uint32_t y = 1; y + 1 < H; ++y)
    for (std::uint32_t x = 1; x + 1 < W; ++x) {
      const std::size_t i = std::size_t{y} * W + x;
      const HalfTexel& g = got[i];
      const double lg = luminance(g.r, g.g, g.b);
      if (!reach[i]) {
        ++empty_checked;
        if (lg != 0.0 && ++empty_failed <= 5) ADD_FAILURE() << "pixel " << x << ", " << y << " no surface, got " << lg;
        continue;
      }
      bool same = hits[i].triangle >= 0;
      for (std::size_t n : {i - 1, i + 1, i - W, i + W}) same = same && hits[n].triangle == hits[i].triangle;
      if (!same) continue;
      const Triangle& t = f.triangles[std::size_t(hits[i].triangle)];
      if (t.part == Part::Bark) {
        // The atlas texels under the pixel and its four neighbours bound
        // what the filtered sample can be, channel by channel; lit, they
        // bound the pixel.
        fw::Vec2 lo_uv{1e9f, 1e9f}, hi_uv{-1e9f, -1e9f};
        for (std::size_t n : {i, i - 1, i + 1, i - W, i + W}) {
          const float u = hits[n].u, v = hits[n].v;
          const fw::Vec2 uv = t.ua * (1.0f - u - v) + t.ub * u + t.uc * v;
          lo_uv = lo_uv.min(uv), hi_uv = hi_uv.max(uv);
        }
        const auto texel = [&](float c, std::uint32_t size) {
          return std::clamp(int(std::floor(c * float(size) - 0.5f)), 0, int(size) - 1);
        };
        fw::Vec3 lo_c{1e9f, 1e9f, 1e9f}, hi_c{-1e9f, -1e9f, -1e9f};
        for (int ty = texel(lo_uv.y, atlas.height()); ty <= texel(hi_uv.y, atlas.height()) + 1; ++ty)
          for (int tx = texel(lo_uv.x, atlas.width()); tx <= texel(hi_uv.x, atlas.width()) + 1; ++tx) {
            const fw::LinearRgba c = atlas.get_color_at(std::uint32_t(std::min(tx, int(atlas.width()) - 1)),
                                                        std::uint32_t(std::min(ty, int(atlas.height()) - 1)))
                                         ->to_linear();
            lo_c = lo_c.min({c.red, c.green, c.blue}), hi_c = hi_c.max({c.red, c.green, c.blue});
          }
        const float u = hits[i].u, v = hits[i].v, w0 = 1.0f - u - v;
        const fw::Vec4 vc = t.ca * w0 + t.cb * u + t.cc * v;
        const fw::Vec3 tint{vc.x, vc.y, vc.z};
        const fw::Vec3 d = f.ray(x, y);
        const fw::Vec3 at = f.camera.translation + d * hits[i].t;
        const fw::Vec3 n = (t.na * w0 + t.nb * u + t.nc * v).normalize();
        const ref::Vec4 dark = lit_reference(dfg, bark_look, lo_c * tint, at, n, -d, f.to_sun());
        const ref::Vec4 bright = lit_reference(dfg, bark_look, hi_c * tint, at, n, -d, f.to_sun());
        const double low = luminance(dark.x, dark.y, dark.z), high = luminance(bright.x, bright.y, bright.z);
        ++bark_checked;
        if (!(lg >= low * (1.0 - RELATIVE_TOLERANCE) && lg <= high * (1.0 + RELATIVE_TOLERANCE)) && ++bark_failed <= 5)
          ADD_FAILURE() << "bark pixel " << x << ", " << y << ": luminance " << lg << " outside the atlas' lit range "
                        << low << " .. " << high;
        continue;
      }
      if (t.part != Part::Grass) continue;
      const fw::Vec3 d = f.ray(x, y);
      // Front faces only: the grass material culls back faces.
      if ((t.b - t.a).cross(t.c - t.a).dot(d) >= 0.0f) continue;
      const float u = hits[i].u, v = hits[i].v, w0 = 1.0f - u - v;
      const fw::Vec3 n = (t.na * w0 + t.nb * u + t.nc * v).normalize();
      const fw::Vec4 c = t.ca * w0 + t.cb * u + t.cc * v;
      const fw::Vec3 at = f.camera.translation + d * hits[i].t;
      const ref::Vec4 want = lit_reference(dfg, grass_look, {c.x, c.y, c.z}, at, n, -d, f.to_sun());
      const double lw = luminance(want.x, want.y, want.z);
      const double err = std::fabs(lg - lw) / std::max(lw, LUMINANCE_FLOOR);
      worst = std::max(worst, err);
      ++grass_checked;
      if (err > RELATIVE_TOLERANCE && ++grass_failed <= 10)
        ADD_FAILURE() << "grass pixel " << x << ", " << y << ": got " << g.r << " " << g.g << " " << g.b << ", want "
                      << want.x << " " << want.y << " " << want.z;
    }
  RecordProperty("grass_pixels", std::to_string(grass_checked));
  RecordProperty("bark_pixels", std::to_string(bark_checked));
  RecordProperty("worst_grass_error", std::to_string(worst));
  EXPECT_EQ(grass_failed, 0u) << "of " << grass_checked << " grass pixels; worst relative error " << worst;
  EXPECT_GT(grass_checked, 20u) << "the grass cell should fill some pixels whole";
  EXPECT_EQ(bark_failed, 0u) << "of " << bark_checked;
  EXPECT_GT(bark_checked, 5u) << "the trunks should fill some pixels whole";
  EXPECT_EQ(empty_failed, 0u) << "of " << empty_checked;
  EXPECT_GT(empty_checked, std::size_t{W} * H / 10);
}

}  // namespace
}  // namespace kelvo::game::vegetation

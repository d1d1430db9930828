// A wardrobe haircut drawn through the whole lit application on the GPU:
// its fibre mesh and scalp coverage with the two hair materials, as the
// haircut build makes them, under a sun, seen by a camera with a depth
// prepass. Both meshes are queued into the alpha-mask prepass and main
// phases, every pipeline of the frame is made, and the drawn coverage
// equals a C++ raster of the same triangles (back faces culled, the
// interpolated vertex alpha tested against each material's mask cutoff)
// except on the raster's own edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/digitaltwin/hair/haircut_catalogue.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/human_hair/human_hair_plugin.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/fiber_mesh.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/groom.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/haircut_build.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"
#include "kelvo/render_passes/prepass/phase_items.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::digitaltwin::hair::wardrobe_hair {
namespace {

using render_passes::testing::HalfTexel;

constexpr std::uint32_t W = 96, H = 96;
constexpr float FOV_Y = 0.5f;
constexpr std::uint32_t FRAMES = 6;
const std::array<float, 3> COLOUR = {0.85f, 0.75f, 0.55f};

struct Part {
  groom::FiberMeshBuffers buffers;
  float cutoff = 0;
};

// Covered pixels of the parts' triangles seen through `clip_from_world`:
// front faces (counter-clockwise on screen) whose perspective-correct
// vertex alpha at the pixel centre reaches the part's cutoff.
std::vector<bool> raster(const std::vector<Part>& parts, const fw::Mat4& clip_from_world) {
  std::vector<bool> covered(std::size_t{W} * H, false);
  for (const Part& part : parts) {
    const auto& b = part.buffers;
    for (std::size_t t = 0; t + 2 < b.indices.size(); t += 3) {
      fw::Vec3 s[3];
      float inv_w[3], alpha[3];
      bool behind = false;
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t i = b.indices[t + k];
        const fw::Vec4 c = clip_from_world.mul_vec4({b.positions[i].x, b.positions[i].y, b.positions[i].z, 1.0f});
        if (c.w <= 1e-6f) behind = true;
        inv_w[k] = 1.0f / c.w;
        s[k] = {(c.x * inv_w[k] * 0.5f + 0.5f) * float(W), (0.5f - c.y * inv_w[k] * 0.5f) * float(H), 0.0f};
        alpha[k] = b.colours[i].w;
      }
      if (behind) continue;
      // Screen y grows downwards: a front face has negative signed area here.
      const float area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[2].x - s[0].x) * (s[1].y - s[0].y);
      if (area >= 0.0f) continue;
      const int x0 = std::max(0, int(std::floor(std::min({s[0].x, s[1].x, s[2].x}))));
      const int x1 = std::min(int(W) - 1, int(std::ceil(std::max({s[0].x, s[1].x, s[2].x}))));
      const int y0 = std::max(0, int(std::floor(std::min({s[0].y, s[1].y, s[2].y}))));
      const int y1 = std::min(int(H) - 1, int(std::ceil(std::max({s[0].y, s[1].y, s[2].y}))));
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          const float px = float(x) + 0.5f, py = float(y) + 0.5f;
          float l[3];
          for (int k = 0; k < 3; ++k) {
            const fw::Vec3& a = s[(k + 1) % 3];
            const fw::Vec3& c = s[(k + 2) % 3];
            l[k] = ((c.x - a.x) * (py - a.y) - (px - a.x) * (c.y - a.y)) / area;
          }
          if (l[0] < 0.0f || l[1] < 0.0f || l[2] < 0.0f) continue;
          const float w = l[0] * inv_w[0] + l[1] * inv_w[1] + l[2] * inv_w[2];
          const float a = (l[0] * alpha[0] * inv_w[0] + l[1] * alpha[1] * inv_w[1] + l[2] * alpha[2] * inv_w[2]) / w;
          if (a >= part.cutoff) covered[std::size_t(y) * W + std::size_t(x)] = true;
        }
    }
  }
  return covered;
}

// Pixels whose 3 × 3 neighbourhood in the raster holds both covered and
// uncovered pixels: the silhouette, where a pixel-centre test and the
// device's rasteriser may round either way.
bool on_edge(const std::vector<bool>& covered, std::uint32_t x, std::uint32_t y) {
  bool any = false, all = true;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int nx = int(x) + dx, ny = int(y) + dy;
      if (nx < 0 || ny < 0 || nx >= int(W) || ny >= int(H)) continue;
      const bool c = covered[std::size_t(ny) * W + std::size_t(nx)];
      any = any || c;
      all = all && c;
    }
  return any && !all;
}

// Entities the view's binned phase holds, over all its bins.
template <class Phase>
std::size_t binned_entities(const fw::World& render) {
  std::size_t n = 0;
  if (const auto* phases = render.get_resource<render::ViewBinnedRenderPhases<Phase>>())
    for (const auto& [view, phase] : phases->phases)
      for (const auto& [entity, placement] : phase.cached_placements) n += placement.has_value();
  return n;
}

TEST(HaircutDrawGpu, the_haircut_and_its_scalp_coverage_draw_with_the_hair_material_in_the_prepass_and_the_main_pass) {
  groom::Groom g = groom::build_groom(builtin_fits().female, *haircut_style("lob"), 1.0f);
  ASSERT_TRUE(g.coverage.has_value());
  std::vector<Part> parts;
  // Untextured: the vertex alpha alone meets the mask.
  HairMaterial fibre = fibre_material(COLOUR, 0.5f, {});
  HairMaterial scalp = scalp_material(COLOUR, {});
  fibre.base.base_color_texture.reset();
  scalp.base.base_color_texture.reset();
  parts.push_back({groom::build_fiber_mesh(g, nullptr, 0, 1, false), fibre.base.alpha_mode.cutoff});
  parts.push_back({*g.coverage, scalp.base.alpha_mode.cutoff});

  // The camera looks at the haircut's middle from the front, far enough
  // for the whole head.
  fw::Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
  for (const Part& p : parts)
    for (const fw::Vec3& v : p.buffers.positions) {
      lo = fw::Vec3{std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
      hi = fw::Vec3{std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
  const fw::Vec3 centre = (lo + hi) * 0.5f;
  const float extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  const fw::Transform camera = fw::Transform::from_translation(centre + fw::Vec3{0.0f, 0.0f, 1.6f * extent / std::tan(FOV_Y)})
                                   .looking_at(centre, fw::Vec3::Y);

  lit_renderer::testing::LitApp lit(W, H, KELVO_ASSET_ROOT);
  lit.app.add_plugins(HumanHairPlugin{});
  lit.spawn_camera(camera, FOV_Y).insert(render_passes::DepthPrepass{});
  lit.spawn_sun(fw::DirectionalLight{.illuminance = 10000.0f}, fw::Transform::from_xyz(1, 2, 3).looking_at({0, 0, 0}, fw::Vec3::Y));
  auto& materials = lit.app.world().resource_mut<fw::Assets<HairMaterial>>().write();
  const fw::Handle<HairMaterial> fibre_handle = materials.add(fibre);
  const fw::Handle<HairMaterial> scalp_handle = materials.add(scalp);
  lit.app.world().spawn(fw::Mesh3d{lit.meshes().add(groom::FiberMeshBuffers(parts[0].buffers).into_mesh())},
                        lit_renderer::MeshMaterial3d<HairMaterial>{fibre_handle}, fw::Transform{});
  lit.app.world().spawn(fw::Mesh3d{lit.meshes().add(groom::FiberMeshBuffers(parts[1].buffers).into_mesh())},
                        lit_renderer::MeshMaterial3d<HairMaterial>{scalp_handle}, fw::Transform{});

  const std::vector<HalfTexel> got = lit.draw(FRAMES);
  const fw::World& render = lit.app.sub_app(fw::RenderApp{}).world();
  // Both meshes are queued with the hair material into both passes.
  EXPECT_EQ(binned_entities<render_passes::AlphaMask3dPrepass>(render), 2u);
  EXPECT_EQ(binned_entities<render_passes::AlphaMask3d>(render), 2u);
  if (!lit_renderer::testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  // Every pipeline the frame asked for was made.
  const auto& cache = render.resource<render::PipelineCache>();
  for (std::size_t i = 0; i < cache.len(); ++i) {
    const render::CachedPipeline* p = cache.pipeline(i);
    const auto* err = p ? std::get_if<render::pipeline_state::Err>(&p->state) : nullptr;
    EXPECT_EQ(err, nullptr) << "pipeline " << i << ": " << (err ? err->display() : std::string());
  }
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  render_passes::testing::write_half_texels_png(got, W, H,
                                                std::filesystem::path(KELVO_TEST_PNG_DIR) / "haircut_lit.png");

  const fw::Projection projection{.value = fw::PerspectiveProjection{.fov = FOV_Y, .aspect_ratio = 1.0f, .near = 0.1f, .far = 100.0f}};
  const fw::Mat4 clip_from_world =
      std::get<fw::PerspectiveProjection>(projection.value).clip_from_view() * camera.to_matrix().inverse();
  const std::vector<bool> want = raster(parts, clip_from_world);
  std::size_t covered = 0, mismatched = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::size_t i = std::size_t{y} * W + x;
      const bool drawn = got[i].r + got[i].g + got[i].b > 0.0f;
      covered += want[i];
      if (drawn != want[i] && !on_edge(want, x, y) && ++mismatched <= 10)
        ADD_FAILURE() << "pixel " << x << ", " << y << (drawn ? " drawn, the raster leaves it" : " empty, the raster covers it");
    }
  EXPECT_EQ(mismatched, 0u);
  EXPECT_GT(covered, std::size_t{W} * H / 10) << "the haircut should fill a good part of the picture";
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair::wardrobe_hair

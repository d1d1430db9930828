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
#include "kelvo/lit_renderer/testing/coverage_raster.hpp"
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

  const fw::Mat4 clip_from_world = lit.clip_from_world(camera, FOV_Y);
  lit_renderer::testing::CoverageRaster want(W, H);
  for (const Part& p : parts) {
    std::vector<float> alpha;
    for (const fw::Vec4& c : p.buffers.colours) alpha.push_back(c.w);
    want.add(p.buffers.positions, p.buffers.indices, clip_from_world, alpha, p.cutoff);
  }
  const std::size_t covered = want.count();
  std::size_t mismatched = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::size_t i = std::size_t{y} * W + x;
      const bool drawn = got[i].r + got[i].g + got[i].b > 0.0f;
      if (drawn != want.at(x, y) && !want.on_edge(x, y) && ++mismatched <= 10)
        ADD_FAILURE() << "pixel " << x << ", " << y << (drawn ? " drawn, the raster leaves it" : " empty, the raster covers it");
    }
  EXPECT_EQ(mismatched, 0u);
  EXPECT_GT(covered, std::size_t{W} * H / 10) << "the haircut should fill a good part of the picture";
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair::wardrobe_hair

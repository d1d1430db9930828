// Mesh preparation: 1,000 small meshes (a quad each: position, normal, uv,
// six u16 indices) prepared through the render-asset machinery
// (prepare_render_assets<RenderMesh> over one frame's extraction, no byte
// budget) against RenderMesh::prepare called for the same meshes in a loop
// into a vector (goal: at most 1.2x). What the goal allows for is the
// machinery's bookkeeping: the id map of prepared meshes, the budget test
// and the move of each source.
//
// The extraction the machinery drains is refilled with copies of the meshes
// outside the timed region; the loop reads the meshes in place.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "fw/ecs/world.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"

namespace kelvo::render {
namespace {

constexpr std::uint32_t MESHES = 1'000;

fw::Mesh quad(std::uint32_t i) {
  const float x = static_cast<float>(i % 40), z = static_cast<float>(i / 40);
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::all());
  mesh.insert_attribute(fw::mesh_attributes::POSITION,
                        fw::VertexAttributeValues::float32x3({fw::Vec3{x, 0, z}, fw::Vec3{x + 1, 0, z},
                                                              fw::Vec3{x + 1, 0, z + 1}, fw::Vec3{x, 0, z + 1}}));
  mesh.insert_attribute(fw::mesh_attributes::NORMAL,
                        fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(4, fw::Vec3{0, 1, 0})));
  mesh.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(
                                                       {fw::Vec2{0, 0}, fw::Vec2{1, 0}, fw::Vec2{1, 1}, fw::Vec2{0, 1}}));
  mesh.insert_indices(fw::Indices::u16({0, 1, 2, 0, 2, 3}));
  return mesh;
}

std::vector<fw::Mesh> meshes() {
  std::vector<fw::Mesh> out;
  out.reserve(MESHES);
  for (std::uint32_t i = 0; i < MESHES; ++i) out.push_back(quad(i));
  return out;
}

void machinery_prepares_1000_meshes(benchmark::State& state) {
  const std::vector<fw::Mesh> input = meshes();
  fw::World render;
  render.insert_resource(ExtractedAssets<RenderMesh>{});
  render.insert_resource(RenderAssets<RenderMesh>{});
  render.insert_resource(PrepareNextFrameAssets<RenderMesh>{});
  render.insert_resource(RenderAssetBytesPerFrameLimiter{});
  render.insert_resource(MeshLayouts{});
  for (auto _ : state) {
    state.PauseTiming();
    // A first preparation each round: nothing prepared before, every mesh new.
    render.resource_mut<RenderAssets<RenderMesh>>().bypass_change_detection().assets.clear();
    auto& extracted = render.resource_mut<ExtractedAssets<RenderMesh>>().bypass_change_detection();
    extracted.extracted.reserve(MESHES);
    for (std::uint32_t i = 0; i < MESHES; ++i)
      extracted.extracted.emplace_back(fw::AssetId<fw::Mesh>::from_index(i, 0), input[i]);
    state.ResumeTiming();
    detail::prepare_render_assets<RenderMesh>(render);
    benchmark::DoNotOptimize(render.resource<RenderAssets<RenderMesh>>().size());
  }
}
BENCHMARK(machinery_prepares_1000_meshes)->Unit(benchmark::kMicrosecond);

void loop_of_render_mesh_prepare(benchmark::State& state) {
  const std::vector<fw::Mesh> input = meshes();
  fw::MeshVertexBufferLayouts layouts;
  std::vector<RenderMesh> out;
  out.reserve(MESHES);
  for (auto _ : state) {
    out.clear();
    for (const fw::Mesh& mesh : input) out.push_back(RenderMesh::prepare(mesh, layouts));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(loop_of_render_mesh_prepare)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::render

// prepare_mesh_bind_group over 10,000 meshes whose metadata records share
// one slab, against the same frame with 10 meshes, in the same run, on the
// software device. Groups are made per slab, not per mesh, so the two
// should cost nearly the same. Goal: within 1.2x of the 10 meshes.

#include <benchmark/benchmark.h>

#include <set>
#include <utility>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_view_layout.hpp"
#include "kelvo/lit_renderer/mesh_render/mesh_bind_group_systems.hpp"
#include "kelvo/render/batching/no_gpu_preprocessing.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

// A render world holding what the system reads: the device, the pipeline
// cache, the mesh pipeline's layouts, `meshes` cubes placed by the mesh
// allocator and one per-object record each, written to the GPU.
struct Frame {
  render::testing::SoftwareGpu gpu;
  fw::World render;

  explicit Frame(std::uint32_t meshes) {
    render.insert_resource(render::RenderDevice{gpu.pair.first});
    render.insert_resource(render::RenderQueue{gpu.pair.second});
    render.insert_resource(render::PipelineCache::create(gpu.pair.first, true));
    render.insert_resource(render::RenderAdapter{gpu.adapter});
    const auto& device = render.resource<render::RenderDevice>();
    const auto& queue = render.resource<render::RenderQueue>();
    render.insert_resource(
        MeshPipeline::create(device, {}, init_mesh_view_layout_params(device, &render.resource<render::RenderAdapter>())));

    std::vector<std::pair<render::MeshId, fw::Mesh>> extracted;
    render::RenderAssets<render::RenderMesh> prepared;
    for (std::uint32_t i = 0; i < meshes; ++i) {
      const render::MeshId id = render::MeshId::from_index(i, 0);
      // A mesh with final bounds gets a metadata record (the culling box).
      fw::Mesh cube = fw::Cuboid{}.mesh();
      cube.aabb = cube.compute_aabb();
      extracted.emplace_back(id, std::move(cube));
      prepared.assets[id] = render::RenderMesh{};
    }
    render::MeshAllocator allocator(true, 0);
    render::MeshLayouts layouts;
    allocator.allocate_meshes(extracted, render::MeshAllocatorSettings{}, device, queue, layouts);
    std::set<std::uint32_t> metadata_slabs;
    for (const auto& [id, mesh] : extracted)
      if (auto slabs = allocator.mesh_slabs(id); slabs && slabs->metadata_slab) metadata_slabs.insert(slabs->metadata_slab->value);
    if (metadata_slabs.size() != 1) fw::fatal("the benchmark's meshes should share one metadata slab");
    render.insert_resource(std::move(allocator));
    render.insert_resource(std::move(prepared));

    render::CpuInstanceBuffer instances(device);
    for (std::uint32_t i = 0; i < meshes; ++i) (void)instances.buffer.push(render::MeshUniform{});
    instances.buffer.write_buffer(device, queue);
    render.insert_resource(std::move(instances));
  }
};

void run(benchmark::State& state, std::uint32_t meshes) {
  Frame frame(meshes);
  prepare_mesh_bind_group(frame.render);  // the first frame makes the set's maps
  if (!frame.render.get_resource<MeshBindGroups>()) fw::fatal("prepare_mesh_bind_group made no bind groups");
  for (auto _ : state) {
    prepare_mesh_bind_group(frame.render);
    benchmark::DoNotOptimize(frame.render.get_resource<MeshBindGroups>());
  }
  state.counters["meshes"] = double(meshes);
}

void BM_PrepareMeshBindGroup10(benchmark::State& state) { run(state, 10); }
void BM_PrepareMeshBindGroup10000(benchmark::State& state) { run(state, 10000); }

BENCHMARK(BM_PrepareMeshBindGroup10);
BENCHMARK(BM_PrepareMeshBindGroup10000);

}  // namespace
}  // namespace kelvo::lit_renderer

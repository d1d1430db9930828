// GPU building's per-frame cost follows what changed, not what exists: the
// extraction queues plus the collection for 1,000 moving meshes among
// 100,000 static ones, against 1,000 meshes that all move, in the same run.
// Goal: within 1.5x of the reference.

#include <benchmark/benchmark.h>

#include "kelvo/lit_renderer/mesh/mesh_input_collection.hpp"

namespace kelvo::lit_renderer {
namespace {

constexpr std::uint32_t MOVING = 1000;
constexpr std::uint32_t QUEUES = 4;

struct World {
  RenderMeshInstances instances = RenderMeshInstances::gpu();
  MeshExtractQueues queues;
  MeshesToReextractNextFrame reextract;
  MeshInputBuffers buffers;
  RenderGpuCulledEntities culled;
  MeshInputLookups lookups;
  std::vector<MeshExtractQueue*> owned;
  std::uint32_t frame = 0;

  World() {
    for (std::uint32_t q = 0; q < QUEUES; ++q) owned.push_back(&queues.add_unowned());
  }
  void frame_of(std::uint32_t first, std::uint32_t count, float x) {
    ++frame;
    for (MeshExtractQueue* q : owned) q->reset(true);
    MeshEntityView v;
    v.visible = true;
    v.mesh = render::MeshId::from_index(1, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
      v.entity = fw::Entity::from_raw(first + i, 1);
      v.world_from_local = fw::Affine3A::from_translation({x, float(i), 0});
      owned[i % QUEUES]->push_changed(gpu_mesh_instance_builder(v, std::nullopt), v.entity,
                                      mesh_culling_data(std::nullopt), true);
    }
    collect_gpu_mesh_inputs(instances, queues, reextract, buffers, culled, lookups, frame, nullptr);
  }
};

void run(benchmark::State& state, std::uint32_t static_meshes) {
  World w;
  w.frame_of(MOVING, static_meshes, 0.0f);  // the static meshes, once
  w.frame_of(0, MOVING, 0.0f);
  float x = 1.0f;
  for (auto _ : state) {
    w.frame_of(0, MOVING, x);
    x += 1.0f;
    benchmark::DoNotOptimize(w.buffers.previous.data());
  }
  state.SetItemsProcessed(state.iterations() * MOVING);
}

void BM_GpuMeshInputs_100000_static_1000_moving(benchmark::State& state) { run(state, 100000); }
BENCHMARK(BM_GpuMeshInputs_100000_static_1000_moving);

void BM_GpuMeshInputs_1000_all_moving_reference(benchmark::State& state) { run(state, 0); }
BENCHMARK(BM_GpuMeshInputs_1000_all_moving_reference);

}  // namespace
}  // namespace kelvo::lit_renderer

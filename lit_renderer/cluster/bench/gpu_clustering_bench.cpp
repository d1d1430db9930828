// One clustered lit frame of 1,000 point and spot lights on this run's GPU
// device (KELVO_GPU_TEST_BACKEND=vulkan: lavapipe here), its lists built
// either by the five GPU clustering passes or by the CPU path (the
// framework's assignment, the element list and the storage packing,
// uploaded), then shaded per pixel through the lit shaders' light
// functions. Both frames upload the same light, view and metadata buffers.
// The goal: the GPU-clustered frame within 1.5 times the CPU-clustered one.
// The CPU path's clustering alone is timed too (no GPU work).

#include <benchmark/benchmark.h>

#include <string>

#include "clustering_gpu_rig.hpp"

namespace kelvo::lit_renderer::gpu_clustering::testing {
namespace {

constexpr std::uint32_t LIGHTS = 1000;
constexpr std::uint32_t Z_CAPACITY = 1u << 16, INDEX_CAPACITY = 1u << 20;

struct Bench {
  ClusteringGpuRig rig;
  LitScene scene = lit_scene(1000, LIGHTS);
  LitFrameShader lit{rig.gpu, scene.gpu.view};

  bool ready(benchmark::State& state) {
    const std::string error = rig.errors + lit.error;
    if (!error.empty()) state.SkipWithError(error.c_str());
    return error.empty();
  }
};

void BM_GpuClusteredLitFrame(benchmark::State& state) {
  Bench b;
  if (!b.ready(state)) return;
  for (auto _ : state) {
    const FrameBuffers f = b.rig.run(b.scene.gpu, Z_CAPACITY, INDEX_CAPACITY, b.scene.records);
    const std::vector<fw::Vec4> frame = b.lit.shade(b.rig.gpu, f, f.index_lists, f.offsets_and_counts);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_GpuClusteredLitFrame)->Unit(benchmark::kMillisecond);

void BM_CpuClusteredLitFrame(benchmark::State& state) {
  Bench b;
  if (!b.ready(state)) return;
  const ref::ClusterMetadata meta = ref::gpu_cluster_metadata(b.scene.gpu, Z_CAPACITY, INDEX_CAPACITY);
  for (auto _ : state) {
    fw::assign_objects_to_clusters(b.scene.spheres, b.scene.view, b.scene.config, b.scene.clusters);
    const ViewClusterBindings cpu = cpu_cluster_bindings(b.scene);
    const FrameBuffers f = b.rig.upload(b.scene.gpu, meta, b.scene.records);
    const render::Buffer indices = b.rig.gpu.device.create_buffer_with_data("cpu index lists", cpu.index_list_bytes(),
                                                                            gpu_core::buffer_usage::STORAGE);
    const render::Buffer offsets = b.rig.gpu.device.create_buffer_with_data(
        "cpu offsets and counts", cpu.offsets_and_counts_bytes(), gpu_core::buffer_usage::STORAGE);
    const std::vector<fw::Vec4> frame = b.lit.shade(b.rig.gpu, f, indices, offsets);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_CpuClusteredLitFrame)->Unit(benchmark::kMillisecond);

void BM_CpuClusteringOnly(benchmark::State& state) {
  LitScene scene = lit_scene(1000, LIGHTS);
  for (auto _ : state) {
    fw::assign_objects_to_clusters(scene.spheres, scene.view, scene.config, scene.clusters);
    const ViewClusterBindings cpu = cpu_cluster_bindings(scene);
    benchmark::DoNotOptimize(cpu.storage_indices.data());
  }
}
BENCHMARK(BM_CpuClusteringOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::lit_renderer::gpu_clustering::testing

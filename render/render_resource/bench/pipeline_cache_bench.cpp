// The pipeline cache's hot paths against plain references in the same run:
// queueing a description (one lock, one box, one push) against a bare
// locked push of a boxed value; a bind-group-layout hit against a miss
// (which makes a GPU layout); a specialised mesh-pipeline hit against a bare
// hash-map lookup.

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <vector>

#include "kelvo/render/render_resource/pipeline_specializer.hpp"

namespace kelvo::render {
namespace {

// Initialisation follows declaration order: instance, adapter, device and queue, then the wrapper
// around the device.
struct CacheGpu {
  gpu_api::Instance instance = gpu_api::Instance::create();
  gpu_api::Adapter adapter = std::move(*instance.request_adapter({}).poll());
  std::pair<gpu_api::Device, gpu_api::Queue> dq = std::move(
      *adapter.request_device(gpu_core::DeviceDescriptor{"bench", adapter.features(), adapter.limits()}).poll());
  RenderDevice device{dq.first};
};

// Descriptors handled per timed iteration; the items-processed figure multiplies by it to give a
// rate per descriptor.
constexpr int BATCH = 1000;

// The shader is only a weak handle built from an index, so no shader asset has to be loaded for
// queueing.
RenderPipelineDescriptor small_descriptor() {
  RenderPipelineDescriptor d;
  d.label = "bench";
  d.vertex.stage.shader = fw::Handle<Shader>::weak(fw::AssetId<Shader>::from_index(1, 0));
  return d;
}

void BM_QueueRenderPipeline(benchmark::State& state) {
  CacheGpu gpu;
  for (auto _ : state) {
    state.PauseTiming();
    // A new cache for each batch starts from an empty queue, so earlier batches do not affect the
    // timing.
    auto cache = std::make_unique<PipelineCache>(gpu.device, true, std::make_shared<DriverPipelineCache>());
    // Built while timing is paused, because the timed loop moves from each descriptor and cannot
    // use it twice.
    std::vector<RenderPipelineDescriptor> ds(BATCH, small_descriptor());
    state.ResumeTiming();
    for (auto& d : ds) benchmark::DoNotOptimize(cache->queue_render_pipeline(std::move(d)));
    state.PauseTiming();
    // Destroyed under the pause so that freeing 1000 queued descriptions is not charged to
    // queueing.
    cache.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_QueueRenderPipeline);

void BM_QueueReferenceLockedPush(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::mutex m;
    // Deliberately left without a reserve, so the vector's regrowth during the 1000 pushes is part
    // of the reference time.
    std::vector<std::unique_ptr<RenderPipelineDescriptor>> list;
    std::vector<RenderPipelineDescriptor> ds(BATCH, small_descriptor());
    state.ResumeTiming();
    for (auto& d : ds) {
      // Taken and released once per push rather than once per batch, to match a queue call that
      // locks each time.
      std::lock_guard l(m);
      list.push_back(std::make_unique<RenderPipelineDescriptor>(std::move(d)));
      benchmark::DoNotOptimize(list.size());
    }
    state.PauseTiming();
    list.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_QueueReferenceLockedPush);

// Only the label differs between calls, so the miss benchmark relies on the label being part of
// what the cache compares.
BindGroupLayoutDescriptor layout_descriptor(std::string label) {
  BindGroupLayoutDescriptor d{std::move(label), {}};
  for (std::uint32_t i = 0; i < 4; ++i) {
    BindGroupLayoutEntry e;  // the other fields keep their defaults
    e.binding = i;
    e.visibility = shader_stage::FRAGMENT;
    e.kind = gpu_core::BindingKind::UniformBuffer;
    d.entries.push_back(e);
  }
  return d;
}

void BM_BindGroupLayoutHit(benchmark::State& state) {
  CacheGpu gpu;
  PipelineCache cache(gpu.device, true, std::make_shared<DriverPipelineCache>());
  const BindGroupLayoutDescriptor d = layout_descriptor("hit");
  (void)cache.get_bind_group_layout(d);
  // The untimed call above has already made this layout, so the loop measures lookups of an equal
  // descriptor.
  for (auto _ : state) benchmark::DoNotOptimize(cache.get_bind_group_layout(d));
}
BENCHMARK(BM_BindGroupLayoutHit);

void BM_BindGroupLayoutMiss(benchmark::State& state) {
  CacheGpu gpu;
  PipelineCache cache(gpu.device, true, std::make_shared<DriverPipelineCache>());
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The counter gives each iteration an unseen label, miss 0, miss 1 and so on; building the
    // string stays outside the timing.
    const BindGroupLayoutDescriptor d = layout_descriptor("miss " + std::to_string(n++));
    state.ResumeTiming();
    benchmark::DoNotOptimize(cache.get_bind_group_layout(d));
  }
}
// The fixed count limits one run to 20000 distinct layouts, all requested from the same cache.
BENCHMARK(BM_BindGroupLayoutMiss)->Iterations(20000);

// Ignores the key and the mesh layout and returns the same description each time, so it adds
// little work of its own.
struct BenchSpecializer {
  using Key = std::uint32_t;
  static constexpr std::string_view TYPE_PATH = "bench::Specializer";
  fw::Expected<RenderPipelineDescriptor, MissingVertexAttributeError> specialize(
      Key, const fw::MeshVertexBufferLayoutRef&) const {
    RenderPipelineDescriptor d;
    d.vertex.buffers.push_back(gpu_core::VertexBufferLayout{12, gpu_core::VertexStepMode::Vertex, {{0, 0, 0}}});
    return d;
  }
};

void BM_SpecializedMeshHit(benchmark::State& state) {
  CacheGpu gpu;
  PipelineCache cache(gpu.device, true, std::make_shared<DriverPipelineCache>());
  fw::MeshVertexBufferLayouts interned;
  const auto layout = interned.insert(fw::MeshVertexBufferLayout{{}, 12, {}});
  SpecializedMeshPipelines<BenchSpecializer> pipelines;
  BenchSpecializer s;
  // Fills the entries for keys 0 to 63 before timing, with the same interned layout the loop uses.
  for (std::uint32_t k = 0; k < 64; ++k) (void)pipelines.specialize(cache, s, k, layout);
  std::uint32_t k = 0;
  // The mask cycles through the 64 prepared keys: k = 64 gives key 0 again. Wrap-around of k keeps
  // the cycle intact, as 64 divides its range.
  for (auto _ : state) benchmark::DoNotOptimize(pipelines.specialize(cache, s, (k++) & 63, layout));
}
BENCHMARK(BM_SpecializedMeshHit);

void BM_SpecializedReferenceMapLookup(benchmark::State& state) {
  std::unordered_map<std::uint64_t, std::size_t> map;
  // Multiplying by an odd constant modulo 2^64 never merges two keys, so the map holds 64 entries.
  // The lookup must apply the same multiplication to find them.
  for (std::uint64_t k = 0; k < 64; ++k) map.emplace(k * 0x9E3779B97F4A7C15ull, k);
  std::uint64_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(map.find(((k++) & 63) * 0x9E3779B97F4A7C15ull));
}
BENCHMARK(BM_SpecializedReferenceMapLookup);

}  // namespace
}  // namespace kelvo::render

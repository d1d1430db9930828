// The render world's CPU time per frame for 10,000 mesh instances in 100
// bins of one view, on the GPU path against the CPU path, alternating frame
// by frame in one benchmark; medians of 200 frames and their ratio (goal: at
// most 0.3):
//  - GPU path: batching into work items, output slots, indirect slots, batch
//    sets and build jobs (gpu_preprocessing::batch_binned_views); the upload
//    of the work items, the late dispatch records and the indirect metadata
//    and batch sets, and the reservation of the GPU-written buffers; and the
//    recording of the early preprocessing pass (one bind group and one
//    dispatch a class, through the pass body);
//  - CPU path: batching with every instance's MeshUniform asked of the
//    provider and written into the CpuInstanceBuffer
//    (no_gpu_preprocessing::batch_binned_view) and that buffer's upload.
// Both upload to the run's test device (the software core unless
// KELVO_GPU_TEST_BACKEND=vulkan), whose writes are copies into host memory.
// The other build passes are not recorded: their dispatches come from the
// build-job preparation, which both paths' callers run apart.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "kelvo/lit_renderer/gpu_preprocess/preprocess_passes.hpp"
#include "kelvo/render/batching/gpu_preprocessing.hpp"
#include "kelvo/render/batching/no_gpu_preprocessing.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"

namespace kelvo::lit_renderer {
namespace {

constexpr std::uint32_t INSTANCES = 10000;
constexpr std::uint32_t BINS = 100;
constexpr int FRAMES = 200;

struct Item : render::BinnedPhaseItem<render::PhaseBatchSetKey> {};

// GPU path: the input index is the entity's index.
struct IndexProvider {
  using Param = int;
  using CompareData = std::uint32_t;
  static std::optional<std::uint32_t> get_binned_index(Param&, fw::Entity main) { return main.index(); }
  static std::optional<std::pair<std::uint32_t, std::optional<std::uint32_t>>> get_index_and_compare_data(
      Param&, render::PhaseEntity) {
    return std::nullopt;
  }
};

// CPU path: the entity's record from a table.
struct RecordProvider {
  using Param = const std::vector<render::MeshUniform>*;
  using CompareData = std::uint32_t;
  static std::optional<render::MeshUniform> get_binned_batch_data(Param& records, fw::Entity main) {
    return (*records)[main.index()];
  }
};

// Counts what a pass records; every slot with an id is compiled.
class CountingRecorder final : public PreprocessPassRecorder {
public:
  std::uint64_t calls = 0;
  bool compiled(const PreprocessPipelineSlot& slot) const override { return slot.pipeline_id.has_value(); }
  void begin(std::string_view, std::optional<std::string_view>) override { ++calls; }
  void end() override { ++calls; }
  void set_pipeline(const PreprocessPipelineSlot&) override { ++calls; }
  void set_bind_group(const render::BindGroup&, std::span<const std::uint32_t>) override { ++calls; }
  void set_immediate(std::uint32_t) override { ++calls; }
  void dispatch(std::uint32_t) override { ++calls; }
  void dispatch_indirect(const render::Buffer&, std::uint64_t) override { ++calls; }
};

const render::RetainedViewEntity VIEW{fw::Entity::from_raw(1, 1), std::nullopt, 0};

render::PhaseBinKey bin_key(std::uint32_t i) {
  return {fw::UntypedAssetId(fw::TypeId(5), fw::AssetIndex{i % BINS, 0})};
}
render::PhaseBatchSetKey set_key(bool indexed) {
  render::PhaseBatchSetKey k;
  if (indexed) k.index_slab = 0;
  return k;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

void gpu_path_frame_against_cpu_path_frame(benchmark::State& state) {
  render::testing::PipelineTestGpu gpu("gpu path frame bench");
  const fw::TypeId phase_type = fw::TypeId::of<Item>();

  // The GPU path's view: half the instances indexed.
  render::ViewBinnedRenderPhases<Item> phases;
  render::BinnedRenderPhase<render::PhaseBatchSetKey>& phase =
      phases.prepare_for_new_frame(VIEW, render::GpuPreprocessingLevel::PreprocessAndCull);
  for (std::uint32_t i = 0; i < INSTANCES; ++i) {
    const fw::Entity e = fw::Entity::from_raw(i, 1);
    phase.add(set_key(i % 2 == 0), bin_key(i), {e, e}, i, render::BinKind::Batched);
  }
  render::MeshInstanceBuffers tables;
  render::PhaseInstanceBuffers& instances = tables.phases[phase_type];
  render::PhaseIndirectParametersBuffers indirect;
  const std::vector<render::BatchingView> views{{VIEW, false, false}};
  int param = 0;
  // The early pass's view: one bind group per class, as the preprocess bind
  // groups give an indirect view without occlusion culling.
  MeshPreprocessPipelines pipelines = MeshPreprocessPipelines::create({});
  pipelines.frustum_culling.pipeline_id = render::CachedComputePipelineId{1};
  PreprocessBindGroups groups;
  PhasePreprocessBindGroupSet& set = groups.phases[phase_type];
  set.kind = PhasePreprocessBindGroupSet::Kind::IndirectFrustumCulling;
  set.indexed = render::BindGroup{gpu_api::BindGroup{nullptr}, render::BindGroupId::next()};
  set.non_indexed = render::BindGroup{gpu_api::BindGroup{nullptr}, render::BindGroupId::next()};
  const PreprocessPassView pass_view{VIEW, true, false, false, false, &groups, 0u};
  CountingRecorder recorder;

  auto gpu_frame = [&] {
    phase.prepare_for_new_frame();
    instances.clear();
    indirect.clear();
    render::gpu_preprocessing::batch_binned_views<Item, IndexProvider>(views, phases, instances, indirect, param);
    instances.output_slots.reserve_for_len(gpu.device);
    instances.late_indexed_dispatch.write_buffer(gpu.device, gpu.queue);
    instances.late_non_indexed_dispatch.write_buffer(gpu.device, gpu.queue);
    for (auto& [view, items] : instances.work_item_buffers) {
      (void)view;
      render::IndirectWorkItemBuffers& i = *items.indirect();
      i.indexed.write_buffer(gpu.device, gpu.queue);
      i.non_indexed.write_buffer(gpu.device, gpu.queue);
    }
    for (render::MeshClassIndirectBuffers* c : {&indirect.indexed, &indirect.non_indexed}) {
      c->data.reserve_for_len(gpu.device);
      c->metadata.write_buffer(gpu.device, gpu.queue);
      c->batch_sets.write_buffer(gpu.device, gpu.queue);
    }
    record_early_mesh_preprocessing_pass(pipelines, std::span(&pass_view, 1), tables, recorder);
  };

  // The CPU path's view of the same instances.
  std::vector<render::MeshUniform> records(INSTANCES);
  for (std::uint32_t i = 0; i < INSTANCES; ++i) records[i].tag = i;
  RecordProvider::Param table = &records;
  render::BinnedRenderPhase<render::PhaseBatchSetKey> cpu_phase(render::GpuPreprocessingLevel::Off);
  for (std::uint32_t i = 0; i < INSTANCES; ++i) {
    const fw::Entity e = fw::Entity::from_raw(i, 1);
    cpu_phase.add(set_key(i % 2 == 0), bin_key(i), {e, e}, i, render::BinKind::Batched);
  }
  render::CpuInstanceBuffer cpu_instances{gpu.device};
  auto cpu_frame = [&] {
    cpu_phase.prepare_for_new_frame();
    cpu_instances.buffer.clear();
    render::no_gpu_preprocessing::batch_binned_view<render::PhaseBatchSetKey, RecordProvider>(cpu_phase, cpu_instances,
                                                                                             table);
    cpu_instances.buffer.write_buffer(gpu.device, gpu.queue);
  };

  using Clock = std::chrono::steady_clock;
  std::vector<double> gpu_us, cpu_us;
  gpu_frame();
  cpu_frame();
  for (auto _ : state) {
    gpu_us.clear();
    cpu_us.clear();
    for (int f = 0; f < FRAMES; ++f) {
      const auto t0 = Clock::now();
      gpu_frame();
      const auto t1 = Clock::now();
      cpu_frame();
      const auto t2 = Clock::now();
      gpu_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      cpu_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
  }
  const auto& items = *instances.work_item_buffers.begin()->second.indirect();
  const double g = median(gpu_us), c = median(cpu_us);
  state.counters["gpu_path_us"] = g;
  state.counters["cpu_path_us"] = c;
  state.counters["ratio"] = g / c;
  state.counters["work_items"] = static_cast<double>(items.indexed.size() + items.non_indexed.size());
  state.counters["records"] = static_cast<double>(cpu_instances.buffer.storage() ? cpu_instances.buffer.storage()->size() : 0);
  state.counters["recorded_calls_per_frame"] =
      static_cast<double>(recorder.calls) / static_cast<double>(FRAMES + 1);
}
BENCHMARK(gpu_path_frame_against_cpu_path_frame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::lit_renderer

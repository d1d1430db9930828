// The tracked pass against the same calls made on the front-end pass
// directly, with and without redundant state; and a buffer vector's write
// against one direct queue write of the same bytes. Both sides of a pair do
// the same setup and flush on the same schedule.

#include <benchmark/benchmark.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <optional>
#include <vector>

#include "kelvo/render/render_resource/buffer_vec.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"

namespace kelvo::render {
namespace {

constexpr int DRAWS = 10000;

// The device and queue wrappers are built from dq, so they must stay declared after it.
struct Gpu {
  gpu_api::Instance instance = gpu_api::Instance::create();
  gpu_api::Adapter adapter = std::move(*instance.request_adapter({}).poll());
  std::pair<gpu_api::Device, gpu_api::Queue> dq = std::move(
      *adapter.request_device(gpu_core::DeviceDescriptor{"bench", adapter.features(), adapter.limits()}).poll());
  RenderDevice device{dq.first};
  RenderQueue queue{dq.second};

  // Submits an empty command buffer and then polls the device. The write benchmarks call it after
  // every 16 writes with timing paused, so its cost is not in their results.
  void flush() {
    dq.second.submit(dq.first.create_command_encoder("flush").finish());
    (void)dq.first.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }
};

// Holds two of each piece of pass state so that a draw can switch between them. Declaration order
// matters: the pipelines are made by a member function that reads the module, and the groups point
// at the layout.
struct PassFixture : Gpu {
  Texture target = device.create_texture(gpu_api::TextureDescriptor{
      .size = {4, 4, 1}, .format = gpu_core::TextureFormat::Rgba8Unorm, .usage = gpu_core::texture_usage::RENDER_ATTACHMENT});
  TextureView view = create_view(target);
  BindGroupLayout layout = BindGroupLayout::wrap(dq.first.create_bind_group_layout({"empty", {}}));
  BindGroup groups[2] = {device.create_bind_group({"a", &layout.object, {}}), device.create_bind_group({"b", &layout.object, {}})};
  // Each buffer is bound both as vertex and as index buffer in the loops, so it needs both usages.
  Buffer buffers[2] = {device.create_buffer({"v0", 1024, gpu_core::buffer_usage::VERTEX | gpu_core::buffer_usage::INDEX, false}),
                       device.create_buffer({"v1", 1024, gpu_core::buffer_usage::VERTEX | gpu_core::buffer_usage::INDEX, false})};
  gpu_api::ShaderModule module = dq.first.create_shader_module({"m", gpu_api::ShaderSourceKind::Wgsl, R"(
      @vertex fn vs() -> @builtin(position) vec4f { return vec4f(); }
      @fragment fn fs() -> @location(0) vec4f { return vec4f(); }
    )"});
  RenderPipeline pipelines[2] = {make_pipeline(), make_pipeline()};

  RenderPipeline make_pipeline() {
    gpu_api::RenderPipelineDescriptor d;
    d.vertex.stage.module = &module;
    d.fragment = gpu_api::FragmentState{gpu_api::ProgrammableStage{&module}, {gpu_core::ColorTargetState{}}};
    return RenderPipeline::wrap(dq.first.create_render_pipeline(d));
  }
  // The attachment points at this fixture's view, so the descriptor is good only while the fixture
  // lives.
  gpu_api::RenderPassDescriptor pass_descriptor() {
    return gpu_api::RenderPassDescriptor{"bench", {gpu_api::RenderPassColorAttachment{&view.object}}};
  }
};

// `redundant`: every draw sets the same state; otherwise every draw changes all of it.
void run_tracked(benchmark::State& state, bool redundant) {
  PassFixture f;
  for (auto _ : state) {
    auto encoder = f.dq.first.create_command_encoder("e");
    {
      // The inner scope ends the pass before the encoder is finished; the pass's construction and
      // destruction are timed with the draws.
      TrackedRenderPass pass(f.device, encoder.begin_render_pass(f.pass_descriptor()));
      for (int i = 0; i < DRAWS; ++i) {
        // Alternates 0, 1, 0, 1 when state must change, so each draw differs from the one before
        // in pipeline, group and both buffers. With redundant state it stays 0 and only the first
        // draw sets anything new.
        const int k = redundant ? 0 : i & 1;
        pass.set_render_pipeline(f.pipelines[k]);
        pass.set_bind_group(0, f.groups[k]);
        pass.set_vertex_buffer(0, RenderBufferSlice::whole(f.buffers[k]));
        pass.set_index_buffer(RenderBufferSlice::whole(f.buffers[k]), gpu_core::IndexFormat::Uint16);
        pass.draw_indexed(0, 3, 0, 0, 1);
      }
    }
    // Finishing is timed, but the command buffer is never submitted, so no GPU execution is
    // measured.
    benchmark::DoNotOptimize(std::move(encoder).finish());
  }
  state.SetItemsProcessed(state.iterations() * DRAWS);
}

// Must issue the same calls in the same order as run_tracked, since the difference between the two
// is read as the cost or gain of tracking.
void run_direct(benchmark::State& state, bool redundant) {
  PassFixture f;
  for (auto _ : state) {
    auto encoder = f.dq.first.create_command_encoder("e");
    {
      gpu_api::RenderPass pass = encoder.begin_render_pass(f.pass_descriptor());
      for (int i = 0; i < DRAWS; ++i) {
        const int k = redundant ? 0 : i & 1;
        pass.set_pipeline(f.pipelines[k].object);
        // The empty list stands for no dynamic offsets, matching the tracked call that passes
        // none.
        pass.set_bind_group(0, &f.groups[k].object, {});
        pass.set_vertex_buffer(0, f.buffers[k].object.whole());
        pass.set_index_buffer(f.buffers[k].object.whole(), gpu_core::IndexFormat::Uint16);
        pass.draw_indexed(0, 3, 0, 0, 1);
      }
    }
    benchmark::DoNotOptimize(std::move(encoder).finish());
  }
  state.SetItemsProcessed(state.iterations() * DRAWS);
}

void BM_TrackedPassRedundant(benchmark::State& s) { run_tracked(s, true); }
void BM_DirectPassRedundant(benchmark::State& s) { run_direct(s, true); }
void BM_TrackedPassChanging(benchmark::State& s) { run_tracked(s, false); }
void BM_DirectPassChanging(benchmark::State& s) { run_direct(s, false); }
BENCHMARK(BM_TrackedPassRedundant)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectPassRedundant)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackedPassChanging)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectPassChanging)->Unit(benchmark::kMillisecond);

// With 8-byte values each write carries 800000 bytes on both sides of the comparison.
constexpr std::size_t RECORDS = 100000;
// Limits how many writes pile up between flushes; both write benchmarks must use the same number
// to stay comparable.
constexpr int WRITES_PER_FLUSH = 16;

void BM_RawBufferVecWrite(benchmark::State& state) {
  Gpu g;
  RawBufferVec<std::uint64_t> vec(gpu_core::buffer_usage::STORAGE, "records");
  vec.values.assign(RECORDS, 7);
  // A first write before the loop keeps one-time setup of the GPU buffer out of the timing.
  vec.write_buffer(g.device, g.queue);
  int n = 0;
  for (auto _ : state) {
    vec.write_buffer(g.device, g.queue);
    // Counts across iterations and resets at 16, so writes 16, 32, 48 are followed by a flush. A
    // shorter tail at the end is left unflushed.
    if (++n == WRITES_PER_FLUSH) {
      n = 0;
      state.PauseTiming();
      g.flush();
      state.ResumeTiming();
    }
  }
}

void BM_DirectQueueWrite(benchmark::State& state) {
  Gpu g;
  const std::vector<std::uint64_t> values(RECORDS, 7);
  // Created once at its full size of 100000 * 8 bytes; copy-destination usage is what allows a
  // queue write into it.
  const Buffer buffer = g.device.create_buffer(
      {"records", RECORDS * 8, gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST, false});
  int n = 0;
  for (auto _ : state) {
    // Views the vector's storage as bytes without copying it first, so the timed work is the queue
    // write itself.
    g.queue.queue.write_buffer(buffer.object, 0, std::as_bytes(std::span(values)));
    if (++n == WRITES_PER_FLUSH) {
      n = 0;
      state.PauseTiming();
      g.flush();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_RawBufferVecWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectQueueWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::render

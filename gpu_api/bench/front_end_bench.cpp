// Front-end overhead: recording a draw and writing a buffer through the
// front end against calling the core directly with the same arguments. Both
// sides restart their pass (or flush their writes) on the same schedule,
// outside the timed region, so the difference is the front end's own work
// per call.

#include <benchmark/benchmark.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <optional>
#include <vector>

#include "kelvo/gpu_api/gpu_api.hpp"

namespace kelvo::gpu_api {
namespace {

// Bounds how many commands pile up in one pass. With 10000 iterations the pass is restarted twice
// and the last one holds 1808 draws.
constexpr int DRAWS_PER_PASS = 4096;
constexpr int WRITES_PER_FLUSH = 4096;

// Members are initialized in declaration order and each builds on earlier ones, from instance to
// adapter to device to resources, so they can't be reordered freely.
struct Fixture {
  Instance instance = Instance::create();
  // The request is polled once and its result taken at once, so it has to be complete at the first
  // poll.
  Adapter adapter = std::move(*instance.request_adapter({}).poll());
  std::pair<Device, Queue> dq =
      std::move(*adapter.request_device(DeviceDescriptor{"bench", adapter.features(), adapter.limits()}).poll());
  Texture target = dq.first.create_texture([] {
    TextureDescriptor d;
    d.size = {4, 4, 1};
    d.usage = gpu_core::texture_usage::RENDER_ATTACHMENT;
    return d;
  }());
  TextureView view = target.create_view({});
  Buffer buffer = dq.first.create_buffer(BufferDescriptor{"dst", 1 << 16, gpu_core::buffer_usage::COPY_DST, false});
  std::vector<std::byte> data = std::vector<std::byte>(64, std::byte{1});

  gpu_core::Core& core() { return instance.core(); }
  void flush() {
    // An empty command buffer is enough here: the submission exists to carry the queued writes
    // along.
    dq.second.submit(dq.first.create_command_encoder("flush").finish());
    (void)dq.first.poll(DevicePollRequest{true, std::nullopt, std::nullopt});
  }
};

void BM_DrawCore(benchmark::State& state) {
  Fixture f;
  auto& core = f.core();
  gpu_core::RenderPassDescriptor rp;
  rp.color_attachments.push_back(gpu_core::ColorAttachment{f.view.id()});
  const auto encoder = core.device_create_command_encoder(f.dq.first.id(), {"core"}).id;
  auto pass = core.command_encoder_begin_render_pass(encoder, rp).first;
  int n = 0;
  for (auto _ : state) {
    auto e = core.render_pass_record(pass, gpu_core::PassCommand{gpu_core::PassCommand::Op::Draw, 0, 0, {3, 1, 0, 0}});
    // Keeps the compiler from discarding the returned result as unused.
    benchmark::DoNotOptimize(e);
    if (++n == DRAWS_PER_PASS) {
      n = 0;
      state.PauseTiming();
      (void)core.render_pass_end(pass);
      pass = core.command_encoder_begin_render_pass(encoder, rp).first;
      state.ResumeTiming();
    }
  }
  (void)core.render_pass_end(pass);
  // Raw core ids have no owner to release them, so the encoder is dropped by hand; the front-end
  // encoder does this in its destructor.
  core.command_encoder_drop(encoder);
  state.SetItemsProcessed(state.iterations());
}

void BM_DrawFrontEnd(benchmark::State& state) {
  Fixture f;
  auto encoder = f.dq.first.create_command_encoder("api");
  RenderPassDescriptor rp;
  rp.color_attachments.push_back(RenderPassColorAttachment{&f.view});
  // A pass ends when it is destroyed, so the optional lets the loop choose that moment.
  std::optional<RenderPass> pass(std::in_place, encoder.begin_render_pass(rp));
  int n = 0;
  for (auto _ : state) {
    // Takes ranges instead of counts: vertices 0..3 and instances 0..1 are the same draw as {3, 1,
    // 0, 0} in BM_DrawCore.
    pass->draw(0, 3, 0, 1);
    if (++n == DRAWS_PER_PASS) {
      n = 0;
      state.PauseTiming();
      // Must come before emplace, whose argument is evaluated first: without the reset, a new pass
      // would begin on the encoder while the old one was still open.
      pass.reset();
      pass.emplace(encoder.begin_render_pass(rp));
      state.ResumeTiming();
    }
  }
  pass.reset();
  state.SetItemsProcessed(state.iterations());
}

void BM_WriteBufferCore(benchmark::State& state) {
  Fixture f;
  auto& core = f.core();
  // The ids are read before the loop, so the core side is not timed for resolving handles;
  // write_buffer in the front-end benchmark is.
  const auto queue = f.dq.second.id();
  const auto buffer = f.buffer.id();
  int n = 0;
  for (auto _ : state) {
    // Rewrites the same 64 bytes, 256..320 of the 65536-byte buffer, so the range stays in bounds
    // however long the run is.
    auto e = core.queue_write_buffer(queue, buffer, 256, f.data);
    benchmark::DoNotOptimize(e);
    if (++n == WRITES_PER_FLUSH) {
      n = 0;
      state.PauseTiming();
      f.flush();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WriteBufferFrontEnd(benchmark::State& state) {
  Fixture f;
  const Queue& queue = f.dq.second;
  int n = 0;
  for (auto _ : state) {
    queue.write_buffer(f.buffer, 256, f.data);
    if (++n == WRITES_PER_FLUSH) {
      n = 0;
      state.PauseTiming();
      f.flush();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Each core benchmark is registered just before its front-end counterpart, so the two figures to
// compare are reported next to each other.
BENCHMARK(BM_DrawCore);
BENCHMARK(BM_DrawFrontEnd);
BENCHMARK(BM_WriteBufferCore);
BENCHMARK(BM_WriteBufferFrontEnd);

}  // namespace
}  // namespace kelvo::gpu_api

BENCHMARK_MAIN();

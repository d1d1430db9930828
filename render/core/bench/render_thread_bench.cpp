// The render thread and the per-frame bookkeeping around it, each with its
// reference in the same run (the counters give the ratios):
//  - a frame of 4 ms main-world work and 4 ms render-world work, pipelined
//    against the same sub-app updated in place (goal: ratio <= 0.65);
//  - finishing 64 recorded encoders through the frame queue against a
//    plain loop of finish calls (goal: ratio <= 1.3; the queue spreads the
//    finishing over the compute pool);
//  - a time span opened and closed (goal: 1 us; with and without the two
//    timestamp writes into the encoder), a host-timing record without
//    contention (goal: 300 ns);
//  - extracting 100,000 entities with 1,000 distinct visibility ranges
//    (goal: 10 ms) and a frame in which nothing changed (goal: 1 us).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "fw/app/app.hpp"
#include "fw/core/task_pool.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/core/encoder_host_timings.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/core/pipelined_rendering.hpp"
#include "kelvo/render/core/visibility_range.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using Clock = std::chrono::steady_clock;

void busy_for(std::chrono::microseconds d) {
  const auto until = Clock::now() + d;
  while (Clock::now() < until) {
  }
}

struct RenderUpdate {};

fw::App busy_app(bool pipelined) {
  fw::App app;
  app.add_systems(fw::Update{}, fw::system("main_work", [] { busy_for(std::chrono::microseconds(4000)); }));
  auto render = std::make_unique<fw::SubApp>();
  render->set_update_schedule(RenderUpdate{});
  render->add_systems(RenderUpdate{}, fw::system("render_work", [] { busy_for(std::chrono::microseconds(4000)); }));
  render->set_extract([](fw::World&, fw::World&) {});
  app.insert_sub_app(fw::RenderApp{}, std::move(render));
  if (pipelined) app.add_plugins(PipelinedRenderingPlugin{});
  app.finish();
  app.cleanup();
  return app;
}

void pipelined_frame(benchmark::State& state) {
  fw::init_task_pools();
  fw::App pipelined = busy_app(true);
  fw::App in_place = busy_app(false);
  pipelined.update();
  double pipelined_s = 0.0, in_place_s = 0.0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    pipelined.update();
    auto t1 = Clock::now();
    in_place.update();
    auto t2 = Clock::now();
    pipelined_s += std::chrono::duration<double>(t1 - t0).count();
    in_place_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["in_place_ms"] = 1e3 * in_place_s / double(state.iterations());
  state.counters["ratio"] = pipelined_s / in_place_s;
}
BENCHMARK(pipelined_frame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

gpu_api::CommandEncoder recorded_encoder(const gpu_api::Device& device) {
  gpu_api::CommandEncoder e = device.create_command_encoder("");
  for (int i = 0; i < 64; ++i) {
    e.push_debug_group("work");
    e.pop_debug_group();
  }
  return e;
}

void finish_64_encoders(benchmark::State& state) {
  fw::init_task_pools();
  testing::SoftwareGpu gpu;
  const gpu_api::Device& device = gpu.pair.first;
  gpu.core().set_call_log_limit(0);
  double queue_s = 0.0, loop_s = 0.0;
  std::uint64_t round = 0;
  for (auto _ : state) {
    PendingCommandBuffers pending;
    std::vector<gpu_api::CommandEncoder> plain;
    for (int i = 0; i < 64; ++i) {
      pending.push(recorded_encoder(device));
      plain.push_back(recorded_encoder(device));
    }
    // Alternate which goes first, so neither always finds the caches warm.
    const bool queue_first = (round++ % 2) == 0;
    std::vector<gpu_api::CommandBuffer> a, b;
    double queue = 0.0, loop = 0.0;
    for (int pass = 0; pass < 2; ++pass) {
      auto t0 = Clock::now();
      if ((pass == 0) == queue_first) {
        a = finish_queued_command_buffers(pending);
        queue = std::chrono::duration<double>(Clock::now() - t0).count();
      } else {
        // The same work as the queue: finish, then drop what is left of
        // each encoder.
        for (auto& e : plain) b.push_back(std::move(e).finish());
        plain.clear();
        loop = std::chrono::duration<double>(Clock::now() - t0).count();
      }
    }
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
    queue_s += queue;
    loop_s += loop;
    state.SetIterationTime(queue);
  }
  state.counters["loop_us"] = 1e6 * loop_s / double(state.iterations());
  state.counters["ratio"] = queue_s / loop_s;
}
BENCHMARK(finish_64_encoders)->UseManualTime()->Unit(benchmark::kMicrosecond);

void time_span_open_close(benchmark::State& state) {
  testing::SoftwareGpu gpu;
  gpu.core().set_call_log_limit(0);
  DiagnosticsRecorder recorder(gpu.pair.first, 1.0f);
  gpu_api::CommandEncoder encoder = gpu.pair.first.create_command_encoder("");
  std::size_t n = 0;
  for (auto _ : state) {
    recorder.begin_time_span(encoder, "span");
    recorder.end_time_span(encoder);
    if (++n % 100 == 0) {
      state.PauseTiming();
      recorder.start_frame();
      encoder = gpu.pair.first.create_command_encoder("");
      state.ResumeTiming();
    }
  }
}
BENCHMARK(time_span_open_close);

// The recorder's own share: a device without query features, so the span
// writes no timestamps into the encoder.
void time_span_open_close_cpu_only(benchmark::State& state) {
  testing::SoftwareGpu gpu;
  auto plain = gpu.adapter.request_device(gpu_core::DeviceDescriptor{"plain", {}, gpu.adapter.limits()}).poll();
  DiagnosticsRecorder recorder(plain->first, 1.0f);
  gpu_api::CommandEncoder encoder = plain->first.create_command_encoder("");
  std::size_t n = 0;
  for (auto _ : state) {
    recorder.begin_time_span(encoder, "span");
    recorder.end_time_span(encoder);
    if (++n % 100 == 0) {
      state.PauseTiming();
      recorder.start_frame();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(time_span_open_close_cpu_only);

// The reference of the span: its two clock readings alone.
void two_clock_reads(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(fw::Instant::now());
    benchmark::DoNotOptimize(fw::Instant::now());
  }
}
BENCHMARK(two_clock_reads);

void host_timing_record(benchmark::State& state) {
  EncoderHostTimingStore store;
  const fw::Instant base = fw::Instant::now();
  const fw::Instant start = base + fw::Duration::from_nanos(10);
  for (auto _ : state)
    store.record(base, start, EncoderTiming::DEFAULT_NAME, EncoderIdentity{7, std::nullopt}, start, fw::Duration::from_nanos(100));
}
BENCHMARK(host_timing_record);

struct ExtractWorlds {
  fw::World main;
  fw::World render;
  fw::Schedule extract{fw::Label::intern("VisibilityExtract")};
  fw::Entity first;
  ExtractWorlds() {
    render.insert_resource(RenderVisibilityRanges{});
    extract.add_systems(fw::system("extract", &visibility_range::extract_visibility_ranges));
    for (int i = 0; i < 100'000; ++i) {
      const float start = float(i % 1000);
      const fw::Entity e = main.spawn(fw::VisibilityRange{start, start + 1.0f, 500.0f, 510.0f, false}).id();
      if (i == 0) first = e;
    }
  }
  void run() {
    render.insert_resource(fw::MainWorld{&main});
    extract.run(render);
    (void)render.remove_resource<fw::MainWorld>();
    main.clear_trackers();
  }
};

void extract_100k_entities_1k_ranges(benchmark::State& state) {
  ExtractWorlds w;
  w.run();
  for (auto _ : state) {
    state.PauseTiming();
    w.main.get_mut<fw::VisibilityRange>(w.first)->write();  // one change forces the rebuild
    state.ResumeTiming();
    w.run();
  }
  state.counters["slots"] = double(w.render.resource<RenderVisibilityRanges>().range_slots.size());
}
BENCHMARK(extract_100k_entities_1k_ranges)->Unit(benchmark::kMillisecond);

void extract_unchanged_frame(benchmark::State& state) {
  ExtractWorlds w;
  w.run();
  for (auto _ : state) w.run();
}
BENCHMARK(extract_unchanged_frame);

}  // namespace
}  // namespace kelvo::render

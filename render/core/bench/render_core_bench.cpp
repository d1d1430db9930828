// Render-core start-up and frame costs, each with its reference in the same
// run:
//  - creation to Ready: a headless app with the render plugin, from build to
//    the first extract that runs the start-up schedule (goal: 20 ms);
//  - an empty render frame (extract, recovery schedule, render schedule,
//    render graph, one extra submission) against a loop making the same
//    front-end calls on the render app's own device (the globals uniform's
//    12-byte write, encoder, finish, submit) — goal: at most 2x;
//    empty_frame_against_reference alternates the two in rounds and reports
//    the ratio of their thread CPU times; it and empty_render_frame report
//    the heap allocations per frame of the whole process (every thread) once
//    warm, the former the front-end calls' own beside them;
//  - linking the five shader-library modules with the preprocessor (goal:
//    2 ms for all five).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include <time.h>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/task_pool.hpp"
#include "fw/testing/counting_allocator.hpp"
#include "fw/extract/extract.hpp"
#include "fw/time/time.hpp"
#include "fw/scene/scene_plugin.hpp"
#include "fw/time/time_plugin.hpp"
#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/render/core/error_handler.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::render {
namespace {

fw::App headless_render_app() {
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::TimePlugin{}, fw::AssetPlugin{}, fw::ImagePlugin{});
  RenderPlugin plugin;
  plugin.render_creation = RenderCreation::automatic(WebvaneSettings::from_env(gpu_core::Environment{}));
  app.add_plugins(std::move(plugin));
  app.finish();
  app.cleanup();
  return app;
}

void creation_to_ready(benchmark::State& state) {
  fw::init_task_pools();
  for (auto _ : state) {
    fw::App app = headless_render_app();
    app.update();
    benchmark::DoNotOptimize(app.sub_app(fw::RenderApp{}).world().resource<RenderState>().kind);
  }
}
BENCHMARK(creation_to_ready)->Unit(benchmark::kMillisecond);

// Whether every pipeline queued so far was made: until then a frame
// retries the ones whose shaders are still loading, and a retry hands a
// creation to a worker thread.
bool pipelines_settled(fw::App& app) {
  const PipelineStateCounts counts =
      app.sub_app(fw::RenderApp{}).world().resource<PipelineCache>().state_counts();
  return counts.queued == 0 && counts.creating == 0 && counts.err == 0;
}

// A Ready headless render app in its steady state, stepped one render frame
// at a time. Whole updates run first until the render core's own pipelines
// are made: the frames measured run without the main world's schedules, so
// the shaders those pipelines wait for would otherwise never finish loading
// and every frame would measure the retries, which an application sees only
// in its first frames.
struct RenderFrames {
  fw::App app = headless_render_app();
  fw::SubApp* sub = nullptr;

  RenderFrames() {
    app.update();
    for (int i = 0; i < 10'000 && !pipelines_settled(app); ++i) {
      app.update();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!pipelines_settled(app)) fw::fatal("the render core's pipelines were not made within 10,000 updates");
    sub = &app.sub_app(fw::RenderApp{});
  }
  void frame() {
    fw::World& main = app.world();
    sub->extract(main);
    sub->run_update();
    (void)main.resource_mut<fw::TimeReceiver>().bypass_change_detection().receiver.try_recv();
  }
};

// The front-end calls of an empty render frame, made directly on the render
// app's own device and queue: the same back end (the Vulkan one where it
// opens, else the software core) pays the same submission, so the ratio
// measures only the render stack's own work.
struct FrontEndCalls {
  gpu_api::Device device;
  gpu_api::Queue queue;
  gpu_api::Buffer globals = device.create_buffer(gpu_api::BufferDescriptor{
      "", 12, gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST, false});
  std::array<std::byte, 12> uniform{};

  explicit FrontEndCalls(fw::SubApp& render)
      : device(render.world().resource<RenderDevice>().device), queue(render.world().resource<RenderQueue>().queue) {}

  void frame() {
    queue.write_buffer(globals, 0, uniform);
    auto encoder = device.create_command_encoder("");
    queue.submit(std::move(encoder).finish());
  }
};

// The calling thread's CPU time: the machine is shared, and a frame's wait
// for another thread is not work of the render stack.
std::chrono::nanoseconds thread_cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Frames after the pipelines settled and before counting: the first ones
// still grow the render world's tables and the back end's recycled storage.
constexpr int WARM_FRAMES = 32;

double allocations_per(std::uint64_t since, std::int64_t frames) {
  return frames ? static_cast<double>(fw::testing::allocation_count.load() - since) / static_cast<double>(frames) : 0.0;
}

void empty_render_frame(benchmark::State& state) {
  fw::init_task_pools();
  RenderFrames frames;
  for (int i = 0; i < WARM_FRAMES; ++i) frames.frame();
  const std::uint64_t before = fw::testing::allocation_count.load();
  for (auto _ : state) frames.frame();
  state.counters["allocations_per_frame"] = allocations_per(before, state.iterations());
}
BENCHMARK(empty_render_frame)->Unit(benchmark::kMicrosecond);

void same_front_end_calls(benchmark::State& state) {
  fw::init_task_pools();
  RenderFrames frames;
  FrontEndCalls calls(*frames.sub);
  for (auto _ : state) calls.frame();
}
BENCHMARK(same_front_end_calls)->Unit(benchmark::kMicrosecond);

// The two loops above, alternating in rounds of 64 in one benchmark so that
// a change of load on the shared machine hits both; reports the per-frame
// thread CPU times and their ratio (goal: at most 2), the wall-clock ratio
// beside it.
void empty_frame_against_reference(benchmark::State& state) {
  fw::init_task_pools();
  RenderFrames frames;
  FrontEndCalls calls(*frames.sub);
  for (int i = 0; i < WARM_FRAMES; ++i) frames.frame(), calls.frame();
  std::uint64_t frame_allocations = 0, reference_allocations = 0;
  constexpr int ROUND = 64;
  using Clock = std::chrono::steady_clock;
  Clock::duration frame_wall{}, reference_wall{};
  std::chrono::nanoseconds frame_cpu{}, reference_cpu{};
  std::int64_t rounds = 0;
  for (auto _ : state) {
    const std::uint64_t a0 = fw::testing::allocation_count.load();
    const auto t0 = Clock::now();
    const auto c0 = thread_cpu_now();
    for (int i = 0; i < ROUND; ++i) frames.frame();
    const auto c1 = thread_cpu_now();
    const auto t1 = Clock::now();
    frame_allocations += fw::testing::allocation_count.load() - a0;
    const std::uint64_t a1 = fw::testing::allocation_count.load();
    for (int i = 0; i < ROUND; ++i) calls.frame();
    const auto c2 = thread_cpu_now();
    const auto t2 = Clock::now();
    reference_allocations += fw::testing::allocation_count.load() - a1;
    frame_wall += t1 - t0;
    reference_wall += t2 - t1;
    frame_cpu += c1 - c0;
    reference_cpu += c2 - c1;
    ++rounds;
  }
  const auto us = [&](auto d) {
    return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(rounds * ROUND);
  };
  state.counters["frame_us"] = us(frame_cpu);
  state.counters["reference_us"] = us(reference_cpu);
  state.counters["ratio"] = us(frame_cpu) / us(reference_cpu);
  state.counters["wall_ratio"] = us(frame_wall) / us(reference_wall);
  state.counters["allocations_per_frame"] = static_cast<double>(frame_allocations) / static_cast<double>(rounds * ROUND);
  state.counters["reference_allocations"] =
      static_cast<double>(reference_allocations) / static_cast<double>(rounds * ROUND);
}
BENCHMARK(empty_frame_against_reference)->Unit(benchmark::kMicrosecond);

void link_shader_library(benchmark::State& state) {
  for (auto _ : state) {
    gpu_core::shader::ModuleSet set;
    for (const auto& m : render_core_shader_library())
      set.add(m.path.substr(std::string_view("volmar_render/").size()), std::string(m.text));
    for (const char* root : {"utils.wesl", "view.wesl", "maths.wesl", "color_operations.wesl", "bindless.wesl"})
      benchmark::DoNotOptimize(set.link(root, {}));
  }
}
BENCHMARK(link_shader_library)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::render

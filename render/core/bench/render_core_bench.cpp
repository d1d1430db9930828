// Render-core start-up and frame costs, each with its reference in the same
// run:
//  - creation to Ready: a headless app with the render plugin, from build to
//    the first extract that runs the start-up schedule (goal: 20 ms);
//  - an empty render frame (extract, recovery schedule, render schedule,
//    render graph, one extra submission) against a loop making the same
//    front-end calls (the globals uniform's 12-byte write, encoder, finish,
//    submit) — goal: at most 2x;
//  - linking the five shader-library modules with the preprocessor (goal:
//    2 ms for all five).

#include <benchmark/benchmark.h>

#include <array>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/core/task_pool.hpp"
#include "fw/extract/extract.hpp"
#include "fw/time/time.hpp"
#include "fw/scene/scene_plugin.hpp"
#include "fw/time/time_plugin.hpp"
#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/render/core/error_handler.hpp"
#include "kelvo/render/core/render_plugin.hpp"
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

void empty_render_frame(benchmark::State& state) {
  fw::init_task_pools();
  fw::App app = headless_render_app();
  app.update();
  fw::SubApp& sub = app.sub_app(fw::RenderApp{});
  fw::World& main = app.world();
  for (auto _ : state) {
    sub.extract(main);
    sub.run_update();
    (void)main.resource_mut<fw::TimeReceiver>().bypass_change_detection().receiver.try_recv();
  }
}
BENCHMARK(empty_render_frame)->Unit(benchmark::kMicrosecond);

void same_front_end_calls(benchmark::State& state) {
  auto instance = gpu_api::Instance::create();
  auto adapter = std::move(*instance.request_adapter({}).poll());
  auto dq = std::move(*adapter.request_device(gpu_core::DeviceDescriptor{"bench", adapter.features(), adapter.limits()}).poll());
  const auto globals = dq.first.create_buffer(gpu_api::BufferDescriptor{
      "", 12, gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST, false});
  const std::array<std::byte, 12> uniform{};
  for (auto _ : state) {
    dq.second.write_buffer(globals, 0, uniform);
    auto encoder = dq.first.create_command_encoder("");
    dq.second.submit(std::move(encoder).finish());
  }
}
BENCHMARK(same_front_end_calls)->Unit(benchmark::kMicrosecond);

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

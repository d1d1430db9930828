#pragma once
// A render device on this run's GPU back end with a synchronous pipeline
// cache holding the shader modules a suite adds, so a pipeline queued over
// them is ready after one process_queue. On the software back end pipelines
// and passes are made and recorded but nothing is drawn; under
// KELVO_GPU_TEST_BACKEND=vulkan they draw on the machine's Vulkan device with
// validation on.
//
//   PipelineTestGpu gpu("blur");                   // "blur test device"
//   gpu.add_shaders(render::render_core_shader_library());
//   const auto id = gpu.cache.queue_render_pipeline(...gpu.shader("blur.wesl")...);
//   gpu.cache.process_queue();
//
// Shader ids are given in the order modules are added, from 1.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/gpu_core/testing/test_backend.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render::testing {

class PipelineTestGpu {
public:
  // `purpose` names the device ("{purpose} test device") and the stop when
  // the back end gives no adapter or device.
  explicit PipelineTestGpu(std::string_view purpose)
      : instance_(gpu_api::Instance::from_core(gpu_core::testing::make_test_core())),
        adapter_(request_adapter(instance_, purpose)),
        pair_(request_device(adapter_, purpose)),
        device{pair_.first},
        queue{pair_.second},
        cache(device, true, std::make_shared<DriverPipelineCache>()) {
    fw::testing::init_task_pools();
  }

  // True when the device really draws (the Vulkan run found its device).
  static bool drawing() { return gpu_core::testing::vulkan_requested() && !gpu_core::testing::vulkan_missing(); }

  // Validation errors of the Vulkan run, as test failures.
  static void expect_no_validation_errors() {
    for (const auto& e : gpu_core::testing::take_validation_errors()) ADD_FAILURE() << "Vulkan validation error: " << e;
  }

  void add_shader(std::string_view path, std::string source) {
    const auto id = fw::AssetId<Shader>::from_index(static_cast<std::uint32_t>(ids_.size() + 1), 0);
    Shader s;
    s.path = std::string(path);
    s.import_path = shader_import_path(s.path);
    s.source = std::move(source);
    cache.set_shader(id, std::move(s));
    ids_.emplace(std::string(path), id);
  }
  void add_shaders(std::span<const EmbeddedShader> library) {
    for (const EmbeddedShader& m : library) add_shader(m.path, std::string(m.text));
  }

  // A weak handle to an added module; fatal for a path never added.
  fw::Handle<Shader> shader(std::string_view path) const {
    const auto it = ids_.find(path);
    if (it == ids_.end()) fw::fatal("no shader module was added at " + std::string(path));
    return fw::Handle<Shader>::weak(it->second);
  }

  // The pipeline of `d`, made before it returns; null (and a test failure
  // naming the cache's error) when it cannot be made.
  const RenderPipeline* ready_render_pipeline(RenderPipelineDescriptor d) {
    const CachedRenderPipelineId id = cache.queue_render_pipeline(std::move(d));
    cache.block_on_render_pipeline(id);
    if (const RenderPipeline* p = cache.get_render_pipeline(id)) return p;
    const CachedPipeline* cached = cache.pipeline(id.id);
    const auto* err = cached ? std::get_if<pipeline_state::Err>(&cached->state) : nullptr;
    ADD_FAILURE() << "no pipeline: " << (err ? err->display() : std::string("not created"));
    return nullptr;
  }

  gpu_core::Core& core() { return instance_.core(); }
  // For tests that make surfaces and configure them.
  const gpu_api::Instance& instance() const { return instance_; }
  const gpu_api::Adapter& adapter() const { return adapter_; }

  // Call-log lines that start with one of the prefixes, in order.
  std::vector<std::string> log_lines(std::initializer_list<std::string> prefixes) {
    return call_log_lines(core(), prefixes);
  }

private:
  static gpu_api::Adapter request_adapter(const gpu_api::Instance& instance, std::string_view purpose) {
    auto r = instance.request_adapter({}).poll();
    if (!r.has_value()) fw::fatal("no adapter for the " + std::string(purpose) + " tests");
    return std::move(*r);
  }
  static std::pair<gpu_api::Device, gpu_api::Queue> request_device(const gpu_api::Adapter& adapter,
                                                                    std::string_view purpose) {
    auto r = adapter.request_device(gpu_core::DeviceDescriptor{std::string(purpose) + " test device",
                                                                adapter.features(), adapter.limits()})
                 .poll();
    if (!r.has_value()) fw::fatal("no device for the " + std::string(purpose) + " tests");
    return std::move(*r);
  }

  gpu_api::Instance instance_;
  gpu_api::Adapter adapter_;
  std::pair<gpu_api::Device, gpu_api::Queue> pair_;
  std::map<std::string, fw::AssetId<Shader>, std::less<>> ids_;

public:
  RenderDevice device;
  RenderQueue queue;
  PipelineCache cache;
};

}  // namespace kelvo::render::testing

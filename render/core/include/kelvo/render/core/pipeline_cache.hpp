#pragma once
// Render-world resource: the pipeline cache. For now it keeps only its
// device and the synchronous-compilation flag (recovery reads the flag back
// when it builds a replacement); its two systems are placed where the
// pipelines will be extracted and created, and do nothing yet.

#include "fw/ecs/world.hpp"
#include "kelvo/gpu_api/device.hpp"

namespace kelvo::render {

class PipelineCache {
public:
  static PipelineCache create(gpu_api::Device device, bool synchronous) {
    return PipelineCache(std::move(device), synchronous);
  }
  const gpu_api::Device& device() const { return device_; }
  bool synchronous_pipeline_compilation() const { return synchronous_; }

  // ExtractSchedule: takes changed shaders from the main world.
  static void extract_shaders(fw::World& render_world);
  // Render set of Render: creates queued pipelines.
  static void process_pipeline_queue_system(fw::World& render_world);

private:
  PipelineCache(gpu_api::Device device, bool synchronous) : device_(std::move(device)), synchronous_(synchronous) {}
  gpu_api::Device device_;
  bool synchronous_ = false;
};

}  // namespace kelvo::render

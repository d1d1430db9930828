#pragma once
// The pipeline test device with the mip-generation shaders, and helpers to
// compile a queued compute pipeline, run a recorded compute pass and read
// levels back.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "kelvo/render_passes/mip_generation/mip_generation.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::render_passes::testing {

class MipGpu : public PostProcessGpu {
public:
  MipGpu() { add_shaders(mip_generation_shader_library()); }

  // Processes the queue; a failed pipeline is reported with its error.
  void compile(render::CachedComputePipelineId id) {
    cache.process_queue();
    const render::CachedPipeline* p = cache.pipeline(id.id);
    ASSERT_NE(p, nullptr);
    if (const auto* err = std::get_if<render::pipeline_state::Err>(&p->state)) FAIL() << err->display();
  }

  void run(const std::function<void(gpu_api::ComputePass&)>& record) {
    gpu_api::CommandEncoder encoder = device.device.create_command_encoder("mip test");
    {
      gpu_api::ComputePass pass = encoder.begin_compute_pass(gpu_api::ComputePassDescriptor{"mip test", std::nullopt});
      record(pass);
    }
    submit(std::move(encoder));
  }

  std::vector<std::byte> read_level(const render::Texture& t, std::uint32_t level) {
    return core().debug_read_texture(t.object.id(), level);
  }
};

}  // namespace kelvo::render_passes::testing

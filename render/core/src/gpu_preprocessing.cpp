#include "kelvo/render/core/gpu_preprocessing.hpp"

#include <atomic>

#include "fw/core/log.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

namespace {
constexpr const char* TARGET = "volmar_render::batching::gpu_preprocessing";

// Set until the message was written once in this process.
std::atomic<bool> none_unsaid{true};
std::atomic<bool> full_unsaid{true};
std::atomic<bool> limited_unsaid{true};

void say_once(std::atomic<bool>& unsaid, const char* message) {
  if (unsaid.exchange(false)) FW_INFO(TARGET, "{}", message);
}
}  // namespace

std::uint8_t gpu_preprocessing_mode(const gpu_core::Limits& limits, const gpu_core::Features& features,
                                    const gpu_core::DownlevelCapabilities& downlevel, gpu_core::BackendKind backend) {
  const bool limit_support = limits.max_storage_textures_per_shader_stage >= 12 &&
                             limits.max_storage_buffers_per_shader_stage >= 10 &&
                             limits.max_compute_workgroup_storage_size != 0;
  const bool compute_support = (downlevel.flags & gpu_core::downlevel::COMPUTE_SHADERS) != 0;
  if (limits.max_compute_workgroup_size_x == 0 || backend == gpu_core::BackendKind::Gl) {
    say_once(none_unsaid, GPU_PREPROCESSING_NONE);
    return 0;
  }
  const bool features_support = (features.webgpu & gpu_core::feature::INDIRECT_FIRST_INSTANCE) != 0 &&
                                (features.native & gpu_core::feature::IMMEDIATES) != 0;
  if (features_support && limit_support && compute_support) {
    say_once(full_unsaid, GPU_PREPROCESSING_FULL);
    return 2;
  }
  say_once(limited_unsaid, GPU_PREPROCESSING_LIMITED);
  return 1;
}

GpuPreprocessingSupport GpuPreprocessingSupport::from_world(fw::World& render) {
  const RenderDevice& device = render.resource<RenderDevice>();
  const RenderAdapter& adapter = render.resource<RenderAdapter>();
  return GpuPreprocessingSupport{gpu_preprocessing_mode(device.device.limits(), device.device.features(),
                                                        adapter.adapter.get_downlevel_capabilities(),
                                                        adapter.adapter.get_info().backend)};
}

}  // namespace kelvo::render

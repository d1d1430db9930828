#include "kelvo/render/render_resource/buffer_vec.hpp"

namespace kelvo::render::detail {

Buffer create_vec_buffer(const RenderDevice& device, const std::string& label, std::uint64_t size,
                         std::uint32_t usage) {
  return device.create_buffer(gpu_api::BufferDescriptor{label, size, usage | gpu_core::buffer_usage::COPY_DST, false});
}

}  // namespace kelvo::render::detail

#pragma once
// The render world's handles on the chosen adapter, device and queue, and the
// device's creation calls that hand out wrapped objects with fresh ids.
//
// Threads: any; the front-end handles are shared and thread-safe. Creation
// never fails towards the caller: a refused descriptor still gives a wrapped
// object and the refusal goes to the device's error sink.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "kelvo/gpu_api/device.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"

namespace kelvo::render {

struct RenderQueue {
  gpu_api::Queue queue;

  // Staging memory for `size` bytes of `buffer` from `offset`, copied into
  // the buffer when the view is dropped (ahead of the next submission).
  // None when the queue refuses it; the refusal goes to the device's error
  // sink.
  std::optional<gpu_api::StagingWriteView> write_buffer_with(const Buffer& buffer, std::uint64_t offset,
                                                             std::uint64_t size) const {
    return queue.write_buffer_with(buffer.object, offset, size);
  }

  // One command buffer in a submission of its own, for work that does not
  // go through the frame's queue. Its deferred work (buffer mappings,
  // completion callbacks) starts after the submission returns.
  gpu_api::SubmissionIndex submit(gpu_api::CommandBuffer buffer) const { return queue.submit(std::move(buffer)); }
};

struct RenderAdapter {
  gpu_api::Adapter adapter;
};

struct RenderDevice {
  gpu_api::Device device;

  Buffer create_buffer(const gpu_api::BufferDescriptor& descriptor) const;
  // Empty contents give an unmapped buffer of size 0; otherwise the size is
  // the contents rounded up to a multiple of 4 (at least 4), filled at
  // creation.
  Buffer create_buffer_with_data(const std::string& label, std::span<const std::byte> contents,
                                 std::uint32_t usage) const;
  Sampler create_sampler(const gpu_api::SamplerDescriptor& descriptor) const;
  Texture create_texture(const gpu_api::TextureDescriptor& descriptor) const;
  // Adds copy-destination usage and uploads `data` through `queue`.
  Texture create_texture_with_data(const RenderQueue& queue, const gpu_api::TextureDescriptor& descriptor,
                                   gpu_api::TextureDataOrder order, std::span<const std::byte> data) const;
  BindGroup create_bind_group(const gpu_api::BindGroupDescriptor& descriptor) const;

  // Read-only storage when the device offers at least `storage_buffers`
  // storage buffers per shader stage, a uniform buffer otherwise.
  gpu_core::BindingKind storage_or_uniform_binding_type(std::uint32_t storage_buffers) const;
};

}  // namespace kelvo::render

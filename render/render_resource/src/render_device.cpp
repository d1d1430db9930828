/*
 * Creates GPU resources by passing each request to the underlying device and wrapping the raw
 * handle it returns in the renderer's own type. Descriptors go through unchanged, so limits and
 * usage flags are the caller's concern. One helper also picks a binding kind from the device
 * limits.
 */
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

TextureView create_view(const Texture& texture, const gpu_api::TextureViewDescriptor& descriptor) {
  return TextureView::wrap(texture.object.create_view(descriptor));
}

Buffer RenderDevice::create_buffer(const gpu_api::BufferDescriptor& descriptor) const {
  return Buffer::wrap(device.create_buffer(descriptor));
}

// The label, contents and usage are packed into one init descriptor, so the buffer starts out
// filled and needs no separate queue write.
Buffer RenderDevice::create_buffer_with_data(const std::string& label, std::span<const std::byte> contents,
                                             std::uint32_t usage) const {
  return Buffer::wrap(device.create_buffer_init(gpu_api::BufferInitDescriptor{label, contents, usage}));
}

Sampler RenderDevice::create_sampler(const gpu_api::SamplerDescriptor& descriptor) const {
  return Sampler::wrap(device.create_sampler(descriptor));
}

Texture RenderDevice::create_texture(const gpu_api::TextureDescriptor& descriptor) const {
  return Texture::wrap(device.create_texture(descriptor));
}

// Unlike the buffer version this needs the queue as well, and order tells the device how the
// layers and mips are arranged in data.
Texture RenderDevice::create_texture_with_data(const RenderQueue& queue, const gpu_api::TextureDescriptor& descriptor,
                                               gpu_api::TextureDataOrder order,
                                               std::span<const std::byte> data) const {
  return Texture::wrap(device.create_texture_with_data(queue.queue, descriptor, order, data));
}

BindGroup RenderDevice::create_bind_group(const gpu_api::BindGroupDescriptor& descriptor) const {
  return BindGroup::wrap(device.create_bind_group(descriptor));
}

// The argument is the number of storage buffers the caller needs in one shader stage. With a limit
// of 8, asking for 8 still gives read-only storage, while asking for 9 falls back to a uniform
// buffer.
gpu_core::BindingKind RenderDevice::storage_or_uniform_binding_type(std::uint32_t storage_buffers) const {
  return device.limits().max_storage_buffers_per_shader_stage >= storage_buffers
             ? gpu_core::BindingKind::ReadOnlyStorageBuffer
             : gpu_core::BindingKind::UniformBuffer;
}

}  // namespace kelvo::render

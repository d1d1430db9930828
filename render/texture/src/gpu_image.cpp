#include "kelvo/render/texture/gpu_image.hpp"

#include <span>

#include "kelvo/gpu_core/framework_descriptors.hpp"

namespace kelvo::render {

fw::Expected<fw::Image, ExtractAssetError> GpuImage::take_upload_data(fw::Image& source) {
  if (source.asset_usage.contains(fw::RenderAssetUsages::MAIN_WORLD)) return fw::Image(source);
  auto taken = source.take_gpu_data();
  if (!taken) return fw::unexpected(ExtractAssetError::AlreadyExtracted);
  return std::move(*taken);
}

std::uint64_t GpuImage::byte_len(const fw::Image& image) { return image.data ? image.data->size() : 0; }

GpuImage GpuImage::prepare(const fw::Image& image, const RenderDevice& device, const RenderQueue& queue,
                           const DefaultImageSampler& default_sampler, const GpuImage* /*previous*/) {
  const gpu_api::TextureDescriptor descriptor = gpu_core::to_core(image.texture_descriptor);
  std::optional<Texture> texture;
  if (image.data) {
    const auto bytes = std::as_bytes(std::span(*image.data));
    const auto order = image.data_order == fw::TextureDataOrder::MipMajor ? gpu_api::TextureDataOrder::MipMajor
                                                                           : gpu_api::TextureDataOrder::LayerMajor;
    texture = device.create_texture_with_data(queue, descriptor, order, bytes);
  } else {
    texture = device.create_texture(descriptor);
  }
  TextureView view = image.texture_view_descriptor ? create_view(*texture, *image.texture_view_descriptor)
                                                   : create_view(*texture);
  Sampler sampler = image.sampler.is_default()
                        ? default_sampler.sampler
                        : device.create_sampler(std::get<fw::SamplerDescriptor>(image.sampler.value));
  return GpuImage{.texture = std::move(*texture),
                  .texture_view = std::move(view),
                  .texture_format = image.texture_descriptor.format,
                  .sampler = std::move(sampler),
                  .texture_descriptor = descriptor,
                  .texture_view_descriptor = image.texture_view_descriptor,
                  .had_data = image.data.has_value()};
}

GpuImage GpuImage::prepare_asset(const fw::Image& image, fw::World& render, const GpuImage* previous) {
  return prepare(image, render.resource<RenderDevice>(), render.resource<RenderQueue>(),
                 render.resource<DefaultImageSampler>(), previous);
}

}  // namespace kelvo::render

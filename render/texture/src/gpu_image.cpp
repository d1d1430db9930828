/*
 * Turns a CPU-side image into a GPU texture, view and sampler, reusing what the previous version
 * of the asset already has on the GPU where the descriptors allow it. take_render_data first moves
 * the pixels out of the source image, then prepare uploads them or carries old contents over. The
 * two steps are linked by had_data: prepare records whether pixels arrived, and the next
 * extraction reads it from `previous`. The texture descriptor, compared in full, decides between
 * reuse and a new texture.
 */
#include "kelvo/render/texture/gpu_image.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "fw/core/log.hpp"
#include "fw/gpu_types/texture_format.hpp"
#include "kelvo/gpu_core/framework_descriptors.hpp"

namespace kelvo::render {

// Refuses an image without pixels when its previous GPU version was made from pixels, since those
// have been handed over already. With no previous version, or one made without pixels, an image
// lacking data goes on to the checks below.
fw::Expected<fw::Image, ExtractionFailure> GpuImage::take_render_data(fw::Image& source, const GpuImage* previous) {
  if (!source.data && previous && previous->had_data) return fw::unexpected(ExtractionFailure::AlreadyTaken);
  // Data already handed over once: only the descriptors remain to send.
  if (source.data_taken()) return fw::Image(source);
  auto taken = source.take_gpu_data();
  if (!taken) return fw::unexpected(ExtractionFailure::AlreadyTaken);
  return std::move(*taken);
}

// No value means there is nothing to upload, which differs from a size of 0 for an image whose
// data is present but empty.
std::optional<std::uint64_t> GpuImage::upload_size(const fw::Image& image) {
  if (!image.data) return std::nullopt;
  return image.data->size();
}

namespace {

// Bytes per row and rows per image of mip 0 for a whole-texture write.
gpu_core::TexelCopyBufferLayout mip0_layout(const fw::Image& image, std::uint32_t block_bytes) {
  // Rows are counted in blocks, not texels. For a format with 4x4 blocks of 8 bytes, a 256x128
  // image has 64 blocks per row, so 512 bytes per row, and 32 rows.
  const fw::BlockDimensions block = fw::block_dimensions(image.texture_descriptor.format);
  const fw::Extent3d size = image.texture_descriptor.size;
  return gpu_core::TexelCopyBufferLayout{.offset = 0,
                                         .bytes_per_row = block_bytes * (size.width / block.width),
                                         .rows_per_image = size.height / block.height};
}

// The old contents into the new texture, over the smaller of both sizes,
// submitted at once so the frame's own work sees them.
void copy_on_resize(const RenderDevice& device, const RenderQueue& queue, const GpuImage& previous,
                    const Texture& texture, const gpu_api::TextureDescriptor& descriptor) {
  gpu_api::CommandEncoder encoder = device.device.create_command_encoder("copy_image_on_resize");
  const auto& old_size = previous.texture_descriptor.size;
  // The copy must stay inside both textures. Going from 256x256 to 512x128 copies 256x128 texels;
  // the rest of the new texture is not written here.
  const gpu_core::Extent3d extent{std::min(old_size.width, descriptor.size.width),
                                  std::min(old_size.height, descriptor.size.height),
                                  std::min(old_size.depth_or_array_layers, descriptor.size.depth_or_array_layers)};
  encoder.copy_texture_to_texture({.texture = &previous.texture.object}, {.texture = &texture.object}, extent);
  queue.queue.submit(std::move(encoder).finish());
}

}  // namespace

// Four outcomes: new pixels written into the old texture, new pixels in a new texture, no pixels
// and the old texture kept, or no pixels and a new texture that may receive the old contents.
GpuImage GpuImage::prepare(const fw::Image& image, const RenderDevice& device, const RenderQueue& queue,
                           const DefaultImageSampler& default_sampler, const GpuImage* previous) {
  const gpu_api::TextureDescriptor descriptor = gpu_core::to_core(image.texture_descriptor);
  // False without a previous image, so wherever this is true `previous` can be dereferenced.
  const bool same_descriptor = previous && previous->texture_descriptor == descriptor;
  const std::optional<std::uint32_t> block_bytes = fw::block_copy_size(image.texture_descriptor.format);
  const bool copy_dst = (descriptor.usage & gpu_core::texture_usage::COPY_DST) != 0;
  std::optional<Texture> texture;
  bool kept = false;
  if (image.data) {
    const auto bytes = std::as_bytes(std::span(*image.data));
    // Writing in place needs COPY_DST on the texture and a known block size for the layout;
    // lacking either, the pixels go into a new texture.
    if (same_descriptor && copy_dst && block_bytes) {
      // Same shape: write the new pixels into the texture in use.
      texture = previous->texture;
      kept = true;
      queue.queue.write_texture({.texture = &texture->object}, bytes, mip0_layout(image, *block_bytes),
                                descriptor.size);
    } else {
      const auto order = image.data_order == fw::TextureDataOrder::MipMajor ? gpu_api::TextureDataOrder::MipMajor
                                                                             : gpu_api::TextureDataOrder::LayerMajor;
      texture = device.create_texture_with_data(queue, descriptor, order, bytes);
    }
  } else if (same_descriptor && block_bytes) {
    // Nothing is written here, so the texture keeps its contents and COPY_DST is not required.
    texture = previous->texture;
    kept = true;
  } else {
    texture = device.create_texture(descriptor);
    // Reached only when the old texture could not be kept, for example after a size change; an
    // image that has pixels never gets here.
    if (image.copy_on_resize) {
      if (previous) {
        copy_on_resize(device, queue, *previous, *texture, descriptor);
      } else {
        FW_WARN("volmar_render::texture::gpu_image",
                "No previous asset to copy from for image: Image {{ size: {}x{}x{}, format: {} }}",
                descriptor.size.width, descriptor.size.height, descriptor.size.depth_or_array_layers,
                static_cast<int>(descriptor.format));
      }
    }
  }
  // A view belongs to one texture, so it can be carried over only if the texture was kept. `kept`
  // also implies a non-null `previous`, and testing it first guards the dereference at the end. A
  // texture kept without COPY_DST still gets a new view.
  const bool keep_view = kept && copy_dst && previous->texture_view_descriptor == image.texture_view_descriptor;
  TextureView view = keep_view                       ? previous->texture_view
                     : image.texture_view_descriptor ? create_view(*texture, *image.texture_view_descriptor)
                                                     : create_view(*texture);
  // Images with the default sampler share one sampler handle. Another setting creates a sampler on
  // each prepare, even when the texture itself is reused.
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

// Fetches the shared resources from the render world, which must hold all three, and forwards to
// the overload above. The asset id is not used, and this body returns no PrepareFailure.
fw::Expected<GpuImage, PrepareFailure<fw::Image>> GpuImage::prepare(fw::Image image, fw::AssetId<fw::Image>,
                                                                    fw::World& render, const GpuImage* previous) {
  return prepare(image, render.resource<RenderDevice>(), render.resource<RenderQueue>(),
                 render.resource<DefaultImageSampler>(), previous);
}

}  // namespace kelvo::render

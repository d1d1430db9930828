#pragma once
// A prepared image in the render world: its texture, a view, a sampler and
// the descriptors they were made from. Prepared from image assets by the
// render-asset plugin; the fallback images are GpuImages too.

#include <cstdint>
#include <optional>
#include <string>

#include "fw/asset/asset_id.hpp"
#include "fw/core/expected.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/render/render_resource/render_asset_failure.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

struct DefaultImageSampler;

struct GpuImage {
  using SourceAsset = fw::Image;
  Texture texture;
  TextureView texture_view;
  gpu_core::TextureFormat texture_format = gpu_core::TextureFormat::Rgba8UnormSrgb;
  Sampler sampler;  // shared with other images when it is the default sampler
  gpu_api::TextureDescriptor texture_descriptor;
  std::optional<gpu_api::TextureViewDescriptor> texture_view_descriptor;  // none: the view's defaults
  bool had_data = false;

  // Render-asset interface (see render_asset.hpp).
  static fw::RenderAssetUsages usage_of(const fw::Image& image) { return image.asset_usage; }
  // At extraction of a render-world-only image: the image the render world
  // prepares; the main-world copy keeps only its descriptors. Extracted again
  // (say, resized), it goes without data and is prepared as an empty texture
  // of its new descriptor, unless `previous` (the asset's current GpuImage)
  // had data: that data is gone from the main world, so the extraction fails
  // with AlreadyTaken and `previous` stays.
  static fw::Expected<fw::Image, ExtractionFailure> take_render_data(fw::Image& source, const GpuImage* previous);
  // Bytes the upload writes; none without data (such images never wait for
  // the per-frame budget and do not count against it).
  static std::optional<std::uint64_t> upload_size(const fw::Image& image);
  // prepare() below with the render world's RenderDevice, RenderQueue and
  // DefaultImageSampler. Never fails.
  static fw::Expected<GpuImage, PrepareFailure<fw::Image>> prepare(fw::Image image, fw::AssetId<fw::Image> id,
                                                                   fw::World& render, const GpuImage* previous);
  // Nothing to free beyond the prepared form itself.
  static void release(fw::AssetId<fw::Image>, fw::World&) {}
  // In the render world: texture (with the data uploaded in the image's
  // order, or without contents), view (the image's view descriptor or the
  // defaults) and sampler (the image's own, or the shared default sampler).
  // `previous` is the asset's former GpuImage, replaced whole.
  static GpuImage prepare(const fw::Image& image, const RenderDevice& device, const RenderQueue& queue,
                          const DefaultImageSampler& default_sampler, const GpuImage* previous);
};

// Render-world resource: the sampler of images without one of their own.
struct DefaultImageSampler {
  Sampler sampler;
};

FW_TYPE_PATH(GpuImage, "volmar_render::texture::gpu_image::GpuImage")

}  // namespace kelvo::render

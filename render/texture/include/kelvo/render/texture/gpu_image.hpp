#pragma once
// A prepared image in the render world: its texture, a view, a sampler and
// the descriptors they were made from. Prepared from image assets by the
// render-asset plugin; the fallback images are GpuImages too.

#include <cstdint>
#include <optional>
#include <string>

#include "fw/core/expected.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

struct DefaultImageSampler;

// Why an asset was not handed to the render world.
enum class ExtractAssetError : std::uint8_t {
  AlreadyExtracted,  // its data went to the render world before and the main world kept none
};

struct GpuImage {
  using SourceAsset = fw::Image;
  Texture texture;
  TextureView texture_view;
  gpu_core::TextureFormat texture_format = gpu_core::TextureFormat::Rgba8UnormSrgb;
  Sampler sampler;  // shared with other images when it is the default sampler
  gpu_api::TextureDescriptor texture_descriptor;
  std::optional<gpu_api::TextureViewDescriptor> texture_view_descriptor;  // none: the view's defaults
  bool had_data = false;

  // At extraction: whether the image is meant for the GPU at all (usage
  // with RENDER_WORLD).
  static bool wants_render_world(const fw::Image& image) { return image.asset_usage.contains(fw::RenderAssetUsages::RENDER_WORLD); }
  // At extraction: the image the render world prepares. A main-world image
  // without MAIN_WORLD usage gives its data away (the main-world copy keeps
  // only its descriptors). Extracted again (say, resized), it goes without
  // data and is prepared as an empty texture of its new descriptor, unless
  // `previous` (the asset's current GpuImage) had data: that data is gone
  // from the main world, so the extraction fails and `previous` stays.
  static fw::Expected<fw::Image, ExtractAssetError> take_upload_data(fw::Image& source, const GpuImage* previous);
  // Bytes the upload writes (0 without data): what the per-frame budget counts.
  static std::uint64_t byte_len(const fw::Image& image);
  // In the render world: texture (with the data uploaded in the image's
  // order, or without contents), view (the image's view descriptor or the
  // defaults) and sampler (the image's own, or the shared default sampler).
  // `previous` is the asset's former GpuImage, replaced whole.
  static GpuImage prepare(const fw::Image& image, const RenderDevice& device, const RenderQueue& queue,
                          const DefaultImageSampler& default_sampler, const GpuImage* previous);
  // prepare() with the render world's RenderDevice, RenderQueue and
  // DefaultImageSampler.
  static GpuImage prepare_asset(const fw::Image& image, fw::World& render, const GpuImage* previous);
};

// Render-world resource: the sampler of images without one of their own.
struct DefaultImageSampler {
  Sampler sampler;
};

}  // namespace kelvo::render

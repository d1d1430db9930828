#pragma once
// A prepared image in the render world: its texture, a view, a sampler and
// the descriptors they were made from. Image preparation fills more of it;
// the fallback images are GpuImages too.

#include <optional>

#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

struct GpuImage {
  Texture texture;
  TextureView texture_view;
  gpu_core::TextureFormat texture_format = gpu_core::TextureFormat::Rgba8UnormSrgb;
  Sampler sampler;  // shared with other images when it is the default sampler
  gpu_api::TextureDescriptor texture_descriptor;
  std::optional<gpu_api::TextureViewDescriptor> texture_view_descriptor;  // none: the view's defaults
  bool had_data = false;
};

// Render-world resource: the sampler of images without one of their own.
struct DefaultImageSampler {
  Sampler sampler;
};

}  // namespace kelvo::render

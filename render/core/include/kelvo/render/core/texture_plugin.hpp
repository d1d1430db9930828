#pragma once
// TexturePlugin: the render world's texture cache and its upkeep, manual
// texture views, and (at finish, once the device is known) the compressed
// formats the image loader may accept, the default image sampler and the
// fallback images.

#include <cstdint>
#include <map>

#include "fw/app/app.hpp"
#include "fw/gpu_types/descriptors.hpp"
#include "fw/math/int_vec.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"

namespace kelvo::render {

// A texture view the application supplies itself, with its size and format.
struct ManualTextureView {
  TextureView view;
  fw::UVec2 size{1, 1};
  gpu_core::TextureFormat format = gpu_core::TextureFormat::Rgba8UnormSrgb;
};
// Both worlds; the render world's copy is extracted every frame.
struct ManualTextureViews {
  std::map<std::uint32_t, ManualTextureView> views;  // by ManualTextureViewHandle
};

// Main-world resource: the compressed families the image loader is
// configured with. It waits here until an image loader takes it.
struct ImageLoaderCompressedFormats {
  std::uint32_t flags = 0;
};

// Render-world resource: the image plugin's default sampler settings.
struct DefaultSamplerDescriptor {
  fw::SamplerDescriptor descriptor;
};

// Render-world resource: fallback images by (format, samples), filled lazily.
struct FallbackImageFormatMsaaCache {
  std::map<std::uint64_t, int> entries;
};

class TexturePlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  void finish(fw::App& app) override;
};

}  // namespace kelvo::render

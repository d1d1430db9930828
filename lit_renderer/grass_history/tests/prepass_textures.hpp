#pragma once
// Single-layer prepass depth (Depth32Float) and motion-vector (Rg16Float)
// textures of a chosen size and sample count, as a view carries them, for
// the capture and trace tests.

#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render_passes/prepass/prepass_textures.hpp"

namespace kelvo::lit_renderer::grass_history::testing {

inline render::CachedTexture test_texture(const render::RenderDevice& device, gpu_core::TextureFormat format,
                                          std::uint32_t w, std::uint32_t h, std::uint32_t samples) {
  gpu_api::TextureDescriptor d;
  d.label = "grass diagnostics test prepass texture";
  d.size = {w, h, 1};
  d.sample_count = samples;
  d.format = format;
  // Copyable, so a test reads back what was drawn into it.
  d.usage = gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::RENDER_ATTACHMENT |
            gpu_core::texture_usage::COPY_SRC;
  render::Texture t = device.create_texture(d);
  render::TextureView v = render::create_view(t);
  return render::CachedTexture{std::move(t), std::move(v)};
}

inline render_passes::ViewPrepassTextures prepass_textures(const render::RenderDevice& device, std::uint32_t w,
                                                           std::uint32_t h, std::uint32_t samples = 1) {
  render_passes::ViewPrepassTextures t;
  t.depth = render::ViewDepthStencilTexture::create(
      test_texture(device, gpu_core::TextureFormat::Depth32Float, w, h, samples), 0.0f, std::nullopt);
  t.motion_vectors = render::ColorAttachment(test_texture(device, gpu_core::TextureFormat::Rg16Float, w, h, samples),
                                             std::nullopt, std::nullopt, std::nullopt);
  t.size = {w, h, 1};
  return t;
}

}  // namespace kelvo::lit_renderer::grass_history::testing

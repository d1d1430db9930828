#pragma once
// A view's depth texture with its attachment, and optionally the other
// texture of a double-buffered pair (the previous frame's prepass depth).

#include <optional>

#include "kelvo/render/texture/texture_attachment.hpp"

namespace kelvo::render {

struct ViewDepthStencilTexture {
  CachedTexture texture;
  DepthAttachment attachment;  // over `texture`'s views only
  std::optional<CachedTexture> second_texture;
  std::optional<DepthStencilViews> second_views;  // present exactly with second_texture

  // Views of `texture` first, then of `second` (ids in that order), then the
  // attachment with both clear values.
  static ViewDepthStencilTexture from_textures(CachedTexture texture, std::optional<CachedTexture> second,
                                               std::optional<float> depth_clear,
                                               std::optional<std::uint32_t> stencil_clear);
  static ViewDepthStencilTexture create(CachedTexture texture, std::optional<float> depth_clear,
                                       std::optional<std::uint32_t> stencil_clear) {
    return from_textures(std::move(texture), std::nullopt, depth_clear, stencil_clear);
  }

  gpu_api::RenderPassDepthStencilAttachment get_attachment(gpu_core::StoreOp store) const {
    return attachment.get_attachment(store);
  }
};

}  // namespace kelvo::render

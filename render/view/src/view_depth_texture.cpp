/*
 * Bundles a depth-stencil texture, and optionally a second one, with the views and the attachment
 * that render passes need.
 */
#include "kelvo/render/view/view_depth_texture.hpp"

#include <utility>

namespace kelvo::render {

ViewDepthStencilTexture ViewDepthStencilTexture::from_textures(CachedTexture texture,
                                                               std::optional<CachedTexture> second,
                                                               std::optional<float> depth_clear,
                                                               std::optional<std::uint32_t> stencil_clear) {
  // Views are made while the textures are still intact, because the return statement moves both
  // away. The clear values go only to the first texture's attachment.
  DepthStencilViews views = create_depth_stencil_views(texture);
  std::optional<DepthStencilViews> second_views;
  if (second) second_views = create_depth_stencil_views(*second);
  DepthAttachment attachment = DepthAttachment::create(std::move(views), depth_clear, stencil_clear);
  return ViewDepthStencilTexture{std::move(texture), std::move(attachment), std::move(second),
                                 std::move(second_views)};
}

}  // namespace kelvo::render

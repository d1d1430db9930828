#include "kelvo/render/view/view_target.hpp"

#include <utility>

#include "fw/core/fatal.hpp"

namespace kelvo::render {

ViewTarget::ViewTarget(ColorAttachment main_texture_a, ColorAttachment main_texture_b)
    : a_(std::move(main_texture_a)),
      b_(std::move(main_texture_b)),
      main_texture_(std::make_shared<std::atomic<std::size_t>>(0)) {}

const ColorAttachment& ViewTarget::selected() const {
  return main_texture_->load(std::memory_order_seq_cst) == 0 ? a_ : b_;
}

const Texture& ViewTarget::main_texture() const { return selected().texture().texture; }
const TextureView& ViewTarget::main_texture_view() const { return selected().texture().default_view; }

PostProcessTargets ViewTarget::post_process_write() const {
  const std::size_t old = main_texture_->fetch_xor(1, std::memory_order_seq_cst);
  const ColorAttachment& source = old == 0 ? a_ : b_;
  const ColorAttachment& destination = old == 0 ? b_ : a_;
  destination.mark_as_cleared();
  return PostProcessTargets{source.texture().default_view, source.texture().texture,
                            destination.texture().default_view, destination.texture().texture};
}

gpu_api::RenderPassColorAttachment ViewTarget::get_color_attachment() const { return selected().get_attachment(); }

gpu_api::RenderPassColorAttachment ViewTarget::get_main_color_attachment() const {
  return selected().get_unsampled_attachment();
}

gpu_api::RenderPassColorAttachment ViewTarget::OutputTexture::get_attachment() const {
  if (!view) fw::fatal("the view's output texture has no view to attach");
  gpu_api::RenderPassColorAttachment a;
  a.view = &view->object;
  a.load = first_use->exchange(false, std::memory_order_seq_cst) ? gpu_core::LoadOpKind::Clear : gpu_core::LoadOpKind::Load;
  a.clear_value = gpu_core::Color{0.0, 0.0, 0.0, 0.0};
  a.store = gpu_core::StoreOp::Store;
  return a;
}

}  // namespace kelvo::render

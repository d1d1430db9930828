#pragma once
// Colour and depth-stencil attachments that clear on their first use in a
// frame and load afterwards.
//
// The first-use flags are shared atomics: every copy of an attachment holds
// the same flag, so of several passes (possibly recorded on different
// threads) exactly one sees the first use. A depth or stencil flag is set
// only while its aspect has a clear value.
//
// The returned pass attachments point at views inside the attachment: they
// are good while the attachment lives.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kelvo/gpu_api/render_pass.hpp"
#include "kelvo/render/texture/texture_cache.hpp"

namespace kelvo::render {

class ColorAttachment {
public:
  // The first-use flag starts set.
  ColorAttachment(CachedTexture texture, std::optional<CachedTexture> sampled,
                  std::optional<CachedTexture> previous_frame_texture, std::optional<gpu_core::Color> clear_color);

  // Renders into the multisampled texture and resolves into `texture` when
  // there is one. Consumes the first use: clears with the clear colour on
  // the first call when a clear colour is set, loads otherwise; stores.
  gpu_api::RenderPassColorAttachment get_attachment() const;
  // The same rule, always into `texture` itself, without resolve.
  gpu_api::RenderPassColorAttachment get_unsampled_attachment() const;
  // The next attachment loads: a pass has written every pixel already.
  void mark_as_cleared() const { first_use_->store(false, std::memory_order_seq_cst); }

  const CachedTexture& texture() const noexcept { return texture_; }
  const std::optional<CachedTexture>& sampled() const noexcept { return sampled_; }
  const std::optional<CachedTexture>& previous_frame_texture() const noexcept { return previous_frame_texture_; }

private:
  gpu_core::LoadOpKind take_load_op() const;

  std::optional<gpu_core::Color> clear_color_;
  CachedTexture texture_;
  std::optional<CachedTexture> sampled_;
  std::optional<CachedTexture> previous_frame_texture_;
  std::shared_ptr<std::atomic<bool>> first_use_;
};

enum class DepthStencilKind : std::uint8_t {
  Depth,         // Depth16Unorm, Depth24Plus, Depth32Float: one depth-only view
  Stencil,       // Stencil8: one stencil-only view
  DepthStencil,  // Depth24PlusStencil8, Depth32FloatStencil8: all, depth-only, stencil-only
};

// The views of a depth, stencil or combined texture, in creation order; the
// first one is the view a pass attaches.
struct DepthStencilViews {
  DepthStencilKind kind = DepthStencilKind::Depth;
  std::vector<TextureView> views;
};

// The texture's format decides the kind; each view gets the next
// TextureViewId in the order above. Any other format stops with
// "Can't create depth attachment. Texture format is not a depth-stencil format."
DepthStencilViews create_depth_stencil_views(const CachedTexture& texture);

struct DepthAttachmentData {
  DepthStencilKind kind = DepthStencilKind::Depth;
  std::optional<float> depth_clear;
  std::optional<std::uint32_t> stencil_clear;
  std::shared_ptr<std::atomic<bool>> depth_first_use;    // Depth and DepthStencil
  std::shared_ptr<std::atomic<bool>> stencil_first_use;  // Stencil and DepthStencil
};

struct DepthAttachment {
  DepthAttachmentData data;
  DepthStencilViews views;

  // Clear values of an aspect the kind lacks are ignored; each flag starts
  // set exactly when its aspect has a clear value.
  static DepthAttachment create(DepthStencilViews views, std::optional<float> depth_clear,
                                std::optional<std::uint32_t> stencil_clear);

  // One use in a pass. Per aspect (depth, then stencil) the flag becomes
  // (flag and store is Discard): a storing use consumes it, a discarding
  // one leaves it. A set flag clears to the aspect's clear value, else the
  // aspect loads; the store operation passes through.
  gpu_api::RenderPassDepthStencilAttachment get_attachment(gpu_core::StoreOp store) const;
  // Arms every flag whose aspect has a clear value again.
  void reset_first_use() const;
};

}  // namespace kelvo::render

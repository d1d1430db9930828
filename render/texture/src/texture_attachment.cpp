/*
 * Builds the colour and depth-stencil attachments of render passes and decides whether a pass
 * clears its target or loads what is there. The decision rests on atomic first-use flags: building
 * an attachment consumes the flag, so later passes load. For that reason the getters have a side
 * effect, although const, and should be called once per pass that really runs. The attachments
 * returned hold pointers to views owned by these objects, which must outlive them.
 */
#include "kelvo/render/texture/texture_attachment.hpp"

#include <utility>

#include "fw/core/fatal.hpp"

namespace kelvo::render {

// The flag lives behind a shared pointer, so const getters can change it and a copy of the
// attachment would share it.
ColorAttachment::ColorAttachment(CachedTexture texture, std::optional<CachedTexture> sampled,
                                 std::optional<CachedTexture> previous_frame_texture,
                                 std::optional<gpu_core::Color> clear_color)
    : clear_color_(clear_color),
      texture_(std::move(texture)),
      sampled_(std::move(sampled)),
      previous_frame_texture_(std::move(previous_frame_texture)),
      first_use_(std::make_shared<std::atomic<bool>>(true)) {}

// The atomic exchange gives the first use to one caller even if several ask at once. Without a
// clear colour the result is Load from the start.
gpu_core::LoadOpKind ColorAttachment::take_load_op() const {
  const bool first = first_use_->exchange(false, std::memory_order_seq_cst);
  return first && clear_color_ ? gpu_core::LoadOpKind::Clear : gpu_core::LoadOpKind::Load;
}

gpu_api::RenderPassColorAttachment ColorAttachment::get_attachment() const {
  gpu_api::RenderPassColorAttachment a = get_unsampled_attachment();
  // With a multisampled texture the pass draws into that one and resolves into the main texture,
  // so the load operation taken above applies to the multisampled view.
  if (sampled_) {
    a.view = &sampled_->default_view.object;
    a.resolve_target = &texture_.default_view.object;
  }
  return a;
}

// Draws on the same flag as get_attachment: whichever of the two is called first gets the Clear.
gpu_api::RenderPassColorAttachment ColorAttachment::get_unsampled_attachment() const {
  gpu_api::RenderPassColorAttachment a;
  a.view = &texture_.default_view.object;
  a.load = take_load_op();
  if (clear_color_) a.clear_value = *clear_color_;
  a.store = gpu_core::StoreOp::Store;
  return a;
}

namespace {
using Kind = DepthStencilKind;

// Formats with neither a depth nor a stencil aspect are a fatal error, so the callers need no
// fourth case.
Kind kind_of(gpu_core::TextureFormat format) {
  const bool depth = fw::has_depth_aspect(format);
  const bool stencil = fw::has_stencil_aspect(format);
  if (depth && stencil) return Kind::DepthStencil;
  if (depth) return Kind::Depth;
  if (stencil) return Kind::Stencil;
  fw::fatal("Can't create depth attachment. Texture format is not a depth-stencil format.");
}

TextureView aspect_view(const CachedTexture& t, gpu_core::TextureAspect aspect) {
  gpu_api::TextureViewDescriptor d;
  d.aspect = aspect;
  return create_view(t.texture, d);
}

bool has_depth(Kind k) { return k != Kind::Stencil; }
bool has_stencil(Kind k) { return k != Kind::Depth; }

// (flag and store is Discard), returning what the flag was.
bool take_first_use(std::atomic<bool>& flag, gpu_core::StoreOp store) {
  // A discarding pass leaves no contents to load, so the flag stays set and the next pass clears
  // again. Any other store operation consumes it.
  return store == gpu_core::StoreOp::Discard ? flag.load(std::memory_order_seq_cst)
                                             : flag.exchange(false, std::memory_order_seq_cst);
}
}  // namespace

// The first view is the one get_attachment binds, so the order matters: for a combined format it
// must be the view of all aspects, followed by the single-aspect ones.
DepthStencilViews create_depth_stencil_views(const CachedTexture& texture) {
  using A = gpu_core::TextureAspect;
  DepthStencilViews out;
  out.kind = kind_of(texture.texture.object.format());
  switch (out.kind) {
    case Kind::Depth: out.views.push_back(aspect_view(texture, A::DepthOnly)); break;
    case Kind::Stencil: out.views.push_back(aspect_view(texture, A::StencilOnly)); break;
    case Kind::DepthStencil:
      out.views.push_back(aspect_view(texture, A::All));
      out.views.push_back(aspect_view(texture, A::DepthOnly));
      out.views.push_back(aspect_view(texture, A::StencilOnly));
      break;
  }
  return out;
}

DepthAttachment DepthAttachment::create(DepthStencilViews views, std::optional<float> depth_clear,
                                        std::optional<std::uint32_t> stencil_clear) {
  DepthAttachmentData data;
  data.kind = views.kind;
  if (has_depth(data.kind)) {
    data.depth_clear = depth_clear;
    // The flag starts set only if there is a clear value. An aspect without one loads from the
    // first pass on, and an aspect the format lacks gets no flag at all.
    data.depth_first_use = std::make_shared<std::atomic<bool>>(depth_clear.has_value());
  }
  if (has_stencil(data.kind)) {
    data.stencil_clear = stencil_clear;
    data.stencil_first_use = std::make_shared<std::atomic<bool>>(stencil_clear.has_value());
  }
  return DepthAttachment{std::move(data), std::move(views)};
}

gpu_api::RenderPassDepthStencilAttachment DepthAttachment::get_attachment(gpu_core::StoreOp store) const {
  // The fields are checked before use because the code below dereferences the flags and takes the
  // first view. Objects built by create from create_depth_stencil_views pass this check.
  if (data.kind != views.kind || views.views.empty() || (has_depth(data.kind) && !data.depth_first_use) ||
      (has_stencil(data.kind) && !data.stencil_first_use)) {
    fw::fatal("internal error: entered unreachable code: Mismatched depth stencil data and views");
  }
  gpu_api::RenderPassDepthStencilAttachment a;
  a.view = &views.views.front().object;
  if (has_depth(data.kind)) {
    // Depth and stencil have separate flags, so one aspect may clear while the other loads. The
    // zero default below only fills the value field when there is no clear value.
    const bool first = take_first_use(*data.depth_first_use, store);
    a.depth_ops = gpu_api::Operations<float>{first ? gpu_core::LoadOpKind::Clear : gpu_core::LoadOpKind::Load,
                                             data.depth_clear.value_or(0.0f), store};
  }
  if (has_stencil(data.kind)) {
    const bool first = take_first_use(*data.stencil_first_use, store);
    a.stencil_ops = gpu_api::Operations<std::uint32_t>{
        first ? gpu_core::LoadOpKind::Clear : gpu_core::LoadOpKind::Load, data.stencil_clear.value_or(0u), store};
  }
  return a;
}

// Returns the flags to their state after create. With a depth clear value, storing passes go
// Clear, Load, Load, and the next one after this call is Clear again.
void DepthAttachment::reset_first_use() const {
  if (data.depth_first_use) data.depth_first_use->store(data.depth_clear.has_value(), std::memory_order_seq_cst);
  if (data.stencil_first_use) data.stencil_first_use->store(data.stencil_clear.has_value(), std::memory_order_seq_cst);
}

}  // namespace kelvo::render

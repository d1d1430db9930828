#pragma once
// The prepass render targets of a 3D view (ViewPrepassTextures) and the
// system that makes them each frame from the texture cache, from the
// prepass markers on the view.
//
// Views of one frame that render to the same target with the same sample
// count share each texture kind; views of one target with different sample
// counts get textures of their own (an attachment of another sample count
// would not match their pass). A double-buffered pair swaps its roles with
// the frame counter's parity, so the texture not written this frame still
// holds last frame's contents.

#include <cstdint>
#include <optional>
#include <string_view>

#include "fw/app/app.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/texture/texture_attachment.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render_passes/prepass/phase_items.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::render_passes {

struct ViewPrepassTextures {
  // The prepass depth; when double-buffered, second_texture is last frame's.
  std::optional<render::ViewDepthStencilTexture> depth;
  std::optional<render::ColorAttachment> normal;
  std::optional<render::ColorAttachment> motion_vectors;
  // The G-buffer; when double-buffered its previous-frame texture is last
  // frame's.
  std::optional<render::ColorAttachment> deferred;
  std::optional<render::ColorAttachment> deferred_lighting_pass_id;
  gpu_core::Extent3d size{1, 1, 1};

  // The texture later passes sample as the prepass depth (this frame's).
  const render::CachedTexture* prepass_depth_texture() const noexcept { return depth ? &depth->texture : nullptr; }
};

// The seven kinds, in the order they are made.
enum class PrepassTextureKind : std::uint8_t {
  Depth1,
  Depth2,
  Normal,
  MotionVectors,
  Deferred1,
  Deferred2,
  DeferredLightingPassId,
};
inline constexpr std::size_t PREPASS_TEXTURE_KINDS = 7;

// The descriptor of one kind: 2D, one mip and layer; the depth, normal and
// motion-vector kinds take `samples`, the deferred ones are single-sampled;
// the motion vectors add STORAGE_BINDING when single-sampled and
// `motion_vector_storage` (the adapter allows it for Rg16Float).
gpu_api::TextureDescriptor prepass_texture_descriptor(PrepassTextureKind kind, fw::UVec2 size, std::uint32_t samples,
                                                      bool motion_vector_storage);

// Whether the adapter allows STORAGE_BINDING for Rg16Float.
bool motion_vector_storage_allowed(const gpu_api::Adapter& adapter);

// Render, PrepareResources.
void prepare_prepass_textures(
    fw::Commands commands, fw::ResMut<render::TextureCache> cache, fw::Res<render::RenderDevice> device,
    fw::Res<render::RenderAdapter> adapter, fw::Option<fw::Res<fw::FrameCount>> frame_count,
    fw::Res<render::ViewBinnedRenderPhases<Opaque3dPrepass>> opaque_prepass,
    fw::Res<render::ViewBinnedRenderPhases<AlphaMask3dPrepass>> alpha_mask_prepass,
    fw::Res<render::ViewBinnedRenderPhases<Opaque3dDeferred>> opaque_deferred,
    fw::Res<render::ViewBinnedRenderPhases<AlphaMask3dDeferred>> alpha_mask_deferred,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedCamera&, const render::ExtractedView&, const render::Msaa&,
                         fw::Has<DepthPrepass>, fw::Has<NormalPrepass>, fw::Has<MotionVectorPrepass>,
                         fw::Has<DeferredPrepass>, fw::Has<DepthPrepassDoubleBuffer>,
                         fw::Has<DeferredPrepassDoubleBuffer>>>
        views);

FW_TYPE_PATH(ViewPrepassTextures, "volmar_core_pipeline::prepass::ViewPrepassTextures")

}  // namespace kelvo::render_passes

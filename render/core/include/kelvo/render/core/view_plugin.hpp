#pragma once
// ViewPlugin: wires the render world's views. It extracts each camera's
// multisampling and occlusion-culling settings, keeps the per-frame table of
// output attachments (emptied, dropped for resized windows, refilled after
// the swap-chain textures are acquired), resolves compositing spaces,
// prepares view targets and view uniforms, and creates the ViewUniforms and
// ViewTargetAttachments resources once the device exists.
//
// Threads: every system here runs on the render thread inside the render
// schedule.

#include "fw/app/app.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/texture_plugin.hpp"
#include "kelvo/render/texture/gpu_image.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render/view/window_records.hpp"

namespace kelvo::render {

// Empties the attachment map, keeping its allocation.
void clear_view_attachments(fw::ResMut<ViewTargetAttachments> attachments);

// Views drawing to a window whose size or present mode changed this frame
// lose their ViewTarget, so the preparation builds one for the new size.
void cleanup_view_targets_for_resize(
    fw::Commands commands, fw::Query<std::tuple<fw::Entity, const ExtractedCamera&>, fw::With<ViewTarget>> views,
    fw::Query<std::tuple<const fw::MainEntity&, const ExtractedWindow&>> windows);

// One output attachment per target, from the first camera (in query order)
// that draws to it: a window's acquired swap-chain view (the attachment
// shares the window record's first-use flag, so presentation sees whether a
// pass wrote it), an image's view, a manual view. A target without a view or
// a format this frame gets none; cameras that skip their output add nothing.
void prepare_view_attachments(fw::Query<const ExtractedCamera&> cameras,
                              fw::Query<std::tuple<const fw::MainEntity&, const ExtractedWindow&>> windows,
                              fw::Option<fw::Res<RenderAssets<GpuImage>>> images,
                              fw::Option<fw::Res<ManualTextureViews>> manual_views,
                              fw::ResMut<ViewTargetAttachments> attachments);

struct ViewPlugin : fw::Plugin {
  void build(fw::App& app) override;
  void finish(fw::App& app) override;
};
FW_TYPE_PATH(ViewPlugin, "volmar_render::view::ViewPlugin")

}  // namespace kelvo::render

#pragma once
// The per-view OIT resolve pass: one fullscreen triangle with the view's
// resolve pipeline into its colour target (no depth attachment), which sorts
// and blends each pixel's captured fragments over the opaque colour and
// empties the lists. Group 0 is the shared resolve bind group at the view's
// uniform offset; a view without a depth prepass also gets group 1, made
// this frame, with its depth texture's depth view (the texture itself for a
// depth-only format, its depth aspect for a combined one).
//
// Nothing is recorded, without a message, when the layouts or the shared
// bind group are missing, when the depth texture is stencil-only, or while
// the pipeline is queued, compiling or failed (or is a compute pipeline).

#include <optional>
#include <string_view>

#include "fw/ecs/system_param.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/render_resource/bind_group.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render_passes/core_3d/prepass.hpp"
#include "kelvo/render_passes/oit/oit_settings.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view OIT_RESOLVE_PASS_LABEL = "oit_resolve";
inline constexpr std::uint64_t VIEW_UNIFORM_SIZE = 784;

// The resolve pipeline's two layouts: "oit_resolve_bind_group_layout"
// (view uniform with a dynamic offset, nodes read-only, heads and counter
// read-write) and "oit_depth_bind_group_layout" (a 2D depth texture).
struct OitResolveLayouts {
  render::BindGroupLayoutDescriptor resolve;
  render::BindGroupLayoutDescriptor depth;
};
OitResolveLayouts oit_resolve_layouts();

// The shared "oit_resolve_bind_group" of group 0.
struct OitResolveBuffersBindGroup {
  render::BindGroup bind_group;
};

// The depth view the resolve samples, or none for a stencil-only texture.
const render::TextureView* oit_depth_view(const render::ViewDepthStencilTexture& depth);

using OitResolvePassView =
    render::ViewQuery<std::tuple<const render::ExtractedCamera&, const render::ViewTarget&,
                                 const render::ViewUniformOffset&, const OitResolvePipelineId&,
                                 const render::ViewDepthStencilTexture&,
                                 fw::Option<const fw::MainPassResolutionOverride&>, fw::Has<DepthPrepass>>>;

// Per-view system of Core3d, MainPass, after main_transparent_pass_3d.
void run_oit_resolve_pass(OitResolvePassView view, fw::Option<fw::Res<OitResolveLayouts>> layouts,
                          fw::Option<fw::Res<OitResolveBuffersBindGroup>> bind_group, fw::Res<render::PipelineCache> cache,
                          render::RenderContext context);

}  // namespace kelvo::render_passes

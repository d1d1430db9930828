/*
 * Records the prepass of a view and holds small helpers for the attachments and viewports of
 * render passes. The early and late entry points share one routine that draws the opaque and alpha
 * mask phases, then the background motion vectors, and afterwards copies the depth for later
 * readers. The early pass has no condition of its own, while the late one is limited to views with
 * occlusion culling and indirect drawing. Pass counters go up only after something was recorded.
 */
#include "kelvo/render_passes/prepass/prepass_passes.hpp"

#include <array>
#include <string>

#include "fw/core/log.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"

namespace kelvo::render_passes {

namespace {
constexpr const char* TARGET = "volmar_core_pipeline::prepass::node";
constexpr std::uint32_t FULLSCREEN_TRIANGLE_VERTICES = 3;

// Counting is optional: the result is null without the resource or its counter block, and callers
// test for that. The counters sit behind a pointer, so they can be raised through a const world.
render::CorePassCounts::Counts* pass_counts(const fw::World& world) {
  const auto* counts = world.get_resource<render::CorePassCounts>();
  return counts ? counts->counts.get() : nullptr;
}
}  // namespace

// Depth is stored at the end of the pass, so its contents remain available to later work.
render::TrackedRenderPass begin_main_pass(render::RenderContext& context, std::string_view label,
                                          const render::ViewTarget& target, const render::ViewDepthStencilTexture& depth) {
  gpu_api::RenderPassDescriptor descriptor;
  descriptor.label = std::string(label);
  descriptor.color_attachments.push_back(target.get_color_attachment());
  descriptor.depth_stencil_attachment = depth.get_attachment(gpu_core::StoreOp::Store);
  return context.begin_tracked_render_pass(descriptor);
}

// An override replaces only the size and keeps the camera's position and depth range. A camera
// viewport at (100, 50) of 800x600 with an override of 400x300 becomes (100, 50) at 400x300. With
// neither input there is no viewport to set.
std::optional<render::Viewport> main_pass_viewport(const std::optional<fw::Viewport>& camera,
                                                   const fw::MainPassResolutionOverride* resolution_override) {
  if (resolution_override) {
    render::Viewport v;
    if (camera) {
      v.x = camera->physical_position.x;
      v.y = camera->physical_position.y;
      v.min_depth = camera->depth_min;
      v.max_depth = camera->depth_max;
    }
    v.width = resolution_override->size.x;
    v.height = resolution_override->size.y;
    return v;
  }
  if (!camera) return std::nullopt;
  return render::Viewport{camera->physical_position.x, camera->physical_position.y, camera->physical_size.x,
                          camera->physical_size.y, camera->depth_min, camera->depth_max};
}

// Slots follow the order of prepass_color_targets, since a pipeline's targets must line up with
// the attachments of the pass. A null input keeps its place as an empty slot: motion vectors alone
// give empty, motion vectors, empty, empty.
std::vector<std::optional<gpu_api::RenderPassColorAttachment>> prepass_color_attachments(
    const render::ColorAttachment* normal, const render::ColorAttachment* motion_vectors,
    const render::ColorAttachment* deferred, const render::ColorAttachment* deferred_lighting_pass_id) {
  std::vector<std::optional<gpu_api::RenderPassColorAttachment>> out;
  bool any = false;
  for (const render::ColorAttachment* a : {normal, motion_vectors, deferred, deferred_lighting_pass_id}) {
    if (a) {
      out.emplace_back(a->get_attachment());
      any = true;
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  // With no colour output at all the list is empty, not four empty slots.
  if (!any) out.clear();
  return out;
}

// Must be called outside a render pass. Depth and multisampled copies have to cover the whole
// texture and need equal sample counts on both sides, so the size must be the full extent of both
// textures.
void copy_prepass_depth(gpu_api::CommandEncoder& encoder, const render::ViewDepthStencilTexture& view_depth,
                        const render::CachedTexture& prepass_depth, gpu_core::Extent3d size) {
  gpu_api::TexelCopyTextureInfo source;
  source.texture = &view_depth.texture.texture.object;
  gpu_api::TexelCopyTextureInfo destination;
  destination.texture = &prepass_depth.texture.object;
  encoder.copy_texture_to_texture(source, destination, size);
}

// Returns whether the pass was recorded. The names below are bound by position, so they must keep
// the element order of PrepassView; late_prepass reads elements 11 and 12 of the same tuple by
// index.
bool run_prepass_phases(fw::World& world, PrepassView& view, render::RenderContext& context, std::string_view label) {
  auto& [entity, camera, extracted, view_depth, prepass, view_offset, deferred, background_pipeline, background_bind_group,
         previous_offset, resolution, occlusion_culling, no_indirect_drawing] = view.data();
  (void)occlusion_culling;
  (void)no_indirect_drawing;
  auto present = [](const std::optional<render::ColorAttachment>& a) { return a ? &*a : nullptr; };
  // The two deferred slots are passed as null, so this pass writes normals and motion vectors but
  // no deferred data.
  const bool recorded = record_phase_pass<Opaque3dPrepass, AlphaMask3dPrepass>(
      world, entity, camera, extracted, view_depth, {present(prepass.normal), present(prepass.motion_vectors), nullptr, nullptr},
      resolution ? &*resolution : nullptr, context, label, TARGET, "opaque prepass", "alpha mask prepass",
      [&](render::TrackedRenderPass& pass) {
        // Behind both phases: its depth test passes only where nothing was drawn.
        if (!background_pipeline || !background_bind_group || !previous_offset) return;
        const render::PipelineCache& cache = world.resource<render::PipelineCache>();
        const render::RenderPipeline* pipeline = cache.get_render_pipeline(background_pipeline->id);
        // Without a usable pipeline only the background is left out; the phases recorded before it
        // stay in the pass.
        if (!pipeline) return;
        pass.set_render_pipeline(*pipeline);
        // Offsets go in binding order, current view first and previous view second. Swapping them
        // would make each binding read at the other buffer's offset.
        const std::array<std::uint32_t, 2> offsets{view_offset.offset, previous_offset->offset};
        pass.set_bind_group(0, background_bind_group->bind_group, offsets);
        pass.draw(0, FULLSCREEN_TRIANGLE_VERTICES, 0, 1);
        if (auto* counts = pass_counts(world)) counts->background_motion_vectors++;
      });
  if (!recorded) return false;
  // After the pass, so the copy holds the depth this run wrote.
  if (!deferred) {
    // Reached only for views without a deferred prepass, and copies only if the view has a prepass
    // depth texture.
    if (const render::CachedTexture* target = prepass.prepass_depth_texture()) {
      copy_prepass_depth(context.command_encoder(), view_depth, *target, prepass.size);
      if (auto* counts = pass_counts(world)) counts->depth_copies++;
    }
  }
  return true;
}

void early_prepass(fw::World& world, PrepassView view, render::RenderContext context) {
  if (!run_prepass_phases(world, view, context, EARLY_PREPASS_LABEL)) return;
  if (auto* counts = pass_counts(world)) counts->early_prepass++;
}

// When this runs it goes through the full routine again, background and depth copy included, so
// the copied depth then also covers what the late phases drew.
void late_prepass(fw::World& world, PrepassView view, render::RenderContext context) {
  const bool occlusion_culling = std::get<11>(view.data());
  const bool no_indirect_drawing = std::get<12>(view.data());
  if (!occlusion_culling || no_indirect_drawing) return;
  if (!run_prepass_phases(world, view, context, LATE_PREPASS_LABEL)) return;
  if (auto* counts = pass_counts(world)) counts->late_prepass++;
}

}  // namespace kelvo::render_passes

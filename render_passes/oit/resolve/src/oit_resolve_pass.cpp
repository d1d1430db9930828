/*
 * Draws one fullscreen triangle per view to blend the captured transparent fragments over the
 * view's colour target. The layouts made here are shared by the pipeline descriptor and the bind
 * groups, so a changed binding must be changed in all of them and in the shader. The pass builds
 * only the optional depth group itself; the pipeline id and the shared buffer group must be in
 * place beforehand.
 */
#include "kelvo/render_passes/oit/resolve/oit_resolve_pass.hpp"

#include <array>
#include <string>

#include "kelvo/render_passes/prepass/prepass_passes.hpp"

namespace kelvo::render_passes {

namespace {
constexpr std::uint32_t FULLSCREEN_TRIANGLE_VERTICES = 3;
}

OitResolveLayouts oit_resolve_layouts() {
  using gpu_core::BindingKind;
  const std::uint32_t fragment = render::shader_stage::FRAGMENT;
  render::BindGroupLayoutEntry view = render::layout_entry(0, fragment, BindingKind::UniformBuffer);
  // The offset given at draw time selects this view's record, so one bind group serves every view.
  view.has_dynamic_offset = true;
  view.min_binding_size = VIEW_UNIFORM_SIZE;
  render::BindGroupLayoutEntry counter = render::layout_entry(3, fragment, BindingKind::StorageBuffer);
  counter.min_binding_size = 4;
  render::BindGroupLayoutEntry depth = render::layout_entry(0, fragment, BindingKind::Texture);
  depth.sample_type = render::TextureSampleType::Depth;
  depth.view_dimension = gpu_core::TextureViewDimension::D2;
  return {render::BindGroupLayoutDescriptor{"oit_resolve_bind_group_layout",
                                            {view, render::layout_entry(1, fragment, BindingKind::ReadOnlyStorageBuffer),
                                             render::layout_entry(2, fragment, BindingKind::StorageBuffer), counter}},
          render::BindGroupLayoutDescriptor{"oit_depth_bind_group_layout", {depth}}};
}

const render::TextureView* oit_depth_view(const render::ViewDepthStencilTexture& depth) {
  const render::DepthStencilViews& views = depth.attachment.views;
  switch (views.kind) {
    case render::DepthStencilKind::Depth:
      return views.views.empty() ? nullptr : &views.views[0];
    case render::DepthStencilKind::DepthStencil:
      // A texture binding reads a single aspect, so the combined view at index 0 will not do; with
      // fewer than two views there is no depth-only one.
      return views.views.size() < 2 ? nullptr : &views.views[1];  // all, depth-only, stencil-only
    case render::DepthStencilKind::Stencil:
      return nullptr;
  }
  return nullptr;
}

void run_oit_resolve_pass(OitResolvePassView view, fw::Option<fw::Res<OitResolveLayouts>> layouts,
                          fw::Option<fw::Res<OitResolveBuffersBindGroup>> bind_group, fw::Res<render::PipelineCache> cache,
                          render::RenderContext context) {
  auto& [camera, target, uniform_offset, pipeline_id, depth, resolution, depth_prepass] = view.data();
  // Every early return comes before the render pass begins, so a skipped view records no commands
  // here.
  if (!layouts) return;
  const render::TextureView* depth_view = oit_depth_view(depth);
  if (!depth_view) return;
  if (!bind_group) return;
  const render::RenderPipeline* pipeline = cache->get_render_pipeline(pipeline_id.id);
  if (!pipeline) return;

  // Declared outside the branch so that it lives until the draw is recorded. It is filled under
  // the same condition that adds the depth layout to the pipeline.
  std::optional<render::BindGroup> depth_group;
  if (!depth_prepass) {
    const render::BindGroupLayout layout = cache->get_bind_group_layout((*layouts)->depth);
    gpu_api::BindGroupDescriptor d;
    d.label = "oit_resolve_depth_bind_group";
    d.layout = &layout.object;
    d.entries = {{0, {&depth_view->object}}};
    depth_group = context.render_device().create_bind_group(d);
  }

  // No depth attachment is set: the pipeline has no depth state, and without a prepass the depth
  // texture is read through group 1.
  gpu_api::RenderPassDescriptor descriptor;
  descriptor.label = std::string(OIT_RESOLVE_PASS_LABEL);
  descriptor.color_attachments.push_back(target.get_color_attachment());
  render::TrackedRenderPass pass = context.begin_tracked_render_pass(descriptor);
  render::PassSpanGuard span =
      render::begin_pass_span(context.diagnostic_recorder(), pass.pass(), std::string(OIT_RESOLVE_PASS_LABEL));
  if (const std::optional<render::Viewport> viewport =
          main_pass_viewport(camera.viewport, resolution ? &*resolution : nullptr))
    pass.set_camera_viewport(*viewport);
  pass.set_render_pipeline(*pipeline);
  // The count must match the dynamic entries of the layout, and binding 0 is the only one.
  const std::array<std::uint32_t, 1> offsets{uniform_offset.offset};
  pass.set_bind_group(0, (*bind_group)->bind_group, offsets);
  if (depth_group) pass.set_bind_group(1, *depth_group);
  pass.draw(0, FULLSCREEN_TRIANGLE_VERTICES, 0, 1);
  span.end(pass.pass());
}

}  // namespace kelvo::render_passes

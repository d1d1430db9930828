/*
 * Records one view's tonemapping draw, from the view's current source texture into its
 * destination, and returns whether it drew. The bind group is kept in a cache passed in by the
 * caller and is rebuilt only when the uniform buffer, the source view or the method changes, or
 * while the fallback table stands in for the real one. The early exits come first, so a skipped
 * run touches neither the targets nor the cache.
 */
#include "kelvo/render_passes/tonemapping/tonemapping_pass.hpp"

#include <array>
#include <string>

#include "kelvo/render/render_resource/tracked_render_pass.hpp"

namespace kelvo::render_passes {

LutBinding get_lut_bindings(const render::RenderAssets<render::GpuImage>& images, const TonemappingLuts& luts,
                            render::Tonemapping method, const render::FallbackImage& fallback) {
  // A null result means the table has no GPU image yet. The 3D fallback takes its place because
  // the layout's table slot accepts only a 3D view.
  if (const render::GpuImage* image = images.get(lut_for_method(luts, method).id()))
    return LutBinding{image->texture_view, image->sampler};
  return LutBinding{fallback.d3.texture_view, fallback.d3.sampler};
}

namespace {

// Steps of the cache rule: reuse only when something is cached for this
// buffer and source, the method is the last run's, and the cached table is
// not the fallback (a fallback group is rebuilt until the table is ready).
bool reusable(const TonemappingBindGroupCache& cache, std::uint32_t buffer_id, std::uint32_t source_id,
              bool method_changed, std::uint32_t fallback_view_id) {
  // Id 0 marks a cache that was never filled. Example: with fallback view 7, a cached table id of
  // 7 forces a rebuild on every run; once the real table arrives as view 12, the next group is
  // reused.
  return cache.view_uniform_buffer_id != 0 && cache.bind_group && cache.view_uniform_buffer_id == buffer_id &&
         cache.source_view_id == source_id && !method_changed && cache.lut_view_id != fallback_view_id;
}

}  // namespace

bool run_tonemapping_pass(TonemappingBindGroupCache& cache, const TonemappingPassView& view,
                          const TonemappingPassResources& r, render::RenderContext& context) {
  if (view.tonemapping == render::Tonemapping::None) return false;
  if (!view.camera.hdr) return false;
  // Null until the queued pipeline is usable; the view then goes without tonemapping for this run.
  const render::RenderPipeline* pipeline = r.pipeline_cache.get_render_pipeline(view.pipeline.id);
  if (!pipeline) return false;

  const render::PostProcessTargets targets = view.target.post_process_write();

  // A change of method rebuilds the group even if both methods share a table, as Reinhard and
  // AcesFitted do. Since None returns earlier, going from AgX to None and back to AgX does not
  // count as a change.
  const bool method_changed = cache.last_tonemapping != view.tonemapping;
  if (method_changed) cache.last_tonemapping = view.tonemapping;

  const std::uint32_t buffer_id = r.view_uniforms.id.value();
  const std::uint32_t source_id = targets.source.id.value();
  if (!reusable(cache, buffer_id, source_id, method_changed, r.fallback.d3.texture_view.id.value())) {
    const LutBinding lut = get_lut_bindings(r.images, r.luts, view.tonemapping, r.fallback);
    const render::BindGroupLayout layout = r.pipeline_cache.get_bind_group_layout(r.pipeline.texture_bind_group);
    // The descriptor holds pointers to the local layout and table binding, so both must stay alive
    // until the group is created.
    gpu_api::BindGroupDescriptor d;
    d.layout = &layout.object;
    d.entries = {
        {0, {gpu_api::BufferBinding{&r.view_uniforms.object, 0, VIEW_UNIFORM_BYTES}}},
        {1, {&targets.source.object}},
        {2, {&r.pipeline.sampler.object}},
        {TONEMAPPING_LUT_TEXTURE_BINDING, {&lut.view.object}},
        {TONEMAPPING_LUT_SAMPLER_BINDING, {&lut.sampler.object}},
    };
    cache.bind_group = r.device.create_bind_group(d);
    cache.view_uniform_buffer_id = buffer_id;
    cache.source_view_id = source_id;
    cache.lut_view_id = lut.view.id.value();
  }

  gpu_api::RenderPassColorAttachment attachment;
  attachment.view = &targets.destination.object;
  attachment.load = gpu_core::LoadOpKind::Clear;
  attachment.clear_value = gpu_core::Color{0.0, 0.0, 0.0, 0.0};
  attachment.store = gpu_core::StoreOp::Store;
  gpu_api::RenderPassDescriptor pass_descriptor;
  pass_descriptor.label = std::string(TONEMAPPING_PASS_LABEL);
  pass_descriptor.color_attachments.push_back(attachment);
  gpu_api::CommandEncoder& encoder = context.command_encoder();
  // The inner block destroys the pass before the span ends, because the encoder cannot record
  // anything else while a render pass is open on it.
  render::TimeSpanScope span(r.diagnostics, encoder, std::string(TONEMAPPING_PASS_LABEL));
  {
    render::TrackedRenderPass pass(r.device, encoder.begin_render_pass(pass_descriptor));
    pass.set_render_pipeline(*pipeline);
    // The group binds a window of one View record at offset 0; this offset moves it to the view's
    // own record, so the cached group stays valid when only the offset changes.
    const std::array<std::uint32_t, 1> offsets{view.uniform_offset.offset};
    pass.set_bind_group(0, *cache.bind_group, offsets);
    pass.draw(0, FULLSCREEN_VERTEX_COUNT, 0, 1);
  }
  span.end(encoder);
  return true;
}

}  // namespace kelvo::render_passes

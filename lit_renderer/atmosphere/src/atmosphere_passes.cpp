/*
 * Records two GPU passes for a view: a compute pass that fills the four lookup tables, and a
 * render pass that draws the sky as one triangle. Both take their bind groups and buffer offsets
 * from components already on the view, and both return before opening a pass while a pipeline they
 * need is unavailable.
 */
#include "kelvo/lit_renderer/atmosphere/atmosphere_passes.hpp"

#include "kelvo/render_passes/core_3d/main_opaque_pass_3d.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr std::uint32_t LUT_WORKGROUP_SIZE = 16;
constexpr std::uint32_t FULLSCREEN_TRIANGLE_VERTICES = 3;

// Rounds up so the partial last group still runs: 256 gives 16, 257 gives 17, and 0 gives 0.
std::uint32_t groups(std::uint32_t size) { return (size + LUT_WORKGROUP_SIZE - 1) / LUT_WORKGROUP_SIZE; }

}  // namespace

// The multiscattering size is used undivided, one workgroup per texel, while the others are
// divided by 16. The aerial view table is 3D but still gets a z count of 1, so its depth slices
// aren't spread over separate groups.
std::array<fw::UVec3, 4> atmosphere_lut_workgroups(const GpuAtmosphereSettings& s) {
  return {fw::UVec3{groups(s.transmittance_lut_size.x), groups(s.transmittance_lut_size.y), 1},
          fw::UVec3{s.multiscattering_lut_size.x, s.multiscattering_lut_size.y, 1},
          fw::UVec3{groups(s.sky_view_lut_size.x), groups(s.sky_view_lut_size.y), 1},
          fw::UVec3{groups(s.aerial_view_lut_size.x), groups(s.aerial_view_lut_size.y), 1}};
}

void atmosphere_luts(fw::World& world, AtmosphereLutsView view, render::RenderContext context) {
  const auto* ids = world.get_resource<AtmosphereLutPipelineIds>();
  const auto* cache = world.get_resource<render::PipelineCache>();
  if (!ids || !cache) return;
  const render::ComputePipeline* pipelines[] = {
      cache->get_compute_pipeline(ids->transmittance_lut), cache->get_compute_pipeline(ids->multiscattering_lut),
      cache->get_compute_pipeline(ids->sky_view_lut), cache->get_compute_pipeline(ids->aerial_view_lut)};
  // One missing pipeline skips all four tables, so a frame never updates some of them and not the
  // others.
  for (const render::ComputePipeline* p : pipelines)
    if (!p) return;

  auto& [settings, bind_groups, atmosphere, settings_index, transforms, view_uniform, lights] = view.data();
  const std::uint32_t a = atmosphere.index, s = settings_index.index, t = transforms.index, v = view_uniform.offset,
                      l = lights.offset;
  // Offsets follow the binding order of the layouts: atmosphere, settings, transforms, view,
  // lights. The aerial view layout has no transforms entry, so that offset must be left out there,
  // or the view and lights would read the wrong records.
  const std::array<std::uint32_t, 2> two{a, s};
  const std::array<std::uint32_t, 5> sky_view{a, s, t, v, l};
  const std::array<std::uint32_t, 4> aerial_view{a, s, v, l};
  // These spans point into the local arrays above, which must stay alive until the loop has bound
  // the last group.
  const std::array<std::span<const std::uint32_t>, 4> offsets{two, two, sky_view, aerial_view};
  const render::BindGroup* groups_of[] = {&bind_groups.transmittance_lut, &bind_groups.multiscattering_lut,
                                          &bind_groups.sky_view_lut, &bind_groups.aerial_view_lut};
  const std::array<fw::UVec3, 4> workgroups = atmosphere_lut_workgroups(settings);

  gpu_api::ComputePass pass =
      context.command_encoder().begin_compute_pass(gpu_api::ComputePassDescriptor{ATMOSPHERE_LUTS_PASS_LABEL, {}});
  render::PassSpanGuard span = render::begin_pass_span(context.diagnostic_recorder(), pass, ATMOSPHERE_LUTS_PASS_LABEL);
  // The tables run in array order. Under WebGPU rules each dispatch is its own usage scope, so a
  // later table can sample one written earlier in the same pass.
  for (std::size_t i = 0; i < 4; ++i) {
    pass.set_pipeline(pipelines[i]->object);
    pass.set_bind_group(0, &groups_of[i]->object, offsets[i]);
    pass.dispatch_workgroups(workgroups[i].x, workgroups[i].y, workgroups[i].z);
  }
  // Ending the span takes the pass, so this must happen while the pass is still open.
  span.end(pass);
}

void render_sky(fw::World& world, RenderSkyView view, render::RenderContext context) {
  auto& [camera, target, pipeline_id, bind_groups, atmosphere, settings_index, transforms, view_uniform, lights,
         resolution] = view.data();
  const auto* cache = world.get_resource<render::PipelineCache>();
  if (!cache) return;
  const render::RenderPipeline* pipeline = cache->get_render_pipeline(pipeline_id.id);
  if (!pipeline) return;

  gpu_api::RenderPassDescriptor descriptor;
  descriptor.label = RENDER_SKY_PASS_LABEL;
  // No depth attachment is set, so this pass can't depth-test against geometry that is already
  // drawn.
  descriptor.color_attachments.push_back(target.get_color_attachment());
  render::TrackedRenderPass pass = context.begin_tracked_render_pass(descriptor);
  render::PassSpanGuard span = render::begin_pass_span(context.diagnostic_recorder(), pass.pass(), RENDER_SKY_PASS_LABEL);
  // A view without a resolution override passes null. If no viewport results, the pass keeps its
  // default, the whole target.
  if (camera.viewport) {
    if (const auto viewport = render_passes::main_pass_viewport(camera.viewport, resolution ? &*resolution : nullptr))
      pass.set_camera_viewport(*viewport);
  }
  pass.set_render_pipeline(*pipeline);
  const std::array<std::uint32_t, 5> offsets{atmosphere.index, settings_index.index, transforms.index,
                                             view_uniform.offset, lights.offset};
  pass.set_bind_group(0, bind_groups.render_sky, offsets);
  // No vertex buffer is bound, so the vertex shader has to work out the three corners from the
  // vertex index.
  pass.draw(0, FULLSCREEN_TRIANGLE_VERTICES, 0, 1);
  span.end(pass.pass());
}

}  // namespace kelvo::lit_renderer

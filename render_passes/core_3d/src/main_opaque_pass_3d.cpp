/*
 * Records a view's opaque draws, alpha-mask draws and skybox into a single render pass. The phases
 * are looked up by the view's retained key, and all early returns come before the pass is begun,
 * so a pass that starts is carried through to its span end and counter.
 */
#include "kelvo/render_passes/core_3d/main_opaque_pass_3d.hpp"

#include <array>
#include <string>

#include "fw/core/log.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"

namespace kelvo::render_passes {

namespace {
constexpr const char* TARGET = "volmar_core_pipeline::core_3d::main_opaque_pass_3d";
// Enough for one triangle that covers the screen; no vertex buffer is bound for it here.
constexpr std::uint32_t FULLSCREEN_TRIANGLE_VERTICES = 3;
}  // namespace

void main_opaque_pass_3d(fw::World& world, MainOpaquePass3dView view, render::RenderContext context) {
  auto& [entity, camera, extracted, target, depth, uniform_offset, skybox_pipeline, skybox_bind_group, resolution] =
      view.data();
  auto* opaque_phases = world.get_resource<render::ViewBinnedRenderPhases<Opaque3d>>();
  auto* alpha_phases = world.get_resource<render::ViewBinnedRenderPhases<AlphaMask3d>>();
  if (!opaque_phases || !alpha_phases) return;
  auto opaque_it = opaque_phases->phases.find(extracted.retained_view_entity);
  auto alpha_it = alpha_phases->phases.find(extracted.retained_view_entity);
  if (opaque_it == opaque_phases->phases.end() || alpha_it == alpha_phases->phases.end()) return;
  const auto& opaque = opaque_it->second;
  const auto& alpha_mask = alpha_it->second;

  render::TrackedRenderPass pass = begin_main_pass(context, MAIN_OPAQUE_PASS_3D_LABEL, target, depth);
  render::PassSpanGuard span =
      render::begin_pass_span(context.diagnostic_recorder(), pass.pass(), std::string(MAIN_OPAQUE_PASS_3D_LABEL));

  // Combines the camera's viewport with the optional resolution override. With no result, the pass
  // keeps its default viewport.
  if (const std::optional<render::Viewport> viewport =
          main_pass_viewport(camera.viewport, resolution ? &*resolution : nullptr))
    pass.set_camera_viewport(*viewport);

  if (!opaque.is_empty()) {
    if (auto r = opaque.template render<Opaque3d>(pass, world, entity); !r)
      FW_ERROR(TARGET, "Error encountered while rendering the opaque phase {}", render::debug_string(r.error()));
  }
  if (!alpha_mask.is_empty()) {
    if (auto r = alpha_mask.template render<AlphaMask3d>(pass, world, entity); !r)
      FW_ERROR(TARGET, "Error encountered while rendering the alpha mask phase {}", render::debug_string(r.error()));
  }

  // Both parts are optional on the view, and the draw needs the pair. A pipeline that the cache
  // cannot supply yet leaves the skybox out for this frame, while the pass itself goes on.
  if (skybox_pipeline && skybox_bind_group) {
    const render::PipelineCache& cache = world.resource<render::PipelineCache>();
    if (const render::RenderPipeline* pipeline = cache.get_render_pipeline(skybox_pipeline->id)) {
      pass.set_render_pipeline(*pipeline);
      // The order matters: the view's uniform offset first, then the skybox's own, matching the
      // dynamic bindings of group 0.
      const std::array<std::uint32_t, 2> offsets{uniform_offset.offset, skybox_bind_group->uniform_offset};
      pass.set_bind_group(0, skybox_bind_group->bind_group, offsets);
      pass.draw(0, FULLSCREEN_TRIANGLE_VERTICES, 0, 1);
      if (const auto* counts = world.get_resource<render::CorePassCounts>()) counts->counts->skybox++;
    }
  }
  // The span is closed while the pass is still open, as ending it takes the pass.
  span.end(pass.pass());
  if (const auto* counts = world.get_resource<render::CorePassCounts>()) counts->counts->opaque++;
}

}  // namespace kelvo::render_passes

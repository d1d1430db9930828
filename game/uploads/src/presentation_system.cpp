/*
 * Judges once per frame whether what was queued can really be drawn, and advances the presentation
 * cells on that answer. The system first polls the device for cells awaiting completion, then
 * reduces windows and cameras to plain checks and wraps the mesh, pipeline and phase lookups as
 * callbacks. The drawable-frame counter and advance_cells both use these inputs. Cells that
 * advance_cells returns get a work-done callback on the queue, which closes them through
 * finish_cell.
 */
#include "kelvo/game/uploads/presentation_system.hpp"

#include <vector>

namespace kelvo::game::uploads {
namespace {

// True when the phase resource is absent or holds no views; otherwise the first view with an item
// that is not ready settles it.
template <class Phases>
bool binned_ready(const fw::Option<fw::Res<Phases>>& phases, const std::function<bool(std::size_t)>& ready) {
  if (!phases) return true;
  for (const auto& [view, phase] : (**phases).phases)
    if (!binned_phase_ready(phase, ready)) return false;
  return true;
}

}  // namespace

// The transparent phase is handled apart because its items are sorted rather than binned and need
// sorted_phase_ready.
bool lit_phases_ready(const LitPhases& p, const std::function<bool(std::size_t)>& ready) {
  if (!binned_ready(p.opaque, ready) || !binned_ready(p.alpha_mask, ready) || !binned_ready(p.deferred, ready) ||
      !binned_ready(p.deferred_alpha_mask, ready) || !binned_ready(p.prepass, ready))
    return false;
  if (!p.transparent) return true;
  for (const auto& [view, phase] : (**p.transparent).phases)
    if (!sorted_phase_ready(phase, ready)) return false;
  return true;
}

void advance_presentation(
    fw::Res<TravelFrame> travel, fw::Res<VehiclePresentation> vehicle, fw::Option<fw::Res<StartupGate>> gate,
    fw::Option<fw::Res<render::RenderAssets<render::RenderMesh>>> meshes,
    fw::Option<fw::Res<render::PipelineCache>> cache, fw::Option<fw::Res<render::RenderQueue>> queue,
    fw::Option<fw::Res<render::RenderDevice>> device,
    fw::Query<std::tuple<const fw::MainEntity&, const render::ExtractedWindow&, fw::Option<const fw::RawHandleWrapper&>>>
        windows,
    fw::Query<std::tuple<const render::ExtractedCamera&, fw::Option<const render_passes::ViewUpscalingPipeline&>,
                         fw::Option<const render_passes::ViewTonemappingPipeline&>>>
        cameras,
    fw::Option<fw::Res<render::ViewBinnedRenderPhases<render_passes::Opaque3d>>> opaque,
    fw::Option<fw::Res<render::ViewBinnedRenderPhases<render_passes::AlphaMask3d>>> alpha_mask,
    fw::Option<fw::Res<render::ViewBinnedRenderPhases<render_passes::Opaque3dDeferred>>> deferred,
    fw::Option<fw::Res<render::ViewBinnedRenderPhases<render_passes::AlphaMask3dDeferred>>> deferred_alpha_mask,
    fw::Option<fw::Res<render::ViewBinnedRenderPhases<render_passes::Opaque3dPrepass>>> prepass,
    fw::Option<fw::Res<render::ViewSortedRenderPhases<render_passes::Transparent3d>>> transparent,
    fw::Option<fw::Res<DrawableFrames>> drawable_frames) {
  // Without a renderer nothing is judged: cells keep their state and DrawableFrames keeps its last
  // count instead of falling to 0.
  if (!cache || !queue) return;
  // The work-done callbacks run on whichever thread polls the device; the
  // frame loop does not poll, so while a cell waits at 3 the check polls
  // without waiting once a frame.
  const auto waiting = [](const PresentationCell& c) { return c && c->load() == PRESENTATION_SEEN_TWICE; };
  if (device && (waiting(vehicle->cell) || waiting(travel->cell) || (gate && waiting((*gate)->byte))))
    (void)(**device).device.poll(gpu_api::DevicePollRequest{false, std::nullopt, std::nullopt});
  const render::PipelineCache& pipelines = **cache;
  // A window whose frame is off-screen (headless handles, a software back
  // end) counts as set up; a native window only with an acquired texture.
  std::vector<WindowCheck> live;
  // Filled before the camera loop, which looks up each camera's target window in this list.
  for (auto [main, window, handles] : windows) {
    const bool off_screen = !handles || std::holds_alternative<fw::RawWindowHandleHeadless>(handles->get().window);
    live.push_back({main.entity, off_screen || window.swap_chain_texture->has_value()});
  }
  PresentationInputs in;
  // With no mesh collection every mesh counts as unprepared, so the vehicle cell waits while the
  // travel and gate cells can still advance.
  in.mesh_prepared = [&](const fw::UntypedAssetId& id) {
    return meshes && (**meshes).get(id.typed<fw::Mesh>()) != nullptr;
  };
  // A null lookup counts as not ready, so one pipeline that is still missing makes the whole frame
  // undrawable.
  in.pipeline_ready = [&](std::size_t id) {
    return pipelines.get_render_pipeline(render::CachedRenderPipelineId{id}) != nullptr;
  };
  for (auto [camera, upscaling, tonemapping] : cameras) {
    CameraCheck c;
    c.live_window = targets_live_window(camera.target, live);
    // An id stays unset when the view lacks the component; drawable fails a live camera for a
    // missing upscaling id but not for a missing tonemapping id.
    if (upscaling) c.upscaling = upscaling->pipeline_id.id;
    if (tonemapping) c.tonemapping = tonemapping->id.id;
    in.cameras.push_back(c);
  }
  const LitPhases phases{opaque, alpha_mask, deferred, deferred_alpha_mask, prepass, transparent};
  // This and the lambdas above capture locals by reference, so `in` must not be kept beyond this
  // call.
  in.phases_ready = [&] { return lit_phases_ready(phases, in.pipeline_ready); };
  if (drawable_frames) {
    // Counts drawable frames in a row: after 4, a drawable frame stores 5 and any other stores 0.
    // The load and store are separate steps, not one atomic increment, so a second writer could
    // lose its update. The count runs even when no cell is waiting.
    const std::atomic<std::uint32_t>& run = *(**drawable_frames).run;
    (**drawable_frames).run->store(drawable(in) ? run.load(std::memory_order_relaxed) + 1 : 0,
                                   std::memory_order_release);
  }
  const std::vector<PresentationCell> reached = advance_cells(*vehicle, *travel, gate ? &**gate : nullptr, in);
  // The callback runs after this function has returned, so it captures its own copy of the cell
  // pointer rather than a reference into `reached`.
  for (const PresentationCell& cell : reached)
    (**queue).queue.on_submitted_work_done([cell] { finish_cell(cell); });
}

}  // namespace kelvo::game::uploads

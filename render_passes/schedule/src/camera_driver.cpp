/*
 * Drives one frame of views: root views first, then cameras, each running its own schedule against
 * the same world. The views share state through world resources: CurrentView names the running
 * view, PendingCommandBuffers gathers encoders in the order they are queued, and CameraWindows
 * carries the targeted windows from the driver to the clear pass. Queue order becomes submission
 * order, so the diagnostic span is opened and closed at exact points between views. The driver
 * must run before the submit step, and the submit step before the clear pass.
 */
#include "kelvo/render_passes/schedule/camera_driver.hpp"

#include <string>
#include <utility>
#include <vector>

#include "fw/scene/camera.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/view/camera_records.hpp"

namespace kelvo::render_passes {

namespace {

// Starts from the schedule's present build settings and changes one flag, so whatever else was set
// on an existing schedule survives. Systems already added to it are not touched.
template <class Set>
void configure_view_schedule(fw::Schedule& s) {
  fw::ScheduleBuildSettings settings = s.build_settings();
  settings.auto_insert_apply_deferred = false;
  s.set_build_settings(settings);
  // This chain orders the sets without asking for a command flush between them. A MainPass system
  // therefore cannot count on components that a Prepass system queued through commands in the same
  // run.
  s.configure_sets(fw::chain_sets_ignore_deferred(Set::Prepass, Set::MainPass, Set::EarlyPostProcess, Set::PostProcess));
}

template <class Set>
fw::Schedule build_view_schedule(fw::Label label) {
  fw::Schedule s(label);
  configure_view_schedule<Set>(s);
  return s;
}

// One entry of the frame's run list. The flag selects which component supplies the schedule, and
// whether the window checks apply.
struct ViewItem {
  fw::Entity entity;
  bool camera = false;
};

// Needs DiagnosticsRecorder in the world, which the caller checks first. The begin mark sits on an
// encoder queued before any view runs, so it precedes their work in the submission.
void open_auxiliary_views_span(fw::World& render) {
  const render::DiagnosticsRecorder& recorder = render.resource<render::DiagnosticsRecorder>();
  gpu_api::CommandEncoder encoder =
      render.resource<render::RenderDevice>().device.create_command_encoder(CAMERA_DRIVER_SPAN_ENCODER);
  recorder.begin_time_span(encoder, AUXILIARY_VIEWS_SPAN);
  render.resource_mut<render::PendingCommandBuffers>().bypass_change_detection().push(std::move(encoder));
}

}  // namespace

fw::Schedule build_core_3d_schedule() { return build_view_schedule<Core3dPassSet>(fw::label<Core3d>()); }
void configure_core_3d_schedule(fw::Schedule& schedule) { configure_view_schedule<Core3dPassSet>(schedule); }
fw::Schedule build_core_2d_schedule() { return build_view_schedule<Core2dPassSet>(fw::label<Core2d>()); }
void configure_core_2d_schedule(fw::Schedule& schedule) { configure_view_schedule<Core2dPassSet>(schedule); }

// The end mark takes its place in the queue at the moment of the call: encoders pushed earlier
// fall inside the span, later ones outside. Call it once for each opened span.
void close_auxiliary_views_span(fw::World& render) {
  const render::DiagnosticsRecorder& recorder = render.resource<render::DiagnosticsRecorder>();
  gpu_api::CommandEncoder encoder =
      render.resource<render::RenderDevice>().device.create_command_encoder(CAMERA_DRIVER_SPAN_ENCODER);
  recorder.end_time_span(encoder);
  render.resource_mut<render::PendingCommandBuffers>().bypass_change_detection().push(std::move(encoder));
}

void run_camera_schedules(fw::World& render, fw::Local<CameraDriverState> state) {
  const render::SortedCameras& sorted = render.resource<render::SortedCameras>();
  // The run list is copied out before any schedule runs, because a schedule may spawn, despawn or
  // change entities while the loop is under way. That is also why the loop looks up each entity
  // again.
  std::vector<ViewItem> views;
  {
    auto roots = render.query<fw::Entity, fw::With<RootNonCameraView>>();
    fw::Query<fw::Entity, fw::With<RootNonCameraView>> q(render, roots, {}, render.change_tick());
    for (fw::Entity e : q) views.push_back({e, false});
  }
  for (const render::SortedCamera& c : sorted.cameras) views.push_back({c.entity, true});

  // Built on the first run and reused afterwards, since the Local outlives the call.
  if (!state->windows) state->windows.emplace(render);
  CameraWindows windows;
  bool span_open = false;
  if (render.contains_resource<render::DiagnosticsRecorder>()) {
    open_auxiliary_views_span(render);
    span_open = true;
  }

  for (const ViewItem& item : views) {
    fw::Label schedule;
    if (item.camera) {
      // The first camera in the list closes the span, even if that camera is then skipped.
      // Clearing the flag keeps later cameras from closing it again.
      if (span_open) {
        close_auxiliary_views_span(render);
        span_open = false;
      }
      if (!render.is_alive(item.entity)) continue;
      const render::ExtractedCamera* camera = render.get<render::ExtractedCamera>(item.entity);
      if (!camera) continue;
      schedule = camera->render_graph.graph;
      if (camera->target) {
        if (const fw::Entity* window = camera->target->window_entity()) {
          // Schedules run earlier in this loop may have created new archetypes, so the kept query
          // is refreshed before each lookup.
          state->windows->update_archetypes(render);
          fw::Query<std::tuple<const fw::MainEntity&, const render::ExtractedWindow&>> records(
              render, *state->windows, {}, render.change_tick());
          bool drawable = false;
          bool found = false;
          for (auto [main, record] : records) {
            if (main.entity != *window) continue;
            found = true;
            drawable = record.physical_width != 0 && record.physical_height != 0;
            break;
          }
          // A 4 by 0 window is found but not drawable, so its camera is skipped and the window is
          // not recorded. Recording happens only past this check; two cameras on one window leave
          // a single entry.
          if (!found || !drawable) continue;
          windows.windows.insert(*window);
        }
      }
    } else {
      if (!render.is_alive(item.entity)) continue;
      const RootNonCameraView* root = render.get<RootNonCameraView>(item.entity);
      if (!root) continue;
      schedule = root->schedule;
    }
    // Must precede run_schedule, as the view's systems learn from this resource which entity they
    // serve. The insert replaces the previous view's value.
    render.insert_resource(render::CurrentView{item.entity});
    render.run_schedule(schedule);
    if (const auto* counts = render.get_resource<render::CorePassCounts>()) counts->counts->views++;
  }
  // Reached with the span still open when the list held no camera.
  if (span_open) close_auxiliary_views_span(render);
  render.remove_resource<render::CurrentView>();
  // Inserted even when empty: an empty set means that no window was targeted, while a missing
  // resource tells the clear pass that the driver did not run.
  render.insert_resource(std::move(windows));
  if (const auto* counts = render.get_resource<render::CorePassCounts>()) counts->counts->frames++;
}

void submit_pending_command_buffers(fw::ResMut<render::PendingCommandBuffers> pending,
                                    fw::Res<render::RenderQueue> queue,
                                    fw::Option<fw::Res<render::CorePassCounts>> counts) {
  render::PendingCommandBuffers& p = pending.bypass_change_detection();
  // An empty queue makes no submission and leaves the submission count as it is.
  if (p.empty()) return;
  std::vector<gpu_api::CommandBuffer> buffers = render::finish_queued_command_buffers(p);
  if (!buffers.empty()) {
    queue->queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
    if (counts) (*counts)->counts->submissions++;
  }
  // After the submission, so the copies into these buffers run first.
  std::vector<render::BufferMapAfterSubmit> maps = std::move(p.maps_after_submit);
  // A moved-from vector has no guaranteed contents, so it is cleared explicitly. The loop below
  // then works on the local list, not on the one in the resource.
  p.maps_after_submit.clear();
  for (render::BufferMapAfterSubmit& m : maps) m.buffer.whole().map_async(m.mode, std::move(m.callback));
}

void no_camera_clear_pass(fw::World& render) {
  const fw::LinearRgba clear = render.resource<fw::ClearColor>().color.to_linear();
  // Taking the resource out, not just reading it, means one driver run serves one clear; a later
  // frame without a driver run finds nothing and returns.
  std::optional<CameraWindows> taken = render.remove_resource<CameraWindows>();
  if (!taken) return;
  struct Clear {
    // Points into the world's component storage. It stays valid because nothing below spawns,
    // despawns or changes components before the last use.
    const render::ExtractedWindow* window;
  };
  std::vector<Clear> clears;
  auto state = render.query<std::tuple<const fw::MainEntity&, const render::ExtractedWindow&>>();
  fw::Query<std::tuple<const fw::MainEntity&, const render::ExtractedWindow&>> records(render, state, {},
                                                                                        render.change_tick());
  for (auto [main, record] : records) {
    if (taken->windows.contains(main.entity)) continue;
    if (!record.swap_chain_view) continue;
    clears.push_back({&record});
  }
  if (clears.empty()) return;
  const render::RenderDevice& device = render.resource<render::RenderDevice>();
  const render::RenderQueue& queue = render.resource<render::RenderQueue>();
  // One encoder holds a pass for each window, so clearing three windows still costs one
  // submission.
  gpu_api::CommandEncoder encoder = device.device.create_command_encoder("");
  for (const Clear& c : clears) {
    gpu_api::RenderPassColorAttachment attachment;
    attachment.view = &c.window->swap_chain_view->object;
    attachment.load = gpu_core::LoadOpKind::Clear;
    attachment.clear_value = gpu_core::Color{static_cast<double>(clear.red), static_cast<double>(clear.green),
                                             static_cast<double>(clear.blue), static_cast<double>(clear.alpha)};
    attachment.store = gpu_core::StoreOp::Store;
    gpu_api::RenderPassDescriptor descriptor;
    descriptor.label = NO_CAMERA_CLEAR_PASS_LABEL;
    descriptor.color_attachments.push_back(attachment);
    { gpu_api::RenderPass pass = encoder.begin_render_pass(descriptor); }
    // The texture now holds an image: presentation shows written textures
    // only, and a cleared window must not keep its previous frame.
    c.window->swap_chain_first_use->store(false, std::memory_order_release);
  }
  (void)queue.submit(std::move(encoder).finish());
  // Counts cleared windows, not submissions; this submission is not added to the submissions
  // counter.
  if (const auto* counts = render.get_resource<render::CorePassCounts>()) counts->counts->no_camera_clears += clears.size();
}

}  // namespace kelvo::render_passes

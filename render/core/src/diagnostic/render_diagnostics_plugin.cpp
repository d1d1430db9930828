/*
 * Moves render timings from the render world into the main world's diagnostics store. In the
 * render world a recorder is opened before assets are prepared, has its queries resolved into one
 * more command buffer between rendering and submission, and is closed into a slot in the Finish
 * set. In PreUpdate the main world empties that slot and files the entries as diagnostics. The
 * same slot value is inserted into both worlds and is their link here, so it has to go in on both
 * sides.
 */
#include "kelvo/render/core/diagnostic/render_diagnostics_plugin.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

namespace diagnostic {

void init_diagnostics_recorder(fw::World& render) { render.insert_resource(DiagnosticsRecorder::from_world(render)); }

// The recorder is optional because RenderStartup inserts it; a frame that runs without one does
// nothing here.
void start_diagnostics_frame(fw::Option<fw::ResMut<DiagnosticsRecorder>> recorder) {
  if (recorder) (*recorder).bypass_change_detection().start_frame();
}

void resolve_diagnostics(fw::World& render) {
  auto* recorder = render.get_resource<DiagnosticsRecorder>();
  // Tested before the encoder is created, so that without a recorder no empty command buffer is
  // queued.
  if (!recorder) return;
  gpu_api::CommandEncoder encoder = render.resource<RenderDevice>().device.create_command_encoder("");
  render.resource_mut<DiagnosticsRecorder>().bypass_change_detection().resolve_queries(encoder);
  render.resource_mut<PendingCommandBuffers>().bypass_change_detection().push(std::move(encoder));
}

void close_diagnostics_frame(fw::Option<fw::ResMut<DiagnosticsRecorder>> recorder, fw::Res<RenderMeasurementSlot> slot) {
  if (recorder) (*recorder).bypass_change_detection().close_frame(*slot);
}

void sync_render_measurements(fw::Res<RenderMeasurementSlot> slot, fw::ResMut<fw::DiagnosticsStore> store,
                              fw::ResMut<RenderMeasurementsDelivered> delivered) {
  std::optional<RenderMeasurements> list = slot->take();
  // An empty slot means no new list has arrived since the last run. Returning here keeps the
  // delivered counter a count of lists, not of frames.
  if (!list) return;
  // Read once, so the entries of one list share a timestamp: the time of delivery, not of
  // measurement.
  const fw::Instant now = fw::Instant::now();
  fw::DiagnosticsStore& s = store.write();
  for (RenderMeasurement& m : *list) {
    // A path is registered when first seen, with the suffix of that measurement. A later entry for
    // the same path adds its value and leaves the suffix alone.
    if (!s.get(m.path)) s.add(fw::Diagnostic(m.path, m.suffix));
    s.add_measurement(m.path, fw::DiagnosticMeasurement{now, m.value});
  }
  delivered.write().lists++;
}

}  // namespace diagnostic

void RenderDiagnosticsPlugin::build(fw::App& app) {
  const RenderMeasurementSlot slot;
  app.insert_resource(slot);
  // An existing store is kept, since replacing it would drop the diagnostics already registered
  // there.
  if (!app.world().contains_resource<fw::DiagnosticsStore>()) app.insert_resource(fw::DiagnosticsStore{});
  app.insert_resource(RenderMeasurementsDelivered{});
  app.add_systems(fw::PreUpdate{},
                  fw::system("volmar_render::diagnostic::sync_render_measurements", &diagnostic::sync_render_measurements));
  if (fw::SubApp* sub = app.get_sub_app(fw::RenderApp{})) sub->insert_resource(slot);
}

void RenderDiagnosticsPlugin::finish(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::RenderApp{});
  if (!sub) return;
  sub->add_systems(RenderStartup{}, fw::system("volmar_render::diagnostic::init_diagnostics_recorder",
                                               &diagnostic::init_diagnostics_recorder));
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::diagnostic::start_frame",
                                                          &diagnostic::start_diagnostics_frame))
                                 .after(RenderSystems::ExtractCommands)
                                 .before(RenderSystems::PrepareAssets));
  // The order matters on both sides: after Render the frame's passes are recorded, and before
  // Submit the pushed encoder can still go out with them.
  sub->add_systems(RenderGraph{}, fw::SystemConfigs(fw::system("volmar_render::diagnostic::resolve_diagnostics",
                                                               &diagnostic::resolve_diagnostics))
                                      .after(RenderGraphSystems::Render)
                                      .before(RenderGraphSystems::Submit));
  sub->add_systems(RenderGraph{}, fw::SystemConfigs(fw::system("volmar_render::diagnostic::close_frame",
                                                               &diagnostic::close_diagnostics_frame))
                                      .in_set(RenderGraphSystems::Finish));
}

}  // namespace kelvo::render

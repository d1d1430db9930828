#pragma once
// RenderDiagnosticsPlugin: runs the recorder's frame cycle in the render
// world and moves the measurements into the main world's DiagnosticsStore.
//
//   RenderStartup          init_diagnostics_recorder
//   Render, after ExtractCommands, before PrepareAssets: start of frame
//   RenderGraph, after Render, before Submit: resolve_diagnostics
//   RenderGraph, Finish:   close of frame
//   main PreUpdate:        sync_render_measurements
//
// A frame's GPU results reach the store one or more render frames after the
// frame was rendered; at most one list per main frame is taken (the newest).

#include "fw/app/app.hpp"
#include "fw/diagnostic/diagnostics_store.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"

namespace kelvo::render {

class RenderDiagnosticsPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  void finish(fw::App& app) override;
  std::string name() const override { return "volmar_render::diagnostic::RenderDiagnosticsPlugin"; }
};

// Main-world resource: lists delivered to the store so far.
struct RenderMeasurementsDelivered {
  std::uint64_t lists = 0;
};

namespace diagnostic {
void init_diagnostics_recorder(fw::World& render);
void start_diagnostics_frame(fw::Option<fw::ResMut<DiagnosticsRecorder>> recorder);
void resolve_diagnostics(fw::World& render);
void close_diagnostics_frame(fw::Option<fw::ResMut<DiagnosticsRecorder>> recorder, fw::Res<RenderMeasurementSlot> slot);
void sync_render_measurements(fw::Res<RenderMeasurementSlot> slot, fw::ResMut<fw::DiagnosticsStore> store,
                              fw::ResMut<RenderMeasurementsDelivered> delivered);
}  // namespace diagnostic

}  // namespace kelvo::render

#pragma once
// The per-view schedules and the camera driver of the render world.
//
// Core3d and Core2d are the schedules a 3D and a 2D camera run (the label
// in its CameraRenderGraph). Each has four pass sets chained Prepass,
// MainPass, EarlyPostProcess, PostProcess, and no automatic command
// application between systems: a view's deferred work is applied once, when
// its schedule ends.
//
// Once a frame, in RenderGraph's Render set, run_camera_schedules runs the
// schedule of every RootNonCameraView entity (storage order) and then of
// every camera in SortedCameras order, each with CurrentView naming it; it
// records the windows those cameras drew into in CameraWindows. In Submit,
// submit_pending_command_buffers hands the frame's queue to the GPU in one
// submission, then no_camera_clear_pass clears, in a submission of its own,
// every window with a swap-chain texture that no camera targeted.
//
// Threads: the render world's thread; views run one after another, so
// CurrentView holds one value at a time. Failures: a view that vanished or
// lost its record, and a window camera whose window is missing or has a zero
// side, are skipped silently; a label without a schedule, and missing
// SortedCameras (or, with diagnostics, RenderDevice or PendingCommandBuffers)
// stop the program.

#include <cstdint>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "fw/core/type_path.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/label.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/world.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/view/window_records.hpp"

namespace kelvo::render_passes {

struct Core3d {};
struct Core2d {};

enum class Core3dPassSet : std::uint8_t { Prepass, MainPass, EarlyPostProcess, PostProcess };
enum class Core2dPassSet : std::uint8_t { Prepass, MainPass, EarlyPostProcess, PostProcess };

// A new schedule with its four sets chained and automatic command
// application off; no systems.
fw::Schedule build_core_3d_schedule();
// The same sets and settings on an existing Core3d schedule (one that
// plugins built earlier made by adding their view systems to it).
void configure_core_3d_schedule(fw::Schedule& schedule);
fw::Schedule build_core_2d_schedule();
// The same for an existing Core2d schedule.
void configure_core_2d_schedule(fw::Schedule& schedule);

// Render-world component: gives an entity without a camera a schedule of
// its own, run before the cameras'.
struct RootNonCameraView {
  fw::Label schedule;
};
FW_TYPE_PATH(RootNonCameraView, "volmar_core_pipeline::schedule::RootNonCameraView")

// Render-world resource: the main-world windows cameras drew into this
// frame. Written by run_camera_schedules, taken by no_camera_clear_pass.
struct CameraWindows {
  std::unordered_set<fw::Entity> windows;
};
FW_TYPE_PATH(CameraWindows, "volmar_core_pipeline::schedule::CameraWindows")

inline constexpr const char* CAMERA_DRIVER_SPAN_ENCODER = "camera_driver_diagnostic_span";
inline constexpr const char* AUXILIARY_VIEWS_SPAN = "auxiliary_views";
inline constexpr const char* NO_CAMERA_CLEAR_PASS_LABEL = "no_camera_clear_pass";

// The driver's state: its window query, kept between frames.
using CameraDriverWindows = fw::QueryState<std::tuple<const fw::MainEntity&, const render::ExtractedWindow&>>;
struct CameraDriverState {
  std::optional<CameraDriverWindows> windows;
};

// Exclusive system of RenderGraph's Render set.
void run_camera_schedules(fw::World& render, fw::Local<CameraDriverState> state);
// Ends the "auxiliary_views" span on an encoder of its own, queued.
void close_auxiliary_views_span(fw::World& render);
// RenderGraph's Submit set, before no_camera_clear_pass.
void submit_pending_command_buffers(fw::ResMut<render::PendingCommandBuffers> pending,
                                    fw::Res<render::RenderQueue> queue,
                                    fw::Option<fw::Res<render::CorePassCounts>> counts);
// Exclusive system of RenderGraph's Submit set.
void no_camera_clear_pass(fw::World& render);

}  // namespace kelvo::render_passes

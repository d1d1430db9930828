/*
 * Wires the guide simulation into the application's schedules. The main world always gets the
 * simulation system, while the GPU resources and render systems are added only if a render sub-app
 * exists. GpuState stays in the main world, and GpuDispatch is the one resource extracted for the
 * render systems to read.
 */
#include "kelvo/digitaltwin/hair_physics/hair_physics_plugin.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/extract/extract.hpp"
#include "fw/transform/propagation.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_rig.hpp"
#include "kelvo/digitaltwin/hair_physics/gpu/compute_pass.hpp"
#include "kelvo/digitaltwin/hair_physics/gpu/gpu_job.hpp"
#include "kelvo/digitaltwin/hair_physics/simulation.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {

void HairPhysicsPlugin::build(fw::App& app) {
  if (fw::SubApp* render_app = app.get_sub_app(fw::label<fw::RenderApp>())) {
    app.insert_resource(gpu::GpuDispatch{});
    app.insert_resource(gpu::GpuState{});
    // Extraction is how a job set or cleared in the main world reaches the bind group and dispatch
    // systems.
    app.add_plugins(fw::ExtractResourcePlugin<gpu::GpuDispatch>{});
    render_app->add_systems(render::RenderStartup{},
                            fw::system("drovan_digitaltwin::hair_physics::gpu::init_guide_pipeline",
                                       &gpu::init_guide_pipeline));
    // The bind group must be ready before the RenderGraph pass, which skips the frame if the
    // group's generation differs from the job's.
    render_app->add_systems(render::Render{},
                            fw::SystemConfigs(fw::system("drovan_digitaltwin::hair_physics::gpu::prepare_guide_bind_group",
                                                         &gpu::prepare_guide_bind_group))
                                .in_set(render::RenderSystems::PrepareBindGroups));
    render_app->add_systems(render::RenderGraph{},
                            fw::system("drovan_digitaltwin::hair_physics::gpu::dispatch_guide_compute",
                                       &gpu::dispatch_guide_compute));
  }
  // Can run before propagation because bone poses are built from local transforms along the parent
  // chain, not from propagated world matrices.
  app.add_systems(fw::PostUpdate{},
                  fw::SystemConfigs(fw::system("drovan_digitaltwin::hair_physics::simulate_hair_guides",
                                               &simulate_hair_guides))
                      .in_set(fw::label<Simulate>())
                      .before(fw::TransformSystems::Propagate));
}

}  // namespace kelvo::digitaltwin::hair::hair_physics

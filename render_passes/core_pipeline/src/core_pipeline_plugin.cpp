/*
 * Assembles the core render passes in two stages. The main app first gets two shared shader
 * libraries and nine feature plugins, whether or not it renders. If it has a render sub-app, that
 * world then gets the fullscreen shader and three systems in its RenderGraph schedule. These run
 * the camera schedules in the Render set, then submit the pending command buffers and run the
 * no-camera clear in the Submit set.
 */
#include "kelvo/render_passes/core_pipeline/core_pipeline_plugin.hpp"

#include "fw/extract/extract.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render_passes/blit/blit_plugin.hpp"
#include "kelvo/render_passes/core_2d/core_2d_plugin.hpp"
#include "kelvo/render_passes/core_3d/core_3d_plugin.hpp"
#include "kelvo/render_passes/deferred/copy_lighting_id.hpp"
#include "kelvo/render_passes/prepass/background_motion_vectors.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"
#include "kelvo/render_passes/mip_generation/mip_generation.hpp"
#include "kelvo/render_passes/oit/resolve/oit_plugin.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_plugin.hpp"
#include "kelvo/render_passes/upscaling/upscaling.hpp"

namespace kelvo::render_passes {

void CorePipelinePlugin::build(fw::App& app) {
  render::load_shader_library(app, fullscreen_shader_library());
  render::load_shader_library(app, tonemapping_library_module());
  // BlitPlugin must not be in the app yet: adding it a second time from here is fatal.
  app.add_plugins(Core2dPlugin{}, Core3dPlugin{}, CopyDeferredLightingIdPlugin{});
  app.add_plugins(BlitPlugin{}, TonemappingPlugin{}, UpscalingPlugin{}, OrderIndependentTransparencyPlugin{},
                  MipGenerationPlugin{}, BackgroundMotionVectorsPlugin{});
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // An app without a render sub-app stops here, with the libraries and plugins already in place.
  if (!sub) return;
  // The upscaling and no-camera clears read the global clear colour in the
  // render world.
  if (app.get_added_plugins<fw::ExtractResourcePlugin<fw::ClearColor>>().empty())
    app.add_plugins(fw::ExtractResourcePlugin<fw::ClearColor>{});
  init_fullscreen_shader(sub->world());
  // The chain keeps the no-camera clear after the submission; both share one set, which alone
  // would not order them.
  sub->add_systems(
      render::RenderGraph{},
      fw::systems(fw::SystemConfigs(fw::system("volmar_core_pipeline::schedule::run_camera_schedules", &run_camera_schedules))
                      .in_set(render::RenderGraphSystems::Render),
                  fw::chain(fw::system("volmar_core_pipeline::schedule::submit_pending_command_buffers",
                                       &submit_pending_command_buffers),
                            fw::system("volmar_core_pipeline::schedule::no_camera_clear_pass", &no_camera_clear_pass))
                      .in_set(render::RenderGraphSystems::Submit)));
}

}  // namespace kelvo::render_passes

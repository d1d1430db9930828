#include "kelvo/render_passes/core_pipeline/core_pipeline_plugin.hpp"

#include "fw/extract/extract.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render_passes/blit/blit_plugin.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_plugin.hpp"
#include "kelvo/render_passes/upscaling/upscaling.hpp"

namespace kelvo::render_passes {

void CorePipelinePlugin::build(fw::App& app) {
  render::load_shader_library(app, fullscreen_shader_library());
  render::load_shader_library(app, tonemapping_library_module());
  app.add_plugins(BlitPlugin{}, TonemappingPlugin{}, UpscalingPlugin{});
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  init_fullscreen_shader(sub->world());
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

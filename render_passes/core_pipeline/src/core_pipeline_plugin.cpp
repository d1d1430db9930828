#include "kelvo/render_passes/core_pipeline/core_pipeline_plugin.hpp"

#include "fw/extract/extract.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render_passes/blit/blit_plugin.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"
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
}

}  // namespace kelvo::render_passes

#include "kelvo/lit_renderer/fog/fog_plugin.hpp"

#include "fw/ecs/schedule.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/lit_renderer/fog/fog_uniforms.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {

void FogPlugin::build(fw::App& app) {
  // 1: the laws, kept loaded like the rest of the lit library.
  render::load_shader_library(app, fog_shader_library());
  // 2: every camera's fog, visible or not.
  app.add_plugins(fw::ExtractComponentPlugin<DistanceFog>{});
  // 3
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  // The empty buffer goes in at build rather than at render start-up: a
  // render world stepped without its start-up schedule still uploads.
  if (!sub->world().contains_resource<FogUniformBuffer>()) sub->world().insert_resource(FogUniformBuffer{});
  sub->add_systems(render::Render{}, fw::SystemConfigs(fw::system(UPLOAD_FOG_UNIFORMS_SYSTEM, &upload_fog_uniforms))
                                         .in_set(render::RenderSystems::PrepareResources));
}

}  // namespace kelvo::lit_renderer

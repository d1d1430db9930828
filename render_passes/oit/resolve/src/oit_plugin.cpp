/*
 * Wires order-independent transparency into the main and render apps: settings extraction and an
 * MSAA check on the main side, then buffer set-up, buffer preparation and the resolve pass on the
 * render side. The systems here are added without asking what the GPU supports. That check runs
 * later, in OitResolvePlugin::finish, and after a refusal the resolve pass finds no
 * OitResolveLayouts and returns at once.
 */
#include "kelvo/render_passes/oit/resolve/oit_plugin.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render_passes/core_3d/main_transparent_pass_3d.hpp"
#include "kelvo/render_passes/oit/oit_buffers.hpp"
#include "kelvo/render_passes/oit/resolve/oit_resolve_pass.hpp"
#include "kelvo/render_passes/oit/resolve/oit_resolve_plugin.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::render_passes {

void OrderIndependentTransparencyPlugin::build(fw::App& app) {
  // Loaded and kept, so the lit fragment shader can import oit_draw.
  for (const render::EmbeddedShader& m : oit_shader_library())
    if (m.path == OIT_DRAW_SHADER_PATH) render::load_shader_library(app, std::span<const render::EmbeddedShader>(&m, 1));
  app.add_plugins(fw::ExtractComponentPlugin<OrderIndependentTransparencySettings>{}, OitResolvePlugin{});
  app.add_systems(fw::Update{}, fw::system("volmar_core_pipeline::oit::check_msaa_with_oit", &check_msaa_with_oit));
  // Without a render sub-app the main-world set-up above stays installed and the rest is skipped.
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  sub->add_systems(render::RenderStartup{}, fw::system("volmar_core_pipeline::oit::init_oit_buffers", &init_oit_buffers));
  sub->add_systems(
      render::Render{},
      fw::systems(fw::SystemConfigs(fw::system("volmar_core_pipeline::oit::add_depth_texture_binding_usage",
                                               &add_depth_texture_binding_usage<OrderIndependentTransparencySettings>))
                      .in_set(render::RenderSystems::PrepareViews)
                      .ambiguous_with(render::RenderSystems::PrepareViews),
                  fw::SystemConfigs(fw::system("volmar_core_pipeline::oit::prepare_oit_buffers", &prepare_oit_buffers))
                      .in_set(render::RenderSystems::PrepareResources)));
  // The resolve consumes the lists that the transparent draws fill, so it must follow that pass;
  // run earlier, it would blend lists that lack this frame's fragments.
  sub->add_systems(Core3d{},
                   fw::SystemConfigs(fw::system("volmar_core_pipeline::oit::resolve::node::oit_resolve", &run_oit_resolve_pass))
                       .in_set(Core3dPassSet::MainPass)
                       .after(fw::system("volmar_core_pipeline::core_3d::main_transparent_pass_3d", &main_transparent_pass_3d)));
}

}  // namespace kelvo::render_passes

#include "kelvo/render_passes/oit/resolve/oit_plugin.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::render_passes {

void count_oit_cameras(fw::Query<fw::Entity, fw::With<render::ExtractedCamera>, fw::With<OrderIndependentTransparencySettings>> cameras,
                       fw::Option<fw::Res<render::CorePassCounts>> counts) {
  if (!counts) return;
  std::uint64_t n = 0;
  for (fw::Entity e : cameras) {
    (void)e;
    ++n;
  }
  auto& most = (*counts)->counts->oit_cameras;
  std::uint64_t seen = most.load();
  while (n > seen && !most.compare_exchange_weak(seen, n)) {
  }
}

void OrderIndependentTransparencyPlugin::build(fw::App& app) {
  app.add_plugins(fw::ExtractComponentPlugin<OrderIndependentTransparencySettings>{});
  app.add_systems(fw::Update{}, fw::system("volmar_core_pipeline::oit::check_msaa_with_oit", &check_msaa_with_oit));
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  sub->add_systems(
      render::Render{},
      fw::systems(fw::SystemConfigs(fw::system("volmar_core_pipeline::oit::add_depth_texture_binding_usage",
                                               &add_depth_texture_binding_usage<OrderIndependentTransparencySettings>))
                      .in_set(render::RenderSystems::PrepareViews)
                      .ambiguous_with(render::RenderSystems::PrepareViews),
                  fw::SystemConfigs(fw::system("volmar_core_pipeline::oit::count_oit_cameras", &count_oit_cameras))
                      .in_set(render::RenderSystems::PrepareViews)));
}

}  // namespace kelvo::render_passes

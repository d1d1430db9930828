/*
 * Gives transmissive items their draw phase and wires up the systems around it. Each frame, active
 * main-world cameras become retained phases in the render world, items are re-sorted by view
 * depth, copy textures are prepared, and the transmissive pass runs between the opaque and
 * transparent passes. A RetainedViewEntity ties a view to its phase, so extraction, sorting and
 * texture preparation must agree on that key.
 */
#include "kelvo/lit_renderer/transmission/screen_space_transmission_plugin.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/lit_renderer/material/set_material_bind_group.hpp"
#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/lit_renderer/transmission/main_transmissive_pass_3d.hpp"
#include "kelvo/lit_renderer/transmission/view_transmission_texture.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/render_phase/render_command.hpp"
#include "kelvo/render_passes/core_3d/main_opaque_pass_3d.hpp"
#include "kelvo/render_passes/core_3d/main_transparent_pass_3d.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::lit_renderer {

using render_passes::Transmissive3d;

// Runs in the render world and reaches the cameras through the MainWorld resource. The set in live
// is Local and survives between runs, so it is emptied first; otherwise a camera switched off
// since the last run would still count as live.
void extract_transmissive_camera_phases(fw::World& render, fw::Local<render_passes::LiveViews> live) {
  fw::World& main = render.resource<fw::MainWorld>().get();
  live->views.clear();
  auto& phases = render.resource_mut<render::ViewSortedRenderPhases<Transmissive3d>>().bypass_change_detection();
  auto state = main.query<std::tuple<fw::Entity, const fw::Camera&>>();
  fw::Query<std::tuple<fw::Entity, const fw::Camera&>> cameras(main, state, {}, main.change_tick());
  for (auto [entity, camera] : cameras) {
    if (!camera.is_active) continue;
    // Later systems look the phase up by the view's retained_view_entity, so this key has to equal
    // that one.
    const render::RetainedViewEntity key{entity, std::nullopt, 0};
    phases.prepare_for_new_frame(key);
    live->views.insert(key);
  }
  // Drops the phase, items included, of a camera that is inactive or gone. If the camera comes
  // back it starts with an empty phase.
  phases.retain([&](const render::RetainedViewEntity& v) { return live->views.contains(v); });
}

void sort_transmissive_phases(fw::ResMut<render::ViewSortedRenderPhases<Transmissive3d>> phases,
                              fw::Query<const render::ExtractedView&> views) {
  auto& all = phases.write();
  // A view without a transmissive phase is skipped. Depths in front of the camera are negative and
  // sort ascending, so -1, -5, -3 becomes -5, -3, -1 and the farthest item is drawn first.
  views.for_each([&](const render::ExtractedView& view) {
    if (auto* phase = all.get(view.retained_view_entity))
      render_passes::update_sorted_phase_distances(*phase, view.view_depth_row());
  });
}

// The transmissive pass copies the view's main texture, so a camera with
// screen-space transmission needs the copy-source usage on it; without it
// the first frame's copy fails validation and the renderer quits.
void allow_transmission_copies(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, fw::Option<const fw::CameraMainTextureUsages&>>,
              std::tuple<fw::With<ScreenSpaceTransmission>, fw::With<fw::Camera>>>
        cameras) {
  cameras.for_each([&](fw::Entity entity, fw::Option<const fw::CameraMainTextureUsages&> usages) {
    // Starts from the camera's own usages, or the defaults if it has none, so the insert adds one
    // flag and loses none.
    fw::CameraMainTextureUsages u = usages ? *usages.get() : fw::CameraMainTextureUsages{};
    // Leaving early here avoids queuing another insert for the same camera on every update.
    if (u.usages.contains(fw::texture_usages::COPY_SRC)) return;
    u.usages.insert(fw::texture_usages::COPY_SRC);
    commands.entity(entity).insert(u);
  });
}

void ScreenSpaceTransmissionPlugin::build(fw::App& app) {
  app.add_plugins(fw::ExtractComponentPlugin<ScreenSpaceTransmission>{});
  app.add_systems(fw::PostUpdate{}, fw::system("volmar_pbr::transmission::allow_transmission_copies",
                                               &allow_transmission_copies));
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // Without a render sub-app only the main-world registrations above take effect.
  if (!sub) return;
  fw::World& render = sub->world();
  if (!render.contains_resource<render::DrawFunctions<Transmissive3d>>())
    render.insert_resource(render::DrawFunctions<Transmissive3d>{});
  render::add_render_command<Transmissive3d, render::MainPassCommands>(*sub);
  register_material_draw_function<Transmissive3d, render::MainPassCommands>(
      render, MaterialDrawFunctionLabel::MainPassTransmissiveDrawFunction);
  // The extract system fetches this resource unconditionally, so it has to exist before the first
  // extraction.
  if (!render.contains_resource<render::ViewSortedRenderPhases<Transmissive3d>>())
    render.insert_resource(render::ViewSortedRenderPhases<Transmissive3d>{});
  sub->add_systems(fw::ExtractSchedule{}, fw::system("volmar_pbr::transmission::extract_transmissive_camera_phases",
                                                     &extract_transmissive_camera_phases));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::transmission::sort_transmissive_phases",
                                                &sort_transmissive_phases))
                       .in_set(render::RenderSystems::PhaseSort));
  // The copy targets of this frame's qualifying views; the counts are shared
  // with the main world for the run's summary.
  const TransmissionCounts counts;
  // A value already in the main world wins over the local one. The render world then copies
  // whatever the main world holds, so both reach the same counter; inserting the local value into
  // each would split them in that case.
  if (!app.world().contains_resource<TransmissionCounts>()) app.insert_resource(counts);
  if (!render.contains_resource<TransmissionCounts>()) render.insert_resource(app.world().resource<TransmissionCounts>());
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system(PREPARE_VIEW_TRANSMISSION_TEXTURES_SYSTEM, &prepare_view_transmission_textures))
                       .in_set(render::RenderSystems::PrepareResources));
  // Both order edges matter: the opaque result must be in the main texture before it is copied,
  // and transparent items are drawn over the finished transmissive ones.
  sub->add_systems(render_passes::Core3d{},
                   fw::SystemConfigs(fw::system("volmar_pbr::transmission::main_transmissive_pass_3d",
                                                &main_transmissive_pass_3d))
                       .in_set(render_passes::Core3dPassSet::MainPass)
                       .after(fw::system("volmar_core_pipeline::core_3d::main_opaque_pass_3d",
                                         &render_passes::main_opaque_pass_3d))
                       .before(fw::system("volmar_core_pipeline::core_3d::main_transparent_pass_3d",
                                          &render_passes::main_transparent_pass_3d)));
}

}  // namespace kelvo::lit_renderer

/*
 * Registers the extraction, preparation and draw systems for lights and shadows, together with the
 * resources and observers they need. Data flows from the extract schedule through cluster and
 * light preparation in the render schedule to four shadow passes in the 3D camera schedule. Shadow
 * views are entities of their own, so observers despawn them when the component that lists them
 * leaves a light. Setup has two steps: systems and default resources come first, and
 * finish_light_render_systems then adds the clusterable object meta, which depends on a device
 * limit.
 */
#include "kelvo/lit_renderer/shadows/light_render_systems.hpp"

#include "fw/ecs/function_system.hpp"
#include "fw/ecs/observer.hpp"
#include "fw/ecs/schedule.hpp"
#include "kelvo/lit_renderer/lights/cluster_settings.hpp"
#include "kelvo/lit_renderer/lights/extract_clusters.hpp"
#include "kelvo/lit_renderer/lights/extract_lights.hpp"
#include "kelvo/lit_renderer/shadows/per_view_shadow_passes.hpp"
#include "kelvo/lit_renderer/shadows/prepare_clusters.hpp"
#include "kelvo/lit_renderer/shadows/shadow_queueing.hpp"
#include "kelvo/lit_renderer/shadows/shadow_samplers.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/lit_renderer/shadows/prepare_lights.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::lit_renderer {

void add_light_render_systems(fw::App& app, fw::SubApp& render) {
  render.add_systems(fw::ExtractSchedule{}, fw::system(EXTRACT_LIGHTS_SYSTEM, &extract_lights));
  // CPU clustering's extraction, unless the GPU clusters the views.
  render.add_systems(fw::ExtractSchedule{}, fw::SystemConfigs(fw::system(EXTRACT_CLUSTERS_SYSTEM, &extract_clusters))
                                                .run_if(fw::not_(fw::resource_exists<GpuClusteringActive>())));
  // prepare_clusters looks lights up in the entity_to_index map that prepare_lights fills. No
  // direct edge between the two is declared here, so their order rests on the sets they are placed
  // in.
  render.add_systems(render::Render{}, fw::SystemConfigs(fw::system(PREPARE_CLUSTERS_SYSTEM, &prepare_clusters))
                                           .in_set(render::RenderSystems::PrepareResources));
  // prepare_lights walks the sorted camera list, so it has to run after the sort. The dependency
  // is given by name, and the string must match the label of the sorting system exactly.
  render.add_systems(render::Render{},
                     fw::SystemConfigs(fw::system(PREPARE_LIGHTS_SYSTEM, &prepare_lights))
                         .in_set(render::RenderSystems::CreateViews)
                         .after(fw::Label::intern("system volmar_render::camera::sort_cameras")));
  render.add_systems(fw::ExtractSchedule{}, fw::system(SHADOW_LOD_ORIGIN_SYSTEM, &update_shadow_lod_origin_position));
  render.add_systems(render::RenderStartup{}, fw::system(SHADOW_SAMPLERS_SYSTEM, &create_shadow_samplers));
  // A shadow view's own schedule draws its phase, a camera view draws the
  // shadow views it lists. The early maps are drawn before anything of the
  // view, after GPU preprocessing's early parameter build (the early shadow
  // builds read its culling); the late ones after its late build and before
  // its main build and the main passes, which sample the maps. Without GPU
  // preprocessing those labels order nothing.
  const std::string gpu_preprocess = "system volmar_pbr::render::gpu_preprocess::";
  // These labels are plain names as well, so a changed spelling would drop the ordering just as a
  // missing system does.
  const fw::Label early_build = fw::Label::intern(gpu_preprocess + "early_prepass_indirect_parameters_building");
  const fw::Label late_build = fw::Label::intern(gpu_preprocess + "late_prepass_indirect_parameters_building");
  const fw::Label main_build = fw::Label::intern(gpu_preprocess + "main_indirect_parameters_building");
  auto early = [&](fw::SystemConfigs c) {
    return std::move(c).after(early_build).before(render_passes::Core3dPassSet::Prepass);
  };
  auto late = [&](fw::SystemConfigs c) {
    return std::move(c).after(late_build).before(main_build).before(render_passes::Core3dPassSet::MainPass);
  };
  std::vector<fw::SystemConfigs> passes;
  // The chain below runs the passes in the order they are pushed: both early passes, then both
  // late ones. Moving an entry changes the order on the GPU.
  passes.emplace_back(early(fw::system("volmar_pbr::render::light::early_shadow_view_pass", &early_shadow_view_pass)));
  passes.emplace_back(early(fw::system(PER_VIEW_EARLY_SHADOW_PASS_SYSTEM, &per_view_early_shadow_pass)));
  passes.emplace_back(late(fw::system("volmar_pbr::render::light::late_shadow_view_pass", &late_shadow_view_pass)));
  passes.emplace_back(late(fw::system(PER_VIEW_LATE_SHADOW_PASS_SYSTEM, &per_view_late_shadow_pass)));
  render.add_systems(render_passes::Core3d{},
                     fw::SystemConfigs::group(std::move(passes), fw::SystemConfigs::Chain::Chained));
  fw::World& world = render.world();
  // The first two resources replace whatever is there. Those behind a contains_resource check keep
  // an instance that was inserted earlier, along with its contents.
  world.insert_resource(render::RenderShadowLodOrigin{});
  world.insert_resource(LightMeta{});
  if (!world.contains_resource<ShadowPhases>()) world.insert_resource(ShadowPhases{});
  if (!world.contains_resource<PendingShadowQueues>()) world.insert_resource(PendingShadowQueues{});
  if (!world.contains_resource<LightKeyCache>()) world.insert_resource(LightKeyCache{});
  if (!world.contains_resource<SpecializedShadowMaterialPipelineCache>())
    world.insert_resource(SpecializedShadowMaterialPipelineCache{});
  add_light_view_despawn_observers(world);
  // Both worlds receive a copy of one summary. The render systems reach its report and lock
  // through pointers, so they can update the report with only read access to the resource.
  LightRenderSummary summary;
  app.insert_resource(summary);
  world.insert_resource(summary);
}

namespace {
// A listed view may already be gone when the observer runs, so each one is checked against the
// live entities and a missing one is skipped.
void despawn_live(fw::Commands& commands, fw::Query<fw::Entity>& alive, const std::vector<fw::Entity>& views) {
  for (fw::Entity v : views)
    if (alive.contains(v)) commands.entity(v).despawn();
}
}  // namespace

void add_light_view_despawn_observers(fw::World& world) {
  // The handler reads the list from the very component being removed, so it depends on that
  // component still being readable when the event fires.
  fw::add_observer(world, [](fw::On<fw::Remove, PointAndSpotLightViewEntities> on,
                             fw::Query<const PointAndSpotLightViewEntities&> lights, fw::Query<fw::Entity> alive,
                             fw::Commands commands) {
    if (auto light = lights.get(on.entity())) despawn_live(commands, alive, light->get().entities);
  });
  // A directional light keeps one list of cascade views per camera, so the lists of all cameras
  // are walked.
  fw::add_observer(world, [](fw::On<fw::Remove, DirectionalLightViewEntities> on,
                             fw::Query<const DirectionalLightViewEntities&> lights, fw::Query<fw::Entity> alive,
                             fw::Commands commands) {
    if (auto light = lights.get(on.entity()))
      for (const auto& [camera, views] : light->get().entities) despawn_live(commands, alive, views);
  });
}

// Storage mode needs room for at least three storage buffers in a shader stage: a limit of 8
// selects storage buffers, a limit of 2 uniform buffers. The preparation systems take this
// resource as mandatory, so this must be called before they first run.
void finish_light_render_systems(fw::SubApp& render, std::uint32_t max_storage_buffers_per_shader_stage) {
  render.world().insert_resource(GlobalClusterableObjectMeta{max_storage_buffers_per_shader_stage >= 3});
}

}  // namespace kelvo::lit_renderer

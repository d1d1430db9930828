/*
 * Connects light probes to the app: it registers their components, adds environment-map generation
 * and schedules the systems that carry probe data into the render world. During extraction the two
 * gather systems walk the 3D cameras, collect the visible probes whose images are ready into a
 * per-view record, and put that record on the camera's render entity or take it off. In the render
 * schedule, upload_view_probes writes the records to the uniform buffer and report_light_probes
 * counts them. The counts land in a report guarded by a lock, which a main-world system also
 * updates.
 */
#include "kelvo/lit_renderer/light_probe/light_probe_plugin.hpp"

#include <unordered_map>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/core/fatal.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/light_probe.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/lit_renderer/light_probe/generate/environment_map_generation.hpp"
#include "kelvo/lit_renderer/light_probe/light_probe_uniform.hpp"
#include "kelvo/lit_renderer/light_probe/view_light_probes.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::lit_renderer {

namespace {

using Cameras = fw::Extract<fw::Query<std::tuple<fw::Option<const fw::SubEntity&>, const fw::GlobalTransform&,
                                                 const fw::VisibleEntities&, fw::Option<const fw::EnvironmentMapLight&>>,
                                      fw::With<fw::Camera3d>>>;
using ReflectionProbes =
    fw::Extract<fw::Query<std::tuple<const fw::GlobalTransform&, const fw::LightProbe&, const fw::EnvironmentMapLight&,
                                     fw::Option<const fw::ParallaxCorrection&>>>>;
using IrradianceVolumes =
    fw::Extract<fw::Query<std::tuple<const fw::GlobalTransform&, const fw::LightProbe&, const fw::IrradianceVolume&>>>;
using Images = fw::Option<fw::Res<render::RenderAssets<render::GpuImage>>>;

// The record has to live on the camera's render-world entity, so a camera without that link is a
// fatal error. The gather loops call this for every camera they visit, even one with no probes.
fw::Entity render_view_of(fw::Option<const fw::SubEntity&> link) {
  if (!link) fw::fatal("View entity wasn't synced.");
  return link->entity;
}

// Removing matters as much as inserting: a view that had probes earlier and has none now would
// otherwise keep its old record. The decay strips the reference that Kind carries when an lvalue
// is passed.
template <class Kind>
void insert_or_remove(fw::Commands& commands, fw::Entity view, Kind&& probes, bool keep) {
  if (keep) commands.entity(view).insert(std::forward<Kind>(probes));
  else commands.entity(view).remove<std::decay_t<Kind>>();
}

void gather_reflection_probes(Cameras cameras, ReflectionProbes probes, Images images,
                              fw::Local<std::vector<GatheredLightProbe<EnvironmentMapIds>>> scratch,
                              fw::Commands commands) {
  // When the image resource is absent, lookups run against this empty set. No probe then counts as
  // ready, and the views lose their records instead of keeping old ones.
  static const render::RenderAssets<render::GpuImage> NONE;
  const render::RenderAssets<render::GpuImage>& gpu = images ? **images : NONE;
  const fw::TypeId probe_class = fw::TypeId::of<fw::LightProbe>();
  for (auto [link, transform, visible, own_map] : *cameras) {
    // The vector persists between runs and is shared by all cameras in the loop, so without this
    // clear one camera's probes would leak into the next.
    scratch->clear();
    // Reflection probes and irradiance volumes are looked up under the same visibility class, so
    // an entity here may be of the other kind. The failed query lookup below drops it.
    for (fw::Entity e : visible.get(probe_class)) {
      auto found = probes->get(e);
      if (!found) continue;
      auto [probe_transform, probe, light, parallax] = *found;
      const std::optional<EnvironmentMapIds> ids = prepared_environment_map_ids(light, gpu);
      // A probe missing either image is left out for this run only; the next run tests it again.
      if (!ids) continue;
      scratch->push_back(
          gather_reflection_probe(e, probe_transform.affine(), probe, light, parallax ? parallax.get() : nullptr, *ids));
    }
    // The camera's own map is registered before any probe, so it claims a texture slot first and
    // the probes share what remains.
    RenderViewEnvironmentMaps record = create_view_environment_map_probes(own_map ? own_map.get() : nullptr, gpu);
    gather_view_light_probes(*scratch, transform.translation(), record);
    // Worked out before the record is moved away below. A camera with its own map but no usable
    // probes still needs the record.
    const bool keep = !record.gpu_probes.empty() || record.view_environment_map.has_value();
    insert_or_remove(commands, render_view_of(link), std::move(record), keep);
  }
}

// Follows the same walk as gather_reflection_probes, but a volume is ready once its single voxel
// image is, and there is no per-camera entry to start the record with.
void gather_irradiance_volumes(Cameras cameras, IrradianceVolumes volumes, Images images,
                               fw::Local<std::vector<GatheredLightProbe<ImageId>>> scratch, fw::Commands commands) {
  const fw::TypeId probe_class = fw::TypeId::of<fw::LightProbe>();
  for (auto [link, transform, visible, own_map] : *cameras) {
    (void)own_map;  // a camera's own irradiance volume lights nothing
    scratch->clear();
    for (fw::Entity e : visible.get(probe_class)) {
      auto found = volumes->get(e);
      if (!found) continue;
      auto [probe_transform, probe, volume] = *found;
      // A missing image resource skips every volume, which leaves the record empty and so removes
      // it from the view.
      if (!images || !(*images)->get(volume.voxels.id())) continue;
      scratch->push_back(gather_irradiance_volume(e, probe_transform.affine(), probe, volume));
    }
    RenderViewIrradianceVolumes record;
    gather_view_light_probes(*scratch, transform.translation(), record);
    const bool keep = !record.gpu_probes.empty();
    insert_or_remove(commands, render_view_of(link), std::move(record), keep);
  }
}

// Render-world resource: every environment-map light's pair by main entity.
struct ExtractedEnvironmentMapIds {
  std::unordered_map<fw::Entity, EnvironmentMapIds> by_entity;
};

void extract_environment_map_ids(
    fw::Extract<fw::Query<std::tuple<fw::Entity, const fw::EnvironmentMapLight&>>> lights,
    fw::Option<fw::ResMut<ExtractedEnvironmentMapIds>> out) {
  if (!out) return;
  auto& table = (*out).write().by_entity;
  // Rebuilt from nothing on each run, so lights that have gone drop out. Unlike the gather
  // systems, this table also takes lights whose images are not ready yet.
  table.clear();
  for (auto [e, light] : *lights) table.emplace(e, EnvironmentMapIds{light.diffuse_map.id(), light.specular_map.id()});
}

void report_light_probes(
    fw::Query<std::tuple<fw::Option<const RenderViewEnvironmentMaps&>, fw::Option<const RenderViewIrradianceVolumes&>>,
              fw::With<render::ExtractedView>>
        views,
    fw::Option<fw::Res<LightProbeSummary>> summary) {
  if (!summary) return;
  LightProbeReport counts;
  for (auto [reflection, irradiance] : views) {
    // Every extracted view is counted, including those that carry neither record.
    ++counts.views;
    if (reflection) {
      counts.view_maps += reflection->view_environment_map.has_value() ? 1 : 0;
      counts.reflection_probes += reflection->gpu_probes.size();
    }
    if (irradiance) counts.irradiance_volumes += irradiance->gpu_probes.size();
  }
  std::lock_guard guard(*(*summary)->lock);
  LightProbeReport& r = *(*summary)->report;
  // The whole report is replaced below, so what this system does not count must be carried over
  // first. The uploads value grows by one per run, and generated_maps is owned by
  // count_generated_maps.
  counts.uploads = r.uploads + 1;
  counts.generated_maps = r.generated_maps;
  r = counts;
}

// Main world: the generated maps that have their destination images.
void count_generated_maps(fw::Query<const generate::GeneratedEnvironmentMapState&> maps,
                          fw::Option<fw::Res<LightProbeSummary>> summary) {
  if (!summary) return;
  std::size_t n = 0;
  // Counted before the lock is taken, so the lock is held only for the store.
  for (const generate::GeneratedEnvironmentMapState& s : maps) n += s.made_for > 0 ? 1 : 0;
  std::lock_guard guard(*(*summary)->lock);
  (*summary)->report->generated_maps = n;
}

}  // namespace

// The main-world set-up comes first and does not depend on rendering; everything after the sub-app
// check needs the render world.
void LightProbePlugin::build(fw::App& app) {
  // 1: the two shader modules, kept loaded; the component types and the
  // probes' visibility class.
  render::load_shader_library(app, light_probe_shader_library());
  app.register_component<fw::LightProbe>();
  app.register_component<fw::EnvironmentMapLight>();
  app.register_component<fw::IrradianceVolume>();
  app.register_component<fw::ParallaxCorrection>();
  app.register_component<fw::GeneratedEnvironmentMapLight>();
  fw::register_light_probe_hooks(app.world());
  LightProbeSummary summary;
  app.insert_resource(summary);
  // 2: environment-map generation and the environment-map pairs by entity.
  app.add_plugins(generate::EnvironmentMapGenerationPlugin{});
  app.add_systems(fw::Last{}, fw::system("volmar_pbr::light_probe::count_generated_maps", &count_generated_maps));
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // 3
  if (!sub) return;
  // The render world gets its own copy of the summary. The lock and report are reached through
  // pointers, so both worlds' systems write to the same report.
  sub->world().insert_resource(summary);
  sub->world().insert_resource(ExtractedEnvironmentMapIds{});
  sub->add_systems(fw::ExtractSchedule{}, fw::system("volmar_pbr::light_probe::extract_environment_map_ids",
                                                     &extract_environment_map_ids));
  // 4
  sub->add_systems(render::RenderStartup{}, fw::system("volmar_pbr::light_probe::init_uniform_buffer",
                                                       &init_light_probe_uniform_buffer));
  // The gather systems read main-world queries through Extract and write render entities, so they
  // belong in the extract schedule, ahead of the upload that reads their records.
  sub->add_systems(fw::ExtractSchedule{},
                   fw::system("volmar_pbr::light_probe::gather_view_probes<EnvironmentMapLight>", &gather_reflection_probes));
  sub->add_systems(fw::ExtractSchedule{},
                   fw::system("volmar_pbr::light_probe::gather_view_probes<IrradianceVolume>", &gather_irradiance_volumes));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::light_probe::upload_view_probes", &upload_view_probes))
                       .in_set(render::RenderSystems::PrepareResources));
  // No order is declared against upload_view_probes in the same set. None is needed, as the report
  // reads only the gathered records and not the buffer.
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::light_probe::report_light_probes", &report_light_probes))
                       .in_set(render::RenderSystems::PrepareResources));
}

}  // namespace kelvo::lit_renderer

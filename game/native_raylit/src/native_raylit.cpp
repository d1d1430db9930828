/*
 * Sets up ray-traced lighting for the game's cameras and keeps it in step with the scene settings.
 * install stores the requested options in the NativeRaylit resource, and a one-time device check
 * removes that resource when the adapter lacks the needed features. The post-update systems run
 * only while the resource exists, so its removal is the whole fallback to raster. While it exists,
 * cameras gain, retune or lose the lighting component as the scene's reflection setting and tier
 * change. Streamed meshes get their ray copies from the map in StreamMeshBudget, which the ray
 * surface code also fills.
 */
#include "kelvo/game/native_raylit/native_raylit.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/core/log.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/game/native_raylit/character_shadows.hpp"
#include "kelvo/game/native_raylit/ray_surfaces.hpp"
#include "kelvo/render/view/camera_settings.hpp"
#include "kelvo/render/view/msaa.hpp"

namespace kelvo::game::native_raylit {

namespace dlss = render::dlss;
using render::raylit::RaylitLighting;

// The two results differ in every position (12/8, 6/4, 5/3). update_camera_lighting relies on
// this, because it compares max_bounces alone to detect a tier change.
RayQuality ray_quality(engine::QualityProfile tier) {
  if (tier == engine::QualityProfile::Ultra) return {12, 6, 5};
  return {8, 4, 3};
}

// Used when a camera first receives the component, hence reset is set. A later tier change writes
// the three quality fields in place and leaves reset alone.
RaylitLighting initial_lighting(bool restir, RayQuality q) {
  RaylitLighting l;
  l.restir = restir;
  l.confidence_weight_cap = 8.0f;
  l.primary_di_samples = q.primary_di_samples;
  l.secondary_di_samples = q.secondary_di_samples;
  l.max_bounces = q.max_bounces;
  l.world_cache = render::raylit::RaylitWorldCache{};
  l.reset = true;
  return l;
}

// Returns true when traced lighting can stay. The opaque method is set before the feature test, so
// both outcomes share it. The budget may be null, in which case there is no ray copy map to renew.
bool apply_adapter_check(const gpu_core::Features& features, fw::Commands& commands,
                         lit_renderer::DefaultOpaqueRendererMethod& method, uploads::StreamMeshBudget* budget) {
  // The traced lighting reads forward-shaded materials either way; raster
  // lighting after a fallback keeps the same default so nothing re-specialises.
  method.value = lit_renderer::OpaqueRendererMethod::Forward;
  if (!render::raylit::has_required_features(features)) {
    FW_WARN(LOG_TARGET, "{}", ADAPTER_FALLBACK);
    // Later code learns of the fallback from the missing resource: the post-update run condition
    // turns false and lighting_summary reports raster.
    commands.remove_resource<NativeRaylit>();
    return false;
  }
  // A fresh map: handles a previous run of the upload budget made for
  // another device go with the old one.
  if (budget) budget->ray_copies.emplace();
  return true;
}

// Registered both before start-up and before each update. The done flag lets only the first run
// that finds a device do the work, so the ray copy map isn't emptied again on later updates.
void check_adapter_features(fw::Commands commands, fw::Option<fw::Res<render::RenderDevice>> device,
                            fw::Option<fw::ResMut<lit_renderer::DefaultOpaqueRendererMethod>> method,
                            fw::Option<fw::ResMut<uploads::StreamMeshBudget>> budget, fw::ResMut<AdapterCheck> check) {
  // With no device yet, done stays false and the next update tries again.
  if ((*check).done || !device) return;
  check.write().done = true;
  lit_renderer::DefaultOpaqueRendererMethod local;
  // If the default method resource doesn't exist, the check writes to a local one, which is
  // inserted at the end so that the choice isn't lost.
  lit_renderer::DefaultOpaqueRendererMethod& m = method ? (*method).write() : local;
  uploads::StreamMeshBudget* b = budget ? &(*budget).write() : nullptr;
  apply_adapter_check((*device)->device.features(), commands, m, b);
  if (!method) commands.insert_resource(local);
}

// Each camera falls into one of three cases: traced lighting is on and present, so only its
// quality is compared; on but absent, so the full set is inserted; or off, so lighting and both
// DLSS components are removed. The main texture usages and the MSAA setting are not touched when
// it goes off.
void update_camera_lighting(fw::Commands commands, fw::Res<NativeRaylit> raylit,
                            fw::Res<graphics::SceneGraphics> scene,
                            fw::Option<fw::Res<dlss::DlssSuperResolutionSupported>> super_resolution,
                            fw::Option<fw::Res<dlss::DlssRayReconstructionSupported>> ray_reconstruction,
                            GameCameras cameras) {
  const RayQuality q = ray_quality(scene->tier);
  const bool on = scene->ray_traced_reflections;
  for (auto [entity, lighting] : cameras) {
    if (on && lighting) {
      // Going from Ultra to another tier changes 5 to 3 and falls through to the update. An equal
      // value skips write(), so an unchanged camera isn't marked as changed.
      if ((**lighting).max_bounces == q.max_bounces) continue;
      RaylitLighting& l = (*lighting).write();
      l.primary_di_samples = q.primary_di_samples;
      l.secondary_di_samples = q.secondary_di_samples;
      l.max_bounces = q.max_bounces;
      FW_INFO_F(LOG_TARGET, {{"primary_di_samples", q.primary_di_samples}, {"max_bounces", q.max_bounces}},
                "Updated native Raylit quality");
      continue;
    }
    if (on) {
      fw::EntityCommands camera = commands.entity(entity);
      camera.insert(initial_lighting(raylit->restir, q));
      // STORAGE_BINDING lets shaders write the main texture directly; the copy, sampling and
      // attachment usages are listed beside it because one component carries the full set.
      camera.insert(fw::CameraMainTextureUsages{
          fw::texture_usages::COPY_SRC | fw::texture_usages::COPY_DST | fw::texture_usages::TEXTURE_BINDING |
          fw::texture_usages::STORAGE_BINDING | fw::texture_usages::RENDER_ATTACHMENT});
      camera.insert(render::Msaa::Off);
      // At most one DLSS mode is added. Ray reconstruction wins when it is requested and
      // supported. If it is requested but only super resolution is supported, the second branch
      // takes over, even with the dlss option off. With neither supported, the camera still gets
      // traced lighting.
      if (raylit->ray_reconstruction && ray_reconstruction) {
        camera.insert(dlss::DlssRayReconstruction{dlss::DlssPerfQualityMode::Quality, false});
        FW_INFO(LOG_TARGET, "Enabled DLSS Ray Reconstruction at Quality");
      } else if ((raylit->ray_reconstruction || raylit->dlss) && super_resolution) {
        camera.insert(dlss::DlssSuperResolution{dlss::DlssPerfQualityMode::Quality, false});
        FW_INFO(LOG_TARGET, "Enabled DLSS Super Resolution at Quality");
      }
      FW_INFO_F(LOG_TARGET,
                {{"restir", raylit->restir}, {"primary_di_samples", q.primary_di_samples}, {"max_bounces", q.max_bounces}},
                "Kelvo enabled native Raylit lighting");
      continue;
    }
    if (lighting)
      commands.entity(entity).remove<RaylitLighting>().remove<dlss::DlssSuperResolution>().remove<dlss::DlssRayReconstruction>();
  }
}

// Runs in the last schedule, after post-update may have added a DLSS component. Only the missing
// part is inserted, so a mip bias already on the camera keeps its value.
void ensure_dlss_jitter(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, fw::Has<render::TemporalJitter>, fw::Has<render::MipBias>>,
              fw::Or<fw::With<dlss::DlssSuperResolution>, fw::With<dlss::DlssRayReconstruction>>>
        cameras) {
  for (auto [entity, jitter, bias] : cameras) {
    if (jitter && bias) continue;
    fw::EntityCommands camera = commands.entity(entity);
    if (!jitter) camera.insert(render::TemporalJitter{});
    if (!bias) camera.insert(render::MipBias{-1.0f});
  }
}

// Looks up each mesh's ray copy by the id of the drawn mesh. StreamedRayMesh marks the entities
// served here, so when an entry disappears only those lose their ray mesh, and one attached by
// other code stays.
void attach_streamed_ray_meshes(fw::Commands commands, fw::Option<fw::Res<uploads::StreamMeshBudget>> budget,
                                StandardMeshes meshes) {
  // Null when there is no budget or its map hasn't been created. Every marked entity then loses
  // its streamed ray mesh.
  const auto* map = budget && (*budget)->ray_copies ? &*(*budget)->ray_copies : nullptr;
  for (auto [entity, mesh, streamed] : meshes) {
    if (map) {
      if (auto it = map->find(mesh.handle.id()); it != map->end()) {
        commands.entity(entity).insert(render::raylit::RaytracingMesh3d{it->second}, StreamedRayMesh{});
        continue;
      }
    }
    if (streamed) commands.entity(entity).remove<render::raylit::RaytracingMesh3d, StreamedRayMesh>();
  }
}

// Drops the ray copy of a drawn mesh that is gone or no longer used, so the map doesn't keep a
// handle for it.
void forget_removed_ray_meshes(fw::MessageReader<fw::AssetEvent<fw::Mesh>> events,
                               fw::Option<fw::ResMut<uploads::StreamMeshBudget>> budget) {
  for (const fw::AssetEvent<fw::Mesh>& e : events.read()) {
    if (e.kind != fw::AssetEventKind::Removed && e.kind != fw::AssetEventKind::Unused) continue;
    if (!budget || !(*budget)->ray_copies) continue;
    // Only a hit marks the budget changed.
    if ((*budget)->ray_copies->contains(e.id)) (*budget).write().ray_copies->erase(e.id);
  }
}

// Tells apart raster by choice and raster by fallback: the flags answer the first, the missing
// resource the second. It takes the world directly and builds its own query to count the cameras
// that carry lighting at that moment. The options print as 0 or 1.
std::string lighting_summary(fw::World& world, LightingFlags flags) {
  if (!flags.path_wanted()) return "lighting: raster (no lighting flag)";
  const NativeRaylit* raylit = world.get_resource<NativeRaylit>();
  if (!raylit) return "lighting: raster (the adapter lacks the ray-traced features)";
  std::size_t cameras = 0;
  auto state = world.query<fw::Entity, fw::With<render::raylit::RaylitLighting>>();
  fw::Query<fw::Entity, fw::With<render::raylit::RaylitLighting>> q(world, state, {}, world.change_tick());
  for (fw::Entity e : q) (void)e, ++cameras;
  return "lighting: ray-traced (restir " + std::to_string(raylit->restir) + ", ray reconstruction " +
         std::to_string(raylit->ray_reconstruction) + ", dlss " + std::to_string(raylit->dlss) + "; cameras with traced lighting " +
         std::to_string(cameras) + ")";
}

// The resource goes in before the device check is registered, since that check is what may take it
// away. Mode 1 alone selects restir; any other mode leaves it off.
void install(LightingFlags flags, fw::App& app) {
  // 1.
  app.insert_resource(NativeRaylit{.restir = flags.mode == 1,
                                   .ray_reconstruction = flags.ray_reconstruction != 0,
                                   .dlss = flags.dlss != 0});
  // 2: a finished application refuses the plugins and stops the program.
  app.add_plugins(render::raylit::RaylitPlugins{});
  // 3: before start-up; when the device comes up later, before the first
  // update that sees it (the camera system runs after, in post-update).
  app.init_resource<AdapterCheck>();
  app.add_systems(fw::PreStartup{}, fw::system("kelvo_game::native_raylit::check_adapter_features", &check_adapter_features));
  app.add_systems(fw::PreUpdate{},
                  fw::system("kelvo_game::native_raylit::check_adapter_features_on_device", &check_adapter_features));
  // 4.
  app.add_systems(fw::PostUpdate{},
                  fw::systems(fw::system("kelvo_game::native_raylit::update_camera_lighting", &update_camera_lighting),
                              fw::system("kelvo_game::native_raylit::attach_streamed_ray_meshes", &attach_streamed_ray_meshes),
                              fw::system("kelvo_game::native_raylit::forget_removed_ray_meshes", &forget_removed_ray_meshes))
                      .run_if(fw::resource_exists<NativeRaylit>()));
  // 5.
  app.add_systems(fw::Last{}, fw::system("kelvo_game::native_raylit::ensure_dlss_jitter", &ensure_dlss_jitter));
  // 6, 7.
  character_shadows::install(app);
  // This call patches lighting shaders held in the embedded asset registry, so it has to come
  // after the plugins are added.
  ray_surfaces::install(app);
}

}  // namespace kelvo::game::native_raylit

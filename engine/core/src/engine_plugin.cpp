/*
 * Connects the engine's step functions to the ECS. The systems gather resources and components
 * into plain values, call a step that decides, and write its result back as queued commands or
 * resource updates. Steps work behind change detection, and a resource is marked changed only when
 * the outcome says so, because later systems react to those marks. The plugins at the end create
 * missing resources and order the Update systems: device discovery, frame metrics, then
 * anti-aliasing and shadows, with lighting behind anti-aliasing.
 */
#include "kelvo/engine/core/engine_plugin.hpp"
#include "kelvo/engine/core/render_records_refresh.hpp"

#include <algorithm>

#include "fw/app/main_schedule.hpp"
#include "fw/ecs/commands.hpp"
#include "kelvo/engine/controls/controls_plugin.hpp"
#include "kelvo/render/core/diagnostic/render_diagnostics_plugin.hpp"
#include "kelvo/render/view/camera_settings.hpp"
#include "kelvo/render/view/msaa.hpp"

namespace kelvo::engine {

namespace {

// Negative times become 0, as the target fields are unsigned. For example, 2500000000 ns gives 2 s
// and 500000000 ns.
DiagnosticTime to_diagnostic_time(fw::Instant t) {
  const std::int64_t ns = t.raw_nanos() < 0 ? 0 : t.raw_nanos();
  return DiagnosticTime{static_cast<std::uint64_t>(ns / 1000000000), static_cast<std::uint32_t>(ns % 1000000000)};
}

// Inserts a default only when the resource is missing, so a value the host put in before the
// plugin is built survives.
template <class T>
void ensure_resource(fw::App& app) {
  if (!app.world().contains_resource<T>()) app.insert_resource(T{});
}

// Shared by the registrations and the ordering constraints in DrovanEnginePlugin::build, so that
// both name a system in the same way.
constexpr const char* DISCOVER = "kelvo::engine::discover_render_device";
constexpr const char* RECORD_METRICS = "kelvo::engine::record_frame_metrics";
constexpr const char* ASSIGN_AA = "kelvo::engine::assign_profile_anti_aliasing";
constexpr const char* SHADOWS = "kelvo::engine::apply_shadow_quality";
constexpr const char* APPLY_AA = "kelvo::engine::apply_camera_anti_aliasing";
constexpr const char* RENDER_SCALE = "kelvo::engine::update_render_scale_surface";
constexpr const char* CAMERA_LIGHTING = "kelvo::engine::apply_camera_lighting";

// Plays one lighting decision back onto the camera. The component field matters only for Remove;
// the insert operations use their own payload, or a default value for SSR.
void queue_lighting(fw::EntityCommands& camera, const LightingCommand& c) {
  using Op = LightingCommand::Op;
  switch (c.op) {
    case Op::InsertSsao: camera.insert(c.ssao); break;
    case Op::InsertSsr: camera.insert(lit_renderer::ScreenSpaceReflections{}); break;
    case Op::InsertManaged: camera.insert(c.managed); break;
    case Op::InsertApplied: camera.insert(c.applied); break;
    // Both tracking components go together. Without ManagedCameraLighting the camera no longer
    // matches the released query, so its cleanup does not repeat.
    case Op::RemoveTracking: camera.remove<ManagedCameraLighting, AppliedCameraLighting>(); break;
    case Op::Remove:
      switch (c.component) {
        case LightingComponent::Ssao: camera.remove<lit_renderer::ScreenSpaceAmbientOcclusion>(); break;
        case LightingComponent::Ssr: camera.remove<lit_renderer::ScreenSpaceReflections>(); break;
        case LightingComponent::DepthPrepass: camera.remove<render_passes::DepthPrepass>(); break;
        case LightingComponent::NormalPrepass: camera.remove<render_passes::NormalPrepass>(); break;
        case LightingComponent::DeferredPrepass: camera.remove<render_passes::DeferredPrepass>(); break;
      }
      break;
  }
}

void remove_aa(fw::EntityCommands& camera, AaComponent c) {
  switch (c) {
    case AaComponent::Fxaa: camera.remove<fw::Fxaa>(); break;
    case AaComponent::Smaa: camera.remove<fw::Smaa>(); break;
    case AaComponent::TemporalAntiAliasing: camera.remove<fw::TemporalAntiAliasing>(); break;
    case AaComponent::TemporalJitter: camera.remove<render::TemporalJitter>(); break;
    case AaComponent::MipBias: camera.remove<render::MipBias>(); break;
    case AaComponent::Msaa: camera.remove<render::Msaa>(); break;
  }
}

void insert_aa(fw::EntityCommands& camera, const InsertAaComponent& c) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // MsaaSamples is the engine's own enum and has to become the renderer's component by a
        // cast, so the values of the two must match. The other alternatives are components
        // already.
        if constexpr (std::is_same_v<T, MsaaSamples>) camera.insert(static_cast<render::Msaa>(v));
        else camera.insert(v);
      },
      c);
}

}  // namespace

// An absent adapter or device is passed on as a null pointer, which the step treats as a lost or
// not yet present device.
void discover_render_device(fw::Option<fw::Res<RenderAdapter>> adapter, fw::Option<fw::Res<RenderDevice>> device,
                            fw::ResMut<DeviceCapabilities> caps, fw::ResMut<DynamicQualityController> controller) {
  const RenderAdapter* a = adapter ? &**adapter : nullptr;
  const RenderDevice* d = device ? &**device : nullptr;
  const bool changed = (adapter && (*adapter).is_changed()) || (device && (*device).is_changed());
  // The step gets both objects without marking them. Taking them mutably the normal way on each
  // frame would make readers of the change marks, such as the shadow system, see a new controller
  // every time.
  const DiscoveryOutcome out = discover_render_device_step(a, d, changed, caps.bypass_change_detection(),
                                                           controller.bypass_change_detection());
  if (out.capabilities_changed) caps.set_changed();
  if (out.controller_changed) controller.set_changed();
}

void record_frame_metrics(fw::Res<fw::Time<>> time, fw::ResMut<DynamicQualityController> controller,
                          fw::ResMut<RuntimeMetrics> metrics) {
  RuntimeMetrics& m = metrics.bypass_change_detection();
  // The step raises the frame count exactly when the frame time is usable, so comparing the count
  // shows whether the metrics were touched.
  const std::uint64_t frames_before = m.frames;
  if (record_frame_metrics_step(time->delta_secs(), controller.bypass_change_detection(), m))
    controller.set_changed();
  // A frame without a usable time leaves the metrics untouched and unmarked.
  if (m.frames != frames_before) metrics.set_changed();
}

// Only 3D cameras that carry ProfileAntiAliasing follow the profile; on the others the method is
// left as it was set.
void assign_profile_anti_aliasing(
    fw::Commands commands, fw::Res<DynamicQualityController> controller,
    fw::Query<std::tuple<fw::Entity, fw::Option<const CameraAntiAliasing&>>, fw::With<ProfileAntiAliasing>, fw::With<fw::Camera3d>> cameras) {
  const CameraAntiAliasing method = profile_anti_aliasing(controller->applied().profile);
  // The method is inserted only where it differs. Inserting it on every frame would mark it
  // changed, and apply_camera_anti_aliasing would strip and rebuild the camera's components each
  // time.
  for (auto [entity, current] : cameras)
    if (!current || *current != method) commands.entity(entity).insert(method);
}

// Runs for cameras whose method was added or changed, whether by the profile or by the host. The
// commands are queued in list order, so the removals come before the insert of the chosen method.
void apply_camera_anti_aliasing(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, const CameraAntiAliasing&>, fw::With<fw::Camera3d>, fw::Changed<CameraAntiAliasing>> cameras) {
  for (auto [entity, method] : cameras) {
    fw::EntityCommands camera = commands.entity(entity);
    for (const AaCommand& c : camera_anti_aliasing_commands(method)) {
      if (const auto* r = std::get_if<RemoveAaComponents>(&c)) {
        for (AaComponent k : r->components) remove_aa(camera, k);
      } else {
        insert_aa(camera, std::get<InsertAaComponent>(c));
      }
    }
  }
}

// Works in two passes: cameras that lost their CameraLightingEffects are cleaned up, then those
// that have them are brought up to date. The queries cannot overlap, since one requires the
// component and the other excludes it.
void apply_camera_lighting(
    fw::Commands commands, fw::Res<DeviceCapabilities> caps,
    fw::Query<std::tuple<fw::Entity, const ManagedCameraLighting&>, fw::Without<CameraLightingEffects>> released,
    fw::Query<std::tuple<fw::Entity, fw::Ref<CameraLightingEffects>, fw::Option<const render::Msaa&>,
                         fw::Option<const CameraAntiAliasing&>, fw::Option<const ManagedCameraLighting&>,
                         fw::Option<const AppliedCameraLighting&>, fw::Option<const lit_renderer::ScreenSpaceAmbientOcclusion&>,
                         fw::Has<lit_renderer::ScreenSpaceReflections>, fw::Has<render_passes::DepthPrepass>,
                         fw::Has<render_passes::NormalPrepass>, fw::Has<render_passes::DeferredPrepass>>,
              fw::With<fw::Camera3d>> cameras) {
  for (auto [entity, managed] : released) {
    fw::EntityCommands camera = commands.entity(entity);
    for (const LightingCommand& c : camera_lighting_cleanup(managed)) queue_lighting(camera, c);
  }
  for (auto [entity, effects, msaa, aa, managed, applied, ssao, ssr, depth, normal, deferred] : cameras) {
    // A camera without an Msaa component is taken as Sample4, so it counts as multisampled and
    // SSAO and SSR report MsaaConflict, unless an earlier test fails or the host owns the effect.
    // A missing anti-aliasing method stays empty and does not count as MSAA.
    LightingCameraView view{.entity = entity,
                            .effects = *effects,
                            .effects_changed = effects.is_changed(),
                            .msaa = msaa ? static_cast<MsaaSamples>(*msaa) : MsaaSamples::Sample4,
                            .anti_aliasing = aa ? std::optional<CameraAntiAliasing>(*aa) : std::nullopt,
                            .managed = managed ? std::optional<ManagedCameraLighting>(*managed) : std::nullopt,
                            .applied = applied ? std::optional<AppliedCameraLighting>(*applied) : std::nullopt,
                            .has_ssao = ssao.has_value(),
                            .has_ssr = ssr,
                            .has_depth_prepass = depth,
                            .has_normal_prepass = normal,
                            .has_deferred_prepass = deferred};
    fw::EntityCommands camera = commands.entity(entity);
    // The list ends with the updated record of managed components, which the next run reads back
    // through the view.
    for (const LightingCommand& c : camera_lighting_commands(*caps, view)) queue_lighting(camera, c);
  }
}

// Collects the lights and change marks into plain input, lets the step choose the map size and
// cascades, and writes them back when the step ran.
void apply_shadow_quality(
    fw::Commands commands, fw::Res<DynamicQualityController> controller,
    fw::Option<fw::ResMut<fw::DirectionalLightShadowMap>> shadow_map,
    fw::Query<std::tuple<fw::Entity, const fw::DirectionalLight&, fw::Option<const AuthoredShadowCascades&>>> lights,
    fw::Query<fw::Entity, fw::Or<fw::Changed<fw::DirectionalLight>, fw::Changed<AuthoredShadowCascades>>> changed,
    fw::RemovedComponents<AuthoredShadowCascades> removed_authored,
    fw::RemovedComponents<fw::DirectionalLight> removed_lights, fw::ResMut<AppliedQuality> applied) {
  // Both removal readers are drained every run so old notices never count twice.
  const bool authored_removed = !removed_authored.read().empty();
  const bool light_removed = !removed_lights.read().empty();
  // Holds the lights whose light or authored cascades changed, so the loop below can set the flag
  // for each light.
  std::vector<fw::Entity> changed_lights;
  for (fw::Entity e : changed) changed_lights.push_back(e);

  // entities and views are filled side by side: index i means the same light in both, and later in
  // light_configs too.
  std::vector<fw::Entity> entities;
  std::vector<ShadowLightView> views;
  for (auto [entity, light, authored] : lights) {
    entities.push_back(entity);
    const bool light_changed =
        std::find(changed_lights.begin(), changed_lights.end(), entity) != changed_lights.end();
    // The view points at the authored cascades and does not copy them, so it is valid only while
    // the component stays in place, here until the step returns.
    views.push_back(ShadowLightView{light.shadows_enabled, authored ? &*authored : nullptr, light_changed});
  }

  // The step works on a local copy of the map size, so looking at it does not mark the framework's
  // setting as changed. Without that setting the pointer stays null.
  std::uint32_t size = 0;
  std::uint32_t* size_slot = nullptr;
  if (shadow_map) {
    size = (**shadow_map).size;
    size_slot = &size;
  }
  const ShadowQualityInput in{&*controller, controller.is_changed(), size_slot,
                              shadow_map && (*shadow_map).is_changed(), views, authored_removed, light_removed};
  const ShadowQualityOutcome out = apply_shadow_quality_step(in, applied.bypass_change_detection());
  // When the step did not run, light_configs is empty and must not be indexed by the loop below.
  if (!out.ran) return;
  applied.set_changed();
  if (shadow_map) (*shadow_map).write().size = size;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    // An empty entry means that this light keeps the cascade configuration it has.
    if (!out.light_configs[i]) continue;
    fw::CascadeShadowConfig config;
    // Builder settings go through the framework's builder, which computes the bounds; explicit
    // cascades already hold their bounds and are passed on as they are.
    if (const auto* b = std::get_if<CascadeBuilderSettings>(&*out.light_configs[i])) {
      config = fw::CascadeShadowConfigBuilder{b->num_cascades, b->minimum_distance, b->maximum_distance,
                                              b->first_cascade_far_bound, b->overlap_proportion}
                   .build();
    } else {
      const auto& e = std::get<ExplicitCascades>(*out.light_configs[i]);
      config = fw::CascadeShadowConfig{e.bounds, e.overlap_proportion, e.minimum_distance};
    }
    commands.entity(entities[i]).insert(std::move(config));
  }
}

// Replaces the whole controller, so samples, timers and pressure steps from before are gone. It is
// registered for Startup, so a later edit of EngineConfig does not reach the controller through
// this system.
void apply_engine_config(fw::Commands commands, fw::Res<EngineConfig> config, fw::Res<DeviceCapabilities> caps,
                         fw::ResMut<DynamicQualityController> controller) {
  EngineStartup startup = apply_engine_config_step(*config, *caps);
  controller.write() = std::move(startup.controller);
  // Uses the rate from the effective configuration, which is the default one if the given
  // configuration was rejected.
  commands.insert_resource(fw::Time<fw::Fixed>::from_hz(startup.effective.fixed_update_hz));
}

// Copies the diagnostics into plain entries and replaces the metrics with the step's result on
// each run.
void collect_gpu_durations(fw::Option<fw::Res<RenderDevice>> device, fw::Option<fw::Res<fw::DiagnosticsStore>> store,
                           fw::ResMut<GpuDurationMetrics> metrics) {
  std::vector<DiagnosticEntry> entries;
  // The store's clock and this one are the same monotonic clock.
  const DiagnosticTime now = to_diagnostic_time(fw::Instant::now());
  if (store) {
    const fw::DiagnosticsStore& s = **store;
    entries.reserve(s.size());
    for (const auto& [path, d] : s) {
      std::optional<DiagnosticEntry::Measurement> last;
      // A diagnostic without a measurement still gets an entry, with an empty last value, so the
      // step can tell it from a path that is not in the store.
      if (auto m = d.measurement()) last = DiagnosticEntry::Measurement{m->value, to_diagnostic_time(m->time)};
      entries.push_back(DiagnosticEntry{path.as_str(), last});
    }
  }
  // A missing store is passed as null and an empty one as an empty list, which keeps the two cases
  // apart.
  metrics.write() = collect_gpu_durations_step(device ? &**device : nullptr, store ? &entries : nullptr, now);
}

void GpuDurationMetricsPlugin::build(fw::App& app) {
  ensure_resource<GpuDurationMetrics>(app);
  // The render diagnostics plugin is added only if the app does not have it yet, so a host may add
  // it first.
  if (app.get_added_plugins<render::RenderDiagnosticsPlugin>().empty()) app.add_plugins(render::RenderDiagnosticsPlugin{});
  app.add_systems(fw::Update{}, fw::system("kelvo::engine::collect_gpu_durations", &collect_gpu_durations));
}

// Adds the plugins this one relies on, fills in missing resources and registers the systems.
// Plugins and resources the host supplied beforehand are kept.
void DrovanEnginePlugin::build(fw::App& app) {
  if (!app.is_plugin_added<controls::SorvikControlsPlugin>()) app.add_plugins(controls::SorvikControlsPlugin{});
  if (!app.is_plugin_added<GpuDurationMetricsPlugin>()) app.add_plugins(GpuDurationMetricsPlugin{});
  ensure_resource<AppliedQuality>(app);
  ensure_resource<QualitySurface>(app);
  // Discovery runs first, so a tier adopted from a new device is in place before the frame is
  // recorded against it.
  app.add_systems(fw::Update{},
                  fw::SystemConfigs(fw::system(DISCOVER, &discover_render_device)).before(fw::system(RECORD_METRICS, &record_frame_metrics)));
  // Following the metrics lets the method come from the profile that this frame's quality step
  // left in place.
  app.add_systems(fw::Update{},
                  fw::SystemConfigs(fw::system(ASSIGN_AA, &assign_profile_anti_aliasing)).after(fw::system(RECORD_METRICS, &record_frame_metrics)));
  // The shadow step likewise sees a quality change in the frame that made it.
  app.add_systems(fw::Update{},
                  fw::SystemConfigs(fw::system(SHADOWS, &apply_shadow_quality)).after(fw::system(RECORD_METRICS, &record_frame_metrics)));
  // Assignment comes before application, so a method chosen for the profile is queued ahead of the
  // step that expands it into components.
  app.add_systems(fw::Update{},
                  fw::SystemConfigs(fw::system(APPLY_AA, &apply_camera_anti_aliasing)).after(fw::system(ASSIGN_AA, &assign_profile_anti_aliasing)));
  app.add_systems(fw::Update{}, fw::SystemConfigs(fw::system(RENDER_SCALE, &update_render_scale_surface))
                                    .after(fw::system(SHADOWS, &apply_shadow_quality)));
  // Lighting depends on the device record and on the MSAA state, so it follows both systems that
  // update them. In the other order it could decide on the previous device or method.
  app.add_systems(fw::Update{}, fw::SystemConfigs(fw::system(CAMERA_LIGHTING, &apply_camera_lighting))
                                    .after(fw::system(DISCOVER, &discover_render_device))
                                    .after(fw::system(APPLY_AA, &apply_camera_anti_aliasing)));
  ensure_resource<EngineConfig>(app);
  ensure_resource<DeviceCapabilities>(app);
  ensure_resource<RuntimeMetrics>(app);
  ensure_resource<DynamicQualityController>(app);
  app.add_systems(fw::Startup{}, fw::system("kelvo::engine::apply_engine_config", &apply_engine_config));
  app.add_systems(fw::PreUpdate{}, fw::system("kelvo::engine::refresh_render_records", &refresh_render_records));
  // The constraints above already refer to this system by name; this call is what adds it to the
  // schedule.
  app.add_systems(fw::Update{}, fw::system(RECORD_METRICS, &record_frame_metrics));
}

}  // namespace kelvo::engine

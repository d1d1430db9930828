#pragma once
// The one plugin through which an application takes in the engine layer: the
// controls, the GPU duration metrics, the engine's resources with their
// starting values, the start-up configuration check and the per-frame
// device-discovery, metrics and quality systems.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/diagnostic/diagnostics_store.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/light.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/time/time.hpp"
#include "kelvo/engine/core/applied_quality.hpp"
#include "kelvo/engine/core/camera_anti_aliasing.hpp"
#include "kelvo/engine/core/camera_lighting.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render_passes/core_3d/prepass.hpp"
#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/engine/core/engine_config.hpp"
#include "kelvo/engine/core/gpu_duration_metrics.hpp"
#include "kelvo/engine/core/render_scale_surface.hpp"
#include "kelvo/engine/core/runtime_metrics.hpp"
#include "kelvo/engine/core/shadow_quality.hpp"

namespace kelvo::engine {

// Adds the render diagnostics (their measurements reach the framework's
// DiagnosticsStore) and collects the passes' GPU durations from the store.
class GpuDurationMetricsPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
};

class DrovanEnginePlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
};

// Systems (names as registered: "kelvo::engine::<name>").
void discover_render_device(fw::Option<fw::Res<RenderAdapter>> adapter, fw::Option<fw::Res<RenderDevice>> device,
                            fw::ResMut<DeviceCapabilities> caps, fw::ResMut<DynamicQualityController> controller);
void record_frame_metrics(fw::Res<fw::Time<>> time, fw::ResMut<DynamicQualityController> controller,
                          fw::ResMut<RuntimeMetrics> metrics);
void assign_profile_anti_aliasing(
    fw::Commands commands, fw::Res<DynamicQualityController> controller,
    fw::Query<std::tuple<fw::Entity, fw::Option<const CameraAntiAliasing&>>, fw::With<ProfileAntiAliasing>, fw::With<fw::Camera3d>> cameras);
// Puts each changed CameraAntiAliasing's components on its camera (the
// commands of camera_anti_aliasing_commands, in order).
void apply_camera_anti_aliasing(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, const CameraAntiAliasing&>, fw::With<fw::Camera3d>, fw::Changed<CameraAntiAliasing>> cameras);
// Screen-space ambient occlusion and reflections by what the device and the
// camera's anti-aliasing allow, with the prepasses they need (the steps of
// camera_lighting_commands queued in order).
void apply_camera_lighting(
    fw::Commands commands, fw::Res<DeviceCapabilities> caps,
    fw::Query<std::tuple<fw::Entity, const ManagedCameraLighting&>, fw::Without<CameraLightingEffects>> released,
    fw::Query<std::tuple<fw::Entity, fw::Ref<CameraLightingEffects>, fw::Option<const render::Msaa&>,
                         fw::Option<const CameraAntiAliasing&>, fw::Option<const ManagedCameraLighting&>,
                         fw::Option<const AppliedCameraLighting&>, fw::Option<const lit_renderer::ScreenSpaceAmbientOcclusion&>,
                         fw::Has<lit_renderer::ScreenSpaceReflections>, fw::Has<render_passes::DepthPrepass>,
                         fw::Has<render_passes::NormalPrepass>, fw::Has<render_passes::DeferredPrepass>>,
              fw::With<fw::Camera3d>> cameras);
void apply_shadow_quality(
    fw::Commands commands, fw::Res<DynamicQualityController> controller,
    fw::Option<fw::ResMut<fw::DirectionalLightShadowMap>> shadow_map,
    fw::Query<std::tuple<fw::Entity, const fw::DirectionalLight&, fw::Option<const AuthoredShadowCascades&>>> lights,
    fw::Query<fw::Entity, fw::Or<fw::Changed<fw::DirectionalLight>, fw::Changed<AuthoredShadowCascades>>> changed,
    fw::RemovedComponents<AuthoredShadowCascades> removed_authored,
    fw::RemovedComponents<fw::DirectionalLight> removed_lights, fw::ResMut<AppliedQuality> applied);
void apply_engine_config(fw::Commands commands, fw::Res<EngineConfig> config, fw::Res<DeviceCapabilities> caps,
                         fw::ResMut<DynamicQualityController> controller);
void collect_gpu_durations(fw::Option<fw::Res<RenderDevice>> device, fw::Option<fw::Res<fw::DiagnosticsStore>> store,
                           fw::ResMut<GpuDurationMetrics> metrics);

}  // namespace kelvo::engine

#include "fw/asset/assets.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/window/window.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::engine {

// The layer the present quad and its camera share, apart from the scene.
inline constexpr std::size_t PRESENT_LAYER = 31;

// The handles behind QualitySurface's ids, and the camera targets the
// surface took over.
struct SurfaceObjects {
  std::map<std::uint64_t, fw::Handle<fw::Image>> images;
  std::map<std::uint64_t, fw::Handle<lit_renderer::StandardMaterial>> materials;
  std::optional<fw::Handle<fw::Mesh>> quad_mesh;
};

// Renders the managed camera at the applied render scale (the steps of
// update_render_scale_surface_step over the asset stores and commands). In
// DrovanEnginePlugin's Update after apply_shadow_quality.
void update_render_scale_surface(
    fw::Commands commands, fw::Res<DynamicQualityController> controller, fw::ResMut<AppliedQuality> applied,
    fw::ResMut<QualitySurface> surface, fw::Option<fw::Res<RenderPixelBudget>> budget,
    fw::Query<const fw::Window&, fw::With<fw::PrimaryWindow>> windows,
    fw::Query<std::tuple<fw::Entity, fw::Mut<fw::Camera>, fw::Option<const CameraAntiAliasing&>,
                         fw::Has<DrovanCameraQuality>>,
              fw::With<fw::Camera3d>> cameras,
    fw::Option<fw::ResMut<fw::Assets<fw::Image>>> images,
    fw::Option<fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>>> materials,
    fw::Option<fw::ResMut<fw::Assets<fw::Mesh>>> meshes, fw::Local<SurfaceObjects> objects);

}  // namespace kelvo::engine

#pragma once
// The ray-traced lighting path of the game (asked for by "--raylit",
// "--restir", "--dlss" or "--ray-reconstruction").
//
//   if (flags.path_wanted()) native_raylit::install(flags, app);  // last
//
// The install adds the ray-traced lighting package, the NativeRaylit
// switch and the game's systems: an adapter check before start-up that
// falls back to raster lighting without the tracer's features, the camera
// system that puts the lighting (and DLSS, where the system offers it) on
// the game camera and follows the quality tier, the streamed ray meshes,
// the DLSS jitter, the character shadows and the ray surfaces.
//
// Threads: main world (the ray-input log in the render world). Cost: the
// per-frame systems touch only changed entities and the game camera.
// Failure: a device without the features loses NativeRaylit for good (one
// warning); adding the package to a finished application stops the
// program with the framework's text.

#include <cstdint>
#include <string>
#include <string_view>

#include "fw/app/app.hpp"
#include "fw/asset/asset_event.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/mesh3d.hpp"
#include "kelvo/game/scene_look/lighting_flags.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/uploads/stream_budget.hpp"
#include "kelvo/gpu_core/types.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"
#include "kelvo/render/dlss/dlss.hpp"
#include "kelvo/render/raylit/raylit.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/view/camera_settings.hpp"

namespace kelvo::game::native_raylit {

inline constexpr std::string_view LOG_TARGET = "kelvo_game::native_raylit";
inline constexpr std::string_view ADAPTER_FALLBACK = "The selected Vulkan adapter lacks Raylit features. Using raster lighting.";

// Marks an entity whose ray-tracing mesh came from the ray-mesh map.
struct StreamedRayMesh {};

// Whether the adapter check has run (it waits for the device when the
// device is not up before start-up).
struct AdapterCheck {
  bool done = false;
};

// The lighting settings of one quality tier.
struct RayQuality {
  std::uint32_t primary_di_samples = 8;
  std::uint32_t secondary_di_samples = 4;
  std::uint32_t max_bounces = 3;
  friend bool operator==(const RayQuality&, const RayQuality&) = default;
};
// 12, 6, 5 at Ultra; 8, 4, 3 otherwise.
RayQuality ray_quality(engine::QualityProfile tier);
// The camera's lighting component as first inserted.
render::raylit::RaylitLighting initial_lighting(bool restir, RayQuality q);

// The adapter check over a feature set: keeps the path (forward default
// method, a fresh empty ray-copy map) or queues NativeRaylit's removal with
// the warning. Returns whether the path was kept.
bool apply_adapter_check(const gpu_core::Features& features, fw::Commands& commands,
                         lit_renderer::DefaultOpaqueRendererMethod& method, uploads::StreamMeshBudget* budget);

// Pre-start-up, and again before each update until the device is up.
void check_adapter_features(fw::Commands commands, fw::Option<fw::Res<render::RenderDevice>> device,
                            fw::Option<fw::ResMut<lit_renderer::DefaultOpaqueRendererMethod>> method,
                            fw::Option<fw::ResMut<uploads::StreamMeshBudget>> budget, fw::ResMut<AdapterCheck> check);

using GameCameras =
    fw::Query<std::tuple<fw::Entity, fw::Option<fw::Mut<render::raylit::RaylitLighting>>>, fw::With<GameCamera>>;

// Post-update while NativeRaylit exists.
void update_camera_lighting(fw::Commands commands, fw::Res<NativeRaylit> raylit,
                            fw::Res<graphics::SceneGraphics> scene,
                            fw::Option<fw::Res<render::dlss::DlssSuperResolutionSupported>> super_resolution,
                            fw::Option<fw::Res<render::dlss::DlssRayReconstructionSupported>> ray_reconstruction,
                            GameCameras cameras);

// Last: cameras with a DLSS component get TemporalJitter and MipBias -1
// where they lack them.
void ensure_dlss_jitter(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, fw::Has<render::TemporalJitter>, fw::Has<render::MipBias>>,
              fw::Or<fw::With<render::dlss::DlssSuperResolution>, fw::With<render::dlss::DlssRayReconstruction>>>
        cameras);

using StandardMeshes =
    fw::Query<std::tuple<fw::Entity, const fw::Mesh3d&, fw::Has<StreamedRayMesh>>,
              std::tuple<fw::With<lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>>,
                         fw::Or<fw::Changed<fw::Mesh3d>, fw::Added<lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>>>>>;

// Post-update while NativeRaylit exists: the ray-mesh map's entry for a
// changed mesh goes on the entity, or a stale one comes off.
void attach_streamed_ray_meshes(fw::Commands commands, fw::Option<fw::Res<uploads::StreamMeshBudget>> budget,
                                StandardMeshes meshes);

// Post-update while NativeRaylit exists: removed or unused meshes leave
// the map.
void forget_removed_ray_meshes(fw::MessageReader<fw::AssetEvent<fw::Mesh>> events,
                               fw::Option<fw::ResMut<uploads::StreamMeshBudget>> budget);

// The run summary: "lighting: raster (no lighting flag)", "lighting:
// raster (the adapter lacks the ray-traced features)" or "lighting:
// ray-traced (restir R, ray reconstruction X, dlss D; cameras C)".
std::string lighting_summary(fw::World& world, LightingFlags flags);

// The whole path; called last by the entry when the mode is not 2.
void install(LightingFlags flags, fw::App& app);

}  // namespace kelvo::game::native_raylit

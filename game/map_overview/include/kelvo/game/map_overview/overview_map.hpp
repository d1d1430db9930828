#pragma once
// The city overview map: the overview mesh drawn on its own render layer
// above the city, and the blend that flies the game camera up into a
// top-down map view and back as the HUD's map-camera values ask.
//
//   app.add_systems(fw::Startup{}, fw::system("kelvo::map_overview::setup_overview", &setup_overview));
//   app.add_systems(fw::Update{}, fw::system("kelvo::map_overview::spawn_overview", &spawn_overview)
//                                     .before(blend));
//   app.add_systems(fw::Update{}, fw::system("kelvo::map_overview::blend_map_camera", &blend_map_camera)
//                                     .after(camera_writers).before(status_report));
//
// The blend starts each frame from the camera transform and far plane the
// vehicle camera and the sun and camera-quality systems left, so it must
// run after them; it is the last writer of the camera before the report.
//
// Threads: main world only.
// Cost: a frame without the map view (blend 0, camera on layer 0) is one
// read of the HUD view; with it, a few smoothsteps, one power and one
// rotation interpolation; the fade material is marked changed only while
// the map fades (0 < E < 1).
//
// Failure: a missing or invalid overview file leaves the map unplaced for
// the run (no message here: the loader reports it); the blend still moves
// the camera. A projection that is not perspective keeps its far plane; a
// fade material missing from its store is skipped.

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/change_detection.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/projection.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/map_overview/overview_geometry.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::map_overview {

using StandardMaterialHandle = fw::Handle<lit_renderer::StandardMaterial>;

inline constexpr std::string_view OVERVIEW_FILE = "city-overview.kom";
inline constexpr std::string_view OVERVIEW_NAME = "Kelvo city overview";
// The map's own render layer and its height above the ground (units).
inline constexpr std::size_t MAP_LAYER = 5;
inline constexpr float MAP_HEIGHT = 34.0f;
// The street camera's height above the view focus the blend starts from.
inline constexpr float STREET_CAMERA_HEIGHT = 185.0f;

// Resource, inserted when the map is placed: the map mesh's size. Counted
// then because the renderer takes a render-world-only mesh's data soon
// after, and the run summary reports the size at exit.
struct OverviewSize {
  std::size_t vertices = 0;
  std::size_t triangles = 0;
  friend bool operator==(const OverviewSize&, const OverviewSize&) = default;
};

// Resource, inserted at start-up.
struct OverviewAssets {
  StandardMaterialHandle fade_material;  // alpha-blended, while the map fades in
  StandardMaterialHandle map_material;   // opaque, once the map is fully shown
  // The requested file; cleared when the map is placed (never again set).
  std::optional<fw::Handle<OverviewGeometry>> geometry;
};

// Marks the map entity.
struct MapOverview {};

// The HUD's map-camera values (HudView: map x, map z, blend, height).
struct MapCameraValues {
  float x = 0.0f;
  float z = 0.0f;
  float blend = 0.0f;   // D: 0 street view, 1 map view
  float height = 0.0f;  // H: above the map
};
MapCameraValues map_camera_values(const HudView& view);

// The smoothstepped factors of a blend D.
struct MapBlendFactors {
  float visibility = 0.0f;  // E: the map's fade and layers
  float position = 0.0f;    // J: how far the target sits toward the map
  float approach = 0.0f;    // P: how far the camera moves toward the target this frame
};
MapBlendFactors map_blend_factors(float blend);

// Layer 5 alone when E >= 1, layers 0 and 5 while 0 < E < 1, else layer 0.
fw::RenderLayers map_camera_layers(float visibility);

// Where the camera heads for: over the focus at the street height B =
// max(focus y + 185, 1) at J = 0, over the map point at H + 34 at J = 1,
// the height geometric in between; looking straight down, -z at the top.
fw::Transform map_camera_target(const fw::Vec3& focus, const MapCameraValues& map, float position);

// The rotation from `from` toward `to` by t along the shorter arc at
// constant speed; nearly equal rotations (|dot| > 0.9999999) mix linearly
// and normalise.
fw::Quat slerp_shorter(const fw::Quat& from, fw::Quat to, float t);

// Moves `camera` by P toward `target` (translation P target + (1 - P)
// translation, rotation by the shorter-arc slerp).
void approach_camera(fw::Transform& camera, const fw::Transform& target, float approach);

// The far plane: the view range, raised to 2.6 x the target height while
// D > 0 (a NaN product leaves it alone).
float map_far_plane(float view_range, float target_height, bool blending);

// Start-up: the two unlit, fog-free materials (opaque and alpha-blended)
// and the request for the overview file.
void setup_overview(fw::Commands commands, fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                    fw::Res<fw::AssetServer> server);

// Every frame until placed: once the file has loaded, moves its mesh into
// the mesh store, spawns the map entity with the opaque material and
// inserts the mesh's `OverviewSize`.
void spawn_overview(fw::Commands commands, fw::Option<fw::ResMut<OverviewAssets>> assets,
                    fw::ResMut<fw::Assets<OverviewGeometry>> geometries, fw::ResMut<fw::Assets<fw::Mesh>> meshes);

using MapCameraItem = std::tuple<fw::Entity, fw::Mut<fw::Transform>, fw::Mut<fw::Projection>,
                                 fw::Option<fw::Mut<fw::RenderLayers>>>;

// Every frame: blends the game camera's transform, far plane and layers
// and the map's material and fade by the HUD's map-camera values.
void blend_map_camera(fw::Commands commands, fw::Res<ViewFocus> focus, fw::Res<graphics::SceneGraphics> scene,
                      fw::Option<fw::Res<OverviewAssets>> assets,
                      fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                      fw::Query<fw::Mut<lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>>,
                                fw::With<MapOverview>>
                          map,
                      fw::Query<MapCameraItem, fw::With<GameCamera>> camera);

}  // namespace kelvo::game::map_overview

/*
 * Blends the game camera from the street to a city overview on its own render layer, driven by the
 * map values in HUD_VIEW. setup_overview stores two materials and a geometry handle in
 * OverviewAssets. Once the geometry behind that handle is present, spawn_overview takes it and
 * spawns the map entity. On each run blend_map_camera turns the zoom into layers, camera
 * transform, far plane and map material through the small functions above it. Without
 * OverviewAssets nothing is spawned, but the camera still blends.
 */
#include "kelvo/game/map_overview/overview_map.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/mesh3d.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"

namespace kelvo::game::map_overview {
namespace {

using lit_renderer::MeshMaterial3d;
using lit_renderer::StandardMaterial;

StandardMaterial overview_material(lit_renderer::AlphaMode alpha) {
  StandardMaterial m;
  m.base_color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
  m.unlit = true;
  m.fog_enabled = false;
  m.alpha_mode = alpha;
  return m;
}

// A camera without the component counts as having the default layers, so one is inserted only when
// something else is wanted.
void set_layers(fw::Commands& commands, fw::Entity camera, fw::Option<fw::Mut<fw::RenderLayers>>& layers,
                const fw::RenderLayers& wanted) {
  if (layers) {
    (*layers).set_if_neq(wanted);  // marks the camera's layers only on a change
  } else if (wanted != fw::RenderLayers{}) {
    commands.entity(camera).insert(wanted);
  }
}

}  // namespace

MapCameraValues map_camera_values(const HudView& view) {
  return {.x = view.map_x, .z = view.map_z, .blend = view.map_zoom, .height = view.map_height};
}

// The three ranges overlap so that the camera leads the picture. At blend 0.7 visibility is
// smoothstep of 0.18 / 0.36, which is 0.5, while approach has been complete since 0.6.
MapBlendFactors map_blend_factors(float blend) {
  return {.visibility = smoothstep01((blend - 0.52f) / 0.36f),
          .position = smoothstep01((blend - 0.48f) / 0.52f),
          .approach = smoothstep01(std::min(blend / 0.6f, 1.0f))};
}

fw::RenderLayers map_camera_layers(float visibility) {
  if (visibility >= 1.0f) return fw::RenderLayers::layer(MAP_LAYER);
  if (visibility > 0.0f) return fw::RenderLayers{}.with(MAP_LAYER);
  return fw::RenderLayers{};
}

fw::Transform map_camera_target(const fw::Vec3& focus, const MapCameraValues& map, float position) {
  const float j = position;
  // The floor of 1 keeps the divisor and the power's base positive when the focus lies far below
  // the ground.
  const float base = std::max(focus.y + STREET_CAMERA_HEIGHT, 1.0f);
  // Interpolates by ratio, so equal steps of position scale the height by equal factors. From 185
  // to 214 the halfway height is sqrt(185 * 214), about 198.97.
  const float height = base * std::pow((map.height + MAP_HEIGHT) / base, j);
  fw::Transform target;
  target.translation = {map.x * j + focus.x * (1.0f - j), height, map.z * j + focus.z * (1.0f - j)};
  // The up vector must not be y here, because the view runs along y.
  target.rotation = fw::Quat::look_to({0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f});
  return target;
}

fw::Quat slerp_shorter(const fw::Quat& from, fw::Quat to, float t) {
  float d = from.dot(to);
  // q and -q are the same rotation, and a negative dot product means the path to this sign is the
  // longer one.
  if (d < 0.0f) {
    to = -to;
    d = -d;
  }
  // Nearly equal: the spherical form would divide by a vanishing sine.
  if (d > 0.9999999f) return (from * (1.0f - t) + to * t).normalize();
  const float theta = std::acos(d);
  const float sin_theta = std::sin(theta);
  return from * (std::sin((1.0f - t) * theta) / sin_theta) + to * (std::sin(t * theta) / sin_theta);
}

// Starts from whatever transform the camera holds at the call; approach 1 lands on the target
// whatever the start was.
void approach_camera(fw::Transform& camera, const fw::Transform& target, float approach) {
  const float p = approach;
  const fw::Vec3 a = camera.translation, b = target.translation;
  camera.translation = {p * b.x + (1.0f - p) * a.x, p * b.y + (1.0f - p) * a.y, p * b.z + (1.0f - p) * a.z};
  camera.rotation = slerp_shorter(camera.rotation, target.rotation, p);
}

float map_far_plane(float view_range, float target_height, bool blending) {
  if (!blending) return view_range;
  const float wanted = 2.6f * target_height;
  return std::isnan(wanted) ? view_range : std::max(view_range, wanted);
}

void setup_overview(fw::Commands commands, fw::ResMut<fw::Assets<StandardMaterial>> materials,
                    fw::Res<fw::AssetServer> server) {
  fw::Assets<StandardMaterial>& store = materials.write();
  StandardMaterialHandle map = store.add(overview_material(lit_renderer::AlphaMode::opaque()));
  StandardMaterialHandle fade =
      store.add(overview_material(lit_renderer::AlphaMode::of(lit_renderer::AlphaMode::Kind::Blend)));
  commands.insert_resource(OverviewAssets{.fade_material = std::move(fade),
                                          .map_material = std::move(map),
                                          .geometry = server->load<OverviewGeometry>(std::string(OVERVIEW_FILE))});
}

void spawn_overview(fw::Commands commands, fw::Option<fw::ResMut<OverviewAssets>> assets,
                    fw::ResMut<fw::Assets<OverviewGeometry>> geometries, fw::ResMut<fw::Assets<fw::Mesh>> meshes) {
  // An empty handle means the map has already been placed.
  if (!assets || !(*assets)->geometry) return;
  // Not loaded yet, or failed: look again next frame (a failure stays).
  if (!geometries->contains((*assets)->geometry->id())) return;
  // Taking the geometry out of the store lets its mesh be moved into the mesh assets below.
  std::optional<OverviewGeometry> geometry = geometries.write().remove((*assets)->geometry->id());
  OverviewAssets& placed = (*assets).write();
  placed.geometry.reset();
  const fw::Mesh& mesh = geometry->mesh;
  // The counts must be read before the mesh is moved away in the spawn; a mesh without indices
  // counts zero triangles.
  commands.insert_resource(OverviewSize{.vertices = mesh.count_vertices(),
                                        .triangles = mesh.indices() ? mesh.indices()->len() / 3 : 0});
  commands.spawn(fw::Name(std::string(OVERVIEW_NAME)), fw::Mesh3d{meshes.write().add(std::move(geometry->mesh))},
                 MeshMaterial3d<StandardMaterial>{placed.map_material}, fw::RenderLayers::layer(MAP_LAYER),
                 fw::Transform::from_xyz(0.0f, MAP_HEIGHT, 0.0f), MapOverview{});
}

void blend_map_camera(fw::Commands commands, fw::Res<ViewFocus> focus, fw::Res<graphics::SceneGraphics> scene,
                      fw::Option<fw::Res<OverviewAssets>> assets, fw::ResMut<fw::Assets<StandardMaterial>> materials,
                      fw::Query<fw::Mut<MeshMaterial3d<StandardMaterial>>, fw::With<MapOverview>> map,
                      fw::Query<MapCameraItem, fw::With<GameCamera>> camera) {
  const MapCameraValues values = map_camera_values(HUD_VIEW.get());
  const bool blending = values.blend > 0.0f;
  const MapBlendFactors f = map_blend_factors(values.blend);
  for (auto [entity, transform, projection, layers] : camera) {
    const bool street_layers = !layers || **layers == fw::RenderLayers{};
    // Leaves the whole system once the street state is restored. The first run after the blend
    // returns to 0 still finds the map layer, so it goes on to reset layers and far plane.
    if (!blending && street_layers) return;
    set_layers(commands, entity, layers, map_camera_layers(f.visibility));
    float target_height = 0.0f;
    if (blending) {
      const fw::Transform target = map_camera_target(focus->focus, values, f.position);
      target_height = target.translation.y;
      approach_camera(transform.write(), target, f.approach);
    }
    const float far = map_far_plane(static_cast<float>(scene->effective.view_range), target_height, blending);
    // Compares before writing, so an unchanged far plane does not touch the projection; other
    // projection kinds are left alone.
    if (const auto* p = std::get_if<fw::PerspectiveProjection>(&projection->value); p && p->far != far)
      std::get<fw::PerspectiveProjection>(projection.write().value).far = far;
    break;  // one game camera
  }
  if (!assets) return;
  const StandardMaterialHandle& wanted = f.visibility >= 1.0f ? (*assets)->map_material : (*assets)->fade_material;
  for (fw::Mut<MeshMaterial3d<StandardMaterial>> material : map) {
    if (material->handle != wanted) material.write().handle = wanted;
  }
  if (f.visibility > 0.0f && f.visibility < 1.0f) {
    // Fetched without change marking, so the store is marked changed only if the fade material
    // exists and was edited.
    if (StandardMaterial* fade = materials.bypass_change_detection().get_mut((*assets)->fade_material)) {
      fade->base_color = fw::Color::srgba(1.0f, 1.0f, 1.0f, f.visibility);
      materials.set_changed();
    }
  }
}

}  // namespace kelvo::game::map_overview

#pragma once
// Light data. Units: lumens for point and spot lights, lux for directional
// lights, cd/m^2-like "brightness" for ambient light. The systems that use
// them (cascades, light frusta, clustering) come with the lit renderer's
// stage of this module.

#include <cstdint>
#include <numbers>
#include <vector>

#include "fw/color/color.hpp"
#include "fw/ecs/component.hpp"
#include "fw/math/mat4.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/light_frusta.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/transform.hpp"

namespace fw {

namespace light_consts::lux {
inline constexpr float MOONLESS_NIGHT = 0.0001f;
inline constexpr float FULL_MOON_NIGHT = 0.05f;
inline constexpr float CIVIL_TWILIGHT = 3.4f;
inline constexpr float LIVING_ROOM = 50.0f;
inline constexpr float OVERCAST_DAY = 1000.0f;
inline constexpr float AMBIENT_DAYLIGHT = 10000.0f;
inline constexpr float FULL_DAYLIGHT = 20000.0f;
inline constexpr float RAW_SUNLIGHT = 100000.0f;
}  // namespace light_consts::lux

struct PointLight {
  Color color = Color::WHITE;
  float intensity = 1000000.0f;  // lumens
  float range = 20.0f;           // metres; light beyond it is cut off
  float radius = 0.0f;           // emitter size for soft highlights
  bool shadows_enabled = false;
  // Screen-space contact shadows; independent of shadow maps.
  bool contact_shadows_enabled = false;
  bool affects_lightmapped_mesh_diffuse = true;
  float shadow_depth_bias = 0.08f;
  float shadow_normal_bias = 0.6f;
  float shadow_map_near_z = 0.1f;
  using Required = Require<Transform, Visibility, CubemapFrusta, CubemapVisibleEntities>;
};

struct SpotLight {
  Color color = Color::WHITE;
  float intensity = 1000000.0f;
  float range = 20.0f;
  float radius = 0.0f;
  bool shadows_enabled = false;
  // Screen-space contact shadows; independent of shadow maps.
  bool contact_shadows_enabled = false;
  bool affects_lightmapped_mesh_diffuse = true;
  float shadow_depth_bias = 0.02f;
  float shadow_normal_bias = 1.8f;
  float shadow_map_near_z = 0.1f;
  // Full intensity inside the inner angle, fading to 0 at the outer angle
  // (radians from the axis, outer at most pi/2).
  float inner_angle = 0.0f;
  float outer_angle = std::numbers::pi_v<float> / 4.0f;
  using Required = Require<Transform, Visibility, Frustum, VisibleMeshEntities>;
};

struct Cascades;

// Shadows need a CascadeShadowConfig too; without one the builder's defaults apply.
struct DirectionalLight {
  Color color = Color::WHITE;
  float illuminance = light_consts::lux::AMBIENT_DAYLIGHT;
  bool shadows_enabled = false;
  // Screen-space contact shadows; independent of shadow maps.
  bool contact_shadows_enabled = false;
  bool affects_lightmapped_mesh_diffuse = true;
  float shadow_depth_bias = 0.02f;
  float shadow_normal_bias = 1.8f;
  using Required = Require<Transform, Visibility, Cascades, CascadesFrusta, CascadesVisibleEntities>;
};

// An area light; the width and height are along the entity's X and Y.
struct RectLight {
  Color color = Color::WHITE;
  float intensity = 1000000.0f;
  float width = 1.0f, height = 1.0f;
  float range = 20.0f;
  using Required = Require<Transform, Visibility>;
};

// As a resource: the global ambient light. As a component on a camera: that
// camera's override.
struct AmbientLight {
  Color color = Color::WHITE;
  float brightness = 80.0f;
  bool affects_lightmapped_meshes = true;
};

struct PointLightShadowMap {
  std::uint32_t size = 1024;
};
struct DirectionalLightShadowMap {
  std::uint32_t size = 2048;
};

// Far bounds of each shadow cascade (view-space distance) and the overlap
// between neighbours.
struct CascadeShadowConfig {
  std::vector<float> bounds;
  float overlap_proportion = 0.2f;
  float minimum_distance = 0.1f;
};

// Builds a CascadeShadowConfig: the first cascade ends at
// first_cascade_far_bound, the others grow geometrically up to
// maximum_distance. build() is fatal on settings that cannot make cascades:
//  "num_cascades must be positive, but was {n}",
//  "minimum_distance must be non-negative, but was {d}",
//  "minimum_distance must be less than first_cascade_far_bound, but was {d}",
//  "maximum_distance must be greater than minimum_distance, but was {d}".
struct CascadeShadowConfigBuilder {
  std::uint32_t num_cascades = 4;
  float minimum_distance = 0.1f;
  float maximum_distance = 150.0f;
  float first_cascade_far_bound = 10.0f;
  float overlap_proportion = 0.2f;
  CascadeShadowConfig build() const;
};

struct Cascade {
  Mat4 world_from_cascade = Mat4::IDENTITY;
  Mat4 clip_from_cascade = Mat4::IDENTITY;
  Mat4 clip_from_world = Mat4::IDENTITY;
  float texel_size = 0.0f;
};

// Computed cascades per (light, view); filled by the cascade update.
struct Cascades {
  std::vector<std::pair<Entity, std::vector<Cascade>>> cascades;
};

struct NotShadowCaster {};
struct NotShadowReceiver {};
struct TransmittedShadowReceiver {};

// Marks a point, spot or directional light that lights volumetric fog. Only
// shadow-casting lights get the volumetric slots, and only as many as there
// are shadow maps for them.
struct VolumetricLight {};

// The sun's disk as drawn by the atmosphere, on a directional light.
struct SunDisk {
  float angular_size = 0.00930842f;  // radians, the sun seen from the earth
  float intensity = 1.0f;
};

enum class ShadowFilteringMethod : std::uint8_t { Hardware2x2, Gaussian, Temporal };

}  // namespace fw

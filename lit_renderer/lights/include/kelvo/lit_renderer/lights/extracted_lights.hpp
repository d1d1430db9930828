#pragma once
// The render world's copies of the main world's lights, in render units:
// point and spot lights in candela, rectangle lights in luminance
// (cd/m^2), directional lights in lux. Built by the conversions of
// light_extraction.hpp; read by light ordering and prepare_light_frame.

#include <optional>
#include <utility>
#include <vector>

#include "fw/color/color.hpp"
#include "fw/ecs/component.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/affine3a.hpp"
#include "fw/math/vec2.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/light.hpp"
#include "kelvo/lit_renderer/lights/light_view_entities.hpp"

namespace kelvo::lit_renderer {

// Inner and outer cone angles of a spot light, radians; inner <= outer and
// outer < pi/2 after extraction.
struct SpotLightAngles {
  float inner = 0.0f;
  float outer = 0.0f;
  friend bool operator==(const SpotLightAngles&, const SpotLightAngles&) = default;
};

// One record type for point and spot lights; a spot light has angles.
struct ExtractedPointLight {
  fw::Affine3A transform{};
  fw::LinearRgba color = fw::LinearRgba::WHITE;
  float intensity = 0.0f;  // candela
  float range = 0.0f;
  float radius = 0.0f;
  float shadow_depth_bias = 0.0f;
  float shadow_normal_bias = 0.0f;  // already scaled by the texel factor and sqrt(2)
  float shadow_map_near_z = 0.0f;
  std::optional<SpotLightAngles> spot_light_angles;
  bool shadow_maps_enabled = false;
  bool contact_shadows_enabled = false;
  bool volumetric = false;
  bool soft_shadows_enabled = false;
  bool affects_lightmapped_mesh_diffuse = true;
  using Required = fw::Require<PointAndSpotLightViewEntities>;
};

struct ExtractedDirectionalLight {
  fw::CascadeShadowConfig cascade_shadow_config{};
  // Keyed by each camera's render entity; empty when shadow maps are off.
  std::vector<std::pair<fw::Entity, std::vector<fw::Cascade>>> cascades;
  std::vector<std::pair<fw::Entity, std::vector<fw::Frustum>>> frusta;
  fw::LinearRgba color = fw::LinearRgba::WHITE;
  fw::Affine3A transform{};
  std::optional<float> soft_shadow_size;
  float illuminance = 0.0f;  // lux
  float shadow_depth_bias = 0.0f;
  float shadow_normal_bias = 0.0f;  // already scaled by sqrt(2)
  float sun_disk_angular_size = 0.0f;  // radians
  float sun_disk_intensity = 1.0f;
  bool shadow_maps_enabled = false;
  bool contact_shadows_enabled = false;
  bool volumetric = false;
  bool affects_lightmapped_mesh_diffuse = true;
  bool occlusion_culling = false;
  using Required = fw::Require<DirectionalLightViewEntities>;
};

struct ExtractedRectLight {
  fw::Affine3A transform{};
  fw::LinearRgba color = fw::LinearRgba::WHITE;
  float intensity = 0.0f;  // luminance, cd/m^2
  float range = 0.0f;
  fw::Vec2 size{};  // world-space width and height
};

}  // namespace kelvo::lit_renderer

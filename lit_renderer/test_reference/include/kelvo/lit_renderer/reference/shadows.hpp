#pragma once
// C++ f32 ports of the shadow lookups ("render/shadows.wesl") up to the
// filtered map read, which the caller supplies, and of the two ground grids
// (sun transmission 16 x 16, diffuse irradiance 8 x 8).

#include <array>
#include <cstdint>
#include <functional>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Mat4;
using render::shader_reference::Vec2;
using render::shader_reference::Vec3;
using render::shader_reference::Vec4;

inline constexpr std::uint32_t MAX_CASCADES_PER_LIGHT = 4;

// region: x, y the origin corner's world x and z, z the inverse side
// length (<= 0: no grid).
struct PrimaryDirectionalTransmissionGrid {
  Vec4 region;
  std::array<Vec4, 64> samples{};  // node (x, y): component x % 4 of element y * 4 + x / 4
};
struct DiffuseIrradianceGridValues {
  Vec4 region;
  std::array<Vec4, 64> samples{};  // node (x, y) at element y * 8 + x
};

float primary_directional_transmission(const PrimaryDirectionalTransmissionGrid& grid, std::uint32_t light_index,
                                       Vec3 world_position, Vec3 L);
Vec4 sample_diffuse_irradiance(const DiffuseIrradianceGridValues& grid, Vec3 world);

struct CascadeValues {
  Mat4 clip_from_world;
  float texel_size = 0;
  float far_bound = 0;
};

struct DirectionalShadowLight {
  std::array<CascadeValues, MAX_CASCADES_PER_LIGHT> cascades{};
  Vec3 direction_to_light;
  float soft_shadow_size = 0;
  float shadow_depth_bias = 0;
  float shadow_normal_bias = 0;
  std::uint32_t num_cascades = 0;
  float cascades_overlap_proportion = 0;
  std::uint32_t depth_texture_base_index = 0;
};

// The filtered read the lookups end in: sample_shadow_map (or the soft
// path) at (uv, depth, layer, texel size).
using ShadowMapRead = std::function<float(Vec2 uv, float depth, std::int32_t layer, float texel_size)>;

std::uint32_t get_cascade_index(const DirectionalShadowLight& light, float view_z);
Vec4 world_to_directional_light_local(const DirectionalShadowLight& light, std::uint32_t cascade_index,
                                      Vec4 offset_position);
float sample_directional_cascade(const DirectionalShadowLight& light, std::uint32_t cascade_index, Vec4 frag_position,
                                 Vec3 surface_normal, const ShadowMapRead& read);
float fetch_directional_shadow(const DirectionalShadowLight& light, Vec4 frag_position, Vec3 surface_normal,
                               float view_z, const ShadowMapRead& read);

// A clustered light's shadow fields.
struct PunctualShadowLight {
  Vec4 light_custom_data;
  Vec3 position;
  std::uint32_t flags = 0;
  float shadow_depth_bias = 0;
  float shadow_normal_bias = 0;
  float spot_light_tan_angle = 0;
};

// What fetch_point_shadow hands the cube filter: the z-flipped lookup
// vector, the unbiased distance along the face axis, the depth to compare.
struct PointShadowLookup {
  Vec3 light_local;
  float distance_to_light = 0;
  float depth = 0;
};
PointShadowLookup point_shadow_lookup(const PunctualShadowLight& light, Vec4 frag_position, Vec3 surface_normal);

// What fetch_spot_shadow hands the 2D filter (before the layer offset).
struct SpotShadowLookup {
  Vec2 uv;
  float depth = 0;
};
SpotShadowLookup spot_shadow_lookup(const PunctualShadowLight& light, Vec4 frag_position, Vec3 surface_normal,
                                    float near_z);

}  // namespace kelvo::lit_renderer::reference

/*
 * Computes the shadow and light grid terms of shading on the CPU. Directional lights pick a
 * cascade by view depth, move the biased fragment into that cascade's light space and pass the
 * result to a caller-supplied read function, blending into the next cascade near the boundary.
 * Point and spot lights only get lookup coordinates and a depth here; the sampling is left to the
 * caller. Two further functions interpolate coarse world-space grids and fade to a neutral value
 * at their borders.
 */
#include "kelvo/lit_renderer/reference/shadows.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/lit_renderer/reference/pbr_lighting.hpp"
#include "kelvo/render/shader_reference/functions.hpp"
#include "lighting_vec.hpp"
#include "wgsl_conversions.hpp"

namespace kelvo::lit_renderer::reference {

using namespace lighting;

namespace {

float component(Vec4 v, std::uint32_t i) {
  switch (i) {
    case 0: return v.x;
    case 1: return v.y;
    case 2: return v.z;
    default: return v.w;
  }
}

// The 16 x 16 nodes are packed four to a vector, row by row. Node x = 6, y = 2 is samples[9],
// component 2.
float transmission_node(const PrimaryDirectionalTransmissionGrid& grid, std::uint32_t x, std::uint32_t y) {
  return component(grid.samples[y * 4 + x / 4], x % 4);
}

// Rebuilds a unit vector from its x and z, with the flag supplying the lost sign of y. x = 0.6, z
// = 0 gives y = 0.8, or -0.8 with the flag set. The max keeps rounding from passing a negative
// number to sqrt.
Vec3 spot_direction(const PunctualShadowLight& light) {
  Vec3 d{light.light_custom_data.x, 0.0f, light.light_custom_data.y};
  d.y = std::sqrt(std::max(0.0f, 1.0f - d.x * d.x - d.z * d.z));
  if ((light.flags & POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE) != 0) d.y = -d.y;
  return d;
}

}  // namespace

float primary_directional_transmission(const PrimaryDirectionalTransmissionGrid& grid, std::uint32_t light_index,
                                       Vec3 world_position, Vec3 L) {
  const Vec4 region = grid.region;
  // Returning 1 leaves the light unchanged. The L.y limit also bounds the projection below, where
  // dividing by a value near zero would throw the point far away.
  if (light_index != 0 || region.z <= 0.0f || L.y <= 0.04f) return 1.0f;
  // p = xz - y * L.xz / L.y, evaluated as the shader does: (y * L.xz) / L.y.
  const Vec2 q{world_position.x - (world_position.y * L.x) / L.y, world_position.z - (world_position.y * L.z) / L.y};
  // region.xy is the grid origin and region.z the inverse of its extent, so uv runs 0..1 across
  // the grid on both axes.
  const Vec2 uv = (q - Vec2{region.x, region.y}) * region.z;
  const Vec2 cell{std::clamp(uv.x * 15.0f, 0.0f, 15.0f), std::clamp(uv.y * 15.0f, 0.0f, 15.0f)};
  const std::uint32_t ax = wgsl_u32(cell.x), ay = wgsl_u32(cell.y);
  // At cell 15 the upper neighbour would be node 16, so it is clamped back onto the last node.
  const std::uint32_t bx = std::min(ax + 1u, 15u), by = std::min(ay + 1u, 15u);
  const float fx = smoothstep(0.0f, 1.0f, fract(cell.x));
  const float fy = smoothstep(0.0f, 1.0f, fract(cell.y));
  const float top = mix(transmission_node(grid, ax, ay), transmission_node(grid, bx, ay), fx);
  const float bottom = mix(transmission_node(grid, ax, by), transmission_node(grid, bx, by), fx);
  const float g = mix(top, bottom, fy);
  // Outside the grid edge is negative, smoothstep gives 0 and the result is 1, so the clamped
  // border values never spread outwards. At edge = 0.035 the blend is halfway.
  const float edge = std::min(std::min(uv.x, 1.0f - uv.x), std::min(uv.y, 1.0f - uv.y));
  return mix(1.0f, g, smoothstep(0.0f, 0.07f, edge));
}

// Bilinear lookup in an 8 x 8 grid with one vector per node, placed by world x and z. A disabled
// region or a point outside it yields the neutral value.
Vec4 sample_diffuse_irradiance(const DiffuseIrradianceGridValues& grid, Vec3 world) {
  const Vec4 neutral{0.0f, 0.0f, 0.0f, 1.0f};
  const Vec4 region = grid.region;
  if (region.z <= 0.0f) return neutral;
  const Vec2 uv = (Vec2{world.x, world.z} - Vec2{region.x, region.y}) * region.z;
  if (uv.x <= 0.0f || uv.y <= 0.0f || uv.x >= 1.0f || uv.y >= 1.0f) return neutral;
  const Vec2 cell = uv * 7.0f;
  const std::uint32_t ax = wgsl_u32(cell.x), ay = wgsl_u32(cell.y);
  const std::uint32_t bx = std::min(ax + 1u, 7u), by = std::min(ay + 1u, 7u);
  const float tx = fract(cell.x), ty = fract(cell.y);
  const Vec4 lower = mix(grid.samples[ay * 8 + ax], grid.samples[ay * 8 + bx], tx);
  const Vec4 upper = mix(grid.samples[by * 8 + ax], grid.samples[by * 8 + bx], tx);
  const Vec4 interpolated = mix(lower, upper, ty);
  const float edge = std::min(std::min(uv.x, 1.0f - uv.x), std::min(uv.y, 1.0f - uv.y));
  // Fades out near the border and with height. Up to y = 4 the height factor is 1, at 10.5 it is
  // 0.5, and from 17 on it is 0.
  const float weight = smoothstep(0.0f, 0.15f, edge) * (1.0f - smoothstep(4.0f, 17.0f, world.y));
  return mix(neutral, interpolated, weight);
}

// Needs far bounds in ascending order, as the first match wins. View space looks down -z, hence
// the negation. With bounds 10 and 40, view_z = -10 gives cascade 1 because the test is strict. A
// result of num_cascades means beyond the last cascade.
std::uint32_t get_cascade_index(const DirectionalShadowLight& light, float view_z) {
  for (std::uint32_t i = 0; i < light.num_cascades; ++i) {
    if (-view_z < light.cascades[i].far_bound) return i;
  }
  return light.num_cascades;
}

// Returns shadow map UV in xy, depth in z and a validity flag in w: 1 inside the cascade volume, 0
// otherwise. The y axis is flipped, so ndc.y = 1 maps to v = 0.
Vec4 world_to_directional_light_local(const DirectionalShadowLight& light, std::uint32_t cascade_index,
                                      Vec4 offset_position) {
  const Vec4 clip = render::shader_reference::mat4_mul(light.cascades[cascade_index].clip_from_world, offset_position);
  if (clip.w <= 0.0f) return {};
  const Vec3 ndc{clip.x / clip.w, clip.y / clip.w, clip.z / clip.w};
  if (ndc.x < -1.0f || ndc.y < -1.0f || ndc.z < 0.0f || ndc.x > 1.0f || ndc.y > 1.0f || ndc.z > 1.0f) return {};
  return {ndc.x * 0.5f + 0.5f, ndc.y * -0.5f + 0.5f, ndc.z, 1.0f};
}

float sample_directional_cascade(const DirectionalShadowLight& light, std::uint32_t cascade_index, Vec4 frag_position,
                                 Vec3 surface_normal, const ShadowMapRead& read) {
  const CascadeValues& cascade = light.cascades[cascade_index];
  // The normal bias scales with the cascade's texel size, since coarser texels cause
  // self-shadowing over larger distances. The depth bias moves the point towards the light by a
  // fixed amount.
  const Vec3 normal_offset = light.shadow_normal_bias * cascade.texel_size * surface_normal;
  const Vec3 depth_offset = light.shadow_depth_bias * light.direction_to_light;
  const Vec3 p = xyz(frag_position) + normal_offset + depth_offset;
  const Vec4 local = world_to_directional_light_local(light, cascade_index, {p.x, p.y, p.z, frag_position.w});
  // A point outside the cascade volume counts as lit, and read isn't called.
  if (local.w == 0.0f) return 1.0f;
  const auto layer = static_cast<std::int32_t>(light.depth_texture_base_index + cascade_index);
  return read({local.x, local.y}, local.z, layer, cascade.texel_size);
}

float fetch_directional_shadow(const DirectionalShadowLight& light, Vec4 frag_position, Vec3 surface_normal,
                               float view_z, const ShadowMapRead& read) {
  const std::uint32_t i = get_cascade_index(light, view_z);
  if (i >= light.num_cascades) return 1.0f;
  float shadow = sample_directional_cascade(light, i, frag_position, surface_normal, read);
  if (i + 1 < light.num_cascades) {
    const float far = light.cascades[i].far_bound;
    // With a far bound of 10 and an overlap of 0.2 the blend starts at 8, and depth 9 mixes both
    // cascades equally. The weight nears 1 at the far bound, so the switch to the next cascade
    // shows no step. With an overlap of 0 the branch below is never entered, so far - next_near
    // can't divide by zero.
    const float next_near = (1.0f - light.cascades_overlap_proportion) * far;
    if (-view_z >= next_near) {
      const float next = sample_directional_cascade(light, i + 1, frag_position, surface_normal, read);
      shadow = mix(shadow, next, (-view_z - next_near) / (far - next_near));
    }
  }
  return shadow;
}

PointShadowLookup point_shadow_lookup(const PunctualShadowLight& light, Vec4 frag_position, Vec3 surface_normal) {
  const Vec3 s = light.position - xyz(frag_position);
  // The largest axis is the depth along the cube face that the direction hits, unlike the
  // Euclidean length.
  const float distance_to_light = std::max(std::abs(s.x), std::max(std::abs(s.y), std::abs(s.z)));
  const Vec3 normal_offset = light.shadow_normal_bias * distance_to_light * surface_normal;
  const Vec3 depth_offset = light.shadow_depth_bias * normalize(s);
  const Vec3 offset_position = xyz(frag_position) + normal_offset + depth_offset;
  const Vec3 frag_ls = offset_position - light.position;
  // Measured again after the bias, so the compared depth belongs to the moved point. The returned
  // distance_to_light stays the unbiased one.
  const float m = std::max(std::abs(frag_ls.x), std::max(std::abs(frag_ls.y), std::abs(frag_ls.z)));
  // Here light_custom_data holds projection terms, while spot_direction reads a direction from the
  // same field. With (0, -1, 0.1, 0) and m = 10, z is 0.1, w is 10 and the depth 0.01.
  const float z = -m * light.light_custom_data.x + light.light_custom_data.z;
  const float w = -m * light.light_custom_data.y + light.light_custom_data.w;
  // z is negated to match the handedness of cube map lookups.
  return {{frag_ls.x, frag_ls.y, -frag_ls.z}, distance_to_light, z / w};
}

SpotShadowLookup spot_shadow_lookup(const PunctualShadowLight& light, Vec4 frag_position, Vec3 surface_normal,
                                    float near_z) {
  const Vec3 s = light.position - xyz(frag_position);
  // Points from the lit area back towards the light, so the dot with s is positive for a fragment
  // in front of the spot.
  const Vec3 fwd = -spot_direction(light);
  const float distance_to_light = dot(fwd, s);
  const Vec3 offset_position =
      -s + (light.shadow_depth_bias * normalize(s)) + (surface_normal * light.shadow_normal_bias) * distance_to_light;
  const render::shader_reference::Mat3 r = render::shader_reference::orthonormalize(fwd);
  // transpose(R) * p: the dot of p with each column.
  const Vec3 projected{dot(offset_position, r.c[0]), dot(offset_position, r.c[1]), dot(offset_position, r.c[2])};
  // -projected.z is the distance in front of the light. With tangent 1, x = 2 and z = -4, ndc.x is
  // 0.5 and u is 0.75.
  const float f_div_minus_z = 1.0f / (light.spot_light_tan_angle * -projected.z);
  const Vec2 ndc = Vec2{projected.x, projected.y} * f_div_minus_z;
  // Depth is 1 at the near plane and falls towards 0 with distance: near_z = 0.1 at distance 5
  // gives 0.02.
  return {{ndc.x * 0.5f + 0.5f, ndc.y * -0.5f + 0.5f}, near_z / -projected.z};
}

}  // namespace kelvo::lit_renderer::reference

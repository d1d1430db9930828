/*
 * Moves a decal fragment's position and texture coordinates to match the surface behind it, and
 * fades it with the gap. The depth difference along V gives the position shift; its part along the
 * normal drives the uv shift and the alpha. inv_fade is a reciprocal, such as
 * forward_decal_inv_depth_fade_factor returns.
 */
#include "kelvo/lit_renderer/reference/forward_decal.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/lit_renderer/reference/pbr_functions.hpp"
#include "lighting_vec.hpp"

namespace kelvo::lit_renderer::reference {

using namespace lighting;

float forward_decal_inv_depth_fade_factor(float depth_fade_factor) {
  // max(factor, floor) with the factor first: NaN > 0.001 is false.
  const float f = depth_fade_factor > 0.001f ? depth_fade_factor : 0.001f;
  // The floor caps the result at 1000, also for zero and negative factors.
  return 1.0f / f;
}

ForwardDecalInformation forward_decal_projection(Vec4 world_position, Vec2 uv, Vec3 world_normal, Vec4 scaled_tangent,
                                                 Vec3 V, float frag_view_z, float surface_view_z, float inv_fade) {
  const Mat3 TBN = calculate_tbn_mikktspace(world_normal, scaled_tangent);
  const Vec3 Vt{dot(V, TBN.c[0]), dot(V, TBN.c[1]), dot(V, TBN.c[2])};
  const float diff_depth = frag_view_z - surface_view_z;
  const float diff_depth_abs = std::fabs(diff_depth);
  const Vec3 lhs = V * diff_depth;
  // Dividing by the squared length makes the projection right for a normal that is not unit
  // length, but it must not be zero.
  const float rcp = 1.0f / dot(world_normal, world_normal);
  const Vec3 contact_on_decal = world_normal * dot(lhs, world_normal) * rcp;
  const float normal_depth = length(contact_on_decal);
  // At grazing angles Vt.z nears zero; the floor keeps the uv division finite.
  const float view_steepness = std::max(std::fabs(Vt.z), 1e-4f);
  ForwardDecalInformation out;
  const Vec3 p = xyz(world_position) + V * diff_depth_abs;
  out.world_position = {p.x, p.y, p.z, world_position.w};
  out.uv = {uv.x + normal_depth * Vt.x * 1.0f / view_steepness, uv.y + normal_depth * Vt.y * -1.0f / view_steepness};
  // With inv_fade 10, a gap of 0.05 gives alpha 0.5 and a gap of 0.1 or more gives 0.
  out.alpha = saturate(1.0f - normal_depth * inv_fade);
  return out;
}

}  // namespace kelvo::lit_renderer::reference

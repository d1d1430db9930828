/*
 * Finds the range of light clusters that a sphere may touch. The sphere becomes a view-space box,
 * the box is projected, and its two corners are turned into cluster coordinates that are finally
 * sorted per axis. X and y travel as NDC values while z stays in view space, because depth slices
 * are computed from view depth.
 */
#include "kelvo/lit_renderer/reference/cluster.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/lit_renderer/reference/clustered_forward.hpp"
#include "wgsl_conversions.hpp"

namespace kelvo::lit_renderer::reference {

namespace {

fw::Vec3 project_to_ndc(const fw::Mat4& clip_from_view, fw::Vec3 p) noexcept {
  const fw::Vec4 c = clip_from_view * fw::Vec4{p.x, p.y, p.z, 1.0f};
  return {c.x / c.w, c.y / c.w, c.z / c.w};
}

float wgsl_sign(float v) noexcept { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

}  // namespace

Aabb cluster_space_object_aabb(fw::Vec3 position, float radius, const fw::Mat4& view_from_world,
                               const fw::Mat4& clip_from_view, fw::Vec3 scale) noexcept {
  const fw::Vec4 c4 = view_from_world * fw::Vec4{position.x, position.y, position.z, 1.0f};
  const fw::Vec3 c{c4.x, c4.y, c4.z};
  const fw::Vec3 h{radius * std::abs(scale.x), radius * std::abs(scale.y), radius * std::abs(scale.z)};
  fw::Vec3 lo = c - h;
  fw::Vec3 hi = c + h;
  // Both z bounds are held just below zero, since the camera looks down negative z. Without this,
  // a sphere reaching past the camera would be divided by a zero or sign-flipped w under
  // perspective.
  lo.z = std::min(lo.z, -0.00001f);
  hi.z = std::min(hi.z, -0.00001f);
  // With x and y projected independently of each other, pairing lo.x with lo.y and hi.x with hi.y
  // at both depths reaches every extreme, so four corners do the work of eight.
  const fw::Vec3 p[4] = {project_to_ndc(clip_from_view, {lo.x, lo.y, lo.z}),
                         project_to_ndc(clip_from_view, {lo.x, lo.y, hi.z}),
                         project_to_ndc(clip_from_view, {hi.x, hi.y, lo.z}),
                         project_to_ndc(clip_from_view, {hi.x, hi.y, hi.z})};
  fw::Vec3 ndc_min = p[0], ndc_max = p[0];
  for (int i = 1; i < 4; ++i) {
    ndc_min = {std::min(ndc_min.x, p[i].x), std::min(ndc_min.y, p[i].y), std::min(ndc_min.z, p[i].z)};
    ndc_max = {std::max(ndc_max.x, p[i].x), std::max(ndc_max.y, p[i].y), std::max(ndc_max.z, p[i].z)};
  }
  ndc_min.x = std::clamp(ndc_min.x, -1.0f, 1.0f);
  ndc_min.y = std::clamp(ndc_min.y, -1.0f, 1.0f);
  ndc_max.x = std::clamp(ndc_max.x, -1.0f, 1.0f);
  ndc_max.y = std::clamp(ndc_max.y, -1.0f, 1.0f);
  return {{ndc_min.x, ndc_min.y, lo.z}, {ndc_max.x, ndc_max.y, hi.z}};
}

// Inverts the column lengths of world_from_view: an axis of length 2 yields 0.5. A mirrored matrix
// puts its negative sign on x; a singular one has no finite result.
fw::Vec3 compute_view_from_world_scale(const fw::Mat4& world_from_view) noexcept {
  const fw::Mat3 m = world_from_view.to_mat3();
  const fw::Vec3 s{m.x_axis.length() * wgsl_sign(m.determinant()), m.y_axis.length(), m.z_axis.length()};
  return {1.0f / s.x, 1.0f / s.y, 1.0f / s.z};
}

fw::UVec3 ndc_position_to_cluster(fw::UVec3 dims, fw::Vec2 cluster_factors, bool is_orthographic, fw::Vec3 ndc_p,
                                  float view_z) noexcept {
  const float u = std::clamp(ndc_p.x * 0.5f + 0.5f, 0.0f, 1.0f);
  const float v = std::clamp(ndc_p.y * -0.5f + 0.5f, 0.0f, 1.0f);
  const fw::UVec3 xyz{wgsl_u32(std::floor(u * static_cast<float>(dims.x))),
                      wgsl_u32(std::floor(v * static_cast<float>(dims.y))),
                      view_z_to_z_slice(cluster_factors, dims.z, view_z, is_orthographic)};
  // The far edge belongs to the last cluster: with 16 columns, NDC x = 1 gives floor(16) and is
  // pulled back to 15. Each dimension must be at least 1, or the subtraction wraps.
  return {std::min(xyz.x, dims.x - 1u), std::min(xyz.y, dims.y - 1u), std::min(xyz.z, dims.z - 1u)};
}

AabbU calculate_sphere_cluster_bounds(fw::Vec3 position, float radius, const fw::Mat4& view_from_world,
                                      const fw::Mat4& clip_from_view, fw::Vec3 scale, fw::UVec3 dims,
                                      fw::Vec2 cluster_factors, bool is_orthographic) noexcept {
  const Aabb box = cluster_space_object_aabb(position, radius, view_from_world, clip_from_view, scale);
  const fw::UVec3 c1 = ndc_position_to_cluster(dims, cluster_factors, is_orthographic, box.min, box.min.z);
  const fw::UVec3 c2 = ndc_position_to_cluster(dims, cluster_factors, is_orthographic, box.max, box.max.z);
  // The y flip and the growth of slices with distance can give box.min the larger index, so the
  // corners are reordered here.
  return {{std::min(c1.x, c2.x), std::min(c1.y, c2.y), std::min(c1.z, c2.z)},
          {std::max(c1.x, c2.x), std::max(c1.y, c2.y), std::max(c1.z, c2.z)}};
}

}  // namespace kelvo::lit_renderer::reference

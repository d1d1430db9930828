/*
 * Divides the view into a grid of screen tiles and depth slices and lists, for each cluster, the
 * objects whose bounding sphere may reach it. Assignment first picks the depth range, then derives
 * the slice factors, turns each sphere into a box of clusters, and fills one shared object array
 * in two passes: count, then write. In GPU mode it stops after the grid and depth range and leaves
 * the lists empty. The box of a sphere is conservative, so a cluster may list an object that does
 * not quite touch it.
 */
#include "fw/scene/cluster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace fw {

namespace {

// The near clamp of the cluster box: at view z >= 0 a perspective
// projection is undefined or mirrors the box.
constexpr float MAX_BOX_VIEW_Z = -0.00001f;

// f32 to u32 as the shaders convert: truncation, negatives and NaN to 0,
// saturating at the top.
std::uint32_t to_u32_saturating(float v) noexcept {
  // Written as a negation so that NaN is caught too; converting a NaN or out-of-range float to an
  // integer is undefined in C++.
  if (!(v > 0.0f)) return 0;
  // This is the largest float below 2^32, so everything from here up saturates.
  if (v >= 4294967040.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Drops w without dividing, which is right for affine matrices such as the view transform.
Vec3 transform_point(const Mat4& m, Vec3 p) noexcept {
  const Vec4 r = m * Vec4{p.x, p.y, p.z, 1.0f};
  return {r.x, r.y, r.z};
}

// Needs a nonzero w. `sphere_cluster_box` sees to that for perspective views by clamping z to just
// in front of the camera.
Vec3 project(const Mat4& clip_from_view, Vec3 p) noexcept {
  const Vec4 c = clip_from_view * Vec4{p.x, p.y, p.z, 1.0f};
  return {c.x / c.w, c.y / c.w, c.z / c.w};
}

// The y factor is negative because NDC y points up while tile rows count down from the top. With
// 16 columns, ndc.x = 0 gives u = 0.5 and column 8; ndc.x = 1 gives 16, which the final `min`
// brings back to 15.
UVec3 ndc_to_cluster(UVec3 dims, Vec2 z_factors, bool orthographic, Vec3 ndc, float view_z) noexcept {
  const float u = std::clamp(ndc.x * 0.5f + 0.5f, 0.0f, 1.0f);
  const float v = std::clamp(ndc.y * -0.5f + 0.5f, 0.0f, 1.0f);
  const std::uint32_t x = to_u32_saturating(std::floor(u * static_cast<float>(dims.x)));
  const std::uint32_t y = to_u32_saturating(std::floor(v * static_cast<float>(dims.y)));
  const std::uint32_t z = view_z_to_z_slice(z_factors, dims.z, view_z, orthographic);
  return {std::min(x, dims.x - 1), std::min(y, dims.y - 1), std::min(z, dims.z - 1)};
}

Vec3 view_from_world_scale(const Mat4& world_from_view) noexcept {
  const Mat3 m = world_from_view.to_mat3();
  const float det = m.determinant();
  const float sign = det > 0.0f ? 1.0f : (det < 0.0f ? -1.0f : 0.0f);
  // Inverse lengths of the view's axes, turning world radii into view-space ones: a view scaled by
  // 2 gives 0.5, so a radius of 4 becomes 2. A mirrored view carries its sign on x.
  return {1.0f / (m.x_axis.length() * sign), 1.0f / m.y_axis.length(), 1.0f / m.z_axis.length()};
}

// One NaN or infinite sphere would otherwise spoil the depth range for all objects. A zero radius
// is allowed and acts as a point.
bool sphere_is_usable(const ClusterableSphere& s) noexcept {
  return std::isfinite(s.center.x) && std::isfinite(s.center.y) && std::isfinite(s.center.z) &&
         std::isfinite(s.radius) && s.radius >= 0.0f;
}

// Depth range of the clusters: see ClusterZConfig.
void choose_depth_range(std::span<const ClusterableSphere> objects, const Mat4& view_from_world,
                        const ClusterView& view, const ClusterConfig& config, bool orthographic,
                        std::optional<float> gpu_farthest_depth, float& near, float& far) noexcept {
  near = orthographic ? view.orthographic_near : config.z_config.first_slice_depth;
  if (config.z_config.far_z) {
    far = *config.z_config.far_z;
    return;
  }
  float reach = 0.0f;
  // The GPU path takes the farthest depth already stored in the `Clusters` object, and falls back
  // to the spheres when it is absent or not finite.
  if (config.mode == ClusterAssignmentMode::Gpu && gpu_farthest_depth && std::isfinite(*gpu_farthest_depth)) {
    reach = *gpu_farthest_depth;
  } else {
    for (const ClusterableSphere& s : objects) {
      if (!sphere_is_usable(s)) continue;
      // The view looks along -z, so depth is -z: a centre at z = -30 with radius 5 reaches 35.
      const float depth = -transform_point(view_from_world, s.center).z + s.radius;
      if (depth > reach) reach = depth;
    }
  }
  // Keeps far beyond near even with no objects. Equal values would make log(far / near) or near -
  // far zero, and `cluster_factors` divides by them.
  far = orthographic ? std::max(reach, near + 1.0f) : std::max(reach, 2.0f * near);
}

}  // namespace

// The counts are stored per kind; their sum is the length of the cluster's run in the shared
// array. The span is valid until the next assignment.
std::span<const Entity> Clusters::objects_of(std::size_t cluster) const noexcept {
  std::uint32_t n = 0;
  for (const std::uint32_t c : counts[cluster]) n += c;
  return std::span<const Entity>(objects).subspan(first_object[cluster], n);
}

// x and y are tiles per pixel; z and w are the two depth factors that `view_z_to_z_slice` expects,
// so the two functions must change together.
Vec4 cluster_factors(UVec3 dimensions, float near, float far, float viewport_width, float viewport_height,
                     bool orthographic) noexcept {
  const float x = static_cast<float>(dimensions.x) / viewport_width;
  const float y = static_cast<float>(dimensions.y) / viewport_height;
  const float slices = static_cast<float>(dimensions.z);
  if (orthographic) return {x, y, -near, slices / (near - far)};
  // One slice is set aside for everything nearer than `near`, and the rest are spaced
  // logarithmically. With near 1, far 16 and 5 slices, z = 4 / ln 16 and w = 0: depth 0.5 falls in
  // slice 0, depth 1 in slice 1, depth 4 in slice 3.
  const float z = (slices - 1.0f) / std::log(far / near);
  return {x, y, z, z * std::log(near)};
}

std::uint32_t view_z_to_z_slice(Vec2 z_factors, std::uint32_t z_slices, float view_z, bool orthographic) noexcept {
  // In the orthographic case near 0, far 100 and 10 slices give the factors 0 and -0.1, so view z
  // = -25 lands in floor(2.5) = 2. In the perspective case a z at or behind the camera makes the
  // logarithm -infinity or NaN, which the conversion turns into slice 0.
  const float slice = orthographic ? std::floor((view_z - z_factors.x) * z_factors.y)
                                   : std::log(-view_z) * z_factors.x - z_factors.y + 1.0f;
  return std::min(to_u32_saturating(slice), z_slices - 1);
}

std::optional<ClusterBox> sphere_cluster_box(Vec3 center, float radius, const Mat4& view_from_world,
                                             const Mat4& clip_from_view, Vec3 scale, UVec3 dims, Vec2 z_factors,
                                             bool orthographic) noexcept {
  const Vec3 c = transform_point(view_from_world, center);
  // The absolute value matters for mirrored views, whose x scale is negative and would swap the
  // box's ends.
  const Vec3 h{radius * std::abs(scale.x), radius * std::abs(scale.y), radius * std::abs(scale.z)};
  if (!orthographic && c.z - h.z > 0.0f) return std::nullopt;  // wholly behind the camera
  Vec3 lo = c - h, hi = c + h;
  lo.z = std::min(lo.z, MAX_BOX_VIEW_Z);
  hi.z = std::min(hi.z, MAX_BOX_VIEW_Z);
  // Each side is projected at both depths because the division by w can put the extreme at either
  // one: a left edge at x = -1 lies farthest left at the near depth, one at x = +1 at the far
  // depth.
  const Vec3 corners[4] = {project(clip_from_view, {lo.x, lo.y, lo.z}), project(clip_from_view, {lo.x, lo.y, hi.z}),
                           project(clip_from_view, {hi.x, hi.y, lo.z}), project(clip_from_view, {hi.x, hi.y, hi.z})};
  Vec3 ndc_min = corners[0], ndc_max = corners[0];
  for (const Vec3& p : corners) {
    ndc_min = {std::min(ndc_min.x, p.x), std::min(ndc_min.y, p.y), std::min(ndc_min.z, p.z)};
    ndc_max = {std::max(ndc_max.x, p.x), std::max(ndc_max.y, p.y), std::max(ndc_max.z, p.z)};
  }
  ndc_min.x = std::clamp(ndc_min.x, -1.0f, 1.0f);
  ndc_min.y = std::clamp(ndc_min.y, -1.0f, 1.0f);
  ndc_max.x = std::clamp(ndc_max.x, -1.0f, 1.0f);
  ndc_max.y = std::clamp(ndc_max.y, -1.0f, 1.0f);
  const UVec3 a = ndc_to_cluster(dims, z_factors, orthographic, {ndc_min.x, ndc_min.y, lo.z}, lo.z);
  const UVec3 b = ndc_to_cluster(dims, z_factors, orthographic, {ndc_max.x, ndc_max.y, hi.z}, hi.z);
  // Corner order is not kept by the conversion: the y flip gives the lower NDC corner the larger
  // row, and `lo.z`, being farther away, the larger slice.
  return ClusterBox{{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)},
                    {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}};
}

void assign_objects_to_clusters(std::span<const ClusterableSphere> objects, const ClusterView& view,
                                const ClusterConfig& config, Clusters& out) {
  // At least one cluster per axis, since `dims - 1` in the clamps would wrap around at zero.
  const UVec3 dims{std::max(config.dimensions.x, 1u), std::max(config.dimensions.y, 1u),
                   std::max(config.dimensions.z, 1u)};
  const std::size_t cluster_count = std::size_t{dims.x} * dims.y * dims.z;
  const bool orthographic = is_orthographic(view.clip_from_view);
  const Mat4 view_from_world = view.world_from_view.inverse();
  const Vec3 scale = view_from_world_scale(view.world_from_view);
  const float width = static_cast<float>(std::max(view.viewport_size.x, 1u));
  const float height = static_cast<float>(std::max(view.viewport_size.y, 1u));

  out.dimensions = dims;
  out.mode = config.mode;
  out.tile_size = {width / static_cast<float>(dims.x), height / static_cast<float>(dims.y)};
  // Reads `out.gpu_farthest_depth` as an input, so that field must survive from before this call,
  // unlike the lists reset below.
  choose_depth_range(objects, view_from_world, view, config, orthographic, out.gpu_farthest_depth, out.near,
                     out.far);
  out.counts.assign(cluster_count, {});
  out.first_object.assign(cluster_count, 0);
  out.objects.clear();
  if (config.mode == ClusterAssignmentMode::Gpu) return;

  const Vec4 factors = cluster_factors(dims, out.near, out.far, width, height, orthographic);
  const Vec2 z_factors{factors.z, factors.w};
  // Shared by the counting and the filling pass. They must visit exactly the same clusters, or the
  // fill would write into a neighbour's run or past the end of the array.
  const auto for_each_cluster = [&](const ClusterableSphere& s, auto&& visit) {
    if (!sphere_is_usable(s)) return;
    const auto box =
        sphere_cluster_box(s.center, s.radius, view_from_world, view.clip_from_view, scale, dims, z_factors, orthographic);
    if (!box) return;
    for (std::uint32_t y = box->min.y; y <= box->max.y; ++y) {
      for (std::uint32_t x = box->min.x; x <= box->max.x; ++x) {
        // Slices of one tile are adjacent. In a 4 by 3 by 10 grid, cluster (1, 2, 5) is (2 * 4 +
        // 1) * 10 + 5 = 95.
        const std::size_t row = (std::size_t{y} * dims.x + x) * dims.z;
        for (std::uint32_t z = box->min.z; z <= box->max.z; ++z) visit(row + z);
      }
    }
  };

  for (const ClusterableSphere& s : objects) {
    const auto kind = static_cast<std::size_t>(s.kind);
    for_each_cluster(s, [&](std::size_t c) { ++out.counts[c][kind]; });
  }
  // Running sum: clusters holding 2, 0 and 3 objects start at 0, 2 and 2, with a total of 5.
  std::uint32_t total = 0;
  for (std::size_t c = 0; c < cluster_count; ++c) {
    out.first_object[c] = total;
    for (const std::uint32_t n : out.counts[c]) total += n;
  }
  out.objects.resize(total);
  // The cursors advance while filling, so they are a copy; `first_object` must keep pointing at
  // the start of each run.
  out.fill_cursor.assign(out.first_object.begin(), out.first_object.end());
  // One pass per kind, so each cluster's objects come out grouped by kind.
  for (std::size_t kind = 0; kind < CLUSTERABLE_KIND_COUNT; ++kind) {
    for (const ClusterableSphere& s : objects) {
      // Kinds go in the order of the entries in `counts[c]`, so those counts also give the lengths
      // of the consecutive per-kind runs.
      if (static_cast<std::size_t>(s.kind) != kind) continue;
      for_each_cluster(s, [&](std::size_t c) { out.objects[out.fill_cursor[c]++] = s.entity; });
    }
  }
}

}  // namespace fw

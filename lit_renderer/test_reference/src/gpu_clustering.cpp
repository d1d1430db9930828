/*
 * Builds, for each cluster of a view, a list of the lights, probes, volumes and decals that touch
 * it, following the passes of a GPU pipeline. z_slice_pass expands objects into one record per
 * depth slice, a counting raster pass tallies them per cluster and kind, two allocation passes
 * turn the tallies into list offsets, and a second raster pass writes the object indices. Both
 * raster passes must keep the same objects, because the second fills space measured by the first.
 * The passes share the metadata and cluster lists, so their order matters.
 */
#include "kelvo/lit_renderer/reference/gpu_clustering.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "kelvo/lit_renderer/reference/clustered_forward.hpp"

namespace kelvo::lit_renderer::reference {

namespace {

// Marks a lane whose id lies past the last object.
constexpr std::uint32_t NO_OBJECT = 0xFFFFFFFFu;
constexpr std::uint32_t Z_SLICE_WORKGROUP = 64;
// Both allocation passes must use this block size: the local one restarts its sums at each block
// and the global one adds the carry at the same boundaries.
constexpr std::uint32_t ALLOCATION_BLOCK = 256;

struct Sphere {
  fw::Vec3 center{};
  float radius = 0.0f;
};

// The bottom-right element of a projection is 1 when w does not depend on depth, and 0 for
// perspective.
bool orthographic(const GpuClusteringView& v) noexcept { return v.clip_from_view.w_axis.w == 1.0f; }

fw::Vec3 xyz(fw::Vec4 v) noexcept { return {v.x, v.y, v.z}; }

fw::Vec3 normalized(fw::Vec3 v) noexcept { return v / v.length(); }

// index counts within the array for its kind; point, spot and rect lights share one array. An
// unknown type yields a zero-radius sphere at the origin.
Sphere bounding_sphere(const GpuClusteringScene& s, std::uint32_t index, std::uint32_t type) noexcept {
  switch (type) {
    case CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT:
    case CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT:
    case CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT: return {s.lights[index].position, s.lights[index].range};
    case CLUSTERABLE_OBJECT_TYPE_REFLECTION_PROBE:
      return {s.reflection_probes[index].world_position, s.reflection_probes[index].bounding_sphere_radius};
    case CLUSTERABLE_OBJECT_TYPE_IRRADIANCE_VOLUME:
      return {s.irradiance_volumes[index].world_position, s.irradiance_volumes[index].bounding_sphere_radius};
    case CLUSTERABLE_OBJECT_TYPE_DECAL:
      return {s.decals[index].world_position, s.decals[index].bounding_sphere_radius};
    default: return {};
  }
}

// The bounds are inclusive cell ranges. z_slice_pass takes the z range from here and raster_pass
// the x and y ranges, so the two agree on the object's extent.
AabbU object_cluster_bounds(const GpuClusteringView& v, const Sphere& sphere) noexcept {
  const fw::Vec3 scale = compute_view_from_world_scale(v.world_from_view);
  return calculate_sphere_cluster_bounds(sphere.center, sphere.radius, v.view_from_world, v.clip_from_view, scale,
                                         {v.cluster_dimensions.x, v.cluster_dimensions.y, v.cluster_dimensions.z},
                                         {v.cluster_factors.z, v.cluster_factors.w}, orthographic(v));
}

fw::Vec3 screen_to_view(const GpuClusteringView& v, fw::Vec2 screen_size, fw::Vec2 screen, float ndc_depth) noexcept {
  const fw::Vec2 uv{screen.x / screen_size.x, screen.y / screen_size.y};
  // Screen y grows downward and clip y upward, hence the flip: screen (0, 0) maps to (-1, 1). The
  // result still needs the division by p.w.
  const fw::Vec4 p = v.view_from_clip * fw::Vec4{2.0f * uv.x - 1.0f, 2.0f * (1.0f - uv.y) - 1.0f, ndc_depth, 1.0f};
  return xyz(p) / p.w;
}

fw::Vec3 line_intersection_to_z_plane(fw::Vec3 origin, fw::Vec3 p, float z) noexcept {
  const fw::Vec3 d = p - origin;
  // p and origin must differ in z, or the line never crosses the plane.
  const float t = (z - origin.z) / d.z;
  return origin + d * t;
}

bool sphere_intersects_aabb(fw::Vec3 c, float r, fw::Vec3 b, fw::Vec3 h) noexcept {
  // Per axis, this is how far the sphere's center lies outside the box, or 0 within it. A center 3
  // away on x with half size 1 gives 2, so a radius of 2 just touches and counts as a hit.
  const fw::Vec3 delta = ((b - c).abs() - h).max(fw::Vec3{0.0f, 0.0f, 0.0f});
  return delta.dot(delta) <= r * r;
}

fw::Vec3 view_direction_of(const GpuClusteringView& v, fw::Vec3 world) noexcept {
  // w = 0 leaves out the translation, and normalizing again removes scale in the view matrix.
  return normalized(xyz(v.view_from_world * fw::Vec4{world.x, world.y, world.z, 0.0f}));
}

fw::Vec3 quat_rotate(fw::Vec4 q, fw::Vec3 dir) noexcept {
  const fw::Vec3 qv = xyz(q);
  // Rotates with two cross products instead of a matrix; q must have unit length.
  const fw::Vec3 t = qv.cross(dir) * 2.0f;
  return dir + t * q.w + qv.cross(t);
}

bool cull_spot_light(const GpuClusteringScene& s, std::uint32_t index, fw::Vec3 b, float box_radius, fw::Vec3 c,
                     float r) noexcept {
  const GpuClusterLight& light = s.lights[index];
  fw::Vec3 forward{light.light_custom_data.x, 0.0f, light.light_custom_data.y};
  const float sign = (light.flags & POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE) != 0 ? -1.0f : 1.0f;
  // The light stores only x and z of its unit direction. With x = 0.6 and z = 0, y is 0.8, or -0.8
  // when the flag is set. The max stops rounding from putting a negative number under the root.
  forward.y = sign * std::sqrt(std::max(0.0f, 1.0f - forward.x * forward.x - forward.z * forward.z));
  const fw::Vec3 direction = view_direction_of(s.view, forward);
  const float tan = light.spot_light_tan_angle;
  // Derives both from the tangent without trigonometric calls: 0.75 gives cosine 0.8 and sine 0.6.
  const float cos_angle = 1.0f / std::sqrt(1.0f + tan * tan);
  const float sin_angle = tan / std::sqrt(1.0f + tan * tan);
  // From the cone's tip to the box: a box ahead of the light has along > 0.
  const fw::Vec3 o = b - c;
  const float d2 = o.dot(o);
  const float along = o.dot(direction);
  // Signed distance from the box center to the cone's side, negative inside. With cosine 0.8 and
  // sine 0.6, a center 4 along the axis and 3 off it gives 2.4 - 2.4 = 0, exactly on the side.
  const float closest = cos_angle * std::sqrt(std::max(0.0f, d2 - along * along)) - along * sin_angle;
  // The box counts as its bounding sphere and is dropped when outside the side, past the range or
  // behind the tip. The sphere is larger than the box, so a cluster near the cone can be kept
  // without touching it.
  return closest > box_radius || along > box_radius + r || along < -box_radius;
}

bool cull_rect_light(const GpuClusteringScene& s, std::uint32_t index, fw::Vec3 b, float box_radius,
                     fw::Vec3 c) noexcept {
  // The light faces its local -Z, turned by the stored quaternion. A box is dropped when its
  // bounding sphere lies wholly behind the light's plane.
  const fw::Vec3 direction = view_direction_of(s.view, quat_rotate(s.lights[index].light_custom_data, {0.0f, 0.0f, -1.0f}));
  return direction.dot(b - c) < -box_radius;
}

// Gives a writable reference to one kind's count; e[0].x is skipped because it holds the list
// offset. Unlisted types fall through to the decal count, so raster_pass filters with known_type
// first.
std::uint32_t& counter_of(ClusterOffsetsAndCountsElement& e, std::uint32_t type) noexcept {
  switch (type) {
    case CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT: return e[0].y;
    case CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT: return e[0].z;
    case CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT: return e[0].w;
    case CLUSTERABLE_OBJECT_TYPE_REFLECTION_PROBE: return e[1].x;
    case CLUSTERABLE_OBJECT_TYPE_IRRADIANCE_VOLUME: return e[1].y;
    default: return e[1].z;
  }
}

// One comparison is enough only while RECT_LIGHT has the highest number among the kinds.
bool known_type(std::uint32_t type) noexcept { return type <= CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT; }

// The list position before this kind's indices in a cluster.
std::uint32_t kind_start(const ClusterOffsetsAndCountsElement& e, std::uint32_t type) noexcept {
  std::uint32_t start = e[0].x;
  // This order fixes how a cluster's span is divided. With offset 10, two point and three spot
  // lights, the spots start at 12 and the rect lights at 15.
  const std::uint32_t order[] = {CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT,      CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT,
                                 CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT,       CLUSTERABLE_OBJECT_TYPE_REFLECTION_PROBE,
                                 CLUSTERABLE_OBJECT_TYPE_IRRADIANCE_VOLUME, CLUSTERABLE_OBJECT_TYPE_DECAL};
  // counter_of needs a mutable element, so the const input is copied; nothing is written to the
  // copy.
  ClusterOffsetsAndCountsElement copy = e;
  for (std::uint32_t t : order) {
    if (t == type) break;
    start += counter_of(copy, t);
  }
  return start;
}

}  // namespace

std::uint32_t f32_bits_to_sortable_u32(std::uint32_t bits) noexcept {
  // Makes unsigned comparison follow float order. Positives get the sign bit set; negatives are
  // fully inverted so larger magnitudes sort lower: -2 becomes 0x3FFFFFFF, -1 becomes 0x407FFFFF
  // and 1 becomes 0xBF800000.
  return bits ^ ((bits & 0x80000000u) != 0 ? 0xFFFFFFFFu : 0x80000000u);
}

ClusterMetadata gpu_cluster_metadata(const GpuClusteringScene& s, std::uint32_t z_slice_capacity,
                                     std::uint32_t index_capacity) noexcept {
  ClusterMetadata m;
  m.clustered_light_count = static_cast<std::uint32_t>(s.lights.size());
  m.reflection_probe_count = static_cast<std::uint32_t>(s.reflection_probes.size());
  m.irradiance_volume_count = static_cast<std::uint32_t>(s.irradiance_volumes.size());
  m.decal_count = static_cast<std::uint32_t>(s.decals.size());
  m.z_slice_list_capacity = z_slice_capacity;
  // Holds the capacity only at first; allocate_global_pass replaces it with the number of entries
  // the clusters need.
  m.index_list_size = index_capacity;
  return m;
}

float object_farthest_z(const GpuClusteringView& v, fw::Vec3 center, float radius) noexcept {
  const fw::Vec3 scale = compute_view_from_world_scale(v.world_from_view);
  // The view looks down -Z, so the negated view z is the distance ahead. A center at view z -10
  // with radius 2 and scale 1 reaches 12.
  return -v.view_from_world.row(2).dot(fw::Vec4{center.x, center.y, center.z, 1.0f}) + radius * scale.z;
}

void z_slice_pass(const GpuClusteringScene& s, ClusterMetadata& meta,
                  std::span<ClusterableObjectZSlice> z_slices) noexcept {
  // Objects share one id range laid end to end: with three lights and two probes, id 3 is probe 0.
  // The order must match the branches below.
  const std::uint32_t light_end = meta.clustered_light_count;
  const std::uint32_t probe_end = light_end + meta.reflection_probe_count;
  const std::uint32_t volume_end = probe_end + meta.irradiance_volume_count;
  const std::uint32_t decal_end = volume_end + meta.decal_count;
  // Rounds up so a partly filled last group still runs; 65 objects need two groups.
  const std::uint32_t workgroups = (decal_end + Z_SLICE_WORKGROUP - 1) / Z_SLICE_WORKGROUP;
  for (std::uint32_t g = 0; g < workgroups; ++g) {
    float farthest = -std::numeric_limits<float>::infinity();
    for (std::uint32_t lane = 0; lane < Z_SLICE_WORKGROUP; ++lane) {
      const std::uint32_t id = g * Z_SLICE_WORKGROUP + lane;
      std::uint32_t index = 0, type = NO_OBJECT;
      if (id < light_end) {
        index = id;
        const std::uint32_t flags = s.lights[id].flags;
        // The rect bit is tested first, so a light with both bits set is treated as a rect light.
        type = (flags & POINT_LIGHT_FLAGS_RECT_LIGHT_BIT) != 0   ? CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT
               : (flags & POINT_LIGHT_FLAGS_SPOT_LIGHT_BIT) != 0 ? CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT
                                                                 : CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT;
      } else if (id < probe_end) {
        index = id - light_end;
        type = CLUSTERABLE_OBJECT_TYPE_REFLECTION_PROBE;
      } else if (id < volume_end) {
        index = id - probe_end;
        type = CLUSTERABLE_OBJECT_TYPE_IRRADIANCE_VOLUME;
      } else if (id < decal_end) {
        index = id - volume_end;
        type = CLUSTERABLE_OBJECT_TYPE_DECAL;
      }
      if (type == NO_OBJECT) continue;  // negative infinity: never the maximum
      const Sphere sphere = bounding_sphere(s, index, type);
      farthest = std::max(farthest, object_farthest_z(s.view, sphere.center, sphere.radius));
      const AabbU bounds = object_cluster_bounds(s.view, sphere);
      for (std::uint32_t z = bounds.min.z; z <= bounds.max.z; ++z) {
        // The counter advances even when the record does not fit, so afterwards it tells how many
        // records were needed, not how many were stored.
        const std::uint32_t offset = meta.instance_count++;
        if (offset >= meta.z_slice_list_capacity || offset >= z_slices.size()) continue;
        z_slices[offset] = {index, type, z};
      }
    }
    // Comparing mapped bits lets an unsigned maximum stand in for a float one across groups;
    // farthest_z therefore stays in mapped form.
    meta.farthest_z = std::max(meta.farthest_z, f32_bits_to_sortable_u32(std::bit_cast<std::uint32_t>(farthest)));
  }
}

fw::Vec2 compute_z_near_and_z_far(const GpuClusteringView& v) noexcept {
  const fw::Vec4 f = v.cluster_factors;
  const float d = static_cast<float>(v.cluster_dimensions.z);
  // Orthographic slices have equal thickness, so the ends follow linearly from the factors. In
  // perspective the slice borders grow exponentially, and the near value is where slice 0 ends,
  // not where it begins.
  if (orthographic(v)) return {-f.z, -(d + f.w * f.z) / f.w};
  return {std::exp(f.w / f.z), std::exp((d + f.w - 1.0f) / f.z)};
}

Aabb compute_aabb_for_cluster(const GpuClusteringView& v, fw::UVec3 cluster) noexcept {
  const fw::Vec2 screen_size{v.viewport.z, v.viewport.w};
  const fw::Vec2 tile{screen_size.x / static_cast<float>(v.cluster_dimensions.x),
                      screen_size.y / static_cast<float>(v.cluster_dimensions.y)};
  const fw::Vec2 z_range = compute_z_near_and_z_far(v);
  const float z_near = z_range.x, z_far = z_range.y;
  const fw::Vec2 p_min_screen{static_cast<float>(cluster.x) * tile.x, static_cast<float>(cluster.y) * tile.y};
  const fw::Vec2 p_max_screen{p_min_screen.x + tile.x, p_min_screen.y + tile.y};
  const float k = static_cast<float>(cluster.z);
  const float d = static_cast<float>(v.cluster_dimensions.z);
  if (orthographic(v)) {
    // Without perspective, x and y do not change with depth, so two corners suffice and their z is
    // overwritten by the slice borders.
    fw::Vec3 p_min = screen_to_view(v, screen_size, p_min_screen, 0.0f);
    fw::Vec3 p_max = screen_to_view(v, screen_size, p_max_screen, 0.0f);
    p_min.z = -z_near + (z_near - z_far) * k / d;
    p_max.z = -z_near + (z_near - z_far) * (k + 1.0f) / d;
    return {p_min.min(p_max), p_min.max(p_max)};
  }
  // Only the direction from the eye matters here; depth 1 merely picks a point on each corner ray.
  const fw::Vec3 p_min = screen_to_view(v, screen_size, p_min_screen, 1.0f);
  const fw::Vec3 p_max = screen_to_view(v, screen_size, p_max_screen, 1.0f);
  const float ratio = (-z_far) / (-z_near);
  // Slice 0 reaches back to the eye, so it starts at 0. With three slices, near 1 and far 100, the
  // borders lie at 0, -1, -10 and -100.
  const float slice_near = cluster.z == 0 ? 0.0f : -z_near * std::pow(ratio, (k - 1.0f) / (d - 1.0f));
  // With one slice the exponent would be 0 / 0, so the far border is taken directly.
  const float slice_far = v.cluster_dimensions.z == 1 ? -z_far : -z_near * std::pow(ratio, k / (d - 1.0f));
  const fw::Vec3 eye{0.0f, 0.0f, 0.0f};
  const fw::Vec3 a = line_intersection_to_z_plane(eye, p_min, slice_near);
  const fw::Vec3 b = line_intersection_to_z_plane(eye, p_min, slice_far);
  const fw::Vec3 c = line_intersection_to_z_plane(eye, p_max, slice_near);
  const fw::Vec3 e = line_intersection_to_z_plane(eye, p_max, slice_far);
  // The tile's two opposite corner rays, cut by both slice planes, give four points whose extremes
  // enclose the cluster.
  return {a.min(b).min(c.min(e)), a.max(b).max(c.max(e))};
}

bool fragment_keeps(const GpuClusteringScene& s, fw::UVec3 cluster, std::uint32_t index, std::uint32_t type) noexcept {
  const Sphere world = bounding_sphere(s, index, type);
  const fw::Vec3 scale = compute_view_from_world_scale(s.view.world_from_view);
  // Under uneven scale the sphere would become an ellipsoid; the largest factor keeps a sphere
  // that encloses it.
  const float max_scale = std::max(std::max(scale.x, scale.y), scale.z);
  const fw::Vec3 center = xyz(s.view.view_from_world * fw::Vec4{world.center.x, world.center.y, world.center.z, 1.0f});
  const float radius = max_scale * world.radius;
  const Aabb box = compute_aabb_for_cluster(s.view, cluster);
  const fw::Vec3 box_center = (box.max + box.min) * 0.5f;
  const fw::Vec3 half = (box.max - box.min) * 0.5f;
  // The sphere test applies to each kind and runs first; the spot and rect tests only narrow its
  // result.
  if (!sphere_intersects_aabb(center, radius, box_center, half)) return false;
  const float box_radius = half.length();
  if (type == CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT && cull_spot_light(s, index, box_center, box_radius, center, radius))
    return false;
  if (type == CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT && cull_rect_light(s, index, box_center, box_radius, center))
    return false;
  return true;
}

void raster_pass(const GpuClusteringScene& s, const ClusterMetadata& meta,
                 std::span<const ClusterableObjectZSlice> z_slices, RasterPass pass, ClusterLists& lists) noexcept {
  for (std::uint32_t instance = 0; instance < meta.instance_count; ++instance) {
    if (instance >= z_slices.size()) continue;  // counted past the list's end: drawn as a point
    const ClusterableObjectZSlice record = z_slices[instance];
    // The x and y range covers the whole object, not just this slice, so fragment_keeps has to
    // reject cells the object misses at this depth.
    const AabbU bounds = object_cluster_bounds(s.view, bounding_sphere(s, record.object_index, record.object_type));
    for (std::uint32_t y = bounds.min.y; y <= bounds.max.y; ++y) {
      for (std::uint32_t x = bounds.min.x; x <= bounds.max.x; ++x) {
        const fw::UVec3 cluster{x, y, record.z_slice};
        if (!fragment_keeps(s, cluster, record.object_index, record.object_type)) continue;
        const std::uint32_t ci = fragment_cluster_index(cluster, s.view.cluster_dimensions);
        if (!known_type(record.object_type)) continue;
        // The first pass only raises counts. The second must leave them alone, because kind_start
        // derives positions from them.
        if (pass == RasterPass::Count) {
          ++counter_of(lists.offsets_and_counts[ci], record.object_type);
          continue;
        }
        // The scratch counter is how many of this kind the cluster has received so far. If spots
        // start at 12, the first goes to slot 12 and the next to 13.
        const std::uint32_t slot = kind_start(lists.offsets_and_counts[ci], record.object_type) +
                                   counter_of(lists.scratchpad[ci], record.object_type)++;
        // Indices past the list's capacity are dropped, while the counts still include them.
        if (slot < lists.index_lists.size()) lists.index_lists[slot] = record.object_index;
      }
    }
  }
}

std::uint32_t cluster_object_count(const ClusterOffsetsAndCountsElement& e) noexcept {
  return e[0].y + e[0].z + e[0].w + e[1].x + e[1].y + e[1].z;
}

std::uint32_t allocate_local_pass(fw::UVec4 dims, std::span<ClusterOffsetsAndCountsElement> offsets,
                                  std::span<ClusterOffsetsAndCountsElement> scratchpad) noexcept {
  const std::uint32_t clusters = dims.x * dims.y * dims.z;
  const std::uint32_t workgroups = (clusters + ALLOCATION_BLOCK - 1) / ALLOCATION_BLOCK;
  std::array<std::uint32_t, ALLOCATION_BLOCK> block{};
  for (std::uint32_t g = 0; g < workgroups; ++g) {
    const std::uint32_t start = g * ALLOCATION_BLOCK;
    const std::uint32_t end = std::min(start + ALLOCATION_BLOCK, clusters);
    block.fill(0);
    // Shifting the counts by one lane makes the sum exclusive: each cluster gets the total before
    // it, and lane 0 stays 0. The last lane's own count is left for the global pass to add.
    for (std::uint32_t lane = 0; lane + 1 < ALLOCATION_BLOCK; ++lane)
      if (start + lane < end) block[lane + 1] = cluster_object_count(offsets[start + lane]);
    // Hillis-Steele, each step reading the previous step's values.
    for (std::uint32_t step = 1; step < ALLOCATION_BLOCK; step <<= 1) {
      // Reading from a copy matters: in place, a lane would add values already raised in this step
      // and count some twice. Lanes 0, 3, 1, 4 end as 0, 3, 4, 8.
      const std::array<std::uint32_t, ALLOCATION_BLOCK> before = block;
      for (std::uint32_t lane = step; lane < ALLOCATION_BLOCK; ++lane) block[lane] += before[lane - step];
    }
    for (std::uint32_t n = start; n < end; ++n) {
      offsets[n][0].x = block[n - start];
      // Clears the write counters so that populating starts each kind at its first slot.
      scratchpad[n] = {};
    }
  }
  return workgroups;
}

void allocate_global_pass(fw::UVec4 dims, std::span<ClusterOffsetsAndCountsElement> offsets,
                          ClusterMetadata& meta) noexcept {
  const std::uint32_t clusters = dims.x * dims.y * dims.z;
  std::uint32_t current = 0;
  for (std::uint32_t i = 0; i < clusters; i += ALLOCATION_BLOCK) {
    for (std::uint32_t lane = 0; lane < ALLOCATION_BLOCK; ++lane)
      if (i + lane < clusters) offsets[i + lane][0].x += current;
    if (i + ALLOCATION_BLOCK - 1 < clusters) {
      const std::uint32_t last = i + ALLOCATION_BLOCK - 1;
      // Read after the carry was added, so it is the running total of the blocks so far: if block
      // 0 holds 300 entries, the offsets in block 1 rise by 300. A partial last block needs no
      // carry.
      current = offsets[last][0].x + cluster_object_count(offsets[last]);
    }
  }
  // The total needed may exceed the list's real capacity. With no clusters the earlier value
  // stays.
  if (clusters > 0) meta.index_list_size = offsets[clusters - 1][0].x + cluster_object_count(offsets[clusters - 1]);
}

GpuClusteringFrame run_gpu_clustering(const GpuClusteringScene& s, std::uint32_t z_slice_capacity,
                                      std::uint32_t index_capacity) {
  GpuClusteringFrame f;
  f.metadata = gpu_cluster_metadata(s, z_slice_capacity, index_capacity);
  f.z_slices.resize(z_slice_capacity);
  // At least one element is kept even for an empty grid. w must cover x * y * z, the count the
  // allocation passes walk.
  const std::size_t clusters = std::max<std::size_t>(1, s.view.cluster_dimensions.w);
  f.lists.offsets_and_counts.assign(clusters, {});
  f.lists.scratchpad.assign(clusters, {});
  f.lists.index_lists.assign(index_capacity, 0u);
  z_slice_pass(s, f.metadata, f.z_slices);
  // Counting relies on the zeroed elements assigned above, as it only increments.
  raster_pass(s, f.metadata, f.z_slices, RasterPass::Count, f.lists);
  allocate_local_pass(s.view.cluster_dimensions, f.lists.offsets_and_counts, f.lists.scratchpad);
  allocate_global_pass(s.view.cluster_dimensions, f.lists.offsets_and_counts, f.metadata);
  // Runs last because it needs both the final offsets and the cleared scratchpad.
  raster_pass(s, f.metadata, f.z_slices, RasterPass::Populate, f.lists);
  return f;
}

}  // namespace kelvo::lit_renderer::reference

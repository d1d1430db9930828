#pragma once
// Clustered forward shading on the CPU: a camera with a ClusterConfig has
// its view frustum cut into a grid of clusters (screen tiles x depth
// slices), and every clusterable object (point, spot and rectangle lights,
// reflection probes, irradiance volumes, decals) is listed in each cluster
// its bounding sphere may touch. The numbers are in framework/scene/LIGHTS.md.
//
// Depth slices: perspective views slice logarithmically — slice 0 covers
// view depths [0, near), slices 1 .. z-1 split [near, far) evenly in
// ln(depth); orthographic views split [near, far) linearly into z slices.
// Depths past far land in the last slice. Cluster order: z fastest, then
// x, then y: index = (y * dims.x + x) * dims.z + z. Within a cluster the
// objects are grouped by ClusterableKind, in the enum's order.
//
// The assignment is conservative: an object joins every cluster of the
// screen-and-depth box around its sphere (the box the GPU clustering
// computes too), so no cluster it touches lacks it. A sphere with a
// non-finite centre or radius, a negative radius, or entirely behind a
// perspective camera joins no cluster.
//
// Cost: O(objects x clusters in their boxes); `Clusters`' vectors are
// reused, so a steady frame does not allocate.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fw/ecs/component.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"

namespace fw {

enum class ClusterableKind : std::uint8_t {
  PointLight,
  SpotLight,
  RectLight,
  ReflectionProbe,
  IrradianceVolume,
  Decal,
};
inline constexpr std::size_t CLUSTERABLE_KIND_COUNT = 6;

// Where the clustered depth range ends.
struct ClusterZConfig {
  // View-space depth of the end of slice 0 (perspective); the nearest
  // slice holds everything closer, so lights near the camera do not
  // crowd many thin slices.
  float first_slice_depth = 5.0f;
  // None: the farthest depth any clusterable object reaches this frame
  // (at least twice first_slice_depth). A value: that depth.
  std::optional<float> far_z;
};

// How the camera's clusters are assigned. Cpu: the framework's
// assignment fills Clusters every frame. Gpu: the renderer's compute passes
// assign them; Clusters keeps only the grid.
enum class ClusterAssignmentMode : std::uint8_t { Cpu, Gpu };

struct Clusters;

// On a camera: cluster it. 16 x 9 x 24 suits a 16:9 view.
struct ClusterConfig {
  UVec3 dimensions{16u, 9u, 24u};
  ClusterZConfig z_config{};
  ClusterAssignmentMode mode = ClusterAssignmentMode::Cpu;
  using Required = Require<Clusters>;
};

// The computed grid and lists, per camera.
struct Clusters {
  UVec3 dimensions{1u, 1u, 1u};
  float near = 0.0f;  // clustered depth range, view-space distance
  float far = 0.0f;
  Vec2 tile_size{1.0f, 1.0f};  // pixels per cluster column and row
  ClusterAssignmentMode mode = ClusterAssignmentMode::Cpu;
  // Per cluster (cluster order): counts by kind and the first position in
  // `objects`; the cluster's objects are contiguous and grouped by kind.
  std::vector<std::array<std::uint32_t, CLUSTERABLE_KIND_COUNT>> counts;
  std::vector<std::uint32_t> first_object;
  std::vector<Entity> objects;
  // Working space of the assignment, kept to avoid allocating each frame.
  std::vector<std::uint32_t> fill_cursor;
  // Gpu mode: what the renderer's last clustering read-back handed over
  // (the farthest view depth any object reached and the index-list size
  // the frame needed); the next frames' far plane follows the depth.
  std::optional<float> gpu_farthest_depth;
  std::optional<std::uint32_t> gpu_index_list_size;

  std::size_t cluster_count() const noexcept { return counts.size(); }
  std::span<const Entity> objects_of(std::size_t cluster) const noexcept;
};

// Renderer-wide cluster settings; the lit renderer fills them from the
// device at start-up.
struct GpuClusteringSettings {
  std::uint32_t initial_z_slice_list_capacity = 1024;
  std::uint32_t initial_index_list_capacity = 65536;
};
struct GlobalClusterSettings {
  std::optional<GpuClusteringSettings> gpu_clustering;  // present when the device can cluster on the GPU
  std::uint32_t max_uniform_buffer_clusterable_objects = 204;
  std::uint32_t view_cluster_bindings_max_indices = 16384;
  bool supports_storage_buffers = false;
  bool clustered_decals_are_usable = false;
};

struct ClusterableSphere {
  Entity entity;
  ClusterableKind kind = ClusterableKind::PointLight;
  Vec3 center{};  // world space
  float radius = 0.0f;
};

// What the assignment needs of a camera.
struct ClusterView {
  Mat4 world_from_view = Mat4::IDENTITY;
  Mat4 clip_from_view = Mat4::IDENTITY;
  UVec2 viewport_size{1u, 1u};  // physical pixels
  // Orthographic views cluster from the projection's near plane.
  float orthographic_near = 0.0f;
};

// True when clip_from_view is orthographic (its w axis has w 1).
inline bool is_orthographic(const Mat4& clip_from_view) noexcept { return clip_from_view.w_axis.w == 1.0f; }

// The shaders' cluster factors: x, y tiles per pixel; perspective
// z = (slices - 1) / ln(far / near), w = z ln(near); orthographic
// z = -near, w = slices / (near - far).
Vec4 cluster_factors(UVec3 dimensions, float near, float far, float viewport_width, float viewport_height,
                     bool orthographic) noexcept;

// The depth slice of a view-space depth (negative in front of the camera).
std::uint32_t view_z_to_z_slice(Vec2 z_factors, std::uint32_t z_slices, float view_z, bool orthographic) noexcept;

// Inclusive cluster box of a world-space sphere: min and max cluster
// coordinates. Nullopt when the sphere joins no cluster.
struct ClusterBox {
  UVec3 min{};
  UVec3 max{};
};
std::optional<ClusterBox> sphere_cluster_box(Vec3 center, float radius, const Mat4& view_from_world,
                                             const Mat4& clip_from_view, Vec3 view_from_world_scale,
                                             UVec3 dimensions, Vec2 z_factors, bool orthographic) noexcept;

// Fills `out` for one camera. `objects` in any order.
void assign_objects_to_clusters(std::span<const ClusterableSphere> objects, const ClusterView& view,
                                const ClusterConfig& config, Clusters& out);

}  // namespace fw

#pragma once
// f32 ports of the GPU clustering shaders "cluster/cluster_z_slice.wesl",
// "cluster/cluster_raster.wesl" and "cluster/cluster_allocate.wesl", built on
// the ports of "cluster.wesl" and "render/clustered_forward.wesl".
//
// Each pass works on the same buffers the GPU pass binds, as plain vectors:
// the 48-byte metadata, the Z-slice list (its size is its capacity), the
// per-cluster offsets and counts, the scratchpad and the index list (its
// size is its capacity). Atomics are taken in a fixed order (objects by id,
// instances by index, fragments row by row), so the results are
// deterministic; on the GPU only the order of records within the Z-slice
// list and of indices within one cluster's kind may differ.
//
//   ClusterMetadata meta = gpu_cluster_metadata(scene, 1024, 65536);
//   std::vector<ClusterableObjectZSlice> z(1024);
//   z_slice_pass(scene, meta, z);
//   raster_pass(scene, meta, z, RasterPass::Count, lists);
//   allocate_local_pass(scene.view.cluster_dimensions, lists.offsets_and_counts, lists.scratchpad);
//   allocate_global_pass(...); raster_pass(..., RasterPass::Populate, lists);

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "fw/math/int_vec.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/lit_renderer/reference/cluster.hpp"

namespace kelvo::lit_renderer::reference {

// Flags of a clustered light that the passes read.
inline constexpr std::uint32_t POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE = 2u;
inline constexpr std::uint32_t POINT_LIGHT_FLAGS_SPOT_LIGHT_BIT = 32u;
inline constexpr std::uint32_t POINT_LIGHT_FLAGS_RECT_LIGHT_BIT = 64u;

// The fields of a ClusteredLight the passes read.
struct GpuClusterLight {
  fw::Vec4 light_custom_data{};  // spot: x, z of the direction it shines; rect: rotation quaternion
  fw::Vec3 position{};
  std::uint32_t flags = 0;
  float spot_light_tan_angle = 0.0f;
  float range = 0.0f;
};

// A probe or decal: the world-space bounding sphere the passes read.
struct GpuClusterSphere {
  fw::Vec3 world_position{};
  float bounding_sphere_radius = 0.0f;
};

// The fields of View and Lights the passes read.
struct GpuClusteringView {
  fw::Mat4 world_from_view = fw::Mat4::IDENTITY;
  fw::Mat4 view_from_world = fw::Mat4::IDENTITY;
  fw::Mat4 clip_from_view = fw::Mat4::IDENTITY;
  fw::Mat4 view_from_clip = fw::Mat4::IDENTITY;
  fw::Vec4 viewport{};            // x, y origin, width, height
  fw::UVec4 cluster_dimensions{}; // x, y, z, and their product
  fw::Vec4 cluster_factors{};
};

struct GpuClusteringScene {
  GpuClusteringView view;
  std::vector<GpuClusterLight> lights;
  std::vector<GpuClusterSphere> reflection_probes;
  std::vector<GpuClusterSphere> irradiance_volumes;
  std::vector<GpuClusterSphere> decals;
};

// The 48-byte metadata record; its first five words are the raster passes'
// indexed indirect draw.
struct ClusterMetadata {
  std::uint32_t index_count = 6;
  std::uint32_t instance_count = 0;
  std::uint32_t first_index = 0;
  std::uint32_t base_vertex = 0;
  std::uint32_t first_instance = 0;
  std::uint32_t clustered_light_count = 0;
  std::uint32_t reflection_probe_count = 0;
  std::uint32_t irradiance_volume_count = 0;
  std::uint32_t decal_count = 0;
  std::uint32_t z_slice_list_capacity = 0;
  std::uint32_t index_list_size = 0;
  std::uint32_t farthest_z = 0;
};

struct ClusterableObjectZSlice {
  std::uint32_t object_index = 0;
  std::uint32_t object_type = 0;
  std::uint32_t z_slice = 0;
  friend bool operator==(const ClusterableObjectZSlice&, const ClusterableObjectZSlice&) = default;
};

// One cluster's element: [0] offset, point, spot, rect; [1] reflection
// probes, irradiance volumes, decals, padding.
using ClusterOffsetsAndCountsElement = std::array<fw::UVec4, 2>;

// The metadata the CPU uploads for a scene: counts, capacity, zero atomics.
ClusterMetadata gpu_cluster_metadata(const GpuClusteringScene& scene, std::uint32_t z_slice_capacity,
                                     std::uint32_t index_capacity) noexcept;

std::uint32_t f32_bits_to_sortable_u32(std::uint32_t bits) noexcept;

// Pass 1. `z_slices.size()` is the list's capacity (the metadata's
// z_slice_list_capacity is what the shader compares against).
void z_slice_pass(const GpuClusteringScene& scene, ClusterMetadata& meta,
                  std::span<ClusterableObjectZSlice> z_slices) noexcept;

// The farthest view depth of one object's far side (negative behind the camera).
float object_farthest_z(const GpuClusteringView& view, fw::Vec3 center, float radius) noexcept;

// The lists the raster and allocation passes read and write.
struct ClusterLists {
  std::vector<ClusterOffsetsAndCountsElement> offsets_and_counts;  // one per cluster
  std::vector<ClusterOffsetsAndCountsElement> scratchpad;          // one per cluster
  std::vector<std::uint32_t> index_lists;                          // its size is the capacity
};

enum class RasterPass : std::uint8_t { Count, Populate };

// Passes 2 and 5: draws `meta.instance_count` instances over the records
// (instances past the list's end draw nothing).
void raster_pass(const GpuClusteringScene& scene, const ClusterMetadata& meta,
                 std::span<const ClusterableObjectZSlice> z_slices, RasterPass pass, ClusterLists& lists) noexcept;

// The fine test of one (cluster, record) fragment: sphere against the
// cluster's view-space box, then the spot cone or the rect light's side.
bool fragment_keeps(const GpuClusteringScene& scene, fw::UVec3 cluster, std::uint32_t object_index,
                    std::uint32_t object_type) noexcept;

// The view-space box of a cluster, and the grid's near and far depth.
Aabb compute_aabb_for_cluster(const GpuClusteringView& view, fw::UVec3 cluster) noexcept;
fw::Vec2 compute_z_near_and_z_far(const GpuClusteringView& view) noexcept;

std::uint32_t cluster_object_count(const ClusterOffsetsAndCountsElement& e) noexcept;

// Pass 3, every workgroup of ceil(C / 256); returns the workgroup count.
std::uint32_t allocate_local_pass(fw::UVec4 cluster_dimensions, std::span<ClusterOffsetsAndCountsElement> offsets,
                                  std::span<ClusterOffsetsAndCountsElement> scratchpad) noexcept;
// Pass 4, the single workgroup; writes index_list_size.
void allocate_global_pass(fw::UVec4 cluster_dimensions, std::span<ClusterOffsetsAndCountsElement> offsets,
                          ClusterMetadata& meta) noexcept;

// The five passes in order on fresh lists, as one frame of one view.
struct GpuClusteringFrame {
  ClusterMetadata metadata;
  std::vector<ClusterableObjectZSlice> z_slices;
  ClusterLists lists;
};
GpuClusteringFrame run_gpu_clustering(const GpuClusteringScene& scene, std::uint32_t z_slice_capacity,
                                      std::uint32_t index_capacity);

}  // namespace kelvo::lit_renderer::reference

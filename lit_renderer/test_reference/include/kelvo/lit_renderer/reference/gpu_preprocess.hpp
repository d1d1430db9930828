#pragma once
// C++ models of the five GPU mesh preprocessing shaders
// (volmar_pbr/render/mesh_preprocess.wesl, unpack_bins.wesl,
// allocate_uniforms.wesl, reset_indirect_batch_sets.wesl,
// build_indirect_params.wesl). Each runs the invocations of one dispatch in
// index order; where the shader hands out slots by atomics, the model hands
// them out in that order, which is one of the orders the GPU may take.
// Floats round per operation as the shader does.

#include <array>
#include <cstdint>
#include <vector>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Mat3x4;
using render::shader_reference::Mat4;
using render::shader_reference::Vec4;

inline constexpr std::uint32_t PREPROCESS_NO_INDEX = 0xFFFFFFFFu;
inline constexpr std::uint32_t NO_FRUSTUM_CULLING_BIT = 1u << 28;
inline constexpr std::uint32_t AABB_BASED_VISIBILITY_RANGE_BIT = 1u << 27;
inline constexpr std::uint32_t VISIBILITY_RANGE_INDEX_BITS = 0xFFFFu;

struct MeshInputRecord {
  Mat3x4 world_from_local;  // three rows of four, as stored
  std::array<std::uint32_t, 2> lightmap_uv_rect{};
  std::uint32_t flags = 0;
  std::uint32_t previous_input_index = PREPROCESS_NO_INDEX;
  std::uint32_t first_vertex_index = 0;
  std::uint32_t first_index_index = 0;
  std::uint32_t index_count = 0;
  std::uint32_t current_skin_index = 0;
  std::uint32_t material_and_lightmap_bind_group_slot = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t tag = 0;
  std::uint32_t morph_descriptor_index = PREPROCESS_NO_INDEX;
  std::uint32_t metadata_index = 0;
};

struct MeshRecord {
  Mat3x4 world_from_local;
  Mat3x4 previous_world_from_local;
  std::array<Vec4, 2> local_from_world_transpose_a{};
  float local_from_world_transpose_b = 0;
  std::uint32_t flags = 0;
  std::array<std::uint32_t, 2> lightmap_uv_rect{};
  std::uint32_t first_vertex_index = 0;
  std::uint32_t current_skin_index = 0;
  std::uint32_t material_and_lightmap_bind_group_slot = 0;
  std::uint32_t tag = 0;
  std::uint32_t morph_descriptor_index = 0;
  std::uint32_t metadata_index = 0;
  bool written = false;  // not a GPU field: whether any invocation wrote it
};

struct WorkItem {
  std::uint32_t input_index = 0;
  std::uint32_t output_or_indirect_parameters_index = 0;
  friend bool operator==(const WorkItem&, const WorkItem&) = default;
};

struct DrawMetadata {
  std::uint32_t base_output_index = 0;
  std::uint32_t batch_set_index = 0;
  std::uint32_t mesh_index = 0;
  std::uint32_t early_instance_count = 0;
  std::uint32_t late_instance_count = 0;
  friend bool operator==(const DrawMetadata&, const DrawMetadata&) = default;
};

struct CullingBounds {
  Vec4 aabb_center;
  Vec4 aabb_half_extents;
};

struct LateDispatch {
  std::uint32_t dispatch_x = 0, dispatch_y = 1, dispatch_z = 1, work_item_count = 0;
  friend bool operator==(const LateDispatch&, const LateDispatch&) = default;
};

// The view uniform's members the preprocessing reads.
struct PreprocessView {
  Mat4 clip_from_world;
  Mat4 view_from_world;
  Mat4 clip_from_view;
  std::array<Vec4, 6> frustum{};
  render::shader_reference::Vec3 lod_view_world_position;
  std::uint32_t frame_count = 0;
};
struct PreprocessPreviousView {
  Mat4 view_from_world;
  Mat4 clip_from_world;
  Mat4 clip_from_view;
};

// A depth pyramid: level i is sizes[i] texels, row-major.
struct DepthPyramid {
  std::vector<std::array<std::uint32_t, 2>> sizes;
  std::vector<std::vector<float>> levels;
  float load(std::uint32_t x, std::uint32_t y, std::uint32_t level) const;
};

// occlusion_culling.wesl's get_occluder_texel: the level a screen box
// (min x, min y, max x, max y in uv) is tested at, and the top-left texel of
// its 2 x 2 read, clamped to the pyramid's last level and to the level's
// edges.
struct OccluderTexel {
  std::uint32_t level = 0, x = 0, y = 0;
  bool operator==(const OccluderTexel&) const = default;
};
OccluderTexel occluder_texel(const DepthPyramid& pyramid, Vec4 aabb);
// get_occluder_depth: the minimum of that 2 x 2 read, each read clamped to
// the level.
float occluder_depth(const DepthPyramid& pyramid, Vec4 aabb);

enum class MeshPreprocessVariant { Direct, FrustumCulling, EarlyOcclusionCulling, LateOcclusionCulling };

// Everything one mesh-preprocessing dispatch binds.
struct MeshPreprocessBindings {
  const PreprocessView* view = nullptr;
  const PreprocessPreviousView* previous_view = nullptr;
  const std::vector<MeshInputRecord>* current_input = nullptr;
  const std::vector<Mat3x4>* previous_input = nullptr;
  const std::vector<WorkItem>* work_items = nullptr;  // the bound range (late: the late work items)
  std::vector<MeshRecord>* output = nullptr;
  std::vector<DrawMetadata>* metadata = nullptr;
  const std::vector<CullingBounds>* culling = nullptr;
  const std::vector<Vec4>* visibility_ranges = nullptr;
  const DepthPyramid* pyramid = nullptr;
  std::vector<WorkItem>* late_work_items = nullptr;  // written by the early phase
  std::vector<LateDispatch>* late_dispatch = nullptr;
  std::uint32_t late_dispatch_index = 0;
};

// Invocations 0 .. invocations-1 of mesh_preprocess.wesl `main`.
void run_mesh_preprocess(MeshPreprocessVariant variant, MeshPreprocessBindings& b, std::uint32_t invocations);

// Whether the box passes the first five planes (the shader's frustum test).
bool frustum_intersects_obb(const std::array<Vec4, 6>& frustum, const Mat4& world_from_local, Vec4 aabb_center,
                            render::shader_reference::Vec3 aabb_half_extents);

struct BinMetadataRecord {
  std::uint32_t indirect_parameters_offset = 0;
  std::uint32_t bin_index = 0;
  std::uint32_t instance_count = 0;
};
struct BinnedInstance {
  std::uint32_t input_uniform_index = 0;
  std::uint32_t bin_index = 0;
};
struct BinUnpackingRecord {
  std::uint32_t base_output_work_item_index = 0;
  std::uint32_t base_indirect_parameters_index = 0;
  std::uint32_t binned_mesh_instance_count = 0;
};
struct UniformAllocationRecord {
  std::uint32_t batch_set_index = 0;
  std::uint32_t bin_count = 0;
  std::uint32_t first_indirect_parameters_index = 0;
  std::uint32_t first_output_mesh_uniform_index = 0;
};

// unpack_bins.wesl over `workgroups` workgroups of 64.
void run_unpack_bins(const BinUnpackingRecord& m, const std::vector<BinnedInstance>& instances,
                     const std::vector<BinMetadataRecord>& bins, const std::vector<std::uint32_t>& bin_to_metadata,
                     std::vector<WorkItem>& work_items, std::uint32_t workgroups);

// allocate_uniforms.wesl: the three entry points, workgroup by workgroup,
// each workgroup's scan step by step with its barriers.
void run_allocate_local_scan(const UniformAllocationRecord& u, const std::vector<BinMetadataRecord>& bins,
                             std::vector<DrawMetadata>& metadata, std::vector<std::uint32_t>& fan,
                             std::uint32_t workgroups);
void run_allocate_global_scan(const UniformAllocationRecord& u, std::vector<std::uint32_t>& fan);
void run_allocate_fan(const UniformAllocationRecord& u, const std::vector<BinMetadataRecord>& bins,
                      std::vector<DrawMetadata>& metadata, const std::vector<std::uint32_t>& fan,
                      std::uint32_t workgroups);

struct BatchSet {
  std::uint32_t indirect_parameters_count = 0;
  std::uint32_t indirect_parameters_base = 0;
};
struct DrawArguments {  // indexed: all five; non-indexed: vertex_count is index_count, no first_index
  std::uint32_t index_count = 0;  // vertex_count when non-indexed
  std::uint32_t instance_count = 0;
  std::uint32_t first_index = 0;
  std::uint32_t base_vertex = 0;
  std::uint32_t first_instance = 0;
  bool written = false;
  friend bool operator==(const DrawArguments&, const DrawArguments&) = default;
};
enum class BuildPhase { Early, Late, Main };

void run_reset_indirect_batch_sets(std::vector<BatchSet>& sets);
// build_indirect_params.wesl for one build job [first, last).
void run_build_indirect_params(BuildPhase phase, bool indexed, bool multi_draw_count,
                               const std::vector<MeshInputRecord>& inputs, const std::vector<DrawMetadata>& metadata,
                               std::vector<BatchSet>& sets, std::uint32_t first, std::uint32_t last,
                               std::vector<DrawArguments>& arguments);

}  // namespace kelvo::lit_renderer::reference

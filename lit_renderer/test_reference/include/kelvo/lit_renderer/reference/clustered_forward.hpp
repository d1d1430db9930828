#pragma once
// f32 ports of the fragment-side cluster lookup of "render/clustered_forward.wesl":
// which cluster holds a fragment, the index ranges of one cluster's object
// kinds, and the object id at a list position, in both buffer forms.
// They mirror the shader line by line so the shader can be checked against
// them and the CPU cluster lists against what the shader would read.

#include <array>
#include <cstdint>
#include <span>

#include "fw/math/int_vec.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec4.hpp"

namespace kelvo::lit_renderer::reference {

// The per-view inputs the shader takes from its bindings.
struct ClusterLookupView {
  fw::Vec2 viewport_origin{};  // view.viewport.xy, pixels
  fw::UVec4 cluster_dimensions{};
  fw::Vec4 cluster_factors{};
};

std::uint32_t view_z_to_z_slice(fw::Vec2 cluster_factors, std::uint32_t z_slices, float view_z,
                                bool is_orthographic) noexcept;
std::uint32_t fragment_cluster_index(fw::UVec3 p, fw::UVec4 cluster_dimensions) noexcept;
std::uint32_t view_fragment_cluster_index(const ClusterLookupView& view, fw::Vec2 frag_coord, float view_z,
                                          bool is_orthographic) noexcept;

struct ClusterableObjectIndexRanges {
  std::uint32_t first_point_light_index_offset = 0;
  std::uint32_t first_spot_light_index_offset = 0;
  std::uint32_t first_rect_light_index_offset = 0;
  std::uint32_t first_reflection_probe_index_offset = 0;
  std::uint32_t first_irradiance_volume_index_offset = 0;
  std::uint32_t first_decal_offset = 0;
  std::uint32_t last_clusterable_object_index_offset = 0;
  friend bool operator==(const ClusterableObjectIndexRanges&, const ClusterableObjectIndexRanges&) = default;
};

// Storage form: pairs of vec4<u32> per cluster, as 8 u32 each.
ClusterableObjectIndexRanges unpack_clusterable_object_index_ranges_storage(
    std::span<const std::uint32_t> offsets_and_counts, std::uint32_t cluster_index) noexcept;
// Uniform form: 1024 vec4<u32>, as 4096 u32.
ClusterableObjectIndexRanges unpack_clusterable_object_index_ranges_uniform(
    std::span<const std::uint32_t, 4096> offsets_and_counts, std::uint32_t cluster_index) noexcept;

std::uint32_t get_clusterable_object_id_storage(std::span<const std::uint32_t> index_lists,
                                                std::uint32_t index) noexcept;
std::uint32_t get_clusterable_object_id_uniform(std::span<const std::uint32_t, 4096> index_lists,
                                                std::uint32_t index) noexcept;

}  // namespace kelvo::lit_renderer::reference

/*
 * Maps a fragment to its cluster and decodes that cluster's object lists. Depth picks a slice, the
 * slice joins the screen tile in a flat index, and that index selects the packed offset and counts
 * from which the ranges are built. Positions inside those ranges are then resolved to object ids,
 * with separate decoders for storage and uniform layouts.
 */
#include "kelvo/lit_renderer/reference/clustered_forward.hpp"

#include <algorithm>
#include <cmath>

#include "wgsl_conversions.hpp"

namespace kelvo::lit_renderer::reference {

std::uint32_t view_z_to_z_slice(fw::Vec2 cluster_factors, std::uint32_t z_slices, float view_z,
                                bool is_orthographic) noexcept {
  std::uint32_t z_slice = 0;
  if (is_orthographic) {
    z_slice = wgsl_u32(std::floor((view_z - cluster_factors.x) * cluster_factors.y));
  } else {
    // Slices are logarithmic under perspective, so equal depth ratios span equal slice counts.
    // With factors (2, 3) and ln(-view_z) = 2, the result is 4 - 3 + 1 = slice 2.
    z_slice = wgsl_u32(std::log(-view_z) * cluster_factors.x - cluster_factors.y + 1.0f);
  }
  return std::min(z_slice, z_slices - 1u);
}

std::uint32_t fragment_cluster_index(fw::UVec3 p, fw::UVec4 dims) noexcept {
  // Z varies fastest, then x, then y. For dims (4, 3, 2, 24), cell (1, 2, 1) gives (2 * 4 + 1) * 2
  // + 1 = 19; dims.w caps the index at 23.
  return std::min((p.y * dims.x + p.x) * dims.z + p.z, dims.w - 1u);
}

std::uint32_t view_fragment_cluster_index(const ClusterLookupView& view, fw::Vec2 frag_coord, float view_z,
                                          bool is_orthographic) noexcept {
  const float fx = std::floor((frag_coord.x - view.viewport_origin.x) * view.cluster_factors.x);
  const float fy = std::floor((frag_coord.y - view.viewport_origin.y) * view.cluster_factors.y);
  const std::uint32_t z = view_z_to_z_slice({view.cluster_factors.z, view.cluster_factors.w},
                                            view.cluster_dimensions.z, view_z, is_orthographic);
  return fragment_cluster_index({wgsl_u32(fx), wgsl_u32(fy), z}, view.cluster_dimensions);
}

ClusterableObjectIndexRanges unpack_clusterable_object_index_ranges_storage(
    std::span<const std::uint32_t> offsets_and_counts, std::uint32_t cluster_index) noexcept {
  // Each cluster owns eight words: a start offset followed by six counts, with the last word
  // unread. Running sums make every range end where the next begins: offset 10 with 3 points and 2
  // spots starts spots at 13 and rects at 15.
  const std::uint32_t* a = offsets_and_counts.data() + std::size_t{cluster_index} * 8;
  const std::uint32_t* b = a + 4;
  ClusterableObjectIndexRanges r;
  r.first_point_light_index_offset = a[0];
  r.first_spot_light_index_offset = r.first_point_light_index_offset + a[1];
  r.first_rect_light_index_offset = r.first_spot_light_index_offset + a[2];
  r.first_reflection_probe_index_offset = r.first_rect_light_index_offset + a[3];
  r.first_irradiance_volume_index_offset = r.first_reflection_probe_index_offset + b[0];
  r.first_decal_offset = r.first_irradiance_volume_index_offset + b[1];
  r.last_clusterable_object_index_offset = r.first_decal_offset + b[2];
  return r;
}

ClusterableObjectIndexRanges unpack_clusterable_object_index_ranges_uniform(
    std::span<const std::uint32_t, 4096> offsets_and_counts, std::uint32_t cluster_index) noexcept {
  const std::uint32_t w = offsets_and_counts[(cluster_index / 4) * 4 + cluster_index % 4];
  const std::uint32_t offset = (w >> 18) & 0x3FFFu;
  const std::uint32_t points = (w >> 9) & 0x1FFu;
  const std::uint32_t spots = w & 0x1FFu;
  const std::uint32_t a = offset, b = a + points, c = b + spots;
  // Only points and spots have counts here, so the remaining ranges all start and end at c and are
  // empty.
  return {a, b, c, c, c, c, c};
}

std::uint32_t get_clusterable_object_id_storage(std::span<const std::uint32_t> index_lists,
                                                std::uint32_t index) noexcept {
  return index_lists[index];
}

std::uint32_t get_clusterable_object_id_uniform(std::span<const std::uint32_t, 4096> index_lists,
                                                std::uint32_t index) noexcept {
  // Four 8-bit ids share a word, lowest byte first. Index 22 reads word 1 * 4 + 1 = 5 and takes
  // bits 16 to 23.
  const std::uint32_t word = index_lists[(index >> 4) * 4 + ((index >> 2) & 3u)];
  return (word >> (8u * (index & 3u))) & 0xFFu;
}

}  // namespace kelvo::lit_renderer::reference

/*
 * Checks the ported cluster lookups against values worked out by hand. A fragment's depth picks a
 * slice, tile and slice give a cluster index, and that index selects the offsets of the cluster's
 * lists in uniform or storage layout. The last test covers the opposite direction, from a sphere
 * to the range of clusters it may touch.
 */
#include "kelvo/lit_renderer/reference/clustered_forward.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "kelvo/lit_renderer/reference/cluster.hpp"

namespace kelvo::lit_renderer::reference {
namespace {

TEST(ClusteredForward, depths_before_near_and_past_far_land_in_the_end_slices) {
  const float near = 5.0f, far = 100.0f;
  const float zf = 23.0f / std::log(far / near);
  // The slice is log(depth) * x - y + 1, rounded down and clamped. Depth 5 gives exactly 1, so
  // 4.99 falls to slice 0, and 99 gives about 23.92, slice 23.
  const fw::Vec2 factors{zf, zf * std::log(near)};
  struct Row {
    float view_z;
    std::uint32_t slice;
  };
  const Row rows[] = {{-0.5f, 0}, {-4.99f, 0}, {-5.01f, 1}, {-99.0f, 23}, {-5000.0f, 23}, {0.0f, 0}};
  for (const Row& r : rows) EXPECT_EQ(view_z_to_z_slice(factors, 24, r.view_z, false), r.slice) << r.view_z;
  // Orthographic: linear from near 0.1 to far 100.
  const fw::Vec2 ortho{-0.1f, 24.0f / (0.1f - 100.0f)};
  EXPECT_EQ(view_z_to_z_slice(ortho, 24, -0.1f, true), 0u);
  // (-50 + 0.1) * 24 / -99.9 is about 11.99, which rounds down to 11.
  EXPECT_EQ(view_z_to_z_slice(ortho, 24, -50.0f, true), 11u);
  EXPECT_EQ(view_z_to_z_slice(ortho, 24, -500.0f, true), 23u);
  EXPECT_EQ(fragment_cluster_index({3, 2, 1}, {16, 9, 24, 16 * 9 * 24}), (2u * 16u + 3u) * 24u + 1u);
  // An index past the grid is held to the last cluster, 3455.
  EXPECT_EQ(fragment_cluster_index({99, 99, 99}, {16, 9, 24, 16 * 9 * 24}), 16u * 9u * 24u - 1u);
}

TEST(ClusteredForward, uniform_lists_read_bytes_and_packed_words) {
  std::array<std::uint32_t, 4096> ids{};
  ids[0] = 0x44332211u;
  ids[1] = 0x0000AB00u;
  EXPECT_EQ(get_clusterable_object_id_uniform(ids, 0), 0x11u);
  EXPECT_EQ(get_clusterable_object_id_uniform(ids, 3), 0x44u);
  // Ids are packed four to a word, lowest byte first: id 5 is byte 1 of word 1.
  EXPECT_EQ(get_clusterable_object_id_uniform(ids, 5), 0xABu);
  std::array<std::uint32_t, 4096> words{};
  words[6] = 0xFFFFFFFFu;
  // All bits set shows the field widths: 14 for the offset and 9 for each of two counts.
  const auto r = unpack_clusterable_object_index_ranges_uniform(words, 6);
  EXPECT_EQ(r.first_point_light_index_offset, 16383u);
  EXPECT_EQ(r.first_spot_light_index_offset, 16383u + 511u);
  EXPECT_EQ(r.first_rect_light_index_offset, 16383u + 1022u);
  EXPECT_EQ(r.last_clusterable_object_index_offset, 16383u + 1022u);
  const std::uint32_t storage[16] = {0, 0, 0, 0, 0, 0, 0, 0, 10, 1, 2, 3, 4, 5, 6, 0};
  const auto s = unpack_clusterable_object_index_ranges_storage(storage, 1);
  // The offsets are running sums: 10, 10 + 1, 11 + 2, and so on up to 31.
  EXPECT_EQ(s, (ClusterableObjectIndexRanges{10, 11, 13, 16, 20, 25, 31}));
}

TEST(Cluster, straddling_spheres_stay_in_front_and_mirrors_flip_the_x_scale) {
  const fw::Mat4 proj = fw::Mat4::perspective_infinite_reverse_rh(1.0f, 1.0f, 0.1f);
  const Aabb box = cluster_space_object_aabb({0, 0, 0}, 2.0f, fw::Mat4::IDENTITY, proj, {1, 1, 1});
  // The sphere surrounds the eye, so its near side is cut off just in front of it instead of
  // reaching z = +2.
  EXPECT_EQ(box.max.z, -0.00001f);
  EXPECT_EQ(box.min.z, -2.0f);
  EXPECT_GE(box.min.x, -1.0f);
  EXPECT_LE(box.max.x, 1.0f);
  const AabbU cells = calculate_sphere_cluster_bounds({0, 0, 0}, 2.0f, fw::Mat4::IDENTITY, proj, {1, 1, 1},
                                                      {16, 9, 24}, {23.0f / std::log(20.0f), 23.0f / std::log(20.0f) * std::log(5.0f)}, false);
  EXPECT_EQ(cells.min.z, 0u);
  EXPECT_EQ(cells.max.x, 15u);
  EXPECT_EQ(cells.max.y, 8u);
  const fw::Vec3 mirrored = compute_view_from_world_scale(fw::Mat4::from_scale({-2.0f, 4.0f, 1.0f}));
  EXPECT_EQ(mirrored, (fw::Vec3{-0.5f, 0.25f, 1.0f}));
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference

/*
 * Checks how light spheres are sorted into the camera's grid of clusters: which objects are
 * rejected, how those in one cluster are ordered, how depth maps to slices and where the far plane
 * comes from. The tests share one perspective camera and call the assignment directly, so no world
 * or renderer is needed. Expected far distances follow from an object's depth plus its radius,
 * unless the configuration or a handed-over depth decides.
 */
#include "fw/scene/cluster.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace fw {
namespace {

// An identity transform puts the camera at the origin, so a centre at z = -20 lies 20 units in
// front of it. The projection has no finite far plane, so the clustered far distance must come
// from elsewhere.
ClusterView looking_down_minus_z() {
  return ClusterView{.world_from_view = Mat4::IDENTITY,
                     .clip_from_view = Mat4::perspective_infinite_reverse_rh(1.2f, 16.0f / 9.0f, 0.1f),
                     .viewport_size = {1600u, 900u},
                     .orthographic_near = 0.0f};
}

// Each sphere has one defect: a NaN or infinite centre, a NaN, negative or infinite radius, or a
// place wholly behind the camera. The grid itself must still be laid out as usual.
TEST(Clusters, unusable_spheres_join_no_cluster) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<ClusterableSphere> spheres{
      {.entity = Entity::from_raw(1, 1), .center = {nan, 0, -10}, .radius = 1.0f},
      {.entity = Entity::from_raw(2, 1), .center = {0, inf, -10}, .radius = 1.0f},
      {.entity = Entity::from_raw(3, 1), .center = {0, 0, -10}, .radius = nan},
      {.entity = Entity::from_raw(4, 1), .center = {0, 0, -10}, .radius = -1.0f},
      {.entity = Entity::from_raw(5, 1), .center = {0, 0, 30}, .radius = 2.0f},  // behind the camera
      {.entity = Entity::from_raw(6, 1), .center = {0, 0, -10}, .radius = inf},
  };
  Clusters clusters;
  assign_objects_to_clusters(spheres, looking_down_minus_z(), ClusterConfig{.z_config = {.far_z = 100.0f}}, clusters);
  EXPECT_EQ(clusters.cluster_count(), 16u * 9u * 24u);
  EXPECT_TRUE(clusters.objects.empty());
  // The cluster near distance of 5 comes from the configuration's defaults, not from the
  // projection's near plane of 0.1.
  EXPECT_EQ(clusters.near, 5.0f);
  EXPECT_EQ(clusters.far, 100.0f);
  // 1600 / 16 and 900 / 9 both give 100 pixels.
  EXPECT_EQ(clusters.tile_size, (Vec2{100.0f, 100.0f}));
}

TEST(Clusters, objects_of_a_cluster_are_grouped_by_kind) {
  // Given in reverse kind order, listed point, spot, rect in every cluster.
  const std::vector<ClusterableSphere> spheres{
      {.entity = Entity::from_raw(3, 1), .kind = ClusterableKind::RectLight, .center = {0, 0, -20}, .radius = 50.0f},
      {.entity = Entity::from_raw(2, 1), .kind = ClusterableKind::SpotLight, .center = {0, 0, -20}, .radius = 50.0f},
      {.entity = Entity::from_raw(1, 1), .kind = ClusterableKind::PointLight, .center = {0, 0, -20}, .radius = 50.0f},
  };
  Clusters clusters;
  assign_objects_to_clusters(spheres, looking_down_minus_z(), ClusterConfig{.dimensions = {4, 3, 6}}, clusters);
  // Depth 20 plus radius 50. The spheres are large enough to touch every cluster, which lets the
  // loop demand all three objects in each.
  EXPECT_EQ(clusters.far, 70.0f);  // the farthest reach of any object
  for (std::size_t c = 0; c < clusters.cluster_count(); ++c) {
    const auto objs = clusters.objects_of(c);
    ASSERT_EQ(objs.size(), 3u);
    EXPECT_EQ(objs[0].index(), 1u);
    EXPECT_EQ(objs[1].index(), 2u);
    EXPECT_EQ(objs[2].index(), 3u);
    // One slot per kind: one point, one spot and one rect light, with the other three kinds at
    // zero.
    EXPECT_EQ(clusters.counts[c], (std::array<std::uint32_t, 6>{1, 1, 1, 0, 0, 0}));
  }
  // In Gpu mode the grid is still sized, 4 * 3 * 6 = 72, but the object lists are left empty on
  // the CPU.
  Clusters gpu;
  assign_objects_to_clusters(spheres, looking_down_minus_z(),
                             ClusterConfig{.dimensions = {4, 3, 6}, .mode = ClusterAssignmentMode::Gpu}, gpu);
  EXPECT_EQ(gpu.cluster_count(), 72u);
  EXPECT_TRUE(gpu.objects.empty());
}

// In perspective, slice 0 takes what is nearer than 5 and the slices beyond grow with depth, so
// the middle slice is found near sqrt(5 * 100) = 22.4, not near 52. Depths past the far distance
// are held in the last slice, 23.
TEST(Clusters, slices_are_logarithmic_in_perspective_and_linear_in_orthographic) {
  const Vec4 p = cluster_factors({16, 9, 24}, 5.0f, 100.0f, 1600.0f, 900.0f, false);
  EXPECT_EQ(view_z_to_z_slice({p.z, p.w}, 24, -4.0f, false), 0u);
  EXPECT_EQ(view_z_to_z_slice({p.z, p.w}, 24, -5.5f, false), 1u);
  EXPECT_EQ(view_z_to_z_slice({p.z, p.w}, 24, -std::sqrt(500.0f) * 1.01f, false), 12u);  // the geometric middle
  EXPECT_EQ(view_z_to_z_slice({p.z, p.w}, 24, -1000.0f, false), 23u);
  // Orthographic slices are equally thick: 96 / 24 = 4 units, so 4.5 falls in slice 1 and 50 / 4 =
  // 12.5 in slice 12.
  const Vec4 o = cluster_factors({16, 9, 24}, 0.0f, 96.0f, 1600.0f, 900.0f, true);
  EXPECT_EQ(view_z_to_z_slice({o.z, o.w}, 24, -4.5f, true), 1u);
  EXPECT_EQ(view_z_to_z_slice({o.z, o.w}, 24, -50.0f, true), 12u);
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

// The one light reaches 20 + 5 = 25, and that is the fallback when no usable depth is handed over.
// A depth of 3 is raised to 2 * 5 = 10, so the far distance stays beyond the near one.
TEST(Clusters, a_gpu_clustered_camera_takes_its_far_plane_from_the_handed_over_depth) {
  const std::vector<ClusterableSphere> spheres{
      {.entity = Entity::from_raw(1, 1), .kind = ClusterableKind::PointLight, .center = {0, 0, -20}, .radius = 5.0f}};
  const ClusterConfig gpu_config{.dimensions = {4, 3, 6}, .mode = ClusterAssignmentMode::Gpu};
  const struct {
    const char* name;
    std::optional<float> handed_over;
    float far;
  } rows[] = {
      {"no read-back yet: the objects' reach", std::nullopt, 25.0f},
      {"the read-back's depth", 80.0f, 80.0f},
      {"at least twice the near plane", 3.0f, 10.0f},
      {"not finite: the objects' reach", std::numeric_limits<float>::quiet_NaN(), 25.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Clusters c;
    c.gpu_farthest_depth = row.handed_over;
    assign_objects_to_clusters(spheres, looking_down_minus_z(), gpu_config, c);
    EXPECT_EQ(c.far, row.far);
    EXPECT_EQ(c.gpu_farthest_depth.has_value(), row.handed_over.has_value());  // kept for the next frame
  }
  // A CPU-clustered camera ignores it, and far_z wins over it.
  Clusters cpu;
  // 80 differs from the reach of 25, so a result of 25 shows that the handed-over depth played no
  // part.
  cpu.gpu_farthest_depth = 80.0f;
  assign_objects_to_clusters(spheres, looking_down_minus_z(), ClusterConfig{.dimensions = {4, 3, 6}}, cpu);
  EXPECT_EQ(cpu.far, 25.0f);
  ClusterConfig fixed = gpu_config;
  // 40 matches neither the reach of 25 nor the handed-over 80, so it can only come from far_z.
  fixed.z_config.far_z = 40.0f;
  assign_objects_to_clusters(spheres, looking_down_minus_z(), fixed, cpu);
  EXPECT_EQ(cpu.far, 40.0f);
}

}  // namespace
}  // namespace fw

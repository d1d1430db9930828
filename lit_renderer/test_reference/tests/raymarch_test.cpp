#include "kelvo/lit_renderer/reference/raymarch.hpp"

#include <gtest/gtest.h>

namespace kelvo::lit_renderer::reference {
namespace {

// A wall at x = wall along a segment from x = 0 to x = 1.
DistanceFn wall_at(float wall) {
  return [wall](Vec3 p) { return DistanceWithPenetration{wall - p.x, true, p.x - wall}; };
}

TEST(RayMarchReference, root_finder_rows) {
  struct Row {
    float wall;
    std::uint32_t linear, bisection;
    bool secant, hit;
    float t;
  };
  const Row rows[] = {
      {0.6f, 4, 0, false, true, 0.75f},   // secant off: the upper end of the bracket
      {0.6f, 4, 0, true, true, 0.6f},     // one secant step lands on the wall
      {0.6f, 4, 2, false, true, 0.625f},  // bisection halves [0.5, 0.75] twice
      {2.0f, 4, 3, true, false, 0.75f},   // a miss reports the lower end
      {-1.0f, 4, 0, false, true, 0.0f},   // behind the wall from the first sample
  };
  for (const Row& r : rows) {
    const HybridRootFinder f{r.linear, r.bisection, r.secant, 1.0f, 0.0f, 0.0f, 1.0f};
    const RootFound found = hybrid_root_finder_find_root(f, {0, 0, 0.5f}, {1, 0, 0.5f}, wall_at(r.wall));
    EXPECT_EQ(found.intersected, r.hit) << r.wall << " " << r.secant;
    EXPECT_NEAR(found.t, r.t, 1e-6f) << r.wall << " " << r.secant << " " << r.bisection;
  }
  // The jitter shifts every linear sample by the same fraction of a step.
  const HybridRootFinder jittered{4, 0, false, 1.0f, 0.5f, 0.0f, 1.0f};
  EXPECT_NEAR(hybrid_root_finder_find_root(jittered, {0, 0, 0.5f}, {1, 0, 0.5f}, wall_at(0.6f)).t, 0.625f, 1e-6f);
  // A marching-behind distance that is not valid never counts as a hit.
  const DistanceFn too_deep = [](Vec3) { return DistanceWithPenetration{-1.0f, false, 5.0f}; };
  EXPECT_FALSE(hybrid_root_finder_find_root({4, 2, true, 1.0f, 0.5f, 0, 1}, {0, 0, 0.5f}, {1, 0, 0.5f}, too_deep).intersected);
}

TEST(RayMarchReference, zero_linear_steps_still_march_two_and_short_rays_too) {
  EXPECT_EQ(depth_ray_march_step_count(0, 100.0f), 2u);
  EXPECT_EQ(depth_ray_march_step_count(16, 1.5f), 2u);
  EXPECT_EQ(depth_ray_march_step_count(16, 10.7f), 10u);
  EXPECT_EQ(depth_ray_march_step_count(8, 100.0f), 8u);
}

TEST(RayMarchReference, march_over_a_flat_depth_finds_the_surface_and_its_penetration) {
  // Reverse-Z depth near / z: a wall at view depth 2 with near 0.1.
  const float near = 0.1f;
  const DepthImage depth{[](Vec2) { return 0.05f; }, [](Vec2) { return 0.05f; }, {64, 64}};
  DepthRayMarch m = depth_ray_march_new_from_depth({64, 64});
  m.ray_start_cs = {0.0f, 0.0f, 0.1f / 1.5f};  // view depth 1.5
  depth_ray_march_to_cs(m, {0.5f, 0.0f, 0.1f / 3.0f});  // to view depth 3
  m.linear_steps = 0;
  m.bisection_steps = 8;
  m.depth_thickness_linear_z = 2.0f;
  const DepthRayMarchResult r = depth_ray_march_march(m, depth, near);
  EXPECT_EQ(r.linear_steps, 2u);
  ASSERT_TRUE(r.hit);
  EXPECT_GT(r.hit_uv.x, 0.5f);
  EXPECT_LE(r.hit_penetration, 1.0f);  // within the march's resolution of view depth 2
  EXPECT_NEAR(r.hit_penetration_frac, r.hit_penetration / 2.0f, 1e-6f);
  // Thinner than the penetration: no hit.
  m.bisection_steps = 0;
  m.depth_thickness_linear_z = 0.01f;
  EXPECT_FALSE(depth_ray_march_march(m, depth, near).hit);
}

TEST(RayMarchReference, segment_is_clipped_to_the_frustum) {
  DepthRayMarch m = depth_ray_march_new_from_depth({64, 64});
  m.ray_start_cs = {0.5f, 0.0f, 0.5f};
  depth_ray_march_to_cs_dir_impl(m, {1.0f, 0.0f, 0.0f, 0.0f}, true);
  EXPECT_NEAR(m.ray_end_cs.x, 1.0f, 1e-6f);  // an infinite ray runs to the far side
  m.ray_start_cs = {0.5f, 0.0f, 0.5f};
  depth_ray_march_to_cs_dir_impl(m, {0.25f, 0.0f, 0.0f, 0.0f}, false);
  EXPECT_NEAR(m.ray_end_cs.x, 0.75f, 1e-6f);  // a finite one stops at its end
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference

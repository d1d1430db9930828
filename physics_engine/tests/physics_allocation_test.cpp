#include <gtest/gtest.h>

#include <cstdint>

#include "fw/testing/counting_allocator.hpp"
#include "kelvo/geometry/shape/tri_mesh.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/geometry/deformable_collider.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"

namespace kelvo::physics {
namespace {

// Heap allocations over `steps` steps after `warm_up` steps.
std::uint64_t allocations_after_warm_up(PhysicsWorld& w, int warm_up, int steps) {
  for (int i = 0; i < warm_up; ++i) EXPECT_TRUE(w.step().has_value());
  const std::uint64_t before = fw::testing::allocation_count.load();
  for (int i = 0; i < steps; ++i) EXPECT_TRUE(w.step().has_value());
  return fw::testing::allocation_count.load() - before;
}

TEST(PhysicsAllocation, a_warm_pyramid_steps_without_allocating) {
  PhysicsWorld w;
  scenes::pyramid(w);
  EXPECT_EQ(allocations_after_warm_up(w, 60, 60), 0u);
}

TEST(PhysicsAllocation, a_warm_pile_steps_without_allocating) {
  PhysicsWorld w;
  scenes::pile(w, 5, 1.1f, 7.f);
  // The pile keeps tumbling for a while; by 5 s new pairs no longer
  // appear faster than the pools have grown.
  EXPECT_EQ(allocations_after_warm_up(w, 300, 60), 0u);
}

TEST(PhysicsAllocation, warm_jointed_scenes_step_without_allocating) {
  PhysicsWorld ragdolls;
  scenes::ragdolls(ragdolls, 5, 5, 1.f);
  // Settled by 4 s: no new contact pairs, the joint builders are kept.
  EXPECT_EQ(allocations_after_warm_up(ragdolls, 240, 60), 0u);
  PhysicsWorld chain;
  scenes::chain(chain);
  EXPECT_EQ(allocations_after_warm_up(chain, 60, 60), 0u);
}

TEST(PhysicsAllocation, a_warm_world_with_soft_bodies_steps_without_allocating) {
  PhysicsWorld w;
  scenes::jelly(w);
  // A second body that keeps moving (nothing integrates its particles
  // yet), so its syncs run every step instead of sleeping.
  SoftBodyBuilder d = scenes::tetrahedral_cube(2, 0.5f, {2.f, 0.05f, 0.f});
  d.deformable_collider = ColliderBuilder{};
  const SoftBodyHandle moving = *w.insert_soft_body(d);
  for (SoftParticle& p : w.soft_bodies.index_mut(moving).particles) p.velocity = {0.1f, 0.f, 0.f};
  EXPECT_EQ(allocations_after_warm_up(w, 60, 60), 0u);
}

TEST(PhysicsAllocation, a_warm_in_place_sync_of_the_jelly_collider_allocates_nothing) {
  PhysicsWorld w;
  const SoftBodyHandle h = scenes::jelly(w);
  SoftBody& b = w.soft_bodies.index_mut(h);
  const CollisionMesh& mesh = *b.clusters[0].meshes[0];
  Collider& c = *w.colliders.get_mut(mesh.collider);
  geometry::TriMesh& tri = *c.shape.make_mut().as_mut<geometry::TriMesh>();
  std::vector<geometry::Point3> scratch;
  sync_deformable_trimesh_vertices(tri, mesh, c.position, b, scratch);
  for (SoftParticle& p : b.particles) p.position = p.position * 1.1f;
  const std::uint64_t before = fw::testing::allocation_count.load();
  sync_deformable_trimesh_vertices(tri, mesh, c.position, b, scratch);
  EXPECT_EQ(fw::testing::allocation_count.load() - before, 0u);
  // The collider sits on its proxy, at the particles' centre.
  for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v)
    EXPECT_EQ(tri.vertices()[v], c.position.inverse_transform_point(b.particles[v].position));
}

}  // namespace
}  // namespace kelvo::physics

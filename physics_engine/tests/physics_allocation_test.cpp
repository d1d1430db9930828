#include <gtest/gtest.h>

#include <cstdint>

#include "fw/testing/counting_allocator.hpp"
#include "kelvo/geometry/shape/tri_mesh.hpp"
#include "kelvo/physics/control/character_controller.hpp"
#include "kelvo/physics/control/vehicle_controller.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/geometry/deformable_collider.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"
#include "test_world.hpp"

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

TEST(PhysicsAllocation, warm_multibodies_step_without_allocating) {
  PhysicsWorld chain;
  scenes::multibody_chain(chain);
  EXPECT_EQ(allocations_after_warm_up(chain, 30, 60), 0u);
  PhysicsWorld ragdolls;
  ragdolls.gravity = {};
  scenes::multibody_ragdolls(ragdolls, 2, 2, 1.f);
  EXPECT_EQ(allocations_after_warm_up(ragdolls, 30, 30), 0u);
  // Ragdolls lying on the ground: generic contacts and link rows.
  PhysicsWorld landed;
  scenes::multibody_ragdolls(landed, 1, 2, 0.2f);
  EXPECT_EQ(allocations_after_warm_up(landed, 150, 30), 0u);
  EXPECT_FALSE(landed.pipeline.solver().generic_contacts().empty());
}

TEST(PhysicsAllocation, a_warm_world_with_soft_bodies_steps_without_allocating) {
  PhysicsWorld w;
  // Without gravity the bodies stay clear of the ground: soft bodies fall
  // through rigid ground until soft contacts exist, and a deformable mesh
  // meeting the ground box takes the rigid narrow phase's allocating
  // mesh path.
  w.gravity = {};
  scenes::jelly(w);
  // A second body that keeps moving (the soft solve carries its velocity
  // on), so its syncs run every step instead of sleeping.
  SoftBodyBuilder d = scenes::tetrahedral_cube(2, 0.5f, {2.f, 0.05f, 0.f});
  d.deformable_collider = ColliderBuilder{};
  const SoftBodyHandle moving = *w.insert_soft_body(d);
  for (SoftParticle& p : w.soft_bodies.index_mut(moving).particles) p.velocity = {0.1f, 0.f, 0.f};
  // The jelly settles and falls asleep within 3 s (the island manager's
  // lists grow once then).
  EXPECT_EQ(allocations_after_warm_up(w, 180, 60), 0u);
}

TEST(PhysicsAllocation, a_warm_hanging_jelly_steps_without_allocating) {
  // The soft solve of every cell model, with its attachments to a jointed
  // box, under gravity: every list keeps its capacity from step to step.
  for (const SoftElementModel model : {SoftElementModel::Volume, SoftElementModel::Linear, SoftElementModel::NeoHookean}) {
    PhysicsWorld w;
    const scenes::HangingJelly s = scenes::hanging_jelly(w, model);
    w.bodies.index_mut_internal(s.box).linvel = {1.f, 0.f, 0.f};
    EXPECT_EQ(allocations_after_warm_up(w, 60, 60), 0u);
    EXPECT_FALSE(w.pipeline.solver().soft_constraints().attachments.empty());
  }
}

TEST(PhysicsAllocation, warm_soft_pairs_in_contact_step_without_allocating) {
  // Two cubes 5 cm apart and two overlapping (not solid: an oriented
  // collider's in-place sync allocates on its own), without gravity.
  PhysicsWorld w;
  w.gravity = {};
  w.params.normalized_prediction_distance = 0.1f;
  for (const Vec3 corner : {Vec3{0, 0, 0}, Vec3{1.05f, 0, 0}, Vec3{0, 0, 5}, Vec3{0.7f, 0.03f, 5.35f}}) {
    SoftBodyBuilder d = scenes::tetrahedral_cube(2, 1.f, corner);
    ColliderBuilder c;
    c.contact_skin = 0.01f;
    d.deformable_collider = c;
    ASSERT_TRUE(w.insert_soft_body(d));
  }
  const std::uint64_t n = allocations_after_warm_up(w, 60, 60);
  std::size_t soft_pairs = 0, vertex = 0;
  for (const auto& e : w.narrow_phase.contact_graph().edges())
    if (e.weight.is_soft() && e.weight.soft_cache) {
      ++soft_pairs;
      for (const SoftContactManifold& m : e.weight.soft_cache->manifolds) vertex += m.vertex_contacts.size();
    }
  EXPECT_EQ(soft_pairs, 2u);
  EXPECT_GT(vertex, 0u);
  EXPECT_EQ(n, 0u);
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

// A floor, a wall and a step the moves meet, in the query tree.
PhysicsWorld controller_world() {
  PhysicsWorld w;
  w.colliders.insert(test::box_collider({20, 0.5f, 20}, test::at(0, -0.5f, 0)));
  w.colliders.insert(test::box_collider({0.5f, 2, 3}, test::at(4, 2, 0)));
  w.colliders.insert(test::box_collider({1, 0.1f, 3}, test::at(2, 0.1f, 0)));
  w.params.dt = 1.f / 60.f;
  EXPECT_TRUE(w.step().has_value());
  return w;
}

TEST(PhysicsAllocation, a_warm_character_controller_moves_without_allocating) {
  PhysicsWorld w = controller_world();
  CharacterController cc;
  cc.offset = ControllerLength::absolute(0.01f);
  cc.autostep = StepSettings{ControllerLength::absolute(0.3f), ControllerLength::absolute(0.2f), false};
  const geometry::SharedShape shape = geometry::make_capsule_y(0.5f, 0.3f);
  const CharacterQueryContext ctx{&w.narrow_phase.query_dispatcher(), &w.query_tree(), &w.bodies, &w.colliders, {}};
  std::vector<CharacterHit> hits;
  hits.reserve(32);
  const auto walk = [&](int moves) {
    Isometry pose = test::at(0, 0.82f, 0);
    for (int i = 0; i < moves; ++i) {
      hits.clear();
      pose.translation += cc.move_character(1.f / 60.f, ctx, *shape, pose, {0.05f, -0.01f, 0.01f}, hits).translation;
    }
  };
  walk(120);
  const std::uint64_t before = fw::testing::allocation_count.load();
  walk(120);
  EXPECT_EQ(fw::testing::allocation_count.load() - before, 0u);
}

TEST(PhysicsAllocation, a_warm_vehicle_update_allocates_nothing) {
  PhysicsWorld w = controller_world();
  RigidBodyBuilder b = RigidBodyBuilder::dynamic();
  b.pose = test::at(-5, 0.8f, 0);
  const RigidBodyHandle chassis = w.bodies.insert(test::body_of(b));
  (void)w.colliders.insert_attached(test::box_collider({1, 0.3f, 2}), chassis, w.bodies);
  RayCastVehicleController v(chassis);
  for (const Point3 p : {Point3{-0.9f, 0, 1.5f}, Point3{0.9f, 0, 1.5f}, Point3{-0.9f, 0, -1.5f}, Point3{0.9f, 0, -1.5f}})
    v.add_wheel(p, {0, -1, 0}, {-1, 0, 0}, 0.6f, 0.35f, {});
  for (Wheel& wheel : v.wheels) wheel.engine_force = 10.f;
  VehicleQueryContext ctx{&w.narrow_phase.query_dispatcher(), &w.query_tree(), &w.bodies, &w.colliders, {}};
  ctx.filter.exclude_rigid_body = chassis;
  for (int i = 0; i < 10; ++i) v.update(1.f / 60.f, ctx);
  const std::uint64_t before = fw::testing::allocation_count.load();
  for (int i = 0; i < 60; ++i) v.update(1.f / 60.f, ctx);
  EXPECT_EQ(fw::testing::allocation_count.load() - before, 0u);
}

}  // namespace
}  // namespace kelvo::physics

namespace kelvo::physics {
namespace {

TEST(PhysicsAllocation, a_warm_jelly_resting_on_the_ground_steps_without_allocating) {
  // Its soft-rigid vertex contacts and volume step run every step.
  PhysicsWorld w;
  scenes::soft_drop(w);
  EXPECT_EQ(allocations_after_warm_up(w, 120, 30), 0u);
  std::size_t vertex = 0;
  for (const auto& e : w.narrow_phase.contact_graph().edges())
    if (e.weight.soft_rigid_contacts) vertex += e.weight.soft_rigid_contacts->vertex_contacts.size();
  EXPECT_GT(vertex, 0u);
}

}  // namespace
}  // namespace kelvo::physics

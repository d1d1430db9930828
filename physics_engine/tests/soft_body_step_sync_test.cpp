/*
 * Checks how soft bodies stay in step with their rigid proxies and deformable colliders, first by
 * calling the sync functions directly and then through whole world steps. Before a step, changes
 * made to a body are carried to its proxies, its collider shapes and the attachment index; after
 * it, non-finite bodies are found and disabled. A body that turns non-finite is reported once and
 * left disabled. The later tests cover pins, cluster removal, sleep and the claim that an emptied
 * soft-body set leaves rigid scenes unchanged to the bit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "kelvo/geometry/shape/tri_mesh.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/world/physics_world.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"
#include "soft_fixture.hpp"
#include "world_state.hpp"

namespace kelvo::physics {
namespace {

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

SoftBodyBuilder small_block(Vec3 origin, bool with_collider) {
  SoftBodyBuilder d = scenes::tetrahedral_cube(2, 0.5f, origin);
  if (with_collider) d.deformable_collider = ColliderBuilder{};
  return d;
}

SoftBodyHandle add_block(PhysicsWorld& w, Vec3 origin, bool with_collider = true) {
  auto h = w.insert_soft_body(small_block(origin, with_collider));
  EXPECT_TRUE(h.has_value());
  return *h;
}

// The body's own surface mesh and its collider.
const CollisionMesh& own_mesh(const PhysicsWorld& w, SoftBodyHandle h) {
  // Used only for bodies added with a collider, whose surface mesh is the first one of cluster 0.
  return *w.soft_bodies.index(h).clusters[0].meshes[0];
}

TEST(SoftStepSync, a_changed_body_with_a_nan_velocity_is_disabled_and_listed_once) {
  PhysicsWorld w;
  const SoftBodyHandle h = add_block(w, {0, 1, 0});
  ASSERT_TRUE(w.step().has_value());
  SoftBody& b = w.soft_bodies.index_mut(h);
  b.particles[3].velocity.x = NAN_F;
  // Set so that the test can show that disabling clears the kinematic mark along with the
  // velocities.
  b.particles[3].kinematic = 1;
  // With the flag raised, the sync before the step examines the body and finds the NaN there.
  b.changed = 1;
  std::vector<SoftBodyHandle> listed;
  w.soft_bodies.pre_step_sync(w.bodies, w.colliders, w.params, listed);
  EXPECT_EQ(listed, std::vector<SoftBodyHandle>{h});
  EXPECT_EQ(b.enabled, 0);
  EXPECT_EQ(b.particles[3].velocity, Vec3{}) << "velocities cleared, positions left";
  EXPECT_EQ(b.particles[3].kinematic, 0u);
  // The rigid side learns of the disabling through the root proxy, whose change bit must be set
  // for it to be noticed.
  const RigidBody& root = w.bodies.index(b.root_proxy);
  EXPECT_FALSE(root.enabled);
  EXPECT_NE(root.changes & body_changes::ENABLED_CHANGED, 0u);
  // Later steps do not list it again.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(w.step().has_value());
    EXPECT_TRUE(w.pipeline.quarantined_soft_bodies.empty());
  }
}

TEST(SoftStepSync, a_nan_found_at_the_end_of_the_step_is_reported_by_the_step) {
  PhysicsWorld w;
  const SoftBodyHandle h = add_block(w, {0, 1, 0});
  ASSERT_TRUE(w.step().has_value());
  // The changed flag is left alone, so the sync before the step passes this body over and the NaN
  // is found only after the solve.
  w.soft_bodies.index_mut(h).particles[0].position.y = NAN_F;
  ASSERT_TRUE(w.step().has_value());
  EXPECT_EQ(w.pipeline.quarantined_soft_bodies, std::vector<SoftBodyHandle>{h});
  // The totals add up over the steps, while the quarantine list belongs to one step: bodies_synced
  // is still 1 after two steps, and the list is empty again after the third.
  EXPECT_EQ(w.pipeline.soft_totals.non_finite, 1u);
  EXPECT_EQ(w.pipeline.soft_totals.bodies_synced, 1u) << "the first step only";
  EXPECT_EQ(w.pipeline.soft_totals.colliders_refreshed, 1u);
  EXPECT_EQ(w.soft_bodies.index(h).enabled, 0);
  EXPECT_FALSE(w.bodies.index(w.soft_bodies.index(h).root_proxy).enabled);
  ASSERT_TRUE(w.step().has_value());
  EXPECT_TRUE(w.pipeline.quarantined_soft_bodies.empty());
}

TEST(SoftStepSync, the_authored_velocity_margin_widens_the_proxies_of_moving_bodies_only) {
  PhysicsWorld w;
  const SoftBodyHandle h = add_block(w, {0, 1, 0});
  // Fixed here because the margin depends on it: 3 × 1/60 = 0.05, the value expected once a
  // particle moves.
  w.params.dt = 1.f / 60.f;
  SoftBody& b = w.soft_bodies.index_mut(h);
  const RigidBodyHandle proxy = b.clusters[0].proxy;
  std::vector<SoftBodyHandle> listed;
  b.changed = 1;
  w.soft_bodies.pre_step_sync(w.bodies, w.colliders, w.params, listed);
  EXPECT_EQ(w.bodies.index(proxy).soft_prediction_distance, 0.f) << "at rest";
  // One moving particle is enough to widen the proxy of its whole cluster.
  b.particles[5].velocity = {0, 3, 0};
  // Raised before each call, so that the body is synced again and not passed over.
  b.changed = 1;
  w.soft_bodies.pre_step_sync(w.bodies, w.colliders, w.params, listed);
  EXPECT_GE(w.bodies.index(proxy).soft_prediction_distance, 0.05f - 1e-7f);
  const Collider& c = *w.colliders.get(own_mesh(w, h).collider);
  EXPECT_NE(c.changes & collider_changes::IN_MODIFIED_LIST, 0u);
  EXPECT_TRUE(listed.empty());
}

TEST(SoftStepSync, the_attachment_index_lists_both_bodies_on_one_rigid_body_in_slot_order) {
  PhysicsWorld w;
  const SoftBodyHandle a = add_block(w, {0, 1, 0}, false);
  const SoftBodyHandle b = add_block(w, {3, 1, 0}, false);
  const RigidBodyHandle rb = w.bodies.insert(RigidBodyBuilder::dynamic().build().value());
  // The body in the later slot is attached first, so an index filled in order of attachment would
  // list it first too.
  ASSERT_TRUE(w.soft_bodies.index_mut(b).attach_particle(4, rb, w.bodies));
  ASSERT_TRUE(w.soft_bodies.index_mut(a).attach_particle(1, rb, w.bodies));
  ASSERT_TRUE(w.soft_bodies.index_mut(a).attach_particle(2, rb, w.bodies));
  std::vector<SoftBodyHandle> listed;
  w.soft_bodies.pre_step_sync(w.bodies, w.colliders, w.params, listed);
  // The last number is the position in the body's own attachment list, not the particle: particles
  // 1 and 2 of the first body give 0 and 1, and particle 4 of the second gives 0. The slot order
  // puts the first body ahead.
  const std::vector<AttachmentIndexEntry> expected = {
      {a.index, a.generation, 0}, {a.index, a.generation, 1}, {b.index, b.generation, 0}};
  EXPECT_EQ(w.soft_bodies.attachment_index.at(rb), expected);
  EXPECT_EQ(w.soft_bodies.index(a).attachments_changed, 0);
}

TEST(SoftStepSync, a_shared_shape_is_copied_before_its_vertices_are_written) {
  PhysicsWorld w;
  const SoftBodyHandle h = add_block(w, {0, 1, 0});
  const ColliderHandle own = own_mesh(w, h).collider;
  const SharedShape shared = w.colliders.get(own)->shape;
  // A second collider on the same shape is what makes writing the vertices in place wrong: it
  // would deform along with the soft body.
  const ColliderHandle other = w.colliders.insert(ColliderBuilder::with_shape(shared).build().value());
  // A copy of the vertex values, not a reference, so that it still shows the old state after the
  // sync.
  const std::vector<geometry::Point3> before = shared->as<geometry::TriMesh>()->vertices();
  SoftBody& b = w.soft_bodies.index_mut(h);
  for (SoftParticle& p : b.particles) p.position = p.position * 1.5f;
  // False asks for the vertices of the existing shape to be updated; the rebuild test below passes
  // true.
  b.sync_deformable_colliders(w.bodies, w.colliders, false);
  // The soft body's collider has moved to its own copy, and the other one keeps the original with
  // its old vertices.
  EXPECT_FALSE(w.colliders.get(own)->shape.ptr_eq(w.colliders.get(other)->shape));
  EXPECT_EQ(w.colliders.get(other)->shape->as<geometry::TriMesh>()->vertices(), before);
  EXPECT_NE(w.colliders.get(own)->shape->as<geometry::TriMesh>()->vertices(), before);
}

TEST(SoftStepSync, a_mesh_is_solid_exactly_when_its_colliders_shape_is_oriented) {
  PhysicsWorld w;
  const SoftBodyHandle h = add_block(w, {0, 1, 0});
  CollisionMesh& mesh = *w.soft_bodies.index_mut(h).clusters[0].meshes[0];
  const auto* tri = w.colliders.get(mesh.collider)->shape->as<geometry::TriMesh>();
  ASSERT_NE(tri, nullptr);
  // Read before the sync, which may write to the shape behind the pointer.
  const bool oriented = (tri->flags() & geometry::TriMeshFlags::ORIENTED) != 0;
  // Set to the opposite on purpose: whichever way the mesh is oriented, the sync has to correct
  // it.
  mesh.solid = !oriented;
  std::vector<SoftBodyHandle> listed;
  w.soft_bodies.pre_step_sync(w.bodies, w.colliders, w.params, listed);
  EXPECT_EQ(mesh.solid, oriented);
}

TEST(SoftStepSync, a_rebuild_that_makes_no_shape_disables_the_collider_and_keeps_the_mesh) {
  PhysicsWorld w;
  const SoftBodyHandle h = add_block(w, {0, 1, 0});
  SoftBody& b = w.soft_bodies.index_mut(h);
  const ColliderHandle c = b.clusters[0].meshes[0]->collider;
  // The control case: a rebuild with the faces intact makes a shape again and leaves the collider
  // enabled.
  b.sync_deformable_colliders(w.bodies, w.colliders, true);
  EXPECT_TRUE(w.colliders.get(c)->is_enabled()) << "a mesh that still makes a shape";
  // Without faces there are no triangles to build a shape from.
  b.clusters[0].meshes[0]->faces.clear();
  b.sync_deformable_colliders(w.bodies, w.colliders, true);
  // The collider is switched off but not removed, and the mesh keeps its slot, so the handles
  // between them still hold.
  EXPECT_EQ(w.colliders.get(c)->enabled, ColliderEnabled::Disabled);
  EXPECT_NE(w.colliders.get(c)->changes & collider_changes::ENABLED_STATE_CHANGED, 0u);
  EXPECT_TRUE(b.clusters[0].meshes[0].has_value());
}

TEST(SoftStep, a_pin_set_between_steps_reaches_the_proxy_in_that_step) {
  PhysicsWorld w;
  const SoftBodyHandle h = add_block(w, {0, 1, 0});
  ASSERT_TRUE(w.step().has_value());
  const RigidBodyHandle proxy = w.soft_bodies.index(h).root_proxy;
  // The proxy must be movable beforehand, or the zeros below would prove nothing about the pin.
  ASSERT_GT(w.bodies.index(proxy).effective_inv_mass.x, 0.f);
  w.soft_bodies.index_mut(h).set_cluster_pinned(0, true);
  ASSERT_TRUE(w.step().has_value());
  // An inverse mass of zero means that no impulse can move the proxy; the zero inverse inertia
  // does the same for turning.
  EXPECT_EQ(w.bodies.index(proxy).effective_inv_mass, Vec3{});
  EXPECT_EQ(w.bodies.index(proxy).effective_world_inv_inertia, SymMat3::zeros());
}

TEST(SoftStep, removing_a_proxy_body_removes_its_cluster_and_empties_the_colliders_slot) {
  PhysicsWorld w;
  scenes::add_ground(w, 10.f);
  const SoftBodyHandle h = add_block(w, {0, 1, 0});
  // The nine particles with the highest indices get a second cluster. They outlive the first one
  // because of it; without it, removing the only cluster would remove the body.
  const std::vector<std::uint32_t> upper = {18, 19, 20, 21, 22, 23, 24, 25, 26};
  ASSERT_TRUE(w.soft_bodies.add_cluster(h, upper, w.bodies).has_value());
  ASSERT_TRUE(w.step().has_value());
  const RigidBodyHandle proxy = w.soft_bodies.index(h).clusters[0].proxy;
  const ColliderHandle collider = own_mesh(w, h).collider;
  ASSERT_TRUE(w.bodies.remove(proxy, &w.islands, w.colliders, &w.impulse_joints, &w.multibody_joints, &w.soft_bodies,
                              true));
  const SoftBody& b = w.soft_bodies.index(h);
  EXPECT_FALSE(b.clusters[0].present());
  EXPECT_TRUE(b.clusters[0].meshes.empty());
  EXPECT_FALSE(w.colliders.contains(collider));
  EXPECT_EQ(b.particles.size(), upper.size()) << "only the other cluster's particles are left";
  // Cluster 0 held the root role, so it passes to the cluster that remains.
  EXPECT_EQ(b.root_proxy, b.clusters[1].proxy);
  // The world must go on stepping with an absent cluster in the body's list.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.step().has_value());
}

TEST(SoftStep, a_resting_soft_body_falls_asleep_and_a_moving_one_stays_awake) {
  PhysicsWorld w;
  // No gravity: soft bodies would fall through the ground until soft
  // contacts exist.
  w.gravity = {};
  scenes::add_ground(w, 10.f);
  const SoftBodyHandle resting = add_block(w, {-2, 0.05f, 0});
  const SoftBodyHandle moving = add_block(w, {2, 0.05f, 0});
  // Nothing pulls on the moving body: its velocity stays as set.
  for (SoftParticle& p : w.soft_bodies.index_mut(moving).particles) p.velocity = {0.5f, 0, 0};
  for (int i = 0; i < 90; ++i) ASSERT_TRUE(w.step().has_value());
  EXPECT_TRUE(w.bodies.index(w.soft_bodies.index(resting).root_proxy).sleeping);
  EXPECT_FALSE(w.bodies.index(w.soft_bodies.index(moving).root_proxy).sleeping);
  // The solve keeps the speed up to the rounding of its shape-matching
  // and element springs.
  EXPECT_NEAR(w.soft_bodies.index(moving).last_max_speed, 0.5f, 1e-4f);
  // The moving body's proxy widens its deformable collider's box by the
  // step's largest particle displacement.
  const RigidBody& proxy = w.bodies.index(w.soft_bodies.index(moving).root_proxy);
  // The largest displacement in a step is the step length times 0.5, with the same relative slack
  // as the speed above.
  EXPECT_NEAR(proxy.soft_prediction_distance, w.params.dt * 0.5f, w.params.dt * 1e-4f);
  const Collider& c = *w.colliders.get(own_mesh(w, moving).collider);
  const Aabb plain = c.compute_aabb();
  const Aabb wide = c.compute_broad_phase_aabb(w.params, w.bodies);
  // The body moves along +x, yet the side compared here is the trailing one. The box has to grow
  // against the motion as well as along it.
  EXPECT_GE(plain.mins.x - wide.mins.x, proxy.soft_prediction_distance);
}

TEST(SoftStep, a_cluster_proxy_without_its_soft_body_counts_as_still_however_it_moves) {
  PhysicsWorld w;
  // The handle names a soft body that does not exist in this world.
  const RigidBodyHandle orphan = w.bodies.insert_cluster_proxy({}, {}, SoftBodyHandle{5, 5}, 0);
  // Nothing slows this body down, so it would stay awake if its own velocity counted. Sleep for a
  // proxy is judged by its soft body's motion instead.
  w.bodies.index_mut_internal(orphan).linvel = {10, 0, 0};
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(w.step().has_value());
  EXPECT_TRUE(w.bodies.index(orphan).sleeping);
}

TEST(SoftStep, rigid_scenes_step_bit_identically_with_and_without_a_used_soft_body_set) {
  // EXPECT is used throughout the lambda, because the ASSERT macros return without a value and
  // this one returns the state.
  auto run = [](bool with_soft) -> std::vector<float> {
    PhysicsWorld w;
    scenes::pyramid(w);
    if (with_soft) {
      // A soft set that has held a body and is empty again.
      SoftBodySet& s = w.soft_bodies;
      // Placed far from the pyramid, so that the soft body cannot touch it during the one step it
      // lives through.
      auto h = s.insert(small_block({50, 50, 50}, false), w.bodies, w.colliders);
      EXPECT_TRUE(h.has_value());
      EXPECT_TRUE(w.step().has_value());
      s.remove(*h, &w.islands, w.bodies, w.colliders, &w.impulse_joints, &w.multibody_joints);
    } else {
      // The other branch steps once as well, so both worlds have taken 61 steps when their states
      // are compared.
      EXPECT_TRUE(w.step().has_value());
    }
    for (int i = 0; i < 60; ++i) EXPECT_TRUE(w.step().has_value());
    return test::world_state_bits(w);
  };
  const std::vector<float> plain = run(false);
  const std::vector<float> used = run(true);
  // The sizes must match first, since memcmp reads the same number of bytes from both buffers.
  ASSERT_EQ(plain.size(), used.size());
  // Compares bits, not values: 0 and -0 would count as different, which a float comparison would
  // let pass.
  EXPECT_EQ(std::memcmp(plain.data(), used.data(), plain.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace kelvo::physics

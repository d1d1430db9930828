/*
 * Exercises contacts in which at least one side is a multibody link, first through whole simulated
 * worlds and then on a single constraint. The world tests insert bodies, join them into a
 * multibody, step, and read back poses, velocities and the solver's generic contact list. The
 * lower tests call update or generate directly on a constraint; generate needs a stepped world,
 * because it takes its contact from the narrow phase and its velocities from the solver bodies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/solver/generic_contact.hpp"
#include "kelvo/physics/solver/solver_records.hpp"
#include "kelvo/physics/world/physics_world.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "multibody_world.hpp"

namespace kelvo::physics {
namespace {

RigidBodyHandle ball(PhysicsWorld& w, RigidBodyKind kind, Vec3 at) { return test::ball_body(w, kind, at, 0.1f, true); }

using test::hinge_at;

// Takes the minimum over the bounding boxes of the body's colliders, skipping handles that no
// longer resolve. A body without a collider yields the start value, the largest finite float.
float lowest_collider_point(const PhysicsWorld& w, RigidBodyHandle body) {
  float lowest = 3.4028235e38f;
  for (const ColliderHandle c : w.bodies.index(body).colliders) {
    const Collider* col = w.colliders.get(c);
    if (col != nullptr) lowest = std::min(lowest, col->compute_aabb().mins.y);
  }
  return lowest;
}

TEST(GenericContacts, a_free_two_link_multibody_comes_to_rest_on_the_ground_box) {
  PhysicsWorld w;
  scenes::add_ground(w, 10.f);
  // Two balls 0.3 m apart on a hinge, dropped from 0.5 m: both rest on
  // the box's top face (y = 0) at their radius.
  const RigidBodyHandle a = ball(w, RigidBodyKind::Dynamic, {0.f, 0.5f, 0.f});
  const RigidBodyHandle b = ball(w, RigidBodyKind::Dynamic, {0.3f, 0.5f, 0.f});
  // Both balls are dynamic, so the root keeps its six degrees of freedom and the hinge adds a
  // seventh.
  ASSERT_TRUE(w.multibody_joints.insert(a, b, hinge_at(w, a, b, {0.15f, 0.5f, 0.f}), false, true).has_value());
  for (int i = 0; i < 180; ++i) ASSERT_TRUE(w.step());
  for (const RigidBodyHandle h : {a, b}) {
    const RigidBody& body = w.bodies.index(h);
    EXPECT_NEAR(body.position.translation.y, 0.1f, 0.01f);
    EXPECT_LT(norm(body.linvel), 0.05f);
  }
  // The contacts were generic: the narrow phase lists them for links.
  EXPECT_FALSE(w.pipeline.solver().generic_contacts().empty());
}

TEST(GenericContacts, multibody_ragdolls_land_on_the_ground_and_stay_above_it) {
  PhysicsWorld w;
  const scenes::JointedScene s = scenes::multibody_ragdolls(w, 1, 2, 0.5f);
  // Without this guard the height checks would also pass on a scene made of plain bodies.
  ASSERT_GT(scenes::multibody_counts(w).multibodies, 0u);
  for (int i = 0; i < 240; ++i) ASSERT_TRUE(w.step());
  for (const RigidBodyHandle h : s.bodies) {
    const RigidBody& b = w.bodies.index(h);
    // Checked first because std::min keeps its first argument when the second is NaN, so
    // lowest_collider_point would hide a NaN box instead of reporting it.
    ASSERT_TRUE(std::isfinite(b.position.translation.y));
    // Resting limbs sink no more than the contact softness allows.
    EXPECT_GT(lowest_collider_point(w, h), -0.02f);
    // The upper bound catches a body thrown upwards by its contacts or joints, which the lower
    // bound would let through.
    EXPECT_LT(b.position.translation.y, 1.6f);
  }
}

TEST(GenericContacts, a_link_swinging_into_a_free_ball_pushes_it_and_is_slowed) {
  PhysicsWorld w;
  // With gravity off, the bob's hinge rate is changed by the contact and not by its weight.
  w.gravity = {};
  // A pendulum bob swinging at 2 m/s along +x meets a free ball at rest.
  const RigidBodyHandle anchor = ball(w, RigidBodyKind::Fixed, {0.f, 1.f, 0.f});
  const RigidBodyHandle bob = ball(w, RigidBodyKind::Dynamic, {0.f, 0.f, 0.f});
  ASSERT_TRUE(w.multibody_joints.insert(anchor, bob, hinge_at(w, anchor, bob, {0.f, 1.f, 0.f}), false, true).has_value());
  // The pointer is kept across the steps; no further multibody is inserted after it is taken.
  Multibody* mb = w.multibody_joints.get_multibody_mut(w.multibody_joints.get(bob)->multibody);
  ASSERT_NE(mb, nullptr);
  // Hinge rate about z: v = ω × r with r = (0, −1, 0) gives v.x = ω.
  mb->velocities[mb->dof_count - 1] = 2.f;
  // The centres are 0.3 apart and the radii are 0.1 each, leaving a gap of 0.1 that the bob closes
  // in about 0.05 s at 2 m/s.
  const RigidBodyHandle free = ball(w, RigidBodyKind::Dynamic, {0.3f, 0.f, 0.f});
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(w.step());
  const RigidBody& pushed = w.bodies.index(free);
  // Bob and ball weigh the same, so an impact without bounce leaves both near 1 m/s. The floor of
  // 0.5 here and the ceiling of 1.5 below leave room around that.
  EXPECT_GT(pushed.linvel.x, 0.5f);
  // Counting from the end finds the hinge whether or not the fixed anchor's six degrees of freedom
  // are still in the vector.
  EXPECT_LT(std::fabs(mb->velocities[mb->dof_count - 1]), 1.5f);
  // Neither passed through the other.
  EXPECT_GT(pushed.position.translation.x - w.bodies.index(bob).position.translation.x, 0.19f);
}

TEST(GenericContacts, the_friction_basis_of_an_upward_row_direction) {
  const Vec3 f{0.f, 0.f, 1.f};
  // Compared exactly, which pins one tangent out of the whole circle of possible ones. The second
  // axis is cross(f, t1) in that order; swapping the operands would flip its sign.
  const Vec3 t1 = generic_contact_tangent(f);
  EXPECT_EQ(t1, (Vec3{0.f, 1.f, 0.f}));
  EXPECT_EQ(cross(f, t1), (Vec3{-1.f, 0.f, 0.f}));
  // Any unit direction gets an orthonormal pair.
  for (const Vec3 d : {Vec3{0.f, 0.f, -1.f}, normalize(Vec3{1.f, 2.f, -3.f}), normalize(Vec3{-0.3f, 0.1f, 0.9f})}) {
    // Checking one tangent is enough: the cross product of two perpendicular unit vectors is again
    // a unit vector perpendicular to both.
    const Vec3 t = generic_contact_tangent(d);
    EXPECT_NEAR(dot(t, d), 0.f, 1e-6f);
    EXPECT_NEAR(norm(t), 1.f, 1e-6f);
  }
}

// One point between two static sides (world space): the update's targets
// for a gap, a penetration, and the softness factor.
TEST(GenericContacts, update_targets_a_gap_in_one_substep_and_biases_a_penetration_within_the_cap) {
  struct Case {
    float distance, rhs_wo_bias, rhs;
  };
  IntegrationParameters params;
  params.dt = 0.1f;
  params.static_contact_softness = {30.f, 5.f};
  const ContactSoftness soft = contact_softness(params.static_contact_softness, params.dt);
  params.normalized_max_corrective_velocity = 2.f;
  params.length_unit = 1.f;
  // A gap of 0.1 over dt = 0.1 allows an approach speed of 1, with or without bias. A penetration
  // has no unbiased target; its bias is depth times erp_inv_dt, and a depth of 1 runs into the cap
  // of 2.
  const Case cases[] = {
      {0.1f, 1.f, 1.f},
      {-0.001f, 0.f, std::max(-0.001f * soft.erp_inv_dt, -2.f)},
      {-1.f, 0.f, -2.f},
  };
  // Both stay empty, since a constraint that is static on both sides has no velocities to look up.
  SolverBodies solver;
  MultibodyJointSet multibodies;
  for (const Case& c : cases) {
    GenericContactConstraint k;
    k.dir1 = {0.f, 1.f, 0.f};
    k.tangent1 = generic_contact_tangent(k.dir1);
    k.point_count = 1;
    k.points[0].distance = c.distance;
    // The opposite values make the order visible: the total must become −2 + 2 = 0 from the
    // unscaled impulse, and the warmstart scaling comes after.
    k.points[0].rows[0].impulse = 2.f;
    k.points[0].rows[0].total_impulse = -2.f;
    k.update(params, 0.f, solver, multibodies);
    EXPECT_FLOAT_EQ(k.points[0].rows[0].rhs_wo_bias, c.rhs_wo_bias) << c.distance;
    EXPECT_FLOAT_EQ(k.points[0].rows[0].rhs, c.rhs) << c.distance;
    // The last impulse joins the step's total and restarts scaled.
    EXPECT_FLOAT_EQ(k.points[0].rows[0].total_impulse, 0.f);
    EXPECT_FLOAT_EQ(k.points[0].rows[0].impulse, 2.f * params.warmstart_coefficient);
    // Static on both sides: the static softness.
    EXPECT_FLOAT_EQ(k.cfm_factor, soft.cfm_factor);
  }
  // Undamped with ω·dt = 1: the softness factor is one half.
  params.contact_softness = {1.f / (6.2831855f * params.dt), 0.f};
  // Giving both sides a solver index makes the pair a moving one, which selects contact_softness
  // in place of the static softness.
  GenericContactConstraint k;
  k.sides[0].solver_vel = 0;
  k.sides[1].solver_vel = 1;
  k.update(params, 0.f, solver, multibodies);
  EXPECT_NEAR(k.cfm_factor, 0.5f, 1e-6f);
}

TEST(GenericContacts, a_sleeping_link_is_a_static_side_with_no_jacobian) {
  PhysicsWorld w;
  scenes::add_ground(w, 10.f);
  // A centre at 0.099 with radius 0.1 starts 0.001 inside the ground, so the contact exists after
  // the first step.
  const RigidBodyHandle a = ball(w, RigidBodyKind::Dynamic, {0.f, 0.099f, 0.f});
  const RigidBodyHandle b = ball(w, RigidBodyKind::Dynamic, {0.3f, 0.099f, 0.f});
  ASSERT_TRUE(w.multibody_joints.insert(a, b, hinge_at(w, a, b, {0.15f, 0.099f, 0.f}), false, true).has_value());
  ASSERT_TRUE(w.step());
  const std::vector<ContactRef>& refs = w.narrow_phase.contact_ref_list(MULTIBODY_BUCKET);
  ASSERT_FALSE(refs.empty());
  const SolverBodies& solver = w.pipeline.solver().solver_bodies();
  geometry::DVector jac;
  std::size_t counter = 0;
  GenericContactConstraint awake;
  awake.generate(refs[0], w.narrow_phase, w.bodies, w.multibody_joints, solver, jac, counter);
  // Which side of the pair the link lands on is not assumed here.
  const int link_side = awake.sides[0].link ? 0 : 1;
  ASSERT_TRUE(awake.sides[link_side].link);
  EXPECT_EQ(awake.sides[link_side].ndofs, 6u + 1u);
  // One contact point takes 6 · 7 = 42 entries, two points take 84.
  EXPECT_EQ(counter, awake.point_count * 6u * 7u);
  // Asleep: the side stands, its rows have no jacobian entries.
  const PairManifold& m = w.narrow_phase.resolve(refs[0]);
  const RigidBodyHandle link_body = link_side == 0 ? *m.body1 : *m.body2;
  // The flag is set by hand and no step follows, so refs[0] still resolves to the same manifold
  // and the two constraints differ by the sleep state alone.
  w.bodies.index_mut_internal(link_body).sleeping = true;
  GenericContactConstraint asleep;
  std::size_t counter2 = 0;
  asleep.generate(refs[0], w.narrow_phase, w.bodies, w.multibody_joints, solver, jac, counter2);
  EXPECT_EQ(asleep.sides[link_side].solver_vel, NO_INDEX);
  EXPECT_EQ(asleep.sides[link_side].ndofs, 0u);
  EXPECT_EQ(counter2, 0u);
}

TEST(GenericContacts, a_multibody_scene_with_ground_contacts_steps_bit_identically) {
  // Each call builds its own world, so nothing carries over between the runs. EXPECT is used
  // inside because a fatal ASSERT returns void, which a lambda with a result does not allow.
  auto run = [] {
    PhysicsWorld w;
    scenes::multibody_ragdolls(w, 1, 2, 0.5f);
    for (int i = 0; i < 120; ++i) EXPECT_TRUE(w.step());
    return test::body_state(w);
  };
  const std::vector<float> a = run();
  const std::vector<float> b = run();
  ASSERT_EQ(a.size(), b.size());
  // Comparing bytes tells −0 from +0, which a float comparison would treat as equal.
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(float)), 0) << i;
}

}  // namespace
}  // namespace kelvo::physics

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "world_state.hpp"

namespace kelvo::physics {
namespace {

constexpr std::uint8_t LIN = 0x07;
constexpr std::uint8_t ANG_X = 1u << 3, ANG_Y = 1u << 4, ANG_Z = 1u << 5;

RigidBodyHandle fixed_body(PhysicsWorld& w, Vec3 at) {
  RigidBodyBuilder b = RigidBodyBuilder::fixed();
  b.pose = Isometry::from_translation(at);
  return w.bodies.insert(b.build().value());
}

RigidBodyHandle dynamic_body(PhysicsWorld& w, Vec3 at, geometry::SharedShape shape, float mass, Vec3 angvel = {}) {
  RigidBodyBuilder b = RigidBodyBuilder::dynamic();
  b.pose = Isometry::from_translation(at);
  b.can_sleep = false;
  b.angvel = angvel;
  const RigidBodyHandle h = w.bodies.insert(b.build().value());
  ColliderBuilder cb = ColliderBuilder::with_shape(std::move(shape));
  cb.mass(mass);
  EXPECT_TRUE(w.colliders.insert_attached(cb.build().value(), h, w.bodies).has_value());
  return h;
}

// A joint whose frames sit at world point `at` on both bodies.
ImpulseJointHandle join(PhysicsWorld& w, RigidBodyHandle a, RigidBodyHandle b, Vec3 at, GenericJoint j) {
  j.local_frame1 = inv_mul(w.bodies.index(a).position, Isometry::from_translation(at));
  j.local_frame2 = inv_mul(w.bodies.index(b).position, Isometry::from_translation(at));
  return w.impulse_joints.insert(a, b, j, true);
}

// Rotation angle about z of a body that only turns about z.
float angle_about_z(const RigidBody& b) { return 2.f * std::atan2(b.position.rotation.z, b.position.rotation.w); }

TEST(JointScenes, a_ball_joint_pendulum_swings_with_the_analytic_period) {
  PhysicsWorld w;
  const float length = 1.f;
  const float radius = 0.05f;
  const float amplitude = 0.05f;
  const Vec3 pivot{0.f, 10.f, 0.f};
  const RigidBodyHandle anchor = fixed_body(w, pivot);
  const RigidBodyHandle bob = dynamic_body(
      w, pivot + Vec3{length * std::sin(amplitude), -length * std::cos(amplitude), 0.f}, geometry::make_ball(radius), 1.f);
  join(w, anchor, bob, pivot, GenericJoint::with_locked_axes(LIN));
  // A physical pendulum: a ball of 1 kg and radius r a length L below the pivot.
  const double inertia = 0.4 * radius * radius + length * length;
  const double analytic = 2.0 * 3.141592653589793 * std::sqrt(inertia / (9.81 * length));

  std::vector<double> crossings;
  double t = 0.0;
  float last_x = w.bodies.index(bob).position.translation.x;
  for (int i = 0; i < 20 * 60; ++i) {
    ASSERT_TRUE(w.step().has_value());
    const float x = w.bodies.index(bob).position.translation.x;
    // Crossings from + to −, placed by linear interpolation in the step.
    if (last_x > 0.f && x <= 0.f) crossings.push_back(t + (1.0 / 60.0) * last_x / (last_x - x));
    last_x = x;
    t += 1.0 / 60.0;
  }
  ASSERT_GE(crossings.size(), 5u);
  const double period = (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
  EXPECT_NEAR(period, analytic, 0.01 * analytic);
}

// The game's chain scene, at the settings it runs with (16 solver
// iterations, the step the game takes): at the default four iterations
// the fifty links parted by up to 75 mm while they whip.
TEST(JointScenes, the_games_fifty_link_chain_released_horizontally_holds_its_joints_and_gains_no_energy) {
  PhysicsWorld w;
  const scenes::JointedScene chain = scenes::chain_scene(w);
  ASSERT_EQ(chain.joints.size(), 50u);
  EXPECT_EQ(w.params.num_solver_iterations, scenes::CHAIN_SCENE_SOLVER_ITERATIONS);
  EXPECT_EQ(w.params.dt, IntegrationParameters{}.dt);
  const double start = w.mechanical_energy();
  // Energy the chain can give up: hanging straight down, its centre of
  // mass is 5 m below the anchor.
  const double hanging = 50.0 * 9.81 * (20.0 - 5.0);
  float worst_gap = 0.f;
  double most = start;
  for (int i = 0; i < 10 * 60; ++i) {
    ASSERT_TRUE(w.step().has_value());
    worst_gap = std::max(worst_gap, scenes::largest_anchor_gap(w));
    most = std::max(most, w.mechanical_energy());
  }
  std::printf("chain scene: largest anchor gap over 10 s %.2f mm\n", static_cast<double>(worst_gap) * 1e3);
  EXPECT_LT(worst_gap, 0.01f);
  EXPECT_LE(most - start, 0.001 * (start - hanging));
  // The chain hangs down by now.
  EXPECT_LT(w.mechanical_energy(), start);
}

// A 1 m box hinged about z at its end, starting horizontal.
struct Hinge {
  PhysicsWorld w;
  RigidBodyHandle body;
  ImpulseJointHandle joint;
  explicit Hinge(GenericJoint j) {
    const Vec3 pivot{0.f, 10.f, 0.f};
    const RigidBodyHandle anchor = fixed_body(w, pivot);
    body = dynamic_body(w, pivot + Vec3{0.5f, 0.f, 0.f}, geometry::make_cuboid({0.5f, 0.05f, 0.05f}), 1.f);
    joint = join(w, anchor, body, pivot, j);
  }
};

TEST(JointScenes, a_limited_hinge_stops_at_its_limit) {
  GenericJoint j = GenericJoint::with_locked_axes(LIN | ANG_X | ANG_Y);
  j.set_limits(JointAxis::AngZ, -0.5f, 0.5f);
  Hinge h(j);
  float lowest = 0.f;
  for (int i = 0; i < 180; ++i) {
    ASSERT_TRUE(h.w.step().has_value());
    lowest = std::min(lowest, angle_about_z(h.w.bodies.index(h.body)));
  }
  // Falling, it turns clockwise about z until the lower limit holds it.
  EXPECT_GT(lowest, -0.5f - 0.05f);
  EXPECT_NEAR(angle_about_z(h.w.bodies.index(h.body)), -0.5f, 0.02f);
  EXPECT_LT(scenes::largest_anchor_gap(h.w), 1e-3f);
}

TEST(JointScenes, a_motor_drives_its_hinge_to_the_target) {
  struct Row {
    float target_pos;
    float target_vel;
    float stiffness;
    float damping;
  };
  const Row rows[] = {{1.f, 0.f, 200.f, 30.f}, {0.f, 2.f, 0.f, 1000.f}};
  for (const Row& r : rows) {
    GenericJoint j = GenericJoint::with_locked_axes(LIN | ANG_X | ANG_Y);
    j.motor_axes = ANG_Z;
    JointMotor& m = j.motors[5];
    m.target_pos = r.target_pos;
    m.target_vel = r.target_vel;
    m.stiffness = r.stiffness;
    m.damping = r.damping;
    Hinge h(j);
    h.w.gravity = {};
    for (int i = 0; i < 180; ++i) ASSERT_TRUE(h.w.step().has_value());
    const RigidBody& b = h.w.bodies.index(h.body);
    if (r.target_vel == 0.f)
      EXPECT_NEAR(angle_about_z(b), r.target_pos, 0.02f);
    else
      EXPECT_NEAR(b.angvel.z, r.target_vel, 0.02f * r.target_vel);
    // The motor's impulse is written back into the joint.
    EXPECT_NE(h.w.impulse_joints.get(h.joint)->data.motors[5].impulse, 0.f);
  }
}

TEST(JointScenes, a_joint_without_contacts_lets_its_bodies_overlap) {
  for (const bool contacts : {false, true}) {
    PhysicsWorld w;
    w.gravity = {};
    const RigidBodyHandle a = dynamic_body(w, {0.f, 5.f, 0.f}, geometry::make_cuboid(Vec3::splat(0.5f)), 1.f);
    const RigidBodyHandle b = dynamic_body(w, {0.5f, 5.f, 0.f}, geometry::make_cuboid(Vec3::splat(0.5f)), 1.f);
    GenericJoint free_joint;
    free_joint.contacts_enabled = contacts;
    join(w, a, b, {0.25f, 5.f, 0.f}, free_joint);
    for (int i = 0; i < 120; ++i) ASSERT_TRUE(w.step().has_value());
    const float apart = geometry::distance(w.bodies.index(a).position.translation, w.bodies.index(b).position.translation);
    if (contacts)
      EXPECT_GT(apart, 0.9f);
    else
      EXPECT_NEAR(apart, 0.5f, 1e-4f);
  }
}

TEST(JointScenes, a_fixed_joint_keeps_two_falling_boxes_welded) {
  PhysicsWorld w;
  const RigidBodyHandle a =
      dynamic_body(w, {0.f, 20.f, 0.f}, geometry::make_cuboid(Vec3::splat(0.5f)), 1.f, {0.f, 0.f, 2.f});
  const RigidBodyHandle b = dynamic_body(w, {1.f, 20.f, 0.f}, geometry::make_cuboid(Vec3::splat(0.5f)), 2.f);
  GenericJoint weld = GenericJoint::with_locked_axes(0x3F);
  weld.contacts_enabled = false;
  join(w, a, b, {0.5f, 20.f, 0.f}, weld);
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(w.step().has_value());
    const Isometry relative = inv_mul(w.bodies.index(a).position, w.bodies.index(b).position);
    EXPECT_NEAR(geometry::norm(relative.translation - Vec3{1.f, 0.f, 0.f}), 0.f, 5e-3f) << "step " << i;
    EXPECT_LT(geometry::angle_of(relative.rotation), 5e-3f) << "step " << i;
  }
  // They fell together and turn together.
  EXPECT_LT(w.bodies.index(a).position.translation.y, 16.f);
  EXPECT_NEAR(w.bodies.index(a).angvel.z, w.bodies.index(b).angvel.z, 1e-2f);
}

// How far a joint's limited angular axes are past their limits (rad), the
// angle about axis a read as twice the half angle of the relative frame
// rotation, as the limit rows read it.
float largest_limit_violation(const PhysicsWorld& w) {
  float worst = 0.f;
  for (const auto& edge : w.impulse_joints.graph().edges()) {
    const ImpulseJoint& j = edge.weight;
    const Quat q1 = (w.bodies.index(j.body1).position * j.data.local_frame1).rotation;
    const Quat q2 = (w.bodies.index(j.body2).position * j.data.local_frame2).rotation;
    Quat rel = q1.conjugate() * q2;
    if (rel.w < 0.f) rel = Quat{-rel.x, -rel.y, -rel.z, -rel.w};
    const float imag[3] = {rel.x, rel.y, rel.z};
    for (int a = 0; a < 3; ++a) {
      if ((j.data.limit_axes & ~j.data.locked_axes & (1u << (3 + a))) == 0) continue;
      const float theta = 2.f * std::atan2(imag[a], rel.w);
      const JointLimits& l = j.data.limits[static_cast<std::size_t>(3 + a)];
      worst = std::max({worst, theta - l.max, l.min - theta});
    }
  }
  return worst;
}

using test::world_state_bits;

TEST(JointScenes, twenty_five_ragdolls_settle_within_their_limits) {
  PhysicsWorld w;
  const scenes::JointedScene dolls = scenes::ragdolls(w, 5, 5, 1.f);
  ASSERT_EQ(dolls.bodies.size(), 25u * 11u);
  ASSERT_EQ(dolls.joints.size(), 25u * 10u);
  for (int i = 0; i < 5 * 60; ++i) ASSERT_TRUE(w.step().has_value());
  float fastest = 0.f;
  for (const float v : world_state_bits(w)) ASSERT_TRUE(std::isfinite(v));
  for (const RigidBodyHandle h : dolls.bodies) fastest = std::max(fastest, geometry::norm(w.bodies.index(h).linvel));
  EXPECT_LT(fastest, 0.2f);
  EXPECT_LT(largest_limit_violation(w), 0.05f);
  EXPECT_LT(scenes::largest_anchor_gap(w), 0.01f);
  EXPECT_TRUE(w.pipeline.quarantined_bodies.empty());
  // The colours are grouped four joints at a time.
  EXPECT_GT(w.pipeline.solver().simd_joint_builders().size(), 0u);
}

TEST(JointScenes, the_ragdoll_scene_stepped_twice_ends_bit_identical) {
  auto run = [] {
    PhysicsWorld w;
    scenes::ragdolls(w, 3, 3, 1.f);
    for (int i = 0; i < 150; ++i) EXPECT_TRUE(w.step().has_value());
    return world_state_bits(w);
  };
  const std::vector<float> a = run();
  const std::vector<float> b = run();
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST(JointScenes, a_new_pipeline_over_a_stepped_joint_set_solves_its_joints_from_the_first_step) {
  PhysicsWorld w;
  const scenes::JointedScene chain = scenes::chain(w, 5, 0.2f, {0.f, 20.f, 0.f});
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.step().has_value());
  ASSERT_EQ(w.pipeline.active_joints().size(), chain.joints.size());
  // The joint set still holds the first pipeline's selection, and nothing
  // about the islands or joints has changed since.
  PhysicsPipeline fresh;
  ASSERT_TRUE(fresh
                  .step(w.gravity, w.params, w.islands, w.broad_phase, w.narrow_phase, w.bodies, w.colliders,
                        w.impulse_joints, w.multibody_joints, w.soft_bodies, w.ccd, w.hooks, w.events)
                  .has_value());
  EXPECT_EQ(fresh.active_joints().size(), chain.joints.size());
  EXPECT_LT(scenes::largest_anchor_gap(w), 1e-3f);
}

TEST(JointScenes, the_anchor_gap_reads_only_locked_linear_axes) {
  PhysicsWorld w;
  const RigidBodyHandle a = fixed_body(w, {0.f, 0.f, 0.f});
  const RigidBodyHandle b = dynamic_body(w, {0.f, 0.f, 0.f}, geometry::make_ball(0.1f), 1.f);
  EXPECT_EQ(scenes::largest_anchor_gap(w), 0.f);
  GenericJoint slider = GenericJoint::with_locked_axes(0x06);
  slider.local_frame2 = Isometry::from_translation({3.f, 0.f, 0.04f});
  w.impulse_joints.insert(a, b, slider, false);
  // 3 m along the free x axis do not count, 4 cm along the locked z do.
  EXPECT_NEAR(scenes::largest_anchor_gap(w), 0.04f, 1e-6f);
}

}  // namespace
}  // namespace kelvo::physics

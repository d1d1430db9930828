/*
 * Runs small articulated bodies through whole PhysicsWorld steps and compares the motion with
 * analytic values, energy bounds, contact limits or a second identical run. The usual path is to
 * create ball bodies, tie them with multibody_joints.insert, find the resulting multibody through
 * a body handle, write joint state or generalised velocities straight into it, step, and read both
 * the joint coordinates and the body poses. Link 0 is the root, and a fixed root still owns six
 * velocity entries until the first step, so tests that address a link's entry by index step once
 * before doing so.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fw/testing/log_capture.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/world/physics_world.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "multibody_world.hpp"

namespace kelvo::physics {
namespace {

constexpr float PI = 3.14159265f;

// The wall test calls test::ball_body directly instead, because there a link has to be able to hit
// something.
RigidBodyHandle body(PhysicsWorld& w, RigidBodyKind kind, Vec3 at, float radius = 0.1f, float mass = 1.f) {
  // Links of one articulation do not collide with each other here.
  return test::ball_body(w, kind, at, radius, false, mass);
}

using test::hinge_at;

// Sums the mechanical energy of the listed bodies. Mass and inertia are recovered from their
// inverses, so a body with a zero inverse would divide by zero; callers pass the dynamic links and
// leave out the fixed anchor. The angular velocity is turned into the body's frame because the
// inertia is stored there, and the body axes are taken as the principal axes, which holds for a
// ball.
float kinetic_and_potential(const PhysicsWorld& w, const std::vector<RigidBodyHandle>& links) {
  float e = 0.f;
  for (const RigidBodyHandle h : links) {
    const RigidBody& b = w.bodies.index(h);
    const float m = 1.f / b.local_mass_properties.inv_mass;
    const Vec3 inv_i = b.local_mass_properties.inv_principal_inertia;
    const Vec3 wl = b.position.rotation.inverse_rotate(b.angvel);
    e += 0.5f * m * norm_squared(b.linvel) + 0.5f * (wl.x * wl.x / inv_i.x + wl.y * wl.y / inv_i.y + wl.z * wl.z / inv_i.z);
    // Height is measured from y = 0, so a chain below its anchor has negative potential energy and
    // only differences between two results mean anything. The 9.81 has to agree with the gravity
    // of the world being stepped.
    e += m * 9.81f * b.world_center_of_mass.y;
  }
  return e;
}

TEST(MultibodyScenes, a_pendulum_swings_with_its_analytic_period) {
  PhysicsWorld w;
  const float length = 1.f;
  const float radius = 0.1f;
  const RigidBodyHandle anchor = body(w, RigidBodyKind::Fixed, {});
  const RigidBodyHandle bob = body(w, RigidBodyKind::Dynamic, {0.f, -length, 0.f}, radius);
  ASSERT_TRUE(w.multibody_joints.insert(anchor, bob, hinge_at(w, anchor, bob, {}), false, true).has_value());
  Multibody* mb = w.multibody_joints.get_multibody_mut(w.multibody_joints.get(bob)->multibody);
  // The hinge angle is held twice, as coordinate 5 (rotation about z) and as a rotation. Both
  // start at 0.1 rad; setting just one would leave the joint disagreeing with itself.
  mb->links[1].joint.coordinates[5] = 0.1f;
  mb->links[1].joint.joint_rotation = Quat::from_axis_angle({0.f, 0.f, 1.f}, 0.1f);
  std::vector<float> crossings;
  float prev = 0.1f;
  for (int i = 1; i <= 600; ++i) {
    ASSERT_TRUE(w.step());
    const float angle = mb->links[1].joint.coordinates[5];
    ASSERT_TRUE(std::isfinite(angle));
    // Records upward zero crossings, interpolated between two steps. With prev = -0.01 and angle =
    // 0.03 at step 120, 0.03 / 0.04 = 0.75 of a step is taken off, giving 119.25 steps. The strict
    // test on prev and the inclusive one on angle count an angle of exactly zero once, not twice.
    if (prev < 0.f && angle >= 0.f) crossings.push_back((static_cast<float>(i) - angle / (angle - prev)) * w.params.dt);
    prev = angle;
  }
  ASSERT_GE(crossings.size(), 3u);
  // N crossings enclose N - 1 periods. Measuring from the first crossing also leaves out the
  // partial swing after the release.
  const float period = (crossings.back() - crossings.front()) / static_cast<float>(crossings.size() - 1);
  // A ball on a massless rod: I about the pivot is m L² + 2/5 m r².
  const float analytic = 2.f * PI * std::sqrt((length * length + 0.4f * radius * radius) / (9.81f * length));
  // The formula holds for small swings. An amplitude of 0.1 rad lengthens the true period by about
  // 0.1² / 16, or 0.06 %, well inside the 1 % allowed.
  EXPECT_NEAR(period, analytic, 0.01f * analytic);
  // The bob stays on its circle.
  EXPECT_NEAR(norm(w.bodies.index(bob).position.translation), length, 1e-4f);
}

TEST(MultibodyScenes, a_limited_pendulum_stops_at_its_limit_and_a_motor_spins_a_wheel) {
  PhysicsWorld w;
  const RigidBodyHandle anchor = body(w, RigidBodyKind::Fixed, {});
  const RigidBodyHandle bob = body(w, RigidBodyKind::Dynamic, {0.f, -1.f, 0.f});
  GenericJoint limited = hinge_at(w, anchor, bob, {});
  limited.set_limits(JointAxis::AngZ, -0.05f, 0.05f);
  ASSERT_TRUE(w.multibody_joints.insert(anchor, bob, limited, false, true).has_value());
  Multibody* mb = w.multibody_joints.get_multibody_mut(w.multibody_joints.get(bob)->multibody);
  ASSERT_TRUE(w.step());  // the fixed root drops its six entries
  ASSERT_EQ(mb->dof_count, 1u);
  // This has to follow the step above: before it, the root's six entries come first and index 0
  // would not be the bob's. Without the limit the swing would peak near 1 / sqrt(9.81) = 0.32 rad.
  mb->velocities[0] = 1.f;  // would swing to about 0.3 rad
  float widest = 0.f;
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(w.step());
    widest = std::max(widest, std::fabs(mb->links[1].joint.coordinates[5]));
  }
  // The upper bound allows 0.01 rad of overshoot past the 0.05 limit. The lower bound shows that
  // the bob really reached the limit, since a bob that never moved would pass the first check
  // alone.
  EXPECT_LT(widest, 0.06f);
  EXPECT_GT(widest, 0.04f);

  // A motor at 2 rad/s on a wheel turning about its own centre.
  PhysicsWorld m;
  m.gravity = {};
  const RigidBodyHandle axle = body(m, RigidBodyKind::Fixed, {});
  const RigidBodyHandle wheel = body(m, RigidBodyKind::Dynamic, {});
  GenericJoint motor = hinge_at(m, axle, wheel, {});
  // Bit 5 of the mask is the z rotation, the same index as motors[5] and coordinates[5].
  motor.motor_axes = 0x20;
  motor.motors[5].target_vel = 2.f;
  motor.motors[5].damping = 100.f;
  ASSERT_TRUE(m.multibody_joints.insert(axle, wheel, motor, false, true).has_value());
  // The step comes before the damping is cleared, so that the fixed root's entries are gone and
  // entry 0 belongs to the wheel.
  ASSERT_TRUE(m.step());
  // Without the joint's default damping nothing but the motor acts.
  m.multibody_joints.get_multibody_mut(m.multibody_joints.get(wheel)->multibody)->damping[0] = 0.f;
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(m.step());
  EXPECT_NEAR(m.bodies.index(wheel).angvel.z, 2.f, 0.05f);
}

TEST(MultibodyScenes, a_free_root_falls_with_gravity) {
  PhysicsWorld w;
  const RigidBodyHandle root = body(w, RigidBodyKind::Dynamic, {0.f, 10.f, 0.f});
  const RigidBodyHandle link = body(w, RigidBodyKind::Dynamic, {1.f, 10.f, 0.f});
  ASSERT_TRUE(w.multibody_joints.insert(root, link, hinge_at(w, root, link, {0.5f, 10.f, 0.f}), false, true).has_value());
  const int steps = 60;
  for (int i = 0; i < steps; ++i) ASSERT_TRUE(w.step());
  const float t = static_cast<float>(steps) * w.params.dt;
  for (const RigidBodyHandle h : {root, link}) {
    const RigidBody& b = w.bodies.index(h);
    EXPECT_NEAR(b.linvel.y, -9.81f * t, 1e-3f);
    EXPECT_NEAR(b.linvel.x, 0.f, 1e-4f);
    // Within one step's worth of the exact parabola.
    EXPECT_NEAR(b.position.translation.y, 10.f - 0.5f * 9.81f * t * t, 9.81f * t * w.params.dt);
  }
  // Gravity accelerates both balls alike, so the hinge between them has nothing to resist and the
  // 1 m spacing must not change.
  EXPECT_NEAR(w.bodies.index(link).position.translation.x - w.bodies.index(root).position.translation.x, 1.f, 1e-5f);
}

TEST(MultibodyScenes, a_twenty_link_chain_keeps_its_joints_closed_and_gains_no_energy) {
  PhysicsWorld w;
  const int count = 20;
  const float spacing = 0.3f;
  const RigidBodyHandle anchor = body(w, RigidBodyKind::Fixed, {});
  std::vector<RigidBodyHandle> links;
  RigidBodyHandle parent = anchor;
  // Released from 60° below the horizontal.
  const Vec3 dir{std::cos(-PI / 3.f), std::sin(-PI / 3.f), 0.f};
  for (int i = 0; i < count; ++i) {
    // Ball i sits at (i + 1) spacings and its hinge at i spacings, so each hinge lies at the
    // centre of the parent body, the first one at the anchor in the origin.
    const RigidBodyHandle l = body(w, RigidBodyKind::Dynamic, dir * (spacing * static_cast<float>(i + 1)), 0.1f);
    const Vec3 at = dir * (spacing * static_cast<float>(i));
    ASSERT_TRUE(w.multibody_joints.insert(parent, l, hinge_at(w, parent, l, at), false, true).has_value());
    links.push_back(l);
    parent = l;
  }
  const Multibody& mb = *w.multibody_joints.get_multibody(w.multibody_joints.get(anchor)->multibody);
  // The anchor is link 0, hence 21 links for 20 balls.
  ASSERT_EQ(mb.links.size(), static_cast<std::size_t>(count + 1));
  ASSERT_TRUE(w.step());
  const float e0 = kinetic_and_potential(w, links);
  // A yardstick for the energy: 20 balls of 1 kg times 9.81 times the 6 m chain length is about
  // 1177 J. The gain allowed at the end is a thousandth of it, about 1.2 J.
  const float scale = static_cast<float>(count) * 9.81f * spacing * static_cast<float>(count);
  float worst_gain = 0.f;
  float worst_gap = 0.f;
  const float tip_start = w.bodies.index(links.back()).position.translation.y;
  float tip_lowest = tip_start;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(w.step());
    // Starting from zero and keeping the maximum records gains only; energy lost to joint damping
    // is accepted.
    worst_gain = std::max(worst_gain, kinetic_and_potential(w, links) - e0);
    tip_lowest = std::min(tip_lowest, w.bodies.index(links.back()).position.translation.y);
    // Compares the two world positions of every hinge point, one through the parent body's pose
    // and one through the child's. Going through the bodies rather than the joint coordinates also
    // tests the poses written back to them. Link 0 is skipped because it has no hinge to a parent.
    for (std::size_t k = 1; k < mb.links.size(); ++k) {
      const MultibodyLink& l = mb.links[k];
      const Isometry& p = w.bodies.index(mb.links[l.parent].body).position;
      const Isometry& c = w.bodies.index(l.body).position;
      const Vec3 a1 = p.transform_point(l.joint.data.local_frame1.translation);
      const Vec3 a2 = c.transform_point(l.joint.data.local_frame2.translation);
      // Needed before the maximum: std::max(worst_gap, NaN) returns worst_gap, so a broken pose
      // would otherwise go unnoticed.
      ASSERT_TRUE(geometry::is_finite(a2));
      worst_gap = std::max(worst_gap, norm(a1 - a2));
    }
  }
  // The chain really swings down: hanging straight, its tip is 0.8 m lower.
  EXPECT_LT(tip_lowest, tip_start - 0.5f);
  EXPECT_LE(worst_gap, 1e-4f);
  EXPECT_LE(worst_gain, 1e-3f * scale);
}

TEST(MultibodyScenes, removing_a_mid_chain_joint_mid_run_splits_the_chain_cleanly) {
  PhysicsWorld w;
  const RigidBodyHandle anchor = body(w, RigidBodyKind::Fixed, {});
  std::vector<RigidBodyHandle> links;
  RigidBodyHandle parent = anchor;
  for (int i = 0; i < 6; ++i) {
    const RigidBodyHandle l = body(w, RigidBodyKind::Dynamic, {0.3f * static_cast<float>(i + 1), 0.f, 0.f});
    ASSERT_TRUE(w.multibody_joints.insert(parent, l, hinge_at(w, parent, l, {0.3f * static_cast<float>(i), 0.f, 0.f}),
                                          false, true).has_value());
    links.push_back(l);
    parent = l;
  }
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(w.step());
  // Cuts the joint between links[2] and links[3]. The anchor keeps three balls, and links[3] to
  // links[5] become a multibody of their own.
  w.multibody_joints.remove(links[3], true);
  // Looked up after the removal, because the split changes which multibody and which link index a
  // body belongs to. Index 0 for links[3] means that it is the new root.
  const auto upper = w.multibody_joints.get(links[0]);
  const auto lower = w.multibody_joints.get(links[3]);
  ASSERT_TRUE(upper && lower);
  EXPECT_NE(upper->multibody, lower->multibody);
  EXPECT_EQ(lower->link, 0u);
  const float y_before = w.bodies.index(links[5]).position.translation.y;
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(w.step());
    for (const RigidBodyHandle l : links) {
      const RigidBody& b = w.bodies.index(l);
      ASSERT_TRUE(geometry::is_finite(b.position.translation) && geometry::is_finite(b.linvel)) << i;
    }
  }
  // The cut-off part (a dynamic root now) falls freely; the upper part
  // still hangs from the anchor.
  const Multibody& cut = *w.multibody_joints.get_multibody(lower->multibody);
  // Six entries for the free root and one for each of the two hinges below it. The count is read
  // after stepping, since a split by itself leaves its roots fixed.
  EXPECT_EQ(cut.dof_count, 6u + 2u);
  EXPECT_LT(w.bodies.index(links[5]).position.translation.y, y_before - 1.f);
  // The first ball still turns about the hinge at the origin, so its distance from there stays at
  // 0.3 m whatever the rest does.
  EXPECT_NEAR(norm(w.bodies.index(links[0]).position.translation), 0.3f, 1e-4f);
}

// The solve does not judge link bodies for continuous collision detection
// (it leaves their write-back to the multibodies): it reports "not
// determined" and the step judges every body itself.
TEST(MultibodyScenes, an_island_with_multibodies_leaves_the_fast_body_test_to_the_step) {
  PhysicsWorld w;
  w.gravity = {};
  const RigidBodyHandle a = body(w, RigidBodyKind::Dynamic, {0.f, 0.f, 0.f});
  const RigidBodyHandle b = body(w, RigidBodyKind::Dynamic, {0.3f, 0.f, 0.f});
  ASSERT_TRUE(w.multibody_joints.insert(a, b, hinge_at(w, a, b, {0.15f, 0.f, 0.f}), false, true).has_value());
  Multibody* mb = w.multibody_joints.get_multibody_mut(w.multibody_joints.get(a)->multibody);
  mb->velocities[0] = 30.f;  // the free root's linear x rate
  for (const RigidBodyHandle h : {a, b}) w.bodies.index_mut_internal(h).ccd_thickness = 0.1f;
  ASSERT_TRUE(w.step());
  // 2 is the "not determined" answer. The two ccd_active checks that follow then show that the
  // step made the decision itself.
  EXPECT_EQ(w.pipeline.solver().outcome(), 2);
  EXPECT_TRUE(w.bodies.index(a).ccd_active);
  EXPECT_TRUE(w.bodies.index(b).ccd_active);

  // The counterpart: with no multibody in the world the solver does give an answer, here 0 for a
  // box that is not moving fast.
  PhysicsWorld plain;
  scenes::add_ground(plain, 5.f);
  scenes::add_box(plain, {0.f, 0.5f, 0.f}, 1.f);
  ASSERT_TRUE(plain.step());
  EXPECT_EQ(plain.pipeline.solver().outcome(), 0);
}

// Continuous collision detection clamps a fast link's end pose at a thin
// wall. The multibody's joints must follow: the next step places every
// link from its joints, which would otherwise carry the clamped link
// through the wall, and the other links would part from it.
TEST(MultibodyScenes, a_link_stopped_at_a_wall_takes_its_multibody_back_with_it) {
  constexpr float WALL_X = 2.f;
  constexpr float RADIUS = 0.1f;
  // Returns nothing on purpose, since gtest's ASSERT macros only compile in functions returning
  // void.
  auto add_wall = [](PhysicsWorld& w) {
    RigidBodyBuilder b = RigidBodyBuilder::of_kind(RigidBodyKind::Fixed);
    b.pose = Isometry::from_translation({WALL_X, 0.f, 0.f});
    const RigidBodyHandle h = w.bodies.insert(b.build().value());
    ASSERT_TRUE(w.colliders
                    .insert_attached(ColliderBuilder::with_shape(geometry::make_cuboid({0.01f, 2.f, 2.f})).build().value(),
                                     h, w.bodies)
                    .has_value());
  };
  auto link_x = [](const PhysicsWorld& w, RigidBodyHandle h) { return w.bodies.index(h).position.translation.x; };
  // The cuboid is given by half extents, so the wall reaches from x = 1.99 to 2.01. A ball of
  // radius 0.1 touches it with its centre at 1.89, and the checks below allow 0.01 more.
  const float stop = WALL_X - 0.01f;  // the wall's near face

  {
    // A slider link on a fixed root, 4 m a step towards the wall.
    PhysicsWorld w;
    w.gravity = {};
    add_wall(w);
    const RigidBodyHandle root = test::ball_body(w, RigidBodyKind::Fixed, {});
    const RigidBodyHandle link = test::ball_body(w, RigidBodyKind::Dynamic, {}, RADIUS, true);
    // 0x3e locks every axis but bit 0, leaving a slide along x.
    ASSERT_TRUE(w.multibody_joints.insert(root, link, test::joint_at(w, root, link, {}, 0x3e), false, true).has_value());
    ASSERT_TRUE(w.step());  // the fixed root drops its six entries
    Multibody* mb = w.multibody_joints.get_multibody_mut(w.multibody_joints.get(link)->multibody);
    ASSERT_EQ(mb->dof_count, 1u);
    mb->velocities[0] = 240.f;
    // Unhindered, the link would end this step at x = 4, beyond the whole wall, without
    // overlapping it at either end of the step.
    ASSERT_TRUE(w.step());
    EXPECT_LT(link_x(w, link), stop - RADIUS + 0.01f);
    // The root and the joint sit at the origin, so the slider coordinate and the link's world x
    // must be the same number. A clamp applied to the body alone would leave them apart.
    EXPECT_NEAR(mb->links[1].joint.coordinates[0], link_x(w, link), 1e-5f);
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(w.step());
      ASSERT_LT(link_x(w, link), stop - RADIUS + 0.01f) << "step " << i;
    }
  }
  {
    // A free root leading, a hinged link 0.3 m behind it: the root hits
    // the wall, the link does not, and both stop together.
    PhysicsWorld w;
    w.gravity = {};
    add_wall(w);
    const RigidBodyHandle root = test::ball_body(w, RigidBodyKind::Dynamic, {0.f, 0.f, 0.f}, RADIUS, true);
    // The tail is created with the collision flag off, so only the root can meet the wall.
    const RigidBodyHandle tail = test::ball_body(w, RigidBodyKind::Dynamic, {-0.3f, 0.f, 0.f}, RADIUS, false);
    ASSERT_TRUE(w.multibody_joints.insert(root, tail, hinge_at(w, root, tail, {-0.15f, 0.f, 0.f}), false, true).has_value());
    Multibody* mb = w.multibody_joints.get_multibody_mut(w.multibody_joints.get(root)->multibody);
    // No step is needed first here: the root is dynamic and keeps its six entries at the front.
    mb->velocities[0] = 240.f;  // the free root's linear x rate
    ASSERT_TRUE(w.step());
    EXPECT_LT(link_x(w, root), stop - RADIUS + 0.01f);
    EXPECT_NEAR(link_x(w, root) - link_x(w, tail), 0.3f, 1e-4f);
    EXPECT_NEAR(mb->links[0].joint.coordinates[0], link_x(w, root), 1e-5f);
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(w.step());
      ASSERT_LT(link_x(w, root), stop - RADIUS + 0.01f) << "step " << i;
      ASSERT_NEAR(link_x(w, root) - link_x(w, tail), 0.3f, 1e-3f) << "step " << i;
    }
  }
}

// A link made kinematic has no rule in the articulation: the step warns
// once, naming the multibody, and leaves it as it stands until the body
// is dynamic again, when it swings on.
TEST(MultibodyScenes, a_link_made_kinematic_freezes_its_multibody_with_one_warning_until_it_is_dynamic) {
  // Has to exist before the steps that are expected to warn.
  fw::testing::LogCapture log(fw::LogLevel::Warn);
  PhysicsWorld w;
  const RigidBodyHandle anchor = body(w, RigidBodyKind::Fixed, {});
  const RigidBodyHandle bob = body(w, RigidBodyKind::Dynamic, {1.f, 0.f, 0.f});
  ASSERT_TRUE(w.multibody_joints.insert(anchor, bob, hinge_at(w, anchor, bob, {}), false, true).has_value());
  const MultibodyHandle mh = w.multibody_joints.get(bob)->multibody;
  const Multibody& mb = *w.multibody_joints.get_multibody(mh);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.step());
  const float swung = mb.links[1].joint.coordinates[5];
  // The bob starts level on the +x side, so falling turns it by a negative angle. Requiring real
  // movement first keeps the frozen check below from passing on a bob that never swung.
  ASSERT_LT(swung, -0.01f);
  w.bodies.get_mut(bob)->set_body_type(RigidBodyKind::KinematicPositionBased, true);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.step());
  // Exact equality is meant: a frozen multibody is not integrated at all, so not even rounding may
  // change the angle.
  EXPECT_EQ(mb.links[1].joint.coordinates[5], swung);
  const std::string name = "multibody " + std::to_string(mh.index) + ":" + std::to_string(mh.generation);
  EXPECT_EQ(log.count(name + " has a non-root link that is not dynamic"), 1u);
  w.bodies.get_mut(bob)->set_body_type(RigidBodyKind::Dynamic, true);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.step());
  EXPECT_LT(mb.links[1].joint.coordinates[5], swung);
  EXPECT_TRUE(std::isfinite(w.bodies.index(bob).position.translation.x));
  // Counted without the multibody's name, so a repeat after the return to dynamic would show up
  // under any handle.
  EXPECT_EQ(log.count("has a non-root link that is not dynamic"), 1u);
}

TEST(MultibodyScenes, chains_and_ragdolls_stepped_twice_end_bit_identical) {
  // Builds a fresh world for each run, so nothing carries over between the two. EXPECT is used
  // inside because ASSERT cannot appear in a function that returns a value.
  auto run = [] {
    PhysicsWorld w;
    scenes::multibody_chain(w, 12);
    scenes::multibody_ragdolls(w, 1, 2, 1.f);
    for (int i = 0; i < 90; ++i) EXPECT_TRUE(w.step());
    return test::body_state(w);
  };
  const std::vector<float> a = run();
  const std::vector<float> b = run();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_TRUE(std::isfinite(a[i])) << i;
    // Comparing bytes is stricter than ==, which takes 0 and -0 as equal. The finite check comes
    // first because two identical NaNs would pass here.
    ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(float)), 0) << i;
  }
}

}  // namespace
}  // namespace kelvo::physics

/*
 * Checks how joints turn into solver rows, how solved impulses travel back into the joints, and
 * how a full world step groups the joints it solves. Some tests drive a JointBuilder by hand:
 * generate reserves a row count, the caller sizes storage from it, and update fills that storage,
 * so the two calls must keep this order. Others pass hand-written rows to the write-back and read
 * the joints afterwards. The last group steps whole worlds and inspects the solver kept by the
 * pipeline. Most expected values are exact, being counts, indices or halves of small floats.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/solver/joint_builder.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "multibody_fixture.hpp"

namespace kelvo::physics {
namespace {

// Axis masks keep the linear axes in bits 0 to 2 and the angular axes in bits 3 to 5. So 0x07 is
// all translation, 0x3F all six axes, and these two bits have axis indices 4 and 5, as seen in the
// writeback targets below.
constexpr std::uint8_t ANG_Y = 1u << 4, ANG_Z = 1u << 5;

RigidBodyHandle add_ball(PhysicsWorld& w, Vec3 at, RigidBodyKind kind = RigidBodyKind::Dynamic,
                         std::size_t extra_substeps = 0) {
  RigidBodyBuilder b = RigidBodyBuilder::of_kind(kind);
  b.additional_solver_iterations = extra_substeps;
  b.pose = Isometry::from_translation(at);
  // A ball that fell asleep would leave the solve, and the step tests read solver counts that
  // assume each ball takes part.
  b.can_sleep = false;
  const RigidBodyHandle h = w.bodies.insert(b.build().value());
  // The balls in these worlds start with centres at least 1 apart, more than two radii (0.4), so
  // contacts do not add to the joint impulses.
  ColliderBuilder cb = ColliderBuilder::with_shape(geometry::make_ball(0.2f));
  cb.mass(1.f);
  // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
  // in a function that returns a handle.
  EXPECT_TRUE(w.colliders.insert_attached(cb.build().value(), h, w.bodies).has_value());
  return h;
}

TEST(JointBuilders, row_counts_reserve_one_row_per_coupled_group) {
  struct Case {
    std::uint8_t locked, limited, motorised, coupled;
    std::uint64_t rows;
  };
  // Each free limited axis and each free motorised axis costs a row, and a coupled group shares
  // one row per kind. The last case adds up as 1 for the LinX lock, 1 for the coupled LinY and
  // LinZ limit, and 1 for their coupled motor, 3 in all.
  const Case cases[] = {
      {0x3F, 0, 0, 0, 6},
      {0x3F, 0x3F, 0x3F, 0, 6},          // a locked axis takes neither limit nor motor rows
      {0, 0x3F, 0x3F, 0, 12},            // the most a joint can have
      {0, ANG_Y | ANG_Z, 0, ANG_Y | ANG_Z, 1},
      {0, 0, ANG_Y | ANG_Z, ANG_Y | ANG_Z, 1},  // reserved, never built
      {0x01, 0x06, 0x06, 0x06, 3},
  };
  // The masks are printed through int, since a uint8_t would go to the stream as a character.
  for (const Case& c : cases)
    EXPECT_EQ(joint_row_count(c.locked, c.limited, c.motorised, c.coupled), c.rows)
        << int(c.locked) << " " << int(c.limited) << " " << int(c.motorised) << " " << int(c.coupled);
}

// One joint between two balls 1 apart, set up so that a JointBuilder can run without a world step.
// The constructor fills in by hand the solver indices that the builder needs.
struct OneJoint {
  PhysicsWorld w;
  RigidBodyHandle a;
  RigidBodyHandle b;
  ImpulseJointHandle h;
  explicit OneJoint(GenericJoint j, RigidBodyKind first = RigidBodyKind::Dynamic) {
    a = add_ball(w, {0.f, 1.f, 0.f}, first);
    b = add_ball(w, {1.f, 1.f, 0.f});
    // With the inverse inertia zeroed, the first body has no angular response, which is the state
    // the cluster test needs.
    if (first == RigidBodyKind::ClusterProxy) w.bodies.get_mut_internal(a)->effective_world_inv_inertia = {};
    h = w.impulse_joints.insert(a, b, j, false);
    // These indices must agree with the order of the island array in solver_bodies(): a is entry 0
    // and b is entry 1. Changing one place without the other would pair the joint with the wrong
    // bodies.
    w.impulse_joints.get_mut(h, false)->solver_bodies = {0, 1};
  }
  const ImpulseJoint& joint() const { return w.impulse_joints.joint_at(0); }
  SolverBodies solver_bodies() const {
    SolverBodies sb;
    const RigidBodyHandle island[] = {a, b};
    sb.prepare(island, 0, w.bodies, 1.f / 240.f);
    return sb;
  }
};

TEST(JointBuilders, a_cluster_frame_without_inverse_inertia_keeps_only_linear_rows) {
  for (const RigidBodyKind kind : {RigidBodyKind::Dynamic, RigidBodyKind::ClusterProxy}) {
    OneJoint f(GenericJoint::with_locked_axes(0x3F), kind);
    JointBuilder builder;
    std::uint64_t rows = 0;
    JointBuilder::generate(f.w.impulse_joints, f.w.bodies, 0, builder, rows);
    // Six locked axes give six rows between ordinary bodies. With the cluster proxy the three
    // angular ones drop out and the linear three stay.
    EXPECT_EQ(rows, kind == RigidBodyKind::Dynamic ? 6u : 3u);
    std::vector<JointRow> storage(rows);
    // Storage holds exactly the reserved count, so the return value shows that all reserved rows
    // were built.
    EXPECT_EQ(builder.update(f.w.params, 0, false, 1.f, f.solver_bodies(), storage), rows);
    for (const JointRow& r : storage) EXPECT_EQ(r.writeback.kind, WritebackKind::AxisImpulse);
  }
}

TEST(JointBuilders, coupled_angular_limits_build_one_cone_row) {
  GenericJoint j;
  j.coupled_axes = ANG_Y | ANG_Z;
  j.set_limits(JointAxis::AngY, 0.f, 0.5f).set_limits(JointAxis::AngZ, 0.f, 0.5f);
  OneJoint f(j);
  JointBuilder builder;
  std::uint64_t rows = 0;
  JointBuilder::generate(f.w.impulse_joints, f.w.bodies, 0, builder, rows);
  ASSERT_EQ(rows, 1u);
  std::vector<JointRow> storage(1);
  ASSERT_EQ(builder.update(f.w.params, 0, false, 1.f, f.solver_bodies(), storage), 1u);
  // A coupled row reports to the lowest axis of its group, here AngY, index 4.
  EXPECT_EQ(storage[0].writeback, (WritebackId{WritebackKind::LimitImpulse, 4}));
}

TEST(JointBuilders, warm_start_scales_the_stored_and_the_saved_impulses) {
  GenericJoint j = GenericJoint::with_locked_axes(0x07);
  j.set_limits(JointAxis::AngX, -0.1f, 0.1f);
  // Deliberately different from impulses[3], which is 4 below. The limit row must start from 0.5 ·
  // 8 = 4; reading the axis impulse by mistake would give 2.
  j.limits[3].impulse = 8.f;
  OneJoint f(j);
  f.w.impulse_joints.get_mut(f.h, false)->impulses = {1.f, 2.f, 3.f, 4.f, 5.f, 6.f};
  JointBuilder builder;
  std::uint64_t rows = 0;
  JointBuilder::generate(f.w.impulse_joints, f.w.bodies, 0, builder, rows);
  // Three rows for the locked translation and one for the AngX limit, stored in that order.
  ASSERT_EQ(rows, 4u);
  const SolverBodies sb = f.solver_bodies();
  std::vector<JointRow> storage(rows);
  // Off: rows keep the assembly's zero impulses.
  builder.update(f.w.params, 0, false, 0.5f, sb, storage);
  for (const JointRow& r : storage) EXPECT_EQ(r.impulse, 0.f);
  // Substep 0: half the joint's stored impulse, by target.
  builder.update(f.w.params, 0, true, 0.5f, sb, storage);
  EXPECT_EQ(storage[0].impulse, 0.5f);  // LinX
  EXPECT_EQ(storage[1].impulse, 1.f);   // LinY
  EXPECT_EQ(storage[2].impulse, 1.5f);  // LinZ
  EXPECT_EQ(storage[3].impulse, 4.f);   // AngX limit
  // A later substep: half of what the rows held.
  for (std::size_t i = 0; i < storage.size(); ++i) storage[i].impulse = 10.f * static_cast<float>(i + 1);
  // The rows now hold 10, 20, 30 and 40, so halving them gives 5, 10, 15 and 20. Reloading from
  // the joint, as on substep 0, would give 0.5, 1, 1.5 and 4 instead.
  builder.update(f.w.params, 1, true, 0.5f, sb, storage);
  for (std::size_t i = 0; i < storage.size(); ++i) EXPECT_EQ(storage[i].impulse, 5.f * static_cast<float>(i + 1));
  // A kept builder reloads the joint's impulses.
  f.w.impulse_joints.get_mut(f.h, false)->impulses[0] = 42.f;
  f.w.impulse_joints.get_mut(f.h, false)->data.limits[3].impulse = 7.f;
  // The builder works from its own copies, so edits made to the joint after generate reach it
  // through this call.
  builder.refresh_impulses(f.joint());
  EXPECT_EQ(builder.axis_impulses[0], 42.f);
  EXPECT_EQ(builder.joint.limits[3].impulse, 7.f);
}

// Four joints, each between two fresh balls.
struct FourJoints {
  PhysicsWorld w;
  std::array<ImpulseJointHandle, 4> h;
  FourJoints() {
    // The write-back tests address these joints by index, 0 to 3 in insertion order.
    for (std::uint32_t k = 0; k < 4; ++k) {
      const float x = 3.f * static_cast<float>(k);
      const RigidBodyHandle a = add_ball(w, {x, 1.f, 0.f});
      const RigidBodyHandle b = add_ball(w, {x + 1.f, 1.f, 0.f});
      h[k] = w.impulse_joints.insert(a, b, GenericJoint::with_locked_axes(0x07), false);
    }
  }
};

TEST(JointWriteBack, a_four_lane_motor_row_writes_each_lane_into_its_joint) {
  FourJoints f;
  SimdJointRow row;
  row.writeback = {WritebackKind::MotorImpulse, 2};
  // The lanes are shuffled, so code that wrote lane k into joint k would fail: lane 0 belongs to
  // joint 3.
  row.joint_id = {3, 1, 0, 2};
  row.impulse = {0.25f, 0.5f, 0.75f, 1.f};
  write_back_joint_impulses(row, f.w.impulse_joints);
  EXPECT_EQ(f.w.impulse_joints.joint_at(3).data.motors[2].impulse, 0.25f);
  EXPECT_EQ(f.w.impulse_joints.joint_at(1).data.motors[2].impulse, 0.5f);
  EXPECT_EQ(f.w.impulse_joints.joint_at(0).data.motors[2].impulse, 0.75f);
  EXPECT_EQ(f.w.impulse_joints.joint_at(2).data.motors[2].impulse, 1.f);
  // The neighbouring motor stays at zero, which shows that the axis index in the target is
  // honoured.
  for (std::uint32_t k = 0; k < 4; ++k) EXPECT_EQ(f.w.impulse_joints.joint_at(k).data.motors[1].impulse, 0.f);
}

TEST(JointWriteBack, nothing_and_unbuilt_rows_write_nothing_and_a_stale_index_stops) {
  FourJoints f;
  const std::vector<float> before{f.w.impulse_joints.joint_at(0).impulses.begin(),
                                  f.w.impulse_joints.joint_at(0).impulses.end()};
  // The joint index is valid here, so it is the Nothing kind alone that must stop the 9 from being
  // stored.
  JointRow nothing;
  nothing.writeback = {WritebackKind::Nothing, 0};
  nothing.joint_id = 0;
  nothing.impulse = 9.f;
  write_back_joint_impulses(nothing, f.w.impulse_joints);
  JointRow unbuilt;  // a reserved row as the island solve leaves it
  unbuilt.impulse = 9.f;
  write_back_joint_impulses(unbuilt, f.w.impulse_joints);
  JointConstraintsSet empty;
  empty.write_back_impulses(f.w.impulse_joints);
  const std::vector<float> after{f.w.impulse_joints.joint_at(0).impulses.begin(),
                                 f.w.impulse_joints.joint_at(0).impulses.end()};
  EXPECT_EQ(before, after);
  JointRow stale;
  stale.writeback = {WritebackKind::AxisImpulse, 0};
  // Four joints have indices 0 to 3, which makes 4 the first index past the end.
  stale.joint_id = 4;
  EXPECT_FATAL(write_back_joint_impulses(stale, f.w.impulse_joints), "index out of bounds: the len is 4 but the index is 4");
  JointRow bad_axis;
  // The joint is valid this time, so the stop comes from the axis: a joint has six limits, and 6
  // is one too far.
  bad_axis.writeback = {WritebackKind::LimitImpulse, 6};
  bad_axis.joint_id = 0;
  EXPECT_FATAL(write_back_joint_impulses(bad_axis, f.w.impulse_joints), "index out of bounds: the len is 6 but the index is 6");
}

TEST(JointConstraintsSet, categorisation_and_an_empty_generic_build) {
  PhysicsWorld w;
  const RigidBodyHandle root = add_ball(w, {0.f, 0.f, 0.f});
  const RigidBodyHandle link = add_ball(w, {1.f, 0.f, 0.f});
  const RigidBodyHandle free1 = add_ball(w, {2.f, 0.f, 0.f});
  const RigidBodyHandle free2 = add_ball(w, {3.f, 0.f, 0.f});
  w.multibody_joints.insert_multibody(multibody_tree({root, link}, {0, 0}, GenericJoint::with_locked_axes(0x07)));
  w.impulse_joints.insert(free1, free2, GenericJoint{}, false);  // edge 0
  w.impulse_joints.insert(link, free1, GenericJoint{}, false);   // edge 1
  const std::uint32_t selected[] = {0, 1};
  JointConstraintsSet set;
  // The results are edge indices. Edge 0 joins two free balls and is ordinary; edge 1 touches a
  // multibody link with one end, which is enough to send it to the other list.
  categorize_joints(w.impulse_joints, selected, w.multibody_joints, set.ordinary_joints, set.multibody_joints);
  EXPECT_EQ(set.ordinary_joints, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(set.multibody_joints, (std::vector<std::uint64_t>{1}));

  // No joints touching links: the builder list keeps its length, the
  // generic rows are empty.
  JointConstraintsSet none;
  none.generic_builders.resize(3);
  none.generic_rows.resize(2);
  EXPECT_EQ(none.build_generic_builders({}, w.bodies, w.multibody_joints, &w.impulse_joints), 0u);
  EXPECT_EQ(none.generic_builders.size(), 3u);
  EXPECT_TRUE(none.generic_rows.empty());
}

// --- in the island solve

// `n` balls, each hung from one shared fixed body: every joint touches one
// moving body, so all take the same colour. With `alternate_extra` every
// other ball asks for 3 extra substeps.
PhysicsWorld pendulums(int n, bool alternate_extra = false) {
  PhysicsWorld w;
  RigidBodyBuilder fb = RigidBodyBuilder::fixed();
  const RigidBodyHandle anchor = w.bodies.insert(fb.build().value());
  for (int i = 0; i < n; ++i) {
    const float x = 2.f * static_cast<float>(i);
    const RigidBodyHandle b =
        add_ball(w, {x, -1.f, 0.f}, RigidBodyKind::Dynamic, alternate_extra && i % 2 == 0 ? 3 : 0);
    GenericJoint j = GenericJoint::with_locked_axes(0x07);
    // The two frames name the same world point, so each joint starts with no gap. For ball 2 at
    // (4, -1, 0), the anchor side gives (4, 0, 0) and the ball side gives (4, -1 + 1, 0).
    j.local_frame1 = Isometry::from_translation({x, 0.f, 0.f});
    j.local_frame2 = Isometry::from_translation({0.f, 1.f, 0.f});
    w.impulse_joints.insert(anchor, b, j, true);
  }
  return w;
}

TEST(IslandJoints, a_colour_of_the_grouping_minimum_is_solved_four_joints_at_a_time) {
  struct Case {
    std::size_t joints;
    std::size_t four_lane;
    std::size_t single;
  };
  constexpr std::size_t MIN = JOINT_COLOUR_GROUPED_MIN;
  // One below the minimum, the minimum, and one past a multiple of four
  // (its last group repeats a joint in three lanes).
  const std::size_t past = (MIN + 3) / 4 * 4 + 1;
  for (const Case c : {Case{MIN - 1, 0, MIN - 1}, Case{MIN, (MIN + 3) / 4, 0}, Case{past, (past + 3) / 4, 0}}) {
    PhysicsWorld w = pendulums(static_cast<int>(c.joints));
    ASSERT_TRUE(w.step().has_value());
    const StagedIslandSolver& s = w.pipeline.solver();
    EXPECT_EQ(s.simd_joint_builders().size(), c.four_lane) << c.joints;
    EXPECT_EQ(s.joint_builders().size(), c.single) << c.joints;
    // A locked translation is three rows, and a four-lane builder also counts three, since one
    // wide row serves four joints.
    EXPECT_EQ(s.joint_row_count(), 3u * (c.four_lane + c.single)) << c.joints;
    EXPECT_EQ(s.joint_colors().size(), c.four_lane == 0 ? 0u : 1u) << c.joints;
    EXPECT_LT(scenes::largest_anchor_gap(w), 1e-3f) << c.joints;
  }
}

TEST(IslandJoints, with_several_solver_groups_a_joint_goes_with_its_later_body_group) {
  PhysicsWorld w = pendulums(6, true);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(w.step().has_value());
  const StagedIslandSolver& s = w.pipeline.solver();
  ASSERT_EQ(s.groups().size(), 2u);
  std::uint64_t joints = 0;
  for (const SolverGroup& g : s.groups()) {
    EXPECT_EQ(g.single_joints.size(), 3u);
    EXPECT_EQ(g.single_joints_rows, g.single_joints);
    // Each joint's moving body lies in its group's body range.
    for (std::uint64_t b = g.single_joints.start; b < g.single_joints.end; ++b) {
      // The fixed anchor was inserted as the first body of each joint, so the ball is the second.
      const std::uint32_t body = s.joint_builders()[b].solver_body2;
      EXPECT_GE(body, g.bodies.start);
      EXPECT_LT(body, g.bodies.end);
    }
    joints += g.single_joints.size();
  }
  // Together with the range checks, the sum shows that no joint was lost between the two groups.
  EXPECT_EQ(joints, 6u);
  EXPECT_LT(scenes::largest_anchor_gap(w), 1e-3f);
}

TEST(IslandJoints, an_unchanged_island_keeps_its_joint_builders) {
  PhysicsWorld w = pendulums(8);
  ASSERT_TRUE(w.step().has_value());
  EXPECT_FALSE(w.pipeline.solver().joint_builders_reused());
  ASSERT_TRUE(w.step().has_value());
  EXPECT_TRUE(w.pipeline.solver().joint_builders_reused());
  // Changing a joint drops the kept builders.
  ImpulseJointHandle first{0, 0};
  // Taking mutable access counts as a change by itself; no field is written here.
  w.impulse_joints.get_mut(first, false);
  ASSERT_TRUE(w.step().has_value());
  EXPECT_FALSE(w.pipeline.solver().joint_builders_reused());
}

// The row count reserves a row for a coupled angular motor that the
// assembly never builds. Left zeroed, that row (target AxisImpulse 0 of
// joint 0) would store 0 over joint 0's own LinX impulse.
TEST(IslandJoints, an_unbuilt_reserved_row_writes_nothing_back) {
  PhysicsWorld w;
  w.gravity = {};
  const RigidBodyHandle a = add_ball(w, {0.f, 0.f, 0.f});
  const RigidBodyHandle b = add_ball(w, {1.f, 0.f, 0.f});
  const RigidBodyHandle c = add_ball(w, {5.f, 0.f, 0.f});
  const RigidBodyHandle d = add_ball(w, {6.f, 0.f, 0.f});
  // Body a moves away from b, so the LinX lock must pull and its impulse is not zero. Otherwise a
  // stray zero written over it would go unnoticed. Gravity is off to leave this as the source of
  // motion.
  w.bodies.get_mut_internal(a)->linvel = {-1.f, 0.f, 0.f};
  GenericJoint lin_x = GenericJoint::with_locked_axes(0x01);
  // Moves the second anchor back onto body a, so the lock starts with no position error.
  lin_x.local_frame2 = Isometry::from_translation({-1.f, 0.f, 0.f});
  const ImpulseJointHandle first = w.impulse_joints.insert(a, b, lin_x, true);
  GenericJoint coupled_motors;
  // Two coupled motor axes reserve one row, by the same count as in the table of the first test.
  coupled_motors.motor_axes = ANG_Y | ANG_Z;
  coupled_motors.coupled_axes = ANG_Y | ANG_Z;
  coupled_motors.motors[4].target_vel = 1.f;
  coupled_motors.motors[4].damping = 1.f;
  w.impulse_joints.insert(c, d, coupled_motors, true);
  ASSERT_TRUE(w.step().has_value());

  const StagedIslandSolver& s = w.pipeline.solver();
  const std::vector<JointRow>& rows = s.joint_constraints().rows;
  ASSERT_EQ(rows.size(), 2u);
  // Joint 0's row comes first, the other joint's reserved row after it.
  EXPECT_EQ(rows[0].joint_id, 0u);
  EXPECT_EQ(rows[0].writeback, (WritebackId{WritebackKind::AxisImpulse, 0}));
  EXPECT_NE(rows[0].impulse, 0.f);
  EXPECT_EQ(rows[1].joint_id, NO_JOINT);
  EXPECT_EQ(rows[1].writeback.kind, WritebackKind::Nothing);
  EXPECT_EQ(rows[1].lin_jac, Vec3{});
  EXPECT_EQ(rows[1].impulse_bounds, (std::array<float, 2>{0.f, 0.f}));
  // Exact equality, because the stored value must be the row's own impulse and not a recomputed
  // one.
  EXPECT_EQ(w.impulse_joints.get(first)->impulses[0], rows[0].impulse);
}

}  // namespace
}  // namespace kelvo::physics

/*
 * Builds small worlds, steps them and reads the result back through body handles and the
 * pipeline's counters and quarantine list. The scene tests compare positions and speeds with
 * figures worked out by hand, so their step counts and tolerances belong together. Two failure
 * paths are kept apart: a bad parameter makes the step itself fail, while a bad body velocity is
 * dealt with inside a step that succeeds. The remaining tests pin down solver numbers: contact
 * softness, damping and the speed caps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvo/physics/solver/contact_twist.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "test_world.hpp"

namespace kelvo::physics {
namespace {

using namespace test;

Vec3 centre(const PhysicsWorld& w, RigidBodyHandle h) { return w.bodies.get(h)->position.translation; }

void run(PhysicsWorld& w, int steps) {
  // ASSERT_TRUE leaves only this helper, so after a failed step the calling test goes on to its
  // own checks.
  for (int i = 0; i < steps; ++i) ASSERT_TRUE(w.step().has_value());
}

TEST(PhysicsStep, a_box_falls_onto_the_ground_and_rests_on_it) {
  PhysicsWorld w;
  scenes::add_ground(w, 10.f);
  const RigidBodyHandle box = scenes::add_box(w, {0.f, 3.f, 0.f}, 1.f);
  // Half a second of free fall covers about 1.2 m of the 2.5 m drop, so the box is still in the
  // air here; it lands after roughly 43 steps.
  run(w, 30);
  EXPECT_LT(centre(w, box).y, 3.f);  // it fell
  run(w, 150);
  const Vec3 rest = centre(w, box);
  EXPECT_NEAR(rest.y, 0.5f, 0.02f);
  // The sequential normal rows tip a flat landing slightly.
  EXPECT_NEAR(rest.x, 0.f, 0.01f);
  run(w, 60);
  EXPECT_NEAR(centre(w, box).y, rest.y, 2e-3f);
  EXPECT_LT(geometry::norm(w.bodies.get(box)->linvel), 0.05f);
}

// Soft contacts give under load: the stack settles by a few millimetres per
// contact, but nothing moves sideways.
TEST(PhysicsStep, a_ten_box_stack_stands_still) {
  PhysicsWorld w;
  const std::vector<RigidBodyHandle> boxes = scenes::stack(w, 10);
  std::vector<Vec3> start;
  for (const RigidBodyHandle h : boxes) start.push_back(centre(w, h));
  run(w, 120);
  float sideways = 0.f;
  float settle = 0.f;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Vec3 d = centre(w, boxes[i]) - start[i];
    sideways = std::max(sideways, std::hypot(d.x, d.z));
    settle = std::max(settle, std::fabs(d.y));
  }
  EXPECT_LT(sideways, 0.01f);
  // The top box carries the sag of all ten contacts below it, so 3 cm allows about 3 mm for each.
  EXPECT_LT(settle, 0.03f);
}

TEST(PhysicsStep, a_stack_with_sleeping_on_falls_asleep) {
  PhysicsWorld w;
  scenes::BoxMaterial m;
  m.can_sleep = true;
  const std::vector<RigidBodyHandle> boxes = scenes::stack(w, 10, m);
  run(w, 120);
  EXPECT_EQ(w.sleeping_body_count(), boxes.size());
  // Stepping on shows that the sleeping stack is not woken again by the step itself.
  run(w, 60);
  EXPECT_EQ(w.sleeping_body_count(), boxes.size());
}

TEST(PhysicsStep, dt_zero_moves_nothing) {
  PhysicsWorld w;
  scenes::add_ground(w, 10.f);
  const RigidBodyHandle box = scenes::add_box(w, {0.f, 3.f, 0.f}, 1.f);
  w.params.dt = 0.f;
  run(w, 10);
  EXPECT_EQ(centre(w, box), (Vec3{0.f, 3.f, 0.f}));
  EXPECT_EQ(w.pipeline.counters.substeps, 0u);
  EXPECT_EQ(w.sleeping_body_count(), 0u);
}

// The solve's two counters: joints plus contact references, and the
// manifolds' solver contacts; both start again every step and stay 0 when
// counting is off.
TEST(PhysicsStep, the_step_counts_the_solved_interactions_and_solver_contacts) {
  PhysicsWorld w;
  const scenes::JointedScene chain = scenes::chain(w, 3);
  scenes::add_ground(w, 10.f);
  // The heights leave 1 cm of overlap at both contacts (bottoms at -0.01 and 0.98, the lower box's
  // top at 0.99), so there is something to count from the first step.
  scenes::add_box(w, {3.f, 0.49f, 0.f}, 1.f);
  scenes::add_box(w, {3.f, 1.48f, 0.f}, 1.f);
  // The second pass would read too high if the counters added up across steps.
  for (int i = 0; i < 2; ++i) {
    run(w, 1);
    std::size_t refs = 0;
    std::size_t contacts = 0;
    for (std::uint32_t code = 0; code < CONTACT_REF_LIST_COUNT; ++code)
      for (const ContactRef& r : w.narrow_phase.contact_ref_list(code)) {
        ++refs;
        contacts += w.narrow_phase.resolve(r).solver_contacts.size();
      }
    ASSERT_GT(refs, 0u);
    EXPECT_EQ(w.pipeline.counters.interactions, chain.joints.size() + refs);
    EXPECT_EQ(w.pipeline.counters.solver_contacts, contacts);
  }
  w.pipeline.counters_enabled = false;
  // Cleared by hand, so the zeros below show that the step writes nothing, not that it resets old
  // counts.
  w.pipeline.counters = {};
  run(w, 1);
  EXPECT_EQ(w.pipeline.counters.interactions, 0u);
  EXPECT_EQ(w.pipeline.counters.solver_contacts, 0u);
}

TEST(PhysicsStep, invalid_parameters_are_refused_and_change_nothing) {
  PhysicsWorld w;
  scenes::add_ground(w, 10.f);
  const RigidBodyHandle box = scenes::add_box(w, {0.f, 3.f, 0.f}, 1.f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN needs its own case because every ordered comparison with it is false, so a plain "less
  // than zero" check would let it through.
  for (const float bad : {-1.f, nan}) {
    w.params.normalized_max_corrective_velocity = bad;
    EXPECT_FALSE(w.step().has_value());
    EXPECT_EQ(centre(w, box), (Vec3{0.f, 3.f, 0.f}));
    EXPECT_FALSE(w.bodies.modified().empty());  // user changes still pending
  }
  // Valid parameters come back first, so that the next refusal can only be due to the gravity.
  w.params = IntegrationParameters{};
  w.gravity = {0.f, nan, 0.f};
  EXPECT_FALSE(w.step().has_value());
  w.gravity = {0.f, -9.81f, 0.f};
  EXPECT_TRUE(w.step().has_value());
  EXPECT_LT(centre(w, box).y, 3.f);
}

TEST(PhysicsStep, a_body_with_a_non_finite_velocity_is_quarantined_once) {
  for (const float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    PhysicsWorld w;
    scenes::add_ground(w, 10.f);
    const RigidBodyHandle box = scenes::add_box(w, {0.f, 3.f, 0.f}, 1.f);
    run(w, 2);
    w.bodies.get_mut(box)->set_velocities({bad, 0.f, 0.f}, {}, true);
    // The step reports success even though it meets the bad velocity; the body shows up in
    // quarantined_bodies instead.
    ASSERT_TRUE(w.step().has_value());
    ASSERT_EQ(w.pipeline.quarantined_bodies.size(), 1u) << bad;
    EXPECT_EQ(w.pipeline.quarantined_bodies[0], box);
    const RigidBody& b = *w.bodies.get(box);
    EXPECT_FALSE(b.enabled);
    EXPECT_EQ(b.linvel, (Vec3{}));
    const Vec3 held = centre(w, box);
    EXPECT_TRUE(std::isfinite(held.x) && std::isfinite(held.y) && std::isfinite(held.z)) << bad;
    run(w, 3);
    // The list does not keep old entries: the body stays disabled and in place, but later steps do
    // not report it again.
    EXPECT_TRUE(w.pipeline.quarantined_bodies.empty()) << bad;
    EXPECT_EQ(centre(w, box), held);
  }
}

TEST(PhysicsStep, a_bounce_with_restitution_half_returns_half_the_impact_speed) {
  PhysicsWorld w;
  scenes::BoxMaterial m;
  m.restitution = 0.5f;
  scenes::add_ground(w, 10.f, m);
  const RigidBodyHandle box = scenes::add_box(w, {0.f, 0.55f, 0.f}, 1.f, m);
  // Without gravity the box arrives at exactly 4 m/s and keeps its rebound speed, so the highest
  // upward speed seen is the bounce itself: 0.5 · 4 = 2 m/s. The 5 cm gap is shorter than one
  // step's travel (4/60 ≈ 6.7 cm).
  w.gravity = {};
  w.bodies.get_mut(box)->set_velocities({0.f, -4.f, 0.f}, {}, true);
  float up = 0.f;
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(w.step().has_value());
    up = std::max(up, w.bodies.get(box)->linvel.y);
  }
  EXPECT_NEAR(up, 2.f, 0.1f);
}

TEST(PhysicsStep, a_box_rests_below_the_friction_angle_and_slides_above_it) {
  // At 0.6 rad ideal friction leaves 9.81 · (sin 0.6 − 0.5 cos 0.6) ≈ 1.5 m/s², about 3 m in the
  // two seconds, so the 0.5 m bound has ample room.
  for (const auto& [angle, slides] : {std::pair{0.35f, false}, std::pair{0.6f, true}}) {
    PhysicsWorld w;
    const RigidBodyHandle box = scenes::slope(w, angle);  // friction 0.5: atan 0.5 = 0.4636
    const Vec3 start = centre(w, box);
    run(w, 120);
    const float moved = geometry::norm(centre(w, box) - start);
    if (slides)
      EXPECT_GT(moved, 0.5f) << angle;
    else
      EXPECT_LT(moved, 0.02f) << angle;
  }
}

TEST(PhysicsStep, a_velocity_based_kinematic_platform_carries_a_box) {
  PhysicsWorld w;
  RigidBodyBuilder pb = RigidBodyBuilder::of_kind(RigidBodyKind::KinematicVelocityBased);
  pb.pose = at(0.f, -0.5f, 0.f);
  pb.linvel = {1.f, 0.f, 0.f};
  const RigidBodyHandle platform = w.bodies.insert(body_of(pb));
  ASSERT_TRUE(w.colliders.insert_attached(box_collider({5.f, 0.5f, 5.f}), platform, w.bodies).has_value());
  const RigidBodyHandle box = scenes::add_box(w, {0.f, 0.5f, 0.f}, 1.f);
  run(w, 120);
  EXPECT_NEAR(centre(w, platform).x, 2.f, 1e-3f);
  // The box starts at rest and lags until friction brings it up to the platform's 1 m/s. With a
  // coefficient of 0.5 that costs about 1 / (2 · 0.5 · 9.81) ≈ 0.10 m, within the 0.2 m allowed
  // here.
  EXPECT_GT(centre(w, box).x, 1.8f);
  EXPECT_NEAR(centre(w, box).y, 0.5f, 0.03f);
}

TEST(ContactSoftness, table) {
  struct Row {
    SpringCoefficients spring;
    float dt;
    float erp_inv_dt;
    float cfm_factor;
  };
  // In the second row ω = 2π · 30 ≈ 188.5 and dt · ω = π, so erp_inv_dt = 188.5 / π = 60 and
  // cfm_factor = 1 / (0.1013 + 1) ≈ 0.908.
  const Row rows[] = {
      // f = 0: no correction and no softening.
      {{0.f, 10.f}, 1.f / 60.f, 0.f, 1.f},
      // ζ = 0: ω / (dt ω) = 1/dt, cfm from the undamped form.
      {{30.f, 0.f}, 1.f / 60.f, 60.f, 1.f / (1.f / ((3.1415927f) * 3.1415927f) + 1.f)},
  };
  for (const Row& r : rows) {
    const ContactSoftness s = contact_softness(r.spring, r.dt);
    EXPECT_NEAR(s.erp_inv_dt, r.erp_inv_dt, 1e-3f);
    EXPECT_NEAR(s.cfm_factor, r.cfm_factor, 1e-5f);
  }
}

TEST(IslandSolver, angular_speed_is_clamped_and_damping_divides_the_velocity) {
  PhysicsWorld w;
  w.gravity = {};
  RigidBodyBuilder b = RigidBodyBuilder::dynamic();
  b.angvel = {0.f, 100.f, 0.f};
  b.can_sleep = false;
  const RigidBodyHandle spinner = w.bodies.insert(body_of(b));
  ASSERT_TRUE(w.colliders.insert_attached(ball_collider(0.5f), spinner, w.bodies).has_value());
  RigidBodyBuilder d = RigidBodyBuilder::dynamic();
  // Ten metres apart, the two balls cannot touch, so no contact disturbs either velocity.
  d.pose = at(10.f, 0.f, 0.f);
  d.linvel = {10.f, 0.f, 0.f};
  d.linear_damping = 0.5f;
  d.can_sleep = false;
  const RigidBodyHandle damped = w.bodies.insert(body_of(d));
  ASSERT_TRUE(w.colliders.insert_attached(ball_collider(0.5f), damped, w.bodies).has_value());
  w.params.dt = 1.f / 60.f;
  ASSERT_TRUE(w.step().has_value());
  // The cap is 15π rad/s, an eighth of a turn in a step of 1/60 s.
  EXPECT_NEAR(w.bodies.get(spinner)->angvel.y, 47.12389f, 1e-3f);
  w.params.dt = 0.02f;
  ASSERT_TRUE(w.step().has_value());
  // One step already divided by 1 + dt·0.5 at 1/60.
  EXPECT_NEAR(w.bodies.get(damped)->linvel.x, 10.f / (1.f + 0.5f / 60.f) / 1.01f, 1e-3f);
}

// A speed whose square overflows f32 is still capped at the maximum, in
// its own direction, not zeroed.
TEST(IslandSolver, a_speed_too_large_to_square_is_capped_at_the_maximum) {
  for (const Vec3 fast : {Vec3{1e30f, 0.f, 0.f}, Vec3{-3e20f, 4e20f, 0.f}, Vec3{0.f, 0.f, -3.4e38f}}) {
    PhysicsWorld w;
    w.gravity = {};
    RigidBodyBuilder b = RigidBodyBuilder::dynamic();
    b.linvel = fast;
    b.can_sleep = false;
    const RigidBodyHandle h = w.bodies.insert(body_of(b));
    ASSERT_TRUE(w.colliders.insert_attached(ball_collider(0.5f), h, w.bodies).has_value());
    ASSERT_TRUE(w.step().has_value());
    const Vec3 v = w.bodies.get(h)->linvel;
    const float max = w.params.max_linear_velocity();
    EXPECT_NEAR(geometry::norm(v), max, 1e-3f * max) << fast.x << " " << fast.y << " " << fast.z;
    // Dividing by the largest component first keeps the test's own norm from overflowing: (-3e20,
    // 4e20, 0) becomes (-0.75, 1, 0), whose length 1.25 gives (-0.6, 0.8, 0).
    const Vec3 dir = fast / std::max({std::abs(fast.x), std::abs(fast.y), std::abs(fast.z)});
    expect_near(v / max, dir / geometry::norm(dir), 1e-5f);
    // Huge but finite speeds are capped and must not count as non-finite.
    EXPECT_TRUE(w.pipeline.quarantined_bodies.empty());
  }
}

}  // namespace
}  // namespace kelvo::physics

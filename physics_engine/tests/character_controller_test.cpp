/*
 * Moves a capsule character through small collider scenes and checks the translation, flags and
 * hits that each move returns. ControllerWorld owns the physics world, the capsule and the
 * controller settings; a test adds boxes or bodies, calls refresh() so that queries can find them,
 * then calls move_character directly or repeats it through walk(). The controller only reports a
 * translation, so walk() adds it to the pose itself, and the world is not stepped between moves.
 */
#include "kelvo/physics/control/character_controller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/world/physics_world.hpp"
#include "test_world.hpp"

namespace kelvo::physics {
namespace {

using test::at;
using test::box_collider;

constexpr float DT = 1.f / 60.f;
constexpr float HALF_HEIGHT = 0.5f;
constexpr float RADIUS = 0.3f;
// Capsule: 1.6 m tall, its bottom 0.8 m below its centre.
constexpr float FOOT = HALF_HEIGHT + RADIUS;

// The ground box is centred at y = -0.5 with half-height 0.5, so the floor's top lies at y = 0 and
// heights in the tests can be read as heights above it.
struct ControllerWorld {
  PhysicsWorld w;
  geometry::SharedShape shape = geometry::make_capsule_y(HALF_HEIGHT, RADIUS);
  CharacterController cc = walker();

  // The scenes are sized around these lengths: steps of 0.2 m and 0.4 m lie either side of the 0.3
  // m step height, and the 0.1 m ledge lies within the 0.15 m snap distance. No slope angle is set
  // here, so the slope tests run on the controller's defaults.
  static CharacterController walker() {
    CharacterController c;
    c.offset = ControllerLength::absolute(0.01f);
    c.autostep = StepSettings{ControllerLength::absolute(0.3f), ControllerLength::absolute(0.2f), false};
    c.ground_snap = ControllerLength::absolute(0.15f);
    return c;
  }
  ControllerWorld() { ground(); }
  void ground() { w.colliders.insert(box_collider({20, 0.5f, 20}, at(0, -0.5f, 0))); }
  ColliderHandle add_box(Vec3 half, Isometry pose) { return w.colliders.insert(box_collider(half, pose)); }
  RigidBodyHandle add_body(RigidBodyKind kind, Vec3 half, Isometry pose, float mass = 1.f) {
    RigidBodyBuilder b = RigidBodyBuilder::of_kind(kind);
    b.pose = pose;
    const RigidBodyHandle h = w.bodies.insert(test::body_of(b));
    ColliderBuilder cb = ColliderBuilder::with_shape(geometry::make_cuboid(half));
    // The mass is set on the collider outright, so it does not depend on the box's size.
    cb.mass_source = ColliderMass{mass};
    (void)w.colliders.insert_attached(cb.build().value(), h, w.bodies);
    return h;
  }
  // One step puts every collider into the query tree.
  void refresh() {
    w.params.dt = DT;
    // ASSERT_TRUE returns from refresh() only; after a failed step the calling test still runs on.
    ASSERT_TRUE(w.step());
  }
  CharacterQueryContext ctx() const {
    return {&w.narrow_phase.query_dispatcher(), &w.query_tree(), &w.bodies, &w.colliders, {}};
  }
  // Walks `moves` times by `step`, with a small fall each move, and
  // returns the final pose.
  Isometry walk(Isometry pose, Vec3 step, int moves, CharacterMove* last = nullptr) {
    // Emptied before each move, so the list never mixes hits of two moves. `last` keeps the final
    // move's result and stays untouched when `moves` is 0.
    std::vector<CharacterHit> hits;
    for (int i = 0; i < moves; ++i) {
      hits.clear();
      const CharacterMove m = cc.move_character(DT, ctx(), *shape, pose, step, hits);
      pose.translation += m.translation;
      if (last != nullptr) *last = m;
    }
    return pose;
  }
};

// The extra 0.01 m equals the controller's offset, so the capsule starts at its resting gap: on
// the ground its centre is at 0.8 + 0.01 = 0.81.
Isometry standing_at(float x, float z, float floor = 0.f) { return at(x, floor + FOOT + 0.01f, z); }

TEST(CharacterController, arccos_polynomial_is_within_its_bound_and_mirrors_negative_cosines) {
  for (float c : {-1.f, -0.7f, -0.2f, 0.f, 0.3f, 0.5f, 0.9f, 1.f})
    EXPECT_NEAR(controller_acos(c), std::acos(c), 2e-7f * 10.f) << c;
  // acos(-x) = pi - acos(x): here 2pi/3 against pi - pi/3.
  EXPECT_NEAR(controller_acos(-0.5f), std::numbers::pi_v<float> - controller_acos(0.5f), 1e-6f);
}

TEST(CharacterController, dimensions_follow_the_up_axis) {
  ControllerWorld cw;
  const CharacterDimensions d = cw.cc.dimensions(*cw.shape);
  // Twice the half-height plus radius: 2 * (0.5 + 0.3).
  EXPECT_FLOAT_EQ(d.height, 1.6f);
  // The width is the diagonal of the 0.6 by 0.6 footprint, about 0.85, and not the capsule's
  // diameter.
  EXPECT_NEAR(d.width, std::sqrt(2.f) * 0.6f, 1e-6f);
}

TEST(CharacterController, standing_inside_a_box_is_pushed_out_by_at_most_a_quarter_height) {
  ControllerWorld cw;
  // A box the capsule's lower half sits deep inside.
  cw.add_box({1, 0.6f, 1}, at(0, 0.6f, 0));
  cw.refresh();
  std::vector<CharacterHit> hits;
  // The capsule's bottom is at 0.2 and the box's top at 1.2, so leaving upwards takes 1 m. That is
  // more than the 0.4 m bound checked below, so one call cannot free it.
  const Isometry inside = at(0, 1.0f, 0);
  const CharacterMove m = cw.cc.move_character(DT, cw.ctx(), *cw.shape, inside, {}, hits);
  EXPECT_GT(norm(m.translation), 0.f);
  EXPECT_LE(norm(m.translation), 0.25f * 1.6f + 1e-4f);
  // A moving character is never depenetrated: only its move is applied.
  const CharacterMove moving = cw.cc.move_character(DT, cw.ctx(), *cw.shape, inside, {0.f, 0.f, 0.001f}, hits);
  EXPECT_LE(std::fabs(moving.translation.y), 1e-3f);
}

TEST(CharacterController, climbs_a_step_below_its_autostep_height_but_not_above) {
  struct Case {
    float step_height;
    bool climbed;
  };
  for (const Case c : {Case{0.2f, true}, Case{0.4f, false}}) {
    ControllerWorld cw;
    cw.add_box({2, c.step_height / 2, 2}, at(3, c.step_height / 2, 0));
    cw.refresh();
    // 60 moves end at x = 3, on the step's top (it spans x 1..5).
    const Isometry end = cw.walk(standing_at(0, 0), {0.05f, -0.01f, 0}, 60);
    if (c.climbed) {
      EXPECT_GT(end.translation.x, 1.5f) << c.step_height;
      EXPECT_NEAR(end.translation.y - FOOT, c.step_height, 0.05f) << c.step_height;
    } else {
      // The step's face is at x = 1, so a blocked capsule stops with its centre near 1 - 0.3 =
      // 0.7.
      EXPECT_LT(end.translation.x, 1.f) << c.step_height;
      EXPECT_NEAR(end.translation.y - FOOT, 0.f, 0.05f) << c.step_height;
    }
  }
}

TEST(CharacterController, a_step_on_a_dynamic_body_is_refused) {
  ControllerWorld cw;
  // The slab is 0.2 m high, a height the previous test climbs, so only the kind of body can be the
  // reason for the refusal.
  cw.add_body(RigidBodyKind::Dynamic, {2, 0.1f, 2}, at(3, 0.1f, 0), 1000.f);
  cw.refresh();
  // The box is frozen for the test: the controller only queries.
  const Isometry end = cw.walk(standing_at(0, 0), {0.05f, -0.01f, 0}, 120);
  EXPECT_LT(end.translation.x, 1.f);
  // World, start and moves stay the same, so this flag alone accounts for the different end.
  cw.cc.autostep->step_on_dynamic_bodies = true;
  const Isometry stepped = cw.walk(standing_at(0, 0), {0.05f, -0.01f, 0}, 120);
  EXPECT_GT(stepped.translation.x, 1.5f);
}

// A slab tilted about z by `degrees`, rising towards +x from x = 1.
Isometry slope_pose(float degrees) {
  const float a = degrees * std::numbers::pi_v<float> / 180.f;
  Isometry p = Isometry::from_rotation(geometry::Quat::from_axis_angle({0, 0, 1}, a));
  // Puts the lower end of the slab's top slightly below the floor, so that no lip stops the
  // capsule. At 30 degrees that edge is at x = 1 - 0.25 * 0.5 = 0.875 and y = -0.25 * (1 - 0.866),
  // about -0.03.
  p.translation = {1.f + 5.f * std::cos(a), 5.f * std::sin(a) - 0.25f, 0.f};
  return p;
}

TEST(CharacterController, climbs_thirty_degrees_and_not_sixty) {
  struct Case {
    float degrees;
    bool climbs;
  };
  for (const Case c : {Case{30.f, true}, Case{60.f, false}}) {
    ControllerWorld cw;
    // Without autostep, nothing but the slope limits decides whether the character gets up the
    // slab.
    cw.cc.autostep.reset();
    cw.add_box({5, 0.25f, 3}, slope_pose(c.degrees));
    cw.refresh();
    const Isometry end = cw.walk(standing_at(0, 0), {0.05f, -0.01f, 0}, 60);
    if (c.climbs)
      EXPECT_GT(end.translation.y - FOOT, 0.5f) << c.degrees;
    else
      EXPECT_LT(end.translation.y - FOOT, 0.35f) << c.degrees;
  }
}

TEST(CharacterController, slides_down_sixty_degrees_but_stands_on_thirty) {
  for (const float degrees : {30.f, 60.f}) {
    ControllerWorld cw;
    cw.cc.autostep.reset();
    cw.add_box({5, 0.25f, 3}, slope_pose(degrees));
    cw.refresh();
    const float a = degrees * std::numbers::pi_v<float> / 180.f;
    // Standing just above the slope's surface at x = 3.
    const float surface = (3.f - 1.f) * std::tan(a);
    // Dividing by cos a keeps the start clear of the tilted slab. At 60 degrees it gives 0.8 / 0.5
    // = 1.6 m, while an upright capsule needs 0.5 + 0.3 / 0.5 = 1.1 m above the surface under its
    // axis. The downward moves close the gap.
    const Isometry start = at(3.f, surface + FOOT / std::cos(a) + 0.05f, 0);
    CharacterMove last;
    const Isometry end = cw.walk(start, {0, -0.05f, 0}, 60, &last);
    if (degrees > 45.f) {
      EXPECT_LT(end.translation.x, 2.5f) << degrees;
      EXPECT_TRUE(last.sliding_down_slope);
    } else {
      EXPECT_NEAR(end.translation.x, 3.f, 0.05f) << degrees;
    }
  }
}

TEST(CharacterController, the_floor_under_a_horizontal_move_reports_sliding) {
  ControllerWorld cw;
  cw.refresh();
  std::vector<CharacterHit> hits;
  // Pressed onto the floor and moving along it: the hit normal is up.
  const CharacterMove m =
      cw.cc.move_character(DT, cw.ctx(), *cw.shape, standing_at(0, 0), {0.05f, -0.02f, 0}, hits);
  ASSERT_FALSE(hits.empty());
  // The flag is also set on a level floor when the move slides along it, so it does not by itself
  // mean a steep slope.
  EXPECT_TRUE(m.sliding_down_slope);
  EXPECT_TRUE(m.grounded);
  EXPECT_GT(m.translation.x, 0.04f);
}

TEST(CharacterController, without_slide_the_move_ends_at_the_first_hit) {
  ControllerWorld cw;
  cw.cc.slide = false;
  cw.cc.autostep.reset();
  cw.add_box({0.5f, 2, 2}, at(1.5f, 2, 0));
  cw.refresh();
  std::vector<CharacterHit> hits;
  // The sideways 0.5 m would carry on along the wall if sliding were on.
  const CharacterMove m = cw.cc.move_character(DT, cw.ctx(), *cw.shape, standing_at(0, 0), {2.f, 0, 0.5f}, hits);
  EXPECT_EQ(hits.size(), 1u);
  // The wall's face is at x = 1; radius and offset leave the centre at 0.69.
  EXPECT_NEAR(m.translation.x, 1.f - RADIUS - 0.01f, 0.02f);
}

TEST(CharacterController, the_move_loop_stops_after_twenty_hits) {
  ControllerWorld cw;
  cw.cc.autostep.reset();
  cw.cc.normal_nudge = 0.f;
  // A wedge of two walls 20° apart closing along +x: each slide along one
  // wall runs into the other, and the remaining move shrinks by only
  // cos 20° a hit, so a 10 m move never runs out.
  const float a = 10.f * std::numbers::pi_v<float> / 180.f;
  for (const float side : {1.f, -1.f}) {
    Isometry p = Isometry::from_rotation(geometry::Quat::from_axis_angle({0, 1, 0}, side * a));
    // The walls' centre lines follow z = ±(1 - x tan 10°): 1 m from the axis at the start and
    // about 0.82 m at x = 1.
    p.translation = {1.f, 2.f, side * (1.f - std::tan(a))};
    cw.add_box({4, 2, 0.05f}, p);
  }
  cw.refresh();
  std::vector<CharacterHit> hits;
  (void)cw.cc.move_character(DT, cw.ctx(), *cw.shape, standing_at(0, 0), {10.f, 0.f, 0.f}, hits);
  // cos 20° to the 20th power is about 0.29, so the slides alone would still leave roughly 3 m of
  // the move; the count is the loop's limit.
  EXPECT_EQ(hits.size(), 20u);
}

TEST(CharacterController, snaps_down_only_when_grounded_and_not_rising) {
  ControllerWorld cw;
  cw.cc.autostep.reset();
  // A 0.1 m ledge: walking off it, the character snaps to the lower floor.
  cw.add_box({1, 0.05f, 2}, at(0, 0.05f, 0));
  cw.refresh();
  std::vector<CharacterHit> hits;
  const Isometry on_ledge = standing_at(0.95f, 0, 0.1f);
  // The move ends at x = 1.45, where the capsule's rear at 1.15 is past the ledge's edge at x = 1,
  // so nothing holds it up at 0.1 m.
  const CharacterMove down = cw.cc.move_character(DT, cw.ctx(), *cw.shape, on_ledge, {0.5f, 0, 0}, hits);
  EXPECT_LT(down.translation.y, -0.05f);
  EXPECT_TRUE(down.grounded);
  const CharacterMove rising = cw.cc.move_character(DT, cw.ctx(), *cw.shape, on_ledge, {0.5f, 0.01f, 0}, hits);
  EXPECT_GT(rising.translation.y, 0.f);
  // In the air at the start: no snap.
  const CharacterMove airborne =
      cw.cc.move_character(DT, cw.ctx(), *cw.shape, at(3, FOOT + 0.12f, 0), {0.1f, 0, 0}, hits);
  // The capsule's bottom is 0.12 m above the floor, within the snap distance, so only the missing
  // ground contact at the start prevents the snap.
  EXPECT_FLOAT_EQ(airborne.translation.y, 0.f);
}

TEST(CharacterController, a_kinematic_platform_carries_the_character_sideways) {
  ControllerWorld cw;
  const RigidBodyHandle platform =
      cw.add_body(RigidBodyKind::KinematicVelocityBased, {2, 0.1f, 2}, at(0, 0.1f, 0));
  cw.refresh();
  // Set after refresh(), so the platform is still at its starting pose when the character meets
  // it.
  cw.w.bodies.get_mut(platform)->linvel = {0, 0, 3};
  std::vector<CharacterHit> hits;
  // Pressed into the platform so the move meets it.
  const CharacterMove m =
      cw.cc.move_character(DT, cw.ctx(), *cw.shape, standing_at(0, 0, 0.2f), {0.01f, -0.02f, 0}, hits);
  EXPECT_NEAR(m.translation.z, 3.f * DT, 0.01f);
}

TEST(CharacterController, pushes_a_dynamic_body_only_along_the_normal) {
  ControllerWorld cw;
  const RigidBodyHandle box = cw.add_body(RigidBodyKind::Dynamic, {0.5f, 0.5f, 0.5f}, at(1.5f, 0.5f, 0));
  cw.refresh();
  // Clears whatever the step in refresh() left, so the velocity read below comes from the push
  // alone.
  cw.w.bodies.get_mut(box)->linvel = {};
  std::vector<CharacterHit> hits;
  (void)cw.cc.move_character(DT, cw.ctx(), *cw.shape, standing_at(0, 0), {1.f, 0, 0}, hits);
  ASSERT_FALSE(hits.empty());
  const CharacterHit* into_box = nullptr;
  // The ground was inserted without a body, so a hit collider that has a parent must be the box.
  for (const CharacterHit& h : hits)
    if (cw.w.colliders.get(h.collider)->parent) into_box = &h;
  ASSERT_NE(into_box, nullptr);
  cw.cc.push_dynamic_bodies(DT, cw.ctx(), cw.w.bodies, *cw.shape, 80.f, *into_box);
  const Vec3 v = cw.w.bodies.get(box)->linvel;
  EXPECT_GT(v.x, 0.f);
  EXPECT_NEAR(v.z, 0.f, 1e-4f);
}

TEST(CharacterController, a_negative_offset_stops_with_the_loosening_message) {
  ControllerWorld cw;
  cw.refresh();
  cw.cc.offset = ControllerLength::absolute(-0.01f);
  std::vector<CharacterHit> hits;
  EXPECT_FATAL((void)cw.cc.move_character(DT, cw.ctx(), *cw.shape, standing_at(0, 0), {}, hits),
               "The loosening margin must be non-negative.");
}

}  // namespace
}  // namespace kelvo::physics

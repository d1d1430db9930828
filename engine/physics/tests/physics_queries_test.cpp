/*
 * Checks ray casts, shape casts and overlap tests against one static box, both for what they hit
 * and for what they must refuse or ignore. QueryScene builds an app with the box and lets it run
 * two frames, since a cast finds the box through the physics world and not through the spawned
 * components. Its helpers then fetch the query parameters and cast. Tests change the entity's
 * markers, the filter or the set of physics contexts and cast again.
 */
#include "kelvo/engine/physics/queries.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fw/ecs/function_system.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/engine/physics/courses.hpp"
#include "physics_test_app.hpp"

namespace kelvo::engine {
namespace {

// A 2 m box centred at (0, 1, 0) on a static body, registered and in the
// physics world's query tree after two frames.
struct QueryScene {
  fw::App app = test::physics_app();
  fw::Entity box;

  QueryScene() {
    box = app.world()
              .spawn(fw::Transform::from_xyz(0, 1, 0), PhysicsBody{PhysicsBody::Static},
                     CollisionShape::cuboid({1, 1, 1}))
              .id();
    app.update();
    app.update();
  }
  // Takes the query parameters from the world anew on each call, so a marker inserted or removed
  // by a test counts in the very next cast without an update in between.
  std::optional<PhysicsRayHit> ray(Vec3 origin, Vec3 dir, float max, PhysicsCastFilter f = {}) {
    fw::SystemState<PhysicsQueries> s(app.world());
    auto [q] = s.get(app.world());
    return cast_physics_ray(q, origin, dir, max, f);
  }
  // The probe is a ball of radius 0.25, so distances come out 0.25 shorter than those of a ray
  // from the same point.
  std::optional<PhysicsShapeHit> shape(const fw::Transform& pose, Vec3 dir, float max, PhysicsCastFilter f = {}) {
    fw::SystemState<PhysicsQueries> s(app.world());
    auto [q] = s.get(app.world());
    return cast_physics_shape(q, CollisionShape::ball(0.25f), pose, dir, max, f);
  }
};

TEST(PhysicsQueries, casts_validate_their_input) {
  QueryScene s;
  const fw::Transform above = fw::Transform::from_xyz(0, 5, 0);
  struct Case {
    const char* what;
    fw::Transform pose;
    Vec3 dir;
    float max;
    bool hits;
  };
  // Each variant differs from the plain pose in one respect, so a refused cast can be blamed on
  // that alone. The two rotations lie on either side of the accepted squared length.
  fw::Transform scaled = above;
  scaled.scale = {1, 1, 1.0001f};
  fw::Transform long_rot = above;
  // Squared lengths 1.0009 and 1.0011.
  long_rot.rotation = fw::Quat{0, 0, 0, std::sqrt(1.0009f)};
  fw::Transform too_long = above;
  too_long.rotation = fw::Quat{0, 0, 0, std::sqrt(1.0011f)};
  const Case cases[] = {
      {"plain", above, {0, -1, 0}, 10.f, true},
      {"scale 1.0001", scaled, {0, -1, 0}, 10.f, false},
      {"rotation norm 1.0009", long_rot, {0, -1, 0}, 10.f, true},
      {"rotation norm 1.0011", too_long, {0, -1, 0}, 10.f, false},
      {"distance -0.001", above, {0, -1, 0}, -0.001f, false},
      {"zero direction", above, {0, 0, 0}, 10.f, false},
      {"unnormalised direction", above, {0, -7, 0}, 10.f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto hit = s.shape(c.pose, c.dir, c.max);
    EXPECT_EQ(hit.has_value(), c.hits);
    if (hit) {
      EXPECT_EQ(hit->entity, s.box);
      // The ball's centre starts at y = 5 and the box's top is at 2: 5 - 2 - 0.25 = 2.75. The
      // direction of length 7 gives the same number, so the result is a distance and not a
      // multiple of the direction.
      EXPECT_NEAR(hit->time_of_impact, 2.75f, 1e-3f);
    }
  }
  // Distance 0: only a contact at the start counts.
  EXPECT_FALSE(s.shape(above, {0, -1, 0}, 0.f));
  // At y = 2.1 the ball reaches down to 1.85, which is 0.15 below the box's top, so it touches
  // before any travel.
  EXPECT_TRUE(s.shape(fw::Transform::from_xyz(0, 2.1f, 0), {0, -1, 0}, 0.f));
  EXPECT_FALSE(s.ray({0, 5, 0}, {0, 0, 0}, 10.f));
  EXPECT_FALSE(s.ray({0, 5, 0}, {0, -1, 0}, -0.001f));
}

TEST(PhysicsQueries, a_ray_reports_entity_distance_and_normal_and_hits_from_inside_at_zero) {
  QueryScene s;
  // The direction has length 2, yet the expected result is the full distance 5 - 2 = 3, not 1.5.
  const auto down = s.ray({0, 5, 0}, {0, -2, 0}, 10.f);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->entity, s.box);
  EXPECT_NEAR(down->time_of_impact, 3.f, 1e-5f);
  EXPECT_NEAR(down->normal.y, 1.f, 1e-5f);
  // The origin is the box's centre.
  const auto inside = s.ray({0, 1, 0}, {1, 0, 0}, 10.f);
  ASSERT_TRUE(inside);
  EXPECT_FLOAT_EQ(inside->time_of_impact, 0.f);
}

TEST(PhysicsQueries, retiring_staged_and_excluded_colliders_are_unseen) {
  QueryScene s;
  // No update runs between the insert and the cast, so the marker has to hide the collider at
  // once. The same holds for the staged marker, and the cast after both are gone shows that the
  // box was hidden, not lost.
  s.app.world().insert(s.box, PhysicsRetiring{});
  EXPECT_FALSE(s.ray({0, 5, 0}, {0, -1, 0}, 10.f));
  s.app.world().remove<PhysicsRetiring>(s.box);
  s.app.world().insert(s.box, PhysicsAdmissionStaged{});
  EXPECT_FALSE(s.ray({0, 5, 0}, {0, -1, 0}, 10.f));
  s.app.world().remove<PhysicsAdmissionStaged>(s.box);
  EXPECT_TRUE(s.ray({0, 5, 0}, {0, -1, 0}, 10.f));
  PhysicsCastFilter own;
  own.exclude = s.box;
  EXPECT_FALSE(s.ray({0, 5, 0}, {0, -1, 0}, 10.f, own));
  EXPECT_FALSE(s.shape(fw::Transform::from_xyz(0, 5, 0), {0, -1, 0}, 10.f, own));
  PhysicsCastFilter other_layer;
  other_layer.layers = {2, 2};
  EXPECT_FALSE(s.ray({0, 5, 0}, {0, -1, 0}, 10.f, other_layer));
}

TEST(PhysicsQueries, a_second_physics_context_makes_casts_ambiguous) {
  QueryScene s;
  // With two plain contexts the cast returns nothing instead of choosing one, even though the box
  // is still there.
  s.app.world().spawn(physics::bridge::PhysicsContext{});
  EXPECT_FALSE(s.ray({0, 5, 0}, {0, -1, 0}, 10.f));
}

TEST(PhysicsQueries, the_test_scenes_context_leaves_casts_to_the_game_context) {
  QueryScene s;
  // This context carries SceneContext, unlike the bare one in the test above, and casts still
  // resolve to the default world. The update lets the plugin's systems run with both contexts
  // present.
  const fw::Entity scene = courses::scene_context(s.app.world());
  s.app.update();
  const auto hit = s.ray({0, 5, 0}, {0, -1, 0}, 10.f);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, s.box);
  EXPECT_NEAR(hit->time_of_impact, 3.f, 1e-5f);
  EXPECT_TRUE(s.app.world().get<SceneContext>(scene) != nullptr);
}

TEST(PhysicsQueries, the_contact_cast_and_the_overlap_test_answer_with_the_same_filter) {
  QueryScene s;
  fw::SystemState<PhysicsQueries> state(s.app.world());
  auto [q] = state.get(s.app.world());
  const CollisionShape box = CollisionShape::cuboid({0.5f, 0.5f, 0.5f});
  const auto hit =
      cast_physics_shape_contact(q, box, fw::Transform::from_xyz(0, 5, 0), {0, -1, 0}, 10.f, {}, {});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, s.box);
  // The box's lower face starts at 5 - 0.5 = 4.5 and meets the top at 2 after 2.5.
  EXPECT_NEAR(hit->time_of_impact, 2.5f, 1e-3f);
  EXPECT_NEAR(hit->point.y, 2.f, 1e-3f);
  EXPECT_NEAR(hit->normal.y, 1.f, 1e-3f);
  // Starting inside and moving out: a hit at 0 only when stopping at
  // penetration.
  const fw::Transform inside = fw::Transform::from_xyz(0, 1.8f, 0);
  // The cast box spans y from 1.3 to 2.3 and so reaches 0.7 below the top at 2. The first flag in
  // the last argument decides whether that initial overlap counts as a hit when the motion leads
  // out.
  EXPECT_TRUE(cast_physics_shape_contact(q, box, inside, {0, 1, 0}, 1.f, {}, {true, false}));
  EXPECT_FALSE(cast_physics_shape_contact(q, box, inside, {0, 1, 0}, 1.f, {}, {false, false}));
  EXPECT_TRUE(physics_shape_overlaps(q, box, inside, {}));
  // At y = 3 the lower face is at 2.5, half a unit clear of the top.
  EXPECT_FALSE(physics_shape_overlaps(q, box, fw::Transform::from_xyz(0, 3, 0), {}));
  PhysicsCastFilter own;
  own.exclude = s.box;
  EXPECT_FALSE(physics_shape_overlaps(q, box, inside, own));
}

}  // namespace
}  // namespace kelvo::engine

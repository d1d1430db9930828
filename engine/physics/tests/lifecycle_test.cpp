/*
 * Checks when an entity with a PhysicsBody and a CollisionShape becomes a registered body and when
 * it stops being one. Validators are called directly on tables of cases, and invalid settings and
 * materials also go through app updates to see that they block registration and log a warning.
 * Registration stamps a generation number, BackendReady repeats it once the engine has the body,
 * and later tests compare the two. The generation counter is shared by the whole process, so the
 * test that moves it also puts it back.
 */
#include <gtest/gtest.h>

#include <limits>

#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/transform/global_transform.hpp"
#include "physics_test_app.hpp"

namespace kelvo::engine {
namespace {

namespace bridge = physics::bridge;
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

// The edges differ by field: radii and half extents must be above zero, while a capsule's half
// height may be zero, which leaves a ball. Minus zero compares equal to zero and passes too.
TEST(PhysicsLifecycle, shapes_are_validated_by_kind) {
  struct Case {
    const char* what;
    CollisionShape shape;
    bool valid;
  };
  const Case cases[] = {
      {"cuboid", CollisionShape::cuboid({1, 2, 3}), true},
      {"cuboid with a zero half extent", CollisionShape::cuboid({1, 0, 3}), false},
      {"cuboid with NaN", CollisionShape::cuboid({1, NAN_F, 3}), false},
      {"ball", CollisionShape::ball(0.5f), true},
      {"ball of radius 0", CollisionShape::ball(0.f), false},
      {"ball of infinite radius", CollisionShape::ball(INF_F), false},
      {"capsule_y of half height 0", CollisionShape::capsule_y(0.f, 0.3f), true},
      {"capsule_y of half height -0", CollisionShape::capsule_y(-0.f, 0.3f), true},
      {"capsule_y of negative half height", CollisionShape::capsule_y(-0.1f, 0.3f), false},
      {"capsule_y of radius 0", CollisionShape::capsule_y(1.f, 0.f), false},
      {"capsule with a = b", CollisionShape::capsule({1, 1, 1}, {1, 1, 1}, 0.2f), true},
      {"capsule with an infinite end", CollisionShape::capsule({1, 1, 1}, {INF_F, 1, 1}, 0.2f), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto collider = shape_to_collider(c.shape);
    EXPECT_EQ(collider.has_value(), c.valid);
    if (collider) {
      EXPECT_FALSE(collider->shape.is_null());
    }
  }
  // The table checks acceptance; this checks that the half extents arrive unchanged in the
  // collider.
  EXPECT_EQ(shape_to_collider(CollisionShape::cuboid({1, 2, 3}))->shape->as<geometry::Cuboid>()->half_extents,
            (Vec3{1, 2, 3}));
}

TEST(PhysicsLifecycle, controller_settings_are_checked_only_for_characters) {
  struct Case {
    const char* what;
    CharacterControllerSettings s;
    bool valid;
  };
  CharacterControllerSettings nudge;
  nudge.normal_nudge_factor = 0.0011f;  // above a tenth of the 0.01 offset
  CharacterControllerSettings slide;
  slide.min_slope_slide_angle = 0.5f;  // below the climb angle
  CharacterControllerSettings nan_push;
  nan_push.push_strength = NAN_F;
  // Sits on the limits themselves: a tenth of the offset 0.1 is 0.01, equal to the nudge factor,
  // and the slide angle equals the climb angle at pi/2, so both comparisons must admit equality.
  CharacterControllerSettings edges;
  edges.offset = 0.1f;
  edges.normal_nudge_factor = 0.01f;
  edges.autostep_max_height = 0.f;
  edges.snap_to_ground = 1.f;
  edges.max_slope_climb_angle = 1.5707964f;
  edges.min_slope_slide_angle = 1.5707964f;
  edges.push_strength = 100.f;
  const Case cases[] = {
      {"defaults", {}, true},
      {"range edges", edges, true},
      {"nudge above a tenth of the offset", nudge, false},
      {"slide below climb", slide, false},
      {"NaN push", nan_push, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(valid_controller_settings(c.s), c.valid);
  }
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  fw::App app = test::physics_app();
  fw::World& w = app.world();
  // The character and the dynamic body below carry the same invalid nudge settings, so the
  // difference in their registration comes from the body kind.
  const fw::Entity character = w.spawn(fw::Transform::IDENTITY, PhysicsBody{PhysicsBody::Character},
                                       CollisionShape::capsule_y(0.5f, 0.3f), nudge)
                                   .id();
  const fw::Entity dynamic =
      w.spawn(fw::Transform::IDENTITY, PhysicsBody{PhysicsBody::Dynamic}, CollisionShape::ball(0.3f), nudge).id();
  const fw::Entity defaults =
      w.spawn(fw::Transform::IDENTITY, PhysicsBody{PhysicsBody::Character}, CollisionShape::capsule_y(0.5f, 0.3f))
          .id();
  app.update();
  EXPECT_FALSE(w.contains<PhysicsRegistered>(character));
  EXPECT_TRUE(w.contains<PhysicsRegistered>(dynamic));
  EXPECT_TRUE(w.contains<PhysicsRegistered>(defaults));
  // This entity was spawned without settings, so the component and its push strength of 14 come
  // from registration.
  ASSERT_TRUE(w.contains<CharacterControllerSettings>(defaults));
  EXPECT_EQ(w.get<CharacterControllerSettings>(defaults)->push_strength, 14.f);
  EXPECT_EQ(w.get<bridge::BodyType>(defaults)->kind, bridge::BodyKind::KinematicPositionBased);
  // Exactly one warning: the dynamic body's equally invalid settings are passed over in silence.
  ASSERT_EQ(logs.count("invalid character controller settings"), 1u);
  const auto recs = logs.records();
  EXPECT_EQ(recs[0].target, PHYSICS_LOG_TARGET);
  ASSERT_EQ(recs[0].fields.size(), 1u);
  EXPECT_EQ(recs[0].fields[0].first, "entity");
  EXPECT_EQ(recs[0].fields[0].second, fw::to_string(character));
  // Rejected again every frame.
  app.update();
  EXPECT_EQ(logs.count("invalid character controller settings"), 2u);
}

TEST(PhysicsLifecycle, an_invalid_material_is_refused_like_a_bad_shape) {
  struct Case {
    const char* what;
    PhysicsMaterial m;
  };
  // Starts from a default material and edits one field, so each case fails for that field alone.
  auto with = [](auto edit) {
    PhysicsMaterial m;
    edit(m);
    return m;
  };
  const Case cases[] = {
      {"NaN mass", with([](PhysicsMaterial& m) { m.mass = NAN_F; })},
      {"negative mass", with([](PhysicsMaterial& m) { m.mass = -1.f; })},
      {"NaN linear damping", with([](PhysicsMaterial& m) { m.linear_damping = NAN_F; })},
      {"negative angular damping", with([](PhysicsMaterial& m) { m.angular_damping = -0.5f; })},
      {"negative friction", with([](PhysicsMaterial& m) { m.friction = -0.1f; })},
      {"negative restitution", with([](PhysicsMaterial& m) { m.restitution = -0.2f; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(valid_material(c.m));
    // Capture and app are new for each case, so the counts of one warning and zero bodies carry
    // nothing over from the case before.
    fw::testing::LogCapture logs(fw::LogLevel::Warn);
    fw::App app = test::physics_app();
    const fw::Entity e = app.world()
                             .spawn(fw::Transform::IDENTITY, PhysicsBody{PhysicsBody::Dynamic},
                                    CollisionShape::ball(0.3f), c.m)
                             .id();
    app.update();
    EXPECT_FALSE(app.world().contains<PhysicsRegistered>(e));
    EXPECT_FALSE(app.world().contains<bridge::BodyType>(e));
    EXPECT_EQ(test::default_physics(app.world()).world->bodies.len(), 0u);
    ASSERT_EQ(logs.count("invalid physics material"), 1u);
    EXPECT_EQ(logs.records()[0].fields[0].second, fw::to_string(e));
  }
  // A valid material reaches the bridge's components.
  fw::App app = test::physics_app();
  PhysicsMaterial m;
  m.mass = 3.f;
  m.friction = 0.8f;
  m.linear_damping = 0.25f;
  m.extra_solver_iterations = 2;
  m.ccd = true;
  const fw::Entity e =
      app.world().spawn(fw::Transform::IDENTITY, PhysicsBody{PhysicsBody::Dynamic}, CollisionShape::ball(0.3f), m).id();
  app.update();
  const auto& ctx = test::default_physics(app.world());
  // Read from the engine itself through the entity maps. Friction is found on the collider, the
  // other values on the body.
  const physics::RigidBody& b = ctx.world->bodies.index(ctx.entity_to_body.at(e));
  EXPECT_NEAR(b.mass(), 3.f, 1e-5f);
  EXPECT_EQ(b.linear_damping, 0.25f);
  EXPECT_EQ(b.additional_solver_iterations, 2u);
  EXPECT_TRUE(b.ccd_enabled);
  EXPECT_EQ(ctx.world->colliders.index(ctx.entity_to_collider.at(e)).friction, 0.8f);
}

// Follows one entity through dynamic, kinematic and dynamic again. A registration and its
// BackendReady are matched by generation, so a ready mark left from an earlier registration can be
// told from a current one.
TEST(PhysicsLifecycle, a_new_body_kind_takes_a_new_generation_and_waits_for_the_backend) {
  fw::App app = test::physics_app();
  fw::World& w = app.world();
  const fw::Entity e =
      w.spawn(fw::Transform::from_xyz(0, 5, 0), PhysicsBody{PhysicsBody::Dynamic}, CollisionShape::ball(0.5f)).id();
  app.update();
  const std::uint64_t g1 = w.get<PhysicsRegistered>(e)->generation;
  ASSERT_TRUE(w.contains<BackendReady>(e));
  EXPECT_EQ(w.get<BackendReady>(e)->generation, g1);
  ASSERT_TRUE(w.contains<PhysicsImpulse>(e));
  // An arbitrary mark: seeing 7 after two more registrations shows that the component was kept and
  // not replaced by a new one.
  w.get_mut<PhysicsImpulse>(e)->write().applied = 7;
  // Re-registration: a new generation; BackendReady of the old one goes.
  w.get_mut<PhysicsBody>(e)->write().kind = PhysicsBody::KinematicPosition;
  app.update();
  const std::uint64_t g2 = w.get<PhysicsRegistered>(e)->generation;
  EXPECT_GT(g2, g1);
  EXPECT_EQ(w.get<PhysicsRegistered>(e)->body.kind, PhysicsBody::KinematicPosition);
  ASSERT_TRUE(w.contains<BackendReady>(e));
  EXPECT_EQ(w.get<BackendReady>(e)->generation, g2);
  EXPECT_EQ(w.get<bridge::BodyType>(e)->kind, bridge::BodyKind::KinematicPositionBased);
  // A dynamic body that already has an impulse keeps it, counters and all.
  w.get_mut<PhysicsBody>(e)->write().kind = PhysicsBody::Dynamic;
  app.update();
  EXPECT_EQ(w.get<PhysicsImpulse>(e)->applied, 7u);
  // A change of the shape alone does not register again.
  const std::uint64_t g3 = w.get<PhysicsRegistered>(e)->generation;
  w.insert(e, CollisionShape::ball(1.f));
  app.update();
  EXPECT_EQ(w.get<PhysicsRegistered>(e)->generation, g3);
}

TEST(PhysicsLifecycle, a_released_body_counts_its_pending_impulse_as_rejected) {
  fw::App app = test::physics_app();
  fw::World& w = app.world();
  const fw::Entity e =
      w.spawn(fw::Transform::IDENTITY, PhysicsBody{PhysicsBody::Dynamic}, CollisionShape::ball(0.5f)).id();
  app.update();
  {
    // The request has both a linear and an angular part, yet it counts as one rejection. The block
    // ends the reference before components are removed from the entity.
    PhysicsImpulse& i = w.get_mut<PhysicsImpulse>(e)->write();
    i.linear = {1, 2, 3};
    i.angular = {0, 1, 0};
    i.pending = true;
  }
  // Taking away the shape alone is enough to release the body; PhysicsBody stays on the entity.
  w.remove<CollisionShape>(e);
  app.update();
  const PhysicsImpulse& i = *w.get<PhysicsImpulse>(e);
  EXPECT_EQ(i.rejected, 1u);
  EXPECT_FALSE(i.pending);
  EXPECT_EQ(i.linear, Vec3{});
  EXPECT_FALSE(w.contains<PhysicsRegistered>(e));
  EXPECT_FALSE(w.contains<BackendReady>(e));
  EXPECT_FALSE(w.contains<bridge::BodyType>(e));
  EXPECT_FALSE(w.contains<bridge::ColliderShape>(e));
  EXPECT_TRUE(w.contains<PhysicsBody>(e));
  EXPECT_EQ(test::default_physics(w).world->bodies.len(), 0u);
  // A saturated counter stays saturated.
  w.insert(e, CollisionShape::ball(0.5f));
  app.update();
  {
    PhysicsImpulse& j = w.get_mut<PhysicsImpulse>(e)->write();
    j.rejected = std::numeric_limits<std::uint64_t>::max();
    j.pending = true;
  }
  // This time the body component goes instead of the shape, so both ways of release reach the
  // counter. Adding 1 to the maximum would wrap to 0.
  w.remove<PhysicsBody>(e);
  app.update();
  EXPECT_EQ(w.get<PhysicsImpulse>(e)->rejected, std::numeric_limits<std::uint64_t>::max());
}

TEST(PhysicsLifecycle, pending_admission_is_never_registered_and_retiring_is_never_confirmed) {
  fw::App app = test::physics_app();
  fw::World& w = app.world();
  const fw::Entity pending = w.spawn(fw::Transform::IDENTITY, PhysicsBody{PhysicsBody::Static},
                                     CollisionShape::cuboid({1, 1, 1}), PhysicsAdmissionPending{})
                                 .id();
  const fw::Entity retiring = w.spawn(fw::Transform::IDENTITY, PhysicsBody{PhysicsBody::Static},
                                      CollisionShape::cuboid({1, 1, 1}))
                                  .id();
  app.update();
  EXPECT_FALSE(w.contains<PhysicsRegistered>(pending));
  ASSERT_TRUE(w.contains<PhysicsRegistered>(retiring));
  // Removed by hand so that its absence after the next update shows confirmation passing over the
  // retiring entity; otherwise the mark from the first update would still be there.
  w.remove<BackendReady>(retiring);
  w.insert(retiring, PhysicsRetiring{});
  app.update();
  EXPECT_FALSE(w.contains<BackendReady>(retiring));
}

TEST(PhysicsLifecycle, the_generation_counter_stops_before_it_would_wrap) {
  // The live counter behind next_registration_generation, not a copy, so what is stored here
  // affects later registrations in this process.
  std::atomic<std::uint64_t>& counter = detail::registration_generation_counter();
  const std::uint64_t saved = counter.load();
  const std::uint64_t a = next_registration_generation();
  EXPECT_EQ(next_registration_generation(), a + 1);
  // The counter holds the next number to hand out: storing max - 1 yields max - 1 and leaves max,
  // and at max the call stops fatally instead of handing it out and wrapping to 0.
  counter.store(std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_EQ(next_registration_generation(), std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_FATAL((void)next_registration_generation(), "physics lifecycle generation exhausted");
  // Two numbers were taken before the jump, so saved + 2 goes on from there without repeating one.
  // With the counter left at the maximum, the next registration in this process would be fatal.
  counter.store(saved + 2);
}

}  // namespace
}  // namespace kelvo::engine

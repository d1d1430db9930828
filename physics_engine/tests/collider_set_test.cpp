/*
 * Checks that bodies and colliders stay consistent while they are attached, moved, edited,
 * disabled and removed. Edits raise change flags and list the handle as modified; the collider
 * pass and then the body pass turn these into poses, enabled states and masses. World holds both
 * sets and runs the passes in that order in apply(), while some tests call one pass alone to see
 * what it leaves for the next. The later tests cover mass settings, refused values and the fatal
 * stops on broken links.
 */
#include "kelvo/physics/geometry/collider_set.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/geometry/user_changes.hpp"
#include "test_world.hpp"

namespace kelvo::physics {
namespace {

using test::at;
using test::ball_collider;
using test::body_of;
using test::box_collider;
using test::expect_near;
using test::settle;

// NaN makes every ordered comparison false, so a check written as `x < 0` alone would let it
// through; the refusal tests feed it in for that reason.
constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

struct World {
  RigidBodySet bodies;
  ColliderSet colliders;

  RigidBodyHandle body(Isometry pose = {}, RigidBodyKind kind = RigidBodyKind::Dynamic) {
    RigidBodyBuilder b = RigidBodyBuilder::of_kind(kind);
    b.pose = pose;
    return bodies.insert(body_of(b));
  }
  // Unwraps the result at once, so it is only for parents that exist; the stale-parent test calls
  // insert_attached itself.
  ColliderHandle attach(Collider c, RigidBodyHandle parent) {
    return colliders.insert_attached(std::move(c), parent, bodies).value();
  }
  // One step's user-change passes, then the flags cleared.
  void apply() {
    const std::vector<ColliderHandle> mc = colliders.modified().handles();
    apply_collider_user_changes(bodies, colliders, mc);
    // Starts with the colliders already handled; the body pass appends those that it moves, so the
    // clearing loop below covers both.
    std::vector<ColliderHandle> more = mc;
    // Read only after the collider pass, because that pass can flag parent bodies: a density edit
    // marks the parent's mass as changed.
    const std::vector<RigidBodyHandle> mb = bodies.modified().handles();
    apply_rigid_body_user_changes(nullptr, bodies, colliders, nullptr, nullptr, mb, more);
    settle(bodies, colliders);
    // Uses get_mut_internal because get_mut would put the collider back on the modified list.
    // Handles that no longer resolve are skipped.
    for (const ColliderHandle h : more)
      if (Collider* c = colliders.get_mut_internal(h)) c->changes = 0;
  }
};

TEST(ColliderSet, attaching_keeps_an_existing_relative_pose_or_takes_the_world_pose) {
  World w;
  const RigidBodyHandle b = w.body(at(10, 0, 0));
  // With no parent recorded, the collider's own position becomes its pose relative to the body:
  // (10, 0, 0) + (1, 2, 3) gives (11, 2, 3) in the world.
  const ColliderHandle loose = w.attach(ball_collider(0.5f, at(1, 2, 3)), b);
  expect_near(w.colliders.index(loose).parent->pose_wrt_parent.translation, {1, 2, 3});
  expect_near(w.colliders.index(loose).position.translation, {11, 2, 3});
  Collider with_parent = ball_collider(0.5f, at(100, 0, 0));
  // A recorded parent pose wins over the collider's position even though its handle is only a
  // default one: the 100 is dropped and the collider lands at (10, 5, 0).
  with_parent.parent = ColliderParent{RigidBodyHandle{}, at(0, 5, 0)};
  const ColliderHandle kept = w.attach(std::move(with_parent), b);
  expect_near(w.colliders.index(kept).parent->pose_wrt_parent.translation, {0, 5, 0});
  expect_near(w.colliders.index(kept).position.translation, {10, 5, 0});
  EXPECT_EQ(w.bodies.index(b).colliders.size(), 2u);
  // The mass is there right after attaching, before any user-change pass has run.
  EXPECT_GT(w.bodies.index(b).mass(), 0.f);
}

TEST(ColliderSet, stale_parent_is_refused_and_nothing_changes) {
  World w;
  const RigidBodyHandle b = w.body();
  const RigidBodyHandle stale = w.body();
  w.bodies.remove(stale, nullptr, w.colliders, nullptr, nullptr, nullptr, true);
  // Empties the change lists, so that the empty list checked below shows that the refused
  // insertion recorded nothing.
  settle(w.bodies, w.colliders);
  const auto r = w.colliders.insert_attached(ball_collider(1.f), stale, w.bodies);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, PhysicsErrorKind::ParentNotFound);
  EXPECT_EQ(r.error().parent, stale);
  EXPECT_EQ(w.colliders.len(), 0u);
  EXPECT_TRUE(w.colliders.modified().empty());

  const ColliderHandle c = w.attach(ball_collider(1.f), b);
  settle(w.bodies, w.colliders);
  const auto s = w.colliders.set_parent(c, stale, w.bodies);
  ASSERT_FALSE(s.has_value());
  // rfind with position 0 tests for a prefix, so the message may go on after this sentence.
  EXPECT_EQ(to_string(s.error()).rfind("Parent rigid body not found.", 0), 0u);
  EXPECT_EQ(w.colliders.index(c).parent->handle, b);
  EXPECT_EQ(w.colliders.index(c).changes, 0u);
  EXPECT_TRUE(w.colliders.modified().empty());
  EXPECT_EQ(w.bodies.index(b).colliders.size(), 1u);
}

// The cases build on each other: `c` and `loose` keep the parent that the previous case gave them,
// so their order matters.
TEST(ColliderSet, set_parent_cases) {
  World w;
  const RigidBodyHandle a = w.body(at(1, 0, 0));
  const RigidBodyHandle b = w.body(at(0, 7, 0));
  // Same parent: listed as modified, no parent change.
  const ColliderHandle c = w.attach(ball_collider(0.5f, at(0, 0, 1)), a);
  settle(w.bodies, w.colliders);
  ASSERT_TRUE(w.colliders.set_parent(c, a, w.bodies));
  // Compared for equality, so any further flag, such as a parent change, would fail here.
  EXPECT_EQ(w.colliders.index(c).changes, collider_changes::IN_MODIFIED_LIST);
  EXPECT_EQ(w.colliders.modified().size(), 1u);
  // None on a parentless collider: only listed.
  const ColliderHandle loose = w.colliders.insert(ball_collider(0.5f, at(3, 3, 3)));
  settle(w.bodies, w.colliders);
  ASSERT_TRUE(w.colliders.set_parent(loose, std::nullopt, w.bodies));
  EXPECT_EQ(w.colliders.index(loose).changes, collider_changes::IN_MODIFIED_LIST);
  // A body on a parentless collider: identity relative pose, lands on the body.
  ASSERT_TRUE(w.colliders.set_parent(loose, b, w.bodies));
  // Unlike insert_attached, set_parent does not turn the old world position into a relative pose:
  // the collider jumps from (3, 3, 3) to the body's origin.
  EXPECT_EQ(w.colliders.index(loose).parent->pose_wrt_parent, Isometry::identity());
  expect_near(w.colliders.index(loose).position.translation, {0, 7, 0});
  // Moving between bodies keeps the relative pose and detaches from the old one.
  ASSERT_TRUE(w.colliders.set_parent(c, b, w.bodies));
  EXPECT_TRUE(w.bodies.index(a).colliders.empty());
  EXPECT_EQ(w.bodies.index(b).colliders.size(), 2u);
  // The offset from the old body carries over, so the collider now belongs at (0, 7, 1) in the
  // world.
  expect_near(w.colliders.index(c).parent->pose_wrt_parent.translation, {0, 0, 1});
  // Detach.
  ASSERT_TRUE(w.colliders.set_parent(c, std::nullopt, w.bodies));
  EXPECT_FALSE(w.colliders.index(c).parent.has_value());
  EXPECT_EQ(w.bodies.index(b).colliders.size(), 1u);
}

TEST(ColliderSet, remove_wakes_the_parent_only_when_asked) {
  for (const bool wake : {false, true}) {
    World w;
    const RigidBodyHandle b = w.body();
    const ColliderHandle c = w.attach(ball_collider(1.f), b);
    // Puts the body to sleep by hand, so that the flag read after the removal shows whether the
    // removal woke it.
    w.bodies.get_mut_internal(b)->sleeping = true;
    ASSERT_TRUE(w.colliders.remove(c, nullptr, w.bodies, wake).has_value());
    EXPECT_EQ(w.bodies.index(b).sleeping, !wake);
    EXPECT_TRUE(w.bodies.index(b).colliders.empty());
    EXPECT_EQ(w.colliders.removed(), std::vector<ColliderHandle>{c});
    // The handle is spent after the first removal; a second one reports failure and does not stop
    // the program.
    EXPECT_FALSE(w.colliders.remove(c, nullptr, w.bodies, wake).has_value());
  }
  World w;
  EXPECT_FATAL(w.colliders.index(ColliderHandle{0, 0}), "No element at index");
}

TEST(ColliderSet, edited_twice_is_listed_once) {
  World w;
  const ColliderHandle c = w.colliders.insert(ball_collider(1.f));
  settle(w.bodies, w.colliders);
  w.colliders.get_mut(c)->set_sensor(true);
  w.colliders.get_mut(c)->set_sensor(false);
  EXPECT_EQ(w.colliders.modified().size(), 1u);
  const RigidBodyHandle b = w.body();
  settle(w.bodies, w.colliders);
  // Asking for mutable access is enough to list the body, even when no field is changed.
  w.bodies.get_mut(b);
  w.bodies.get_mut(b);
  EXPECT_EQ(w.bodies.modified().size(), 1u);
}

TEST(UserChanges, groups_only_change_keeps_mass_other_changes_recompute_it) {
  struct Case {
    // A plain function pointer, so the edits below must be lambdas without captures.
    const char* name;
    void (*edit)(Collider&);
    bool mass_changes;
  };
  const Case cases[] = {
      {"groups", [](Collider& c) { c.set_collision_groups({1, 1, InteractionTestMode::And}); }, false},
      {"density", [](Collider& c) { ASSERT_TRUE(c.set_density(2.f)); }, true},
      {"shape", [](Collider& c) { c.set_shape(geometry::make_ball(2.f)); }, true},
      {"disable", [](Collider& c) { c.set_enabled(false); }, true},
  };
  for (const Case& k : cases) {
    World w;
    const RigidBodyHandle b = w.body();
    const ColliderHandle c = w.attach(ball_collider(1.f), b);
    // Uses up the flags raised by creating and attaching, so that what follows comes from the edit
    // alone.
    w.apply();
    const float before = w.bodies.index(b).mass();
    k.edit(*w.colliders.get_mut(c));
    const std::vector<ColliderHandle> mc = w.colliders.modified().handles();
    // Runs the collider pass alone to see the flag it raises on the body. The modified list is not
    // cleared here, so apply() below handles the same edit again and then recomputes the mass.
    apply_collider_user_changes(w.bodies, w.colliders, mc);
    EXPECT_EQ((w.bodies.index(b).changes & body_changes::MASS_CHANGED) != 0, k.mass_changes) << k.name;
    w.apply();
    // The other edits each give a different mass: twice the density doubles it, twice the radius
    // multiplies it by eight, and disabling the only collider removes it.
    EXPECT_EQ(w.bodies.index(b).mass() != before, k.mass_changes) << k.name;
  }
}

TEST(UserChanges, disabling_a_body_restores_exactly_the_parent_disabled_colliders) {
  World w;
  const RigidBodyHandle b = w.body();
  const ColliderHandle on = w.attach(ball_collider(1.f), b);
  const ColliderHandle user_off = w.attach(ball_collider(1.f, at(2, 0, 0)), b);
  w.colliders.get_mut(user_off)->set_enabled(false);
  w.apply();
  w.bodies.get_mut(b)->enabled = false;
  // Writing the field raises no flag, so it is raised by hand for the body pass to notice the
  // change.
  w.bodies.get_mut(b)->changes |= body_changes::ENABLED_CHANGED;
  w.apply();
  EXPECT_EQ(w.colliders.index(on).enabled, ColliderEnabled::DisabledByParent);
  // The two disabled states are kept apart so that enabling the body again brings back only the
  // colliders it switched off itself, and not the one the user disabled.
  EXPECT_EQ(w.colliders.index(user_off).enabled, ColliderEnabled::Disabled);
  w.bodies.get_mut(b)->enabled = true;
  w.bodies.get_mut(b)->changes |= body_changes::ENABLED_CHANGED;
  w.apply();
  EXPECT_EQ(w.colliders.index(on).enabled, ColliderEnabled::Enabled);
  EXPECT_EQ(w.colliders.index(user_off).enabled, ColliderEnabled::Disabled);
}

TEST(UserChanges, moved_body_carries_its_colliders_and_keeps_its_sleep_data) {
  World w;
  const RigidBodyHandle b = w.body();
  const ColliderHandle c = w.attach(ball_collider(1.f, at(0, 1, 0)), b);
  w.apply();
  RigidBody* body = w.bodies.get_mut(b);
  body->set_position(at(5, 0, 0), false);
  body->sleep_timer = 0.3f;
  // Starts empty, so whatever it holds after the body pass was appended by that pass.
  std::vector<ColliderHandle> mc;
  const std::vector<RigidBodyHandle> mb = w.bodies.modified().handles();
  apply_rigid_body_user_changes(nullptr, w.bodies, w.colliders, nullptr, nullptr, mb, mc);
  EXPECT_EQ(mc, std::vector<ColliderHandle>{c});
  // The new body position plus the collider's offset: (5, 0, 0) + (0, 1, 0).
  expect_near(w.colliders.index(c).position.translation, {5, 1, 0});
  EXPECT_NE(w.colliders.index(c).changes & collider_changes::POSITION_CHANGED, 0u);
  EXPECT_EQ(w.bodies.index(b).sleep_timer, 0.3f);
}

// After the user-change pass a body's world mass is the one its pose,
// kind, mass properties and locked axes give now, whichever changes led
// there and in whatever order.
TEST(UserChanges, world_mass_follows_every_change_that_moves_it) {
  struct Row {
    const char* name;
    // The world and handle are passed along because one row attaches a collider in the middle of
    // its change.
    void (*change)(RigidBody&, World&, RigidBodyHandle);
  };
  const Isometry turned{Quat::from_axis_angle(geometry::normalize(Vec3{1, 2, 3}), 0.7f), {3, -1, 2}};
  // Static so that the lambdas can read it without a capture, which a function pointer would not
  // allow.
  static const Isometry pose = turned;
  const Row rows[] = {
      {"moved", [](RigidBody& b, World&, RigidBodyHandle) { b.set_position(pose, false); }},
      {"moved then made kinematic",
       [](RigidBody& b, World&, RigidBodyHandle) {
         b.set_position(pose, false);
         b.set_body_type(RigidBodyKind::KinematicPositionBased, false);
       }},
      {"moved then given mass",
       [](RigidBody& b, World&, RigidBodyHandle) {
         b.set_position(pose, false);
         ASSERT_TRUE(b.set_additional_mass_properties(AdditionalMassProperties{2.5f}, false));
       }},
      {"moved then given a collider",
       [](RigidBody& b, World& w, RigidBodyHandle h) {
         b.set_position(pose, false);
         w.attach(box_collider({0.2f, 0.4f, 0.1f}, at(0, 0, 2)), h);
       }},
      {"locked, then moved",
       [](RigidBody& b, World&, RigidBodyHandle) {
         b.locked_axes = locked_axes::TRANSLATION_Y | locked_axes::ROTATION_Z;
         b.set_position(pose, false);
       }},
  };
  for (const Row& r : rows) {
    World w;
    const RigidBodyHandle h = w.body(at(1, 0, 0));
    // Offset and turned colliders keep the centre of mass away from the body's origin, so a world
    // mass left over from an old pose would show.
    w.attach(box_collider({1, 0.5f, 0.25f}, Isometry{Quat::from_axis_angle({0, 1, 0}, 0.3f), {0.5f, 0, 0}}), h);
    w.attach(ball_collider(0.3f, at(0, 1, 0)), h);
    w.apply();
    r.change(*w.bodies.get_mut(h), w, h);
    w.apply();
    const RigidBody& b = w.bodies.index(h);
    // The reference is a copy of the same body with its world mass computed afresh from its
    // present state. Both sides use the same inputs, so exact equality is expected and no
    // tolerance is given.
    RigidBody fresh = b;
    fresh.update_world_mass();
    SCOPED_TRACE(r.name);
    EXPECT_EQ(b.world_center_of_mass, fresh.world_center_of_mass);
    EXPECT_EQ(b.effective_inv_mass, fresh.effective_inv_mass);
    const SymMat3& got = b.effective_world_inv_inertia;
    const SymMat3& want = fresh.effective_world_inv_inertia;
    EXPECT_EQ((std::array{got.m11, got.m12, got.m13, got.m22, got.m23, got.m33}),
              (std::array{want.m11, want.m12, want.m13, want.m22, want.m23, want.m33}));
  }
}

TEST(UserChanges, rebase_keeps_world_poses_of_ordinary_colliders) {
  World w;
  const RigidBodyHandle b = w.body(at(1, 0, 0));
  const ColliderHandle c = w.attach(box_collider({1, 1, 1}, Isometry{Quat::from_axis_angle({0, 1, 0}, 0.3f), {0, 2, 0}}), b);
  w.apply();
  const Isometry world_before = w.colliders.index(c).position;
  // The pose before the frame moves; the rebase needs it to work out where the colliders were.
  const Isometry recorded = w.bodies.index(b).position;
  // The soft-body synchronisation moves the frame.
  w.bodies.get_mut_internal(b)->position = Isometry{Quat::from_axis_angle({0, 0, 1}, 0.7f), {4, 1, 0}};
  // Unchanged poses touch nothing.
  const std::pair<RigidBodyHandle, Isometry> same{b, w.bodies.index(b).position};
  rebase_moved_body_attachments(std::span(&same, 1), w.bodies, w.colliders, nullptr);
  EXPECT_TRUE(w.colliders.modified().empty());
  const std::pair<RigidBodyHandle, Isometry> moved{b, recorded};
  rebase_moved_body_attachments(std::span(&moved, 1), w.bodies, w.colliders, nullptr);
  const std::vector<ColliderHandle> mc = w.colliders.modified().handles();
  // The rebase changes the relative pose, and this pass rebuilds the world pose from it. The
  // collider must stay at (1, 2, 0) although its body went from (1, 0, 0) to (4, 1, 0).
  apply_collider_user_changes(w.bodies, w.colliders, mc);
  expect_near(w.colliders.index(c).position.translation, world_before.translation);
  // The dot product of two unit quaternions is 1 when they are equal, so one number compares the
  // whole rotation.
  EXPECT_NEAR(dot(w.colliders.index(c).position.rotation, world_before.rotation), 1.f, 1e-5f);
}

TEST(RigidBodySet, removal_detaches_or_removes_colliders) {
  for (const bool remove_colliders : {false, true}) {
    World w;
    const RigidBodyHandle b = w.body();
    const ColliderHandle c1 = w.attach(ball_collider(1.f), b);
    const ColliderHandle c2 = w.attach(ball_collider(1.f), b);
    ASSERT_TRUE(w.bodies.remove(b, nullptr, w.colliders, nullptr, nullptr, nullptr, remove_colliders));
    EXPECT_FALSE(w.bodies.contains(b));
    EXPECT_EQ(w.colliders.contains(c1), !remove_colliders);
    if (!remove_colliders) {
      // A surviving collider must drop its parent link, which would otherwise name a removed body.
      EXPECT_FALSE(w.colliders.index(c1).parent.has_value());
      EXPECT_FALSE(w.colliders.index(c2).parent.has_value());
    } else {
      EXPECT_EQ(w.colliders.removed().size(), 2u);
    }
    EXPECT_FALSE(w.bodies.remove(b, nullptr, w.colliders, nullptr, nullptr, nullptr, true).has_value());
  }
}

TEST(RigidBodySet, insert_resets_links_raises_flags_and_lists_once) {
  RigidBodySet set;
  RigidBody b;
  // The list, the island and the soft body are links that mean nothing in the set the body enters,
  // so insertion must reset them and not copy them.
  b.colliders.push_back(ColliderHandle{3, 3});
  b.island_links.island = 4;
  b.soft_body = SoftBodyHandle{1, 1};
  b.changes = 0x100;
  const RigidBodyHandle h = set.insert(b);
  EXPECT_TRUE(set.index(h).colliders.empty());
  EXPECT_EQ(set.index(h).island_links, IslandLinks{});
  EXPECT_TRUE(set.index(h).soft_body.is_invalid());
  EXPECT_EQ(set.index(h).changes, 0x1ffu);
  set.get_mut(h);
  // Insertion has already listed the body, so get_mut adds no second entry.
  EXPECT_EQ(set.modified().size(), 1u);
}

TEST(RigidBody, add_collider_thickness_and_zero_mass) {
  World w;
  const RigidBodyHandle b = w.body();
  Collider mesh_like = ball_collider(1.f);
  ASSERT_TRUE(mesh_like.set_mass(0.f));
  w.attach(std::move(mesh_like), b);
  EXPECT_EQ(w.bodies.index(b).mass(), 0.f);
  // The thickness comes from the shape, so a collider without mass still sets it.
  EXPECT_EQ(w.bodies.index(b).ccd_thickness, geometry::make_ball(1.f)->ccd_thickness());
  Collider zero_density = ball_collider(2.f);
  ASSERT_TRUE(zero_density.set_density(0.f));
  w.attach(std::move(zero_density), b);
  // A density of 0 gives no mass whatever the volume.
  EXPECT_EQ(w.bodies.index(b).mass(), 0.f);
}

TEST(RigidBody, mass_from_colliders_with_additional_mass) {
  World w;
  const RigidBodyHandle b = w.body();
  w.attach(box_collider({0.5f, 0.5f, 0.5f}), b);  // density 1, volume 1
  w.apply();
  EXPECT_FLOAT_EQ(w.bodies.index(b).mass(), 1.f);
  // Taken at mass 1 as the reference. For a fixed shape inertia grows with mass, so its inverse
  // drops to a quarter at 1 + 3 = 4 and, in the second world, to a half at 2.
  const Vec3 inv_i = w.bodies.index(b).local_mass_properties.inv_principal_inertia;
  ASSERT_TRUE(w.bodies.get_mut(b)->set_additional_mass_properties(AdditionalMassProperties{3.f}, false));
  w.apply();
  EXPECT_FLOAT_EQ(w.bodies.index(b).mass(), 4.f);
  expect_near(w.bodies.index(b).local_mass_properties.inv_principal_inertia, inv_i * 0.25f);
  // No collider mass: the colliders' density-1 distribution rescaled.
  World v;
  const RigidBodyHandle e = v.body();
  Collider massless = box_collider({0.5f, 0.5f, 0.5f});
  // With no collider mass there is nothing to rescale directly, so the spread of the additional
  // mass has to come from the shape as if its density were 1.
  ASSERT_TRUE(massless.set_density(0.f));
  v.attach(std::move(massless), e);
  ASSERT_TRUE(v.bodies.get_mut(e)->set_additional_mass_properties(AdditionalMassProperties{2.f}, false));
  v.apply();
  EXPECT_FLOAT_EQ(v.bodies.index(e).mass(), 2.f);
  expect_near(v.bodies.index(e).local_mass_properties.inv_principal_inertia, inv_i * 0.5f);
  // Half the diagonal of the unit cube: sqrt(3 * 0.25), about 0.87.
  EXPECT_NEAR(v.bodies.index(e).bounding_radius, std::sqrt(0.75f), 1e-5f);
}

TEST(Collider, mass_settings) {
  Collider c = box_collider({0.5f, 1.f, 1.5f});  // volume 6
  // A new collider starts with change flags raised, so they are cleared to see which ones the
  // setter raises.
  c.changes = 0;
  ASSERT_TRUE(c.set_density(2.f));
  EXPECT_EQ(c.changes, collider_changes::MASS_SETTING_CHANGED);
  c.changes = 0;
  ASSERT_TRUE(c.set_density(2.f));
  // Setting the value it already has raises no flag, so it causes no mass update.
  EXPECT_EQ(c.changes, 0u);
  EXPECT_FLOAT_EQ(c.mass(), 12.f);
  EXPECT_FLOAT_EQ(c.volume(), 6.f);
  ASSERT_TRUE(c.set_mass(0.f));
  EXPECT_EQ(c.mass(), 0.f);
  // The volume comes from the shape and stays 6 even when the mass is 0.
  EXPECT_FLOAT_EQ(c.volume(), 6.f);
  EXPECT_EQ(c.density(), 0.f);
  ASSERT_TRUE(c.set_mass(3.f));
  // With a set mass the density is derived: 3 / 6.
  EXPECT_FLOAT_EQ(c.density(), 0.5f);
  EXPECT_FLOAT_EQ(c.mass_properties().mass(), 3.f);
  ASSERT_TRUE(c.set_density(0.f));
  EXPECT_EQ(c.mass(), 0.f);
  EXPECT_EQ(c.mass_properties(), MassProperties::zero());
}

TEST(Collider, refused_values_leave_the_collider_unchanged) {
  struct Case {
    const char* field;
    PhysicsResult (*set)(Collider&);
  };
  const Case cases[] = {
      {"density", [](Collider& c) { return c.set_density(QUIET_NAN); }},
      {"density", [](Collider& c) { return c.set_density(-1.f); }},
      {"mass", [](Collider& c) { return c.set_mass(QUIET_NAN); }},
      {"mass", [](Collider& c) { return c.set_mass(-2.f); }},
      {"inv_mass", [](Collider& c) {
         MassProperties mp;
         mp.inv_mass = QUIET_NAN;
         return c.set_mass_properties(mp);
       }},
      {"contact_skin", [](Collider& c) { return c.set_contact_skin(-0.01f); }},
      {"contact_skin", [](Collider& c) { return c.set_contact_skin(INFINITY); }},
      {"friction", [](Collider& c) { return c.set_friction(-0.5f); }},
      {"restitution", [](Collider& c) { return c.set_restitution(QUIET_NAN); }},
  };
  for (const Case& k : cases) {
    Collider c = ball_collider(1.f);
    c.changes = 0;
    const PhysicsResult r = k.set(c);
    ASSERT_FALSE(r.has_value()) << k.field;
    EXPECT_EQ(r.error().field, k.field);
    // No flag may be raised on refusal, or a later pass would treat the collider as edited.
    EXPECT_EQ(c.changes, 0u);
    EXPECT_EQ(c.mass(), ball_collider(1.f).mass());
    EXPECT_EQ(c.contact_skin, 0.f);
    EXPECT_EQ(c.friction, 0.5f);
    EXPECT_EQ(c.restitution, 0.f);
  }
  ColliderBuilder b;
  // The builder takes any value in its fields; the check comes in build(), which names the
  // offending field.
  b.contact_skin = -1.f;
  EXPECT_EQ(b.build().error().field, "contact_skin");
  b.contact_skin = 0.f;
  b.density(QUIET_NAN);
  EXPECT_EQ(b.build().error().field, "density");
  // The last mass setting wins: mass(2) replaces the zero properties, which had replaced the NaN
  // density, so build() succeeds again.
  b.mass_properties(MassProperties::zero()).mass(2.f);
  ASSERT_TRUE(b.build().has_value());
  EXPECT_TRUE(std::holds_alternative<ColliderMass>(b.build().value().mass_setting));
}

TEST(ColliderBuilder, default_description) {
  const Collider c = ColliderBuilder{}.build().value();
  EXPECT_EQ(c.shape->as<geometry::Ball>()->radius, 0.5f);
  EXPECT_EQ(c.density(), 1.f);
  EXPECT_EQ(c.friction, 0.5f);
  EXPECT_EQ(c.restitution, 0.f);
  EXPECT_EQ(c.active_collision_types, 15);
  EXPECT_EQ(c.collision_groups.memberships, 0xffffffffu);
  // The flags are up before the collider enters any set, which is why other tests reset them
  // first.
  EXPECT_EQ(c.changes, 0x3ffu);
  EXPECT_TRUE(c.is_enabled());
  EXPECT_FALSE(c.parent.has_value());
}

}  // namespace
}  // namespace kelvo::physics

namespace kelvo::physics {
namespace {

TEST(UserChanges, broken_internal_lists_stop_with_the_fixed_message) {
  World w;
  const RigidBodyHandle b = w.body();
  w.attach(test::ball_collider(1.f), b);
  w.apply();
  // A body whose collider list names a collider that is gone.
  w.bodies.get_mut_internal(b)->colliders.push_back(ColliderHandle{77, 0});
  std::vector<ColliderHandle> mc;
  EXPECT_FATAL(w.bodies.index(b).update_collider_positions(w.colliders, mc), "No element at index()");
  // A collider whose recorded parent is gone, with its parent flagged changed.
  const ColliderHandle c = w.colliders.insert(test::ball_collider(1.f));
  // Written straight into the record, because set_parent would refuse a body that does not exist.
  Collider* col = w.colliders.get_mut_internal(c);
  col->parent = ColliderParent{RigidBodyHandle{55, 0}, {}};
  col->changes |= collider_changes::PARENT_CHANGED;
  const std::vector<ColliderHandle> list{c};
  // A link between the sets that leads nowhere stops the program here, unlike a bad handle passed
  // to set_parent, which comes back as an error.
  EXPECT_FATAL(apply_collider_user_changes(w.bodies, w.colliders, list), "No element at index()");
}

}  // namespace
}  // namespace kelvo::physics

namespace kelvo::physics {
namespace {

TEST(RigidBody, detaching_an_unattached_handle_changes_nothing) {
  RigidBody b;
  b.colliders = {ColliderHandle{1, 0}, ColliderHandle{2, 0}};
  b.changes = 0;
  // Same slot as the first entry but another generation, so it names a different collider and must
  // not match.
  b.remove_collider(ColliderHandle{1, 1});
  EXPECT_EQ(b.changes, 0u);
  EXPECT_EQ(b.colliders.size(), 2u);
  b.remove_collider(ColliderHandle{1, 0});
  EXPECT_EQ(b.changes, body_changes::COLLIDERS_CHANGED);
  EXPECT_EQ(b.colliders, std::vector<ColliderHandle>{ColliderHandle(2, 0)});
}

TEST(RigidBody, surface_shapes_leave_the_ccd_thickness_alone) {
  World w;
  const RigidBodyHandle b = w.body();
  const std::vector<Point3> v = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  const std::vector<std::array<std::uint32_t, 3>> idx = {{0, 1, 2}};
  ColliderBuilder mesh = ColliderBuilder::with_shape(SharedShape(geometry::Shape(geometry::TriMesh::create(v, idx, 0).value())));
  w.attach(mesh.build().value(), b);
  // The largest finite float, left in place because the mesh contributes no thickness. The ball
  // attached next can then bring the value down.
  EXPECT_EQ(w.bodies.index(b).ccd_thickness, 3.4028235e38f);
  w.attach(test::ball_collider(0.25f), b);
  EXPECT_LT(w.bodies.index(b).ccd_thickness, 1.f);
}

}  // namespace
}  // namespace kelvo::physics

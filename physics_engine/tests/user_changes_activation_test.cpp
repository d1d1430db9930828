#include <gtest/gtest.h>

#include <vector>

#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/geometry/user_changes.hpp"
#include "test_world.hpp"

// The user-change pass leaves every body's activation state (sleep flag,
// timer, thresholds, reference pose) as it found it, even when tracking
// the body wakes its persistent island, which resets the members' timers.
namespace kelvo::physics {
namespace {

using test::at;
using test::ball_collider;
using test::body_of;

struct IslandWorld {
  RigidBodySet bodies;
  ColliderSet colliders;
  IslandManager islands;

  RigidBodyHandle body(Isometry pose) {
    RigidBodyBuilder b = RigidBodyBuilder::of_kind(RigidBodyKind::Dynamic);
    b.pose = pose;
    const RigidBodyHandle h = bodies.insert(body_of(b));
    (void)colliders.insert_attached(ball_collider(0.5f), h, bodies);
    return h;
  }
  void apply() {
    std::vector<RigidBodyHandle> mb = bodies.modified_mut().take();
    std::vector<ColliderHandle> mc = colliders.modified_mut().take();
    apply_collider_user_changes(bodies, colliders, mc);
    apply_rigid_body_user_changes(&islands, bodies, colliders, nullptr, nullptr, mb, mc);
    for (const ColliderHandle h : mc) colliders.get_mut_internal(h)->changes = 0;
    for (const RigidBodyHandle h : mb) bodies.get_mut_internal(h)->changes = 0;
    colliders.modified_mut().give_back(std::move(mc));
    bodies.modified_mut().give_back(std::move(mb));
  }
};

struct ActivationState {
  Isometry reference;
  float timer;
  float until_sleep;
  bool sleeping;

  static ActivationState of(const RigidBody& b) {
    return {b.sleep_reference_pose, b.sleep_timer, b.time_until_sleep, b.sleeping};
  }
  friend bool operator==(const ActivationState&, const ActivationState&) = default;
};

// For each change the user may make to an awake body whose persistent
// island is marked asleep, and for a body that is asleep itself.
TEST(UserChangesActivation, tracking_a_body_leaves_its_activation_state_as_it_was) {
  const std::uint32_t changes[] = {body_changes::POSE_CHANGED,
                                   body_changes::SLEEP_CHANGED,
                                   body_changes::KIND_CHANGED,
                                   body_changes::SLEEP_CHANGED | body_changes::POSE_CHANGED,
                                   body_changes::KIND_CHANGED | body_changes::MASS_CHANGED,
                                   body_changes::MASS_CHANGED};
  for (const std::uint32_t change : changes)
    for (const bool asleep : {false, true}) {
      SCOPED_TRACE(testing::Message() << "changes " << change << " asleep " << asleep);
      IslandWorld w;
      const RigidBodyHandle a = w.body(at(0, 0, 0));
      const RigidBodyHandle b = w.body(at(1, 0, 0));
      w.apply();
      w.islands.persistent().add_contact_edge(w.bodies, 0, a, b);
      const std::uint32_t island = w.bodies.index(a).island_links.persistent;
      ASSERT_EQ(island, w.bodies.index(b).island_links.persistent);
      w.islands.persistent().index_mut(island).sleeping = true;
      RigidBody& ra = *w.bodies.get_mut(a);
      ra.sleep_timer = 0.3f;
      ra.time_until_sleep = 0.9f;
      ra.sleeping = asleep;
      ra.sleep_reference_pose = at(0.25f, 0, 0);
      ra.changes |= change;
      w.bodies.get_mut(b)->sleep_timer = 0.7f;
      const ActivationState before = ActivationState::of(ra);
      w.apply();
      EXPECT_EQ(ActivationState::of(w.bodies.index(a)), before);
    }
}

// The same pass does wake the island's other members: the state kept
// above is the body's own, not a pass that did nothing.
TEST(UserChangesActivation, a_woken_persistent_island_resets_the_other_members) {
  IslandWorld w;
  const RigidBodyHandle a = w.body(at(0, 0, 0));
  const RigidBodyHandle b = w.body(at(1, 0, 0));
  w.apply();
  w.islands.persistent().add_contact_edge(w.bodies, 0, a, b);
  w.islands.persistent().index_mut(w.bodies.index(a).island_links.persistent).sleeping = true;
  w.bodies.get_mut(a)->changes |= body_changes::KIND_CHANGED;
  w.bodies.get_mut(b)->sleep_timer = 0.7f;
  w.apply();
  EXPECT_EQ(w.bodies.index(b).sleep_timer, 0.f);
  EXPECT_FALSE(w.bodies.index(b).sleeping);
}

}  // namespace
}  // namespace kelvo::physics

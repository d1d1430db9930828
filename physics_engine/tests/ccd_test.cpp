/*
 * Checks that fast bodies are stopped at thin obstacles instead of passing through them within one
 * step. Some tests run whole world steps. Others settle a world so that its broad-phase tree is
 * filled, write a next pose and the fast mark by hand, run the CCD solver once and read back the
 * next pose, which is cut short on impact. The rest check substep lengths, the fast mark and the
 * sorting of fast bodies. The wall's near face is at x = -0.01 and the ball's radius is 0.05, so
 * first touch puts the ball's centre at x = -0.06.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kelvo/physics/pipeline/ccd_solver.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "test_world.hpp"

namespace kelvo::physics {
namespace {

using namespace test;

// Takes the builder by value, so switching sleep off here leaves the caller's copy alone. The
// insertion is checked with EXPECT because gtest's ASSERT macros return without a value and so
// cannot be used in a function that returns a handle.
RigidBodyHandle add_body(PhysicsWorld& w, RigidBodyBuilder b, Collider c) {
  b.can_sleep = false;
  const RigidBodyHandle h = w.bodies.insert(body_of(b));
  EXPECT_TRUE(w.colliders.insert_attached(std::move(c), h, w.bodies).has_value());
  return h;
}

// A 2 cm thick wall across the x axis at x = 0.
RigidBodyHandle add_wall(PhysicsWorld& w, RigidBodyKind kind = RigidBodyKind::Fixed, bool ccd_enabled = false,
                         bool sensor = false) {
  RigidBodyBuilder b = RigidBodyBuilder::of_kind(kind);
  b.ccd_enabled = ccd_enabled;
  ColliderBuilder cb = ColliderBuilder::with_shape(geometry::make_cuboid({0.01f, 2.f, 2.f}));
  cb.sensor = sensor;
  // Requested for solid walls too, though only the sensor test reads the events.
  cb.active_events = active_events::COLLISION_EVENTS;
  return add_body(w, b, cb.build().value());
}

// The ball starts at rest: the tests that use it set a planned pose, a velocity or the fast mark
// themselves.
RigidBodyHandle add_ball(PhysicsWorld& w, Vec3 at, bool ccd_enabled) {
  RigidBodyBuilder b = RigidBodyBuilder::dynamic();
  b.pose = Isometry::from_translation(at);
  b.ccd_enabled = ccd_enabled;
  return add_body(w, b, ball_collider(0.05f));
}

// Applies the pending user changes and fills the broad phase without
// moving anything.
void settle_world(PhysicsWorld& w) {
  // The real step length is put back afterwards, because the solver is later handed the same
  // params. Call this after adding bodies and before plan_move, so that the sweep finds the
  // colliders in the tree.
  const float dt = w.params.dt;
  w.params.dt = 0.f;
  ASSERT_TRUE(w.step().has_value());
  w.params.dt = dt;
}

// Teleports `body` towards `to` as the solver would: its next pose, marked
// as a fast body.
void plan_move(PhysicsWorld& w, RigidBodyHandle body, Vec3 to) {
  // Leaves the current position alone: the sweep needs both ends of the motion, from `position` to
  // `next_position`.
  RigidBody* b = w.bodies.get_mut_internal(body);
  b->next_position = Isometry::from_translation(to);
  b->ccd_active = true;
}

// Runs the sweep alone, with no velocity solve or contact response, so a changed `next_position`
// afterwards is the sweep's doing.
void solve_ccd(PhysicsWorld& w) {
  w.ccd.solve(w.params, w.islands, w.bodies, w.colliders, w.soft_bodies, w.broad_phase.tree(),
              w.narrow_phase.query_dispatcher(), w.hooks, w.events);
}

TEST(Ccd, a_ten_centimetre_ball_at_two_hundred_metres_per_second_never_passes_a_thin_wall) {
  struct Row {
    bool ccd_enabled;
    std::size_t max_ccd_substeps;
    bool stops;
  };
  // The second row stops without `ccd_enabled` because the wall is fixed, and fixed geometry is
  // covered by the reduced sweep as well.
  const Row rows[] = {
      {true, 1, true}, {false, 1, true}, {true, 4, true},
      {true, 0, false},  // CCD off: the ball tunnels, which is what the sweeps prevent
  };
  for (const Row& r : rows) {
    PhysicsWorld w;
    w.gravity = {};
    w.params.max_ccd_substeps = r.max_ccd_substeps;
    add_wall(w);
    const RigidBodyHandle ball = scenes::projectile(w, {-2.f, 0.f, 0.f}, {200.f, 0.f, 0.f}, 0.05f);
    w.bodies.get_mut(ball)->ccd_enabled = r.ccd_enabled;
    // Keeps the largest x reached over the 30 steps, so a ball that got through and came back
    // would still be caught.
    float furthest = -2.f;
    for (int i = 0; i < 30; ++i) {
      ASSERT_TRUE(w.step().has_value());
      furthest = std::max(furthest, w.bodies.get(ball)->position.translation.x);
    }
    // Touching contact is at -0.06, so this bound leaves 1 cm for penetration.
    if (r.stops)
      EXPECT_LT(furthest, -0.05f) << r.ccd_enabled << " " << r.max_ccd_substeps;
    else
      EXPECT_GT(furthest, 1.f);
  }
}

TEST(Ccd, a_step_with_ccd_substeps_cuts_its_first_substep_at_the_impact) {
  PhysicsWorld w;
  w.gravity = {};
  w.params.max_ccd_substeps = 4;
  add_wall(w);
  scenes::projectile(w, {-2.f, 0.f, 0.f}, {200.f, 0.f, 0.f}, 0.05f);
  // The impact falls in just one stretch of the flight, so the largest count over the steps is
  // kept rather than the last one.
  std::size_t most = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(w.step().has_value());
    most = std::max(most, w.pipeline.counters.substeps);
  }
  EXPECT_GT(most, 1u);
  EXPECT_LE(most, 4u);
}

TEST(Ccd, substep_lengths) {
  struct Row {
    float remaining;
    std::size_t substeps;
    std::optional<float> impact;
    float min_ccd_dt;
    float length;
    std::size_t substeps_after;
  };
  const float dt = 1.f / 60.f;
  // With dt = 0.016667, an even share of 4 is 0.004167, which wins over an impact at 0.001. An
  // impact at 0.01 gives 0.01 + 0.006667 / 4 = 0.011667. In the last row 0.01 + 0.006667 / 2 =
  // 0.013333 would leave 0.003333, equal to the minimum, so the whole dt is taken and no substeps
  // remain.
  const Row rows[] = {
      {dt, 4, 0.001f, 0.f, dt / 4.f, 3},                        // earlier than an even share
      {dt, 4, 0.01f, 0.f, 0.01f + (dt - 0.01f) / 4.f, 3},       // later: the impact plus a share
      {dt, 4, std::nullopt, 0.f, dt, 0},                        // no impact: the rest at once
      {dt, 2, 0.01f, (dt - 0.01f) / 2.f, dt, 0},                 // a leftover of exactly min_ccd_dt merges
  };
  for (const Row& r : rows) {
    // A mutable copy, since the call updates the count of substeps left through this argument.
    std::size_t n = r.substeps;
    EXPECT_FLOAT_EQ(ccd_substep_length(r.remaining, n, r.impact, r.min_ccd_dt), r.length);
    EXPECT_EQ(n, r.substeps_after);
  }
}

TEST(Ccd, fast_bodies_are_those_moving_more_than_half_their_thickness) {
  PhysicsWorld w;
  w.gravity = {};
  const RigidBodyHandle ball = add_ball(w, {}, false);
  settle_world(w);
  RigidBody* b = w.bodies.get_mut_internal(ball);
  const float thickness = b->ccd_thickness;
  ASSERT_GT(thickness, 0.f);
  struct Row {
    Vec3 linvel;
    Vec3 angvel;
    // The limit is strict: exactly half the thickness is not fast, while 1.001 times that speed
    // moves 0.5005 of it and is. In the last row the rim speed is angular speed times bounding
    // radius, or 2 * thickness, which covers one full thickness in 0.5 s.
    bool fast;
  };
  // dt 0.5: a speed of `thickness` moves exactly half of it.
  const Row rows[] = {
      {{thickness, 0.f, 0.f}, {}, false},
      {{thickness * 1.001f, 0.f, 0.f}, {}, true},
      {{}, {0.f, 0.f, 2.f * thickness / b->bounding_radius}, true},  // spinning in place
  };
  for (const Row& r : rows) {
    b->linvel = r.linvel;
    b->angvel = r.angvel;
    // The return value says whether a fast body was found; with one body in the world it must
    // agree with that body's own mark.
    EXPECT_EQ(w.ccd.mark_fast_bodies(w.islands, w.bodies, 0.5f, true), r.fast);
    EXPECT_EQ(b->ccd_active, r.fast);
  }
}

TEST(Ccd, which_bodies_a_fast_body_stops_at) {
  struct Row {
    bool swept_ccd_enabled;
    RigidBodyKind other_kind;
    bool other_ccd_enabled;
    bool stops;
  };
  const Row rows[] = {
      {false, RigidBodyKind::Fixed, false, true},
      {false, RigidBodyKind::Dynamic, false, false},  // reduced form: fixed geometry only
      {true, RigidBodyKind::Fixed, false, true},
      {true, RigidBodyKind::Dynamic, false, true},
      {true, RigidBodyKind::Dynamic, true, false},  // two CCD bodies meet through their contacts
  };
  for (const Row& r : rows) {
    PhysicsWorld w;
    w.gravity = {};
    add_wall(w, r.other_kind, r.other_ccd_enabled);
    const RigidBodyHandle ball = add_ball(w, {-1.f, 0.f, 0.f}, r.swept_ccd_enabled);
    settle_world(w);
    plan_move(w, ball, {1.f, 0.f, 0.f});
    solve_ccd(w);
    // A stopped ball ends near -0.06, while an unhindered one must keep its planned pose exactly,
    // hence the exact comparison below.
    const float x = w.bodies.get(ball)->next_position.translation.x;
    if (r.stops)
      EXPECT_NEAR(x, -0.06f, 0.01f) << static_cast<int>(r.other_kind) << r.swept_ccd_enabled;
    else
      EXPECT_EQ(x, 1.f);
  }
}

TEST(Ccd, the_fixed_list_holds_512_colliders_and_the_tree_serves_beyond) {
  // The wall counts too: 511 extra boxes make 512 fixed colliders, which still fit the list, and
  // 512 extra make 513, which do not.
  for (const auto& [extra, state] : {std::pair{511, CcdSolver::StaticState::Listed},
                                     std::pair{512, CcdSolver::StaticState::TooMany}}) {
    PhysicsWorld w;
    w.gravity = {};
    add_wall(w);
    for (int i = 0; i < extra; ++i) {
      RigidBodyBuilder b = RigidBodyBuilder::fixed();
      // A grid of 32 per row at 2 m spacing, starting at y = 10, well clear of the ball's path
      // along y = 0.
      b.pose = at(static_cast<float>(i % 32) * 2.f, 10.f + static_cast<float>(i / 32) * 2.f, 0.f);
      add_body(w, b, box_collider(Vec3::splat(0.5f)));
    }
    const RigidBodyHandle ball = add_ball(w, {-1.f, 0.f, 0.f}, false);
    settle_world(w);
    plan_move(w, ball, {1.f, 0.f, 0.f});
    solve_ccd(w);
    EXPECT_EQ(w.ccd.static_state(), state);
    // The same stopping point is expected in both states: going past the list's limit may change
    // how obstacles are found, not the result.
    EXPECT_NEAR(w.bodies.get(ball)->next_position.translation.x, -0.06f, 0.01f) << extra;
  }
}

// A fast body without `ccd_enabled` stops only at fixed and deformable
// colliders. The wall here hangs on a kinematic body: it stops the ball
// only while a present cluster of a live soft body lists it as the
// collider of one of its meshes, and the collider is enabled.
TEST(Ccd, a_fast_body_stops_at_the_deformable_colliders_of_soft_body_clusters) {
  enum class Listing { Listed, NotListed, ClusterRemoved, ColliderDisabled };
  const std::pair<Listing, bool> rows[] = {{Listing::Listed, true},
                                           {Listing::NotListed, false},
                                           {Listing::ClusterRemoved, false},
                                           {Listing::ColliderDisabled, false}};
  for (const auto& [listing, stops] : rows) {
    PhysicsWorld w;
    w.gravity = {};
    const RigidBodyHandle proxy = add_wall(w, RigidBodyKind::KinematicPositionBased);
    const RigidBodyHandle ball = add_ball(w, {-1.f, 0.f, 0.f}, false);
    settle_world(w);
    const ColliderHandle wall = w.bodies.get(proxy)->colliders[0];
    // Built after the world has settled and never stepped, so this soft body needs no more than
    // the cluster and mesh entries that the solver looks up.
    SoftBody soft;
    SoftCluster cluster;
    // A default handle as proxy is what marks a cluster as removed; its mesh still names the wall,
    // yet must not count.
    cluster.proxy = listing == Listing::ClusterRemoved ? RigidBodyHandle{} : proxy;
    CollisionMesh mesh;
    mesh.collider = wall;
    cluster.meshes.push_back(std::nullopt);  // an emptied slot is passed over
    if (listing != Listing::NotListed) cluster.meshes.push_back(std::move(mesh));
    soft.clusters.push_back(std::move(cluster));
    const SoftBodyHandle sh = w.soft_bodies.insert(std::move(soft));
    Collider& c = w.colliders.index_mut_internal(wall);
    // The mesh sits in slot 1 because the emptied slot holds 0. The reference is set in every row,
    // so the NotListed row shows that it does not make the collider an obstacle by itself.
    c.collision_mesh = CollisionMeshRef{sh, 0, 1};
    if (listing == Listing::ColliderDisabled) c.enabled = ColliderEnabled::Disabled;

    plan_move(w, ball, {1.f, 0.f, 0.f});
    solve_ccd(w);
    // Checks the gathered list as well as the motion, so a ball that stops or passes for some
    // other reason does not hide a wrong list.
    EXPECT_EQ(w.ccd.deformable_list().size(), stops ? 1u : 0u);
    const float x = w.bodies.get(ball)->next_position.translation.x;
    if (stops)
      EXPECT_NEAR(x, -0.06f, 0.01f);
    else
      EXPECT_EQ(x, 1.f);
  }
}

// Copies events in the order they arrive, so the test can check that order after the solver has
// returned.
struct EventLog : EventHandler {
  std::vector<PairContactEvent> seen;
  void handle_collision_event(const RigidBodySet&, const ColliderSet&, const PairContactEvent& e,
                              const ContactPair*) override {
    seen.push_back(e);
  }
};

TEST(Ccd, crossing_a_thin_sensor_within_a_step_reports_started_then_stopped) {
  // Ending at x = 1 the ball enters and leaves the sensor within the sweep. Ending at x = 0 it is
  // still inside, so it has not crossed and the sweep reports nothing.
  for (const auto& [end_x, reported] : {std::pair{1.f, true}, std::pair{0.f, false}}) {
    PhysicsWorld w;
    w.gravity = {};
    add_wall(w, RigidBodyKind::Fixed, false, true);
    const RigidBodyHandle ball = add_ball(w, {-1.f, 0.f, 0.f}, false);
    settle_world(w);
    plan_move(w, ball, {end_x, 0.f, 0.f});
    EventLog log;
    // Called directly instead of through solve_ccd, which would send the events to the world's own
    // handler.
    w.ccd.solve(w.params, w.islands, w.bodies, w.colliders, w.soft_bodies, w.broad_phase.tree(),
                w.narrow_phase.query_dispatcher(), w.hooks, log);
    EXPECT_EQ(w.bodies.get(ball)->next_position.translation.x, end_x);  // a sensor never stops a body
    if (!reported) {
      EXPECT_TRUE(log.seen.empty());
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below index both entries.
    ASSERT_EQ(log.seen.size(), 2u);
    EXPECT_EQ(log.seen[0].kind, CollisionEventKind::Started);
    EXPECT_EQ(log.seen[1].kind, CollisionEventKind::Stopped);
    EXPECT_EQ(log.seen[0].flags, collision_event_flags::SENSOR);
  }
}

TEST(Ccd, split_sorts_fast_bodies_by_their_sweep) {
  PhysicsWorld w;
  w.gravity = {};
  const RigidBodyHandle full = add_ball(w, {0.f, 0.f, 0.f}, true);
  const RigidBodyHandle reduced = add_ball(w, {2.f, 0.f, 0.f}, false);
  const RigidBodyHandle slow = add_ball(w, {4.f, 0.f, 0.f}, true);
  RigidBodyBuilder k = RigidBodyBuilder::kinematic_velocity_based();
  k.pose = at(6.f, 0.f, 0.f);
  k.ccd_enabled = true;
  const RigidBodyHandle kinematic = add_body(w, k, ball_collider(0.05f));
  settle_world(w);
  for (const RigidBodyHandle h : {full, reduced, kinematic}) w.bodies.get_mut_internal(h)->ccd_active = true;
  // Has `ccd_enabled` but no fast mark, so it must appear in neither output.
  w.bodies.get_mut_internal(slow)->ccd_active = false;
  const std::vector<RigidBodyHandle> all{full, reduced, slow, kinematic};
  std::vector<RigidBodyHandle> dynamic_ccd, other_ccd;
  split_ccd_bodies(all, w.bodies, dynamic_ccd, other_ccd);
  // Only a fast dynamic body with `ccd_enabled` belongs here. The kinematic one goes to the other
  // list despite its flag, and the vector comparison also fixes the order, which follows the
  // input.
  EXPECT_EQ(dynamic_ccd, (std::vector<RigidBodyHandle>{full}));
  EXPECT_EQ(other_ccd, (std::vector<RigidBodyHandle>{reduced, kinematic}));
}

}  // namespace
}  // namespace kelvo::physics

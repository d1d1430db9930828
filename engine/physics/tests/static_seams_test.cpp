/*
 * Checks the record of touching static boxes and the contact hook that uses it to keep bodies from
 * catching on the seams between them. A fixed update compares box faces, stores neighbours in
 * StaticSeamTopology and sets a hook bit on the colliders concerned; SeamHooks then reads that
 * record and removes solver contacts lying on a covered face. The tests cover the matching rules,
 * rebuilding after edits, the static box predicate, the hook on hand-made contacts, the candidate
 * limit, and finally a ball rolling over real slabs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "physics_test_app.hpp"

namespace kelvo::engine {
namespace {

namespace bridge = physics::bridge;

// Takes half extents, not full sizes. The defaults give an unrotated static cuboid, which is what
// the topology accepts as a box; other kinds and rotations serve the negative cases.
fw::Entity slab(fw::World& w, Vec3 centre, Vec3 half, PhysicsBody::Kind kind = PhysicsBody::Static,
                fw::Quat rotation = fw::Quat::IDENTITY) {
  fw::Transform t = fw::Transform::from_xyz(centre.x, centre.y, centre.z);
  t.rotation = rotation;
  return w.spawn(t, PhysicsBody{kind}, CollisionShape::cuboid(half)).id();
}

// Reads the bit from the collider itself rather than from the topology's hooked set, so a test can
// tell whether the two agree. The entity must have its collider already, so run a fixed update
// first.
bool hooked(fw::World& w, fw::Entity e) {
  const auto& ctx = test::default_physics(w);
  return (ctx.world->colliders.index(ctx.entity_to_collider.at(e)).active_hooks &
          physics::active_hooks::MODIFY_SOLVER_CONTACTS) != 0;
}

TEST(StaticSeams, face_neighbours_are_boxes_that_share_an_identical_face) {
  const Vec3 h{0.5f, 0.1f, 1.f};
  {
    SCOPED_TRACE("two equal boxes side by side along x");
    fw::App app = test::physics_app();
    fw::World& w = app.world();
    // The first slab spans x from 0 to 1 and the second from 1 to 2, with equal y and z extents,
    // so they share the whole face at x = 1.
    const fw::Entity a = slab(w, {0.5f, 0, 0}, h), b = slab(w, {1.5f, 0, 0}, h);
    app.update();
    const auto& topo = w.resource<StaticSeamTopology>();
    ASSERT_EQ(topo.boxes.size(), 2u);
    ASSERT_EQ(topo.neighbours.size(), 2u);
    // Slot 1 stands for the +x face and slot 0 for the -x face, so one shared face is recorded
    // once from each side. The other five slots of the first slab must stay empty.
    EXPECT_EQ(topo.neighbours.at(a)[1], b);
    EXPECT_EQ(topo.neighbours.at(b)[0], a);
    for (int slot : {0, 2, 3, 4, 5}) EXPECT_FALSE(topo.neighbours.at(a)[static_cast<std::size_t>(slot)]);
    EXPECT_TRUE(hooked(w, a));
    EXPECT_TRUE(hooked(w, b));
    EXPECT_EQ(topo.hooked.size(), 2u);
    EXPECT_EQ(topo.revision, 1u);
    EXPECT_EQ(topo.candidates, 2u);
    // Nothing changed: no rebuild.
    app.update();
    // The revision goes up with a rebuild, so an equal number after another frame shows that the
    // rebuild was skipped.
    EXPECT_EQ(w.resource<StaticSeamTopology>().revision, 1u);
    // Losing the neighbour clears the bit the topology set.
    w.despawn(b);
    app.update();
    EXPECT_TRUE(w.resource<StaticSeamTopology>().neighbours.empty());
    EXPECT_FALSE(hooked(w, a));
    EXPECT_TRUE(w.resource<StaticSeamTopology>().hooked.empty());
  }
  struct Case {
    const char* what;
    Vec3 b_centre;
    Vec3 b_half;
    PhysicsBody::Kind b_kind;
    fw::Quat b_rotation;
    bool duplicate_a;
    std::size_t boxes;
  };
  // The near misses are small on purpose. Half heights of 0.1 and 0.1001 already make the faces
  // differ, and a shift of 0.5 along z leaves them overlapping from -0.5 to 1 without being
  // identical. With two boxes in the same place the owner of the face is ambiguous, so no
  // neighbour is recorded for any of the three.
  const Case cases[] = {
      {"y extents differ", {1.5f, 0, 0}, {0.5f, 0.1001f, 1.f}, PhysicsBody::Static, fw::Quat::IDENTITY, false, 2},
      {"faces merely overlap", {1.5f, 0, 0.5f}, h, PhysicsBody::Static, fw::Quat::IDENTITY, false, 2},
      {"a duplicated box owns no face", {1.5f, 0, 0}, h, PhysicsBody::Static, fw::Quat::IDENTITY, true, 3},
      {"a turned box is no static box", {1.5f, 0, 0}, h, PhysicsBody::Static, fw::Quat::from_rotation_y(1e-3f), false, 1},
      {"a dynamic box is no candidate", {1.5f, 0, 0}, h, PhysicsBody::Dynamic, fw::Quat::IDENTITY, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw::App app = test::physics_app();
    fw::World& w = app.world();
    slab(w, {0.5f, 0, 0}, h);
    if (c.duplicate_a) slab(w, {0.5f, 0, 0}, h);
    slab(w, c.b_centre, c.b_half, c.b_kind, c.b_rotation);
    app.update();
    const auto& topo = w.resource<StaticSeamTopology>();
    // The box count tells the reasons apart: 2 or 3 means the boxes were accepted but no face
    // matched, while 1 means the second slab was turned down before faces were compared.
    EXPECT_EQ(topo.boxes.size(), c.boxes);
    EXPECT_TRUE(topo.neighbours.empty());
    EXPECT_TRUE(topo.hooked.empty());
  }
}

TEST(StaticSeams, after_quiet_frames_an_added_moved_remade_or_removed_box_is_picked_up) {
  fw::App app = test::physics_app();
  fw::World& w = app.world();
  const Vec3 h{0.5f, 0.1f, 1.f};
  const fw::Entity a = slab(w, {0.5f, 0, 0}, h);
  // Runs four frames without edits and expects the revision to stand still. Calling it before an
  // edit makes sure the next change is noticed from a settled state, not because a rebuild was
  // pending anyway.
  const auto quiet = [&] {
    const std::uint64_t revision = w.resource<StaticSeamTopology>().revision;
    for (int i = 0; i < 4; ++i) app.update();
    EXPECT_EQ(w.resource<StaticSeamTopology>().revision, revision);  // nothing changed, nothing rebuilt
  };
  app.update();
  quiet();
  const auto& topo = w.resource<StaticSeamTopology>();
  EXPECT_TRUE(topo.neighbours.empty());
  {
    SCOPED_TRACE("added");
    const fw::Entity b = slab(w, {1.5f, 0, 0}, h);
    app.update();
    EXPECT_EQ(w.resource<StaticSeamTopology>().neighbours.at(a)[1], b);
    EXPECT_TRUE(hooked(w, a));
    EXPECT_TRUE(hooked(w, b));
    quiet();
    SCOPED_TRACE("moved away and back");
    // The step carries the collider with its moved body: the next fixed
    // update sees the new box.
    w.insert(b, fw::Transform::from_xyz(1.6f, 0, 0));
    // Two updates are needed: in the first the step moves the collider, and in the second the
    // topology compares the new position. With one update the old neighbours would still be in
    // place.
    app.update();
    app.update();
    EXPECT_TRUE(w.resource<StaticSeamTopology>().neighbours.empty());
    EXPECT_FALSE(hooked(w, a));
    // The new centre 1.6 less the half extent 0.5 puts the lower x bound at 1.1, leaving a gap of
    // 0.1 to the first slab's face at 1.
    EXPECT_FLOAT_EQ(w.resource<StaticSeamTopology>().boxes.at(b).min.x, 1.1f);
    quiet();
    w.insert(b, fw::Transform::from_xyz(1.5f, 0, 0));
    app.update();
    app.update();
    EXPECT_TRUE(hooked(w, a));
    quiet();
    SCOPED_TRACE("remade: the bridge makes the collider again with a new handle");
    // Kept for comparison, since the entity stays the same while its collider is replaced. A
    // topology that watched entities alone would miss the change and leave the new collider
    // without its hook bit.
    const physics::ColliderHandle before = test::default_physics(w).entity_to_collider.at(b);
    w.remove<bridge::BodyType>(b);
    app.update();
    EXPECT_EQ(w.resource<StaticSeamTopology>().boxes.count(b), 0u);  // parentless: no static box
    w.insert(b, bridge::BodyType{bridge::BodyKind::Fixed});
    app.update();
    EXPECT_NE(test::default_physics(w).entity_to_collider.at(b), before);
    EXPECT_TRUE(hooked(w, b));
    quiet();
    SCOPED_TRACE("removed");
    w.despawn(b);
    app.update();
    EXPECT_TRUE(w.resource<StaticSeamTopology>().neighbours.empty());
    EXPECT_FALSE(hooked(w, a));
    // Only the first slab is left. It still counts as a candidate although it has no neighbour.
    EXPECT_EQ(w.resource<StaticSeamTopology>().candidates, 1u);
  }
}

TEST(StaticSeams, rebuilding_on_change_keeps_the_topology_a_check_every_step_keeps) {
  // Both apps receive the same edits. One rebuilds when it notices a change and the other also has
  // the bridge do a full sync every step, so a change missed by the first shows up as a
  // difference.
  fw::App changed = test::physics_app();
  fw::App full = test::physics_app();
  full.world().insert_resource(bridge::FullSyncEveryStep{});
  // Both instances start from seed 97 and must draw random numbers in the same order. A draw that
  // depends on something differing between the two worlds would give them different edits, and the
  // comparison would mean nothing.
  struct Edits {
    explicit Edits(fw::World& world) : w(world) {}
    fw::World& w;
    std::mt19937 rng{97};
    std::vector<fw::Entity> pool;
    // Despawned entities stay in the pool and are filtered out here. If none is alive, no number
    // is drawn; that keeps the two generators in step, because both worlds then have none alive.
    std::optional<fw::Entity> pick() {
      std::vector<fw::Entity> alive;
      for (fw::Entity e : pool)
        if (w.is_alive(e)) alive.push_back(e);
      if (alive.empty()) return std::nullopt;
      return alive[rng() % alive.size()];
    }
    // Picks a whole-number position on a 6 x 6 grid. Slabs with half extent 0.5 then meet in
    // identical faces, and two may land on the same spot, which exercises the duplicate rule.
    // Braces evaluate from left to right, so x is drawn before z.
    fw::Vec3 cell() { return {static_cast<float>(rng() % 6), 0.f, static_cast<float>(rng() % 6)}; }
    void edit() {
      // Adding has two chances in six and despawning one, so the scene tends to grow and
      // neighbours become common.
      switch (rng() % 6) {
        case 0:
        case 1: {
          const fw::Vec3 c = cell();
          pool.push_back(slab(w, {c.x, c.y, c.z}, {0.5f, 0.1f, 0.5f}));
          break;
        }
        case 2:
          if (auto e = pick()) w.insert(*e, fw::Transform::from_translation(cell()));
          break;
        case 3:
          if (auto e = pick()) {
            // Starts from a copy of the present transform so that the translation survives and the
            // rotation alone changes. A turn of 0.01 rad is enough to stop the slab counting as a
            // static box, and the identity brings it back.
            fw::Transform t = *w.get<fw::Transform>(*e);
            t.rotation = rng() % 2 == 0 ? fw::Quat::IDENTITY : fw::Quat::from_rotation_y(0.01f);
            w.insert(*e, t);
          }
          break;
        case 4:
          if (auto e = pick()) w.insert(*e, PhysicsBody{rng() % 3 == 0 ? PhysicsBody::Dynamic : PhysicsBody::Static});
          // One pick in three makes the slab dynamic and so no candidate. The others make it
          // static, or leave it so.
          break;
        default:
          if (auto e = pick()) w.despawn(*e);
          break;
      }
    }
  };
  Edits a(changed.world()), b(full.world());
  std::uint64_t rebuilds = 0;
  for (int frame = 0; frame < 150; ++frame) {
    SCOPED_TRACE(frame);
    // Some frames change nothing.
    const int n = frame % 3 == 0 ? 0 : 2;
    for (int k = 0; k < n; ++k) {
      a.edit();
      b.edit();
    }
    changed.update();
    full.update();
    const auto& ta = changed.world().resource<StaticSeamTopology>();
    const auto& tb = full.world().resource<StaticSeamTopology>();
    // Stops at the first frame that differs, since later frames would only carry the same error
    // on. Comparing revisions as well means that the full sync may not cause rebuilds of its own.
    ASSERT_EQ(ta.boxes, tb.boxes);
    ASSERT_EQ(ta.neighbours, tb.neighbours);
    ASSERT_EQ(ta.hooked, tb.hooked);
    ASSERT_EQ(ta.revision, tb.revision);
    ASSERT_EQ(ta.candidates, tb.candidates);
    rebuilds = ta.revision;
  }
  // Guards against an empty success: two topologies that were hardly ever rebuilt would agree as
  // well.
  EXPECT_GT(rebuilds, 20u);
}

TEST(StaticSeams, a_box_is_static_only_when_every_condition_holds) {
  // Calls the predicate directly on a bare physics world, so no plugin system can alter the
  // colliders. The entity numbers are arbitrary; they only have to differ from each other and from
  // the 43 used below.
  physics::PhysicsWorld world;
  const fw::Entity e = fw::Entity::from_bits(42);
  const fw::Entity ctx = fw::Entity::from_bits(7);
  const physics::RigidBodyHandle fixed = world.bodies.insert(physics::RigidBodyBuilder::fixed().build().value());
  const physics::RigidBodyHandle moving = world.bodies.insert(physics::RigidBodyBuilder::dynamic().build().value());
  // Builds a collider that meets every condition, then lets the caller break one. The edit has to
  // come last, or the position and user data set here would overwrite it.
  auto make = [&](auto edit, physics::RigidBodyHandle parent) {
    physics::ColliderBuilder b = physics::ColliderBuilder::with_shape(geometry::make_cuboid({1, 2, 3}));
    b.position = geometry::Isometry::from_translation({10, 0, 0});
    b.user_data = bridge::user_data_of(e);
    edit(b);
    return world.colliders.insert_attached(b.build().value(), parent, world.bodies).value();
  };
  struct Case {
    const char* what;
    physics::ColliderHandle h;
    bool is_box;
  };
  // Each case after the first departs from the accepted collider in one property, so a wrong
  // answer points at one condition.
  const Case cases[] = {
      {"plain", make([](auto&) {}, fixed), true},
      {"turned", make([](auto& b) { b.position.rotation = geometry::Quat::from_axis_angle({0, 1, 0}, 0.1f); }, fixed),
       false},
      {"contact skin", make([](auto& b) { b.contact_skin = 0.01f; }, fixed), false},
      {"sensor", make([](auto& b) { b.sensor = true; }, fixed), false},
      {"disabled", make([](auto& b) { b.enabled = false; }, fixed), false},
      {"dynamic body", make([](auto&) {}, moving), false},
      {"other user data", make([](auto& b) { b.user_data = bridge::user_data_of(fw::Entity::from_bits(43)); }, fixed),
       false},
      {"ball", make([](auto& b) { b.shape = geometry::make_ball(1); }, fixed), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto box = static_box_for_collider(e, ctx, c.h, world.colliders.index(c.h), world.bodies);
    ASSERT_EQ(box.has_value(), c.is_box);
    if (box) {
      // The centre (10, 0, 0) with half extents (1, 2, 3) gives x from 9 to 11, y from -2 to 2 and
      // z from -3 to 3.
      EXPECT_EQ(box->min, (Vec3{9, -2, -3}));
      EXPECT_EQ(box->max, (Vec3{11, 2, 3}));
      EXPECT_EQ(box->body, fixed);
      EXPECT_EQ(box->context, ctx);
    }
  }
}

// Two slabs meeting at x = 1 and a ball: the hook's input for one pair.
struct HookScene {
  fw::App app = test::physics_app();
  fw::Entity a, b, ball;

  HookScene() {
    fw::World& w = app.world();
    a = slab(w, {0.5f, 0, 0}, {0.5f, 0.1f, 1.f});
    b = slab(w, {1.5f, 0, 0}, {0.5f, 0.1f, 1.f});
    // The ball's lowest point is at 0.35 - 0.25 = 0.1, level with the slabs' top. As a kinematic
    // body it is not moved by gravity, so it stays put during the update.
    ball = w.spawn(fw::Transform::from_xyz(1.2f, 0.35f, 0), PhysicsBody{PhysicsBody::KinematicPosition},
                   CollisionShape::ball(0.25f))
               .id();
    app.update();
  }
  bridge::PhysicsContext& ctx() { return test::default_physics(app.world()); }
  const StaticSeamTopology& topo() { return app.world().resource<StaticSeamTopology>(); }
  // Writes to the collider directly and runs no update, so the topology keeps its record of the
  // slabs.
  void place_ball(Vec3 p) {
    ctx().world->colliders.get_mut(ctx().entity_to_collider.at(ball))->set_position(geometry::Isometry::from_translation(p));
  }
  // Runs the hook for (first, second) with one solver contact per point;
  // returns the points kept.
  std::size_t run(fw::Entity first, fw::Entity second, Vec3 normal, std::vector<geometry::Point3> points) {
    physics::SolverContactList list;
    for (const auto& p : points) {
      physics::ManifoldSolverContact sc;
      sc.point1 = p;
      sc.point2 = p;
      list.push_back(sc);
    }
    // The order of the two handles matters: the tests pass a normal that points from the first
    // collider to the second, and swapping the pair means negating it.
    physics::ContactEditInput in{ctx().world->bodies, ctx().world->colliders,
                                 ctx().entity_to_collider.at(first), ctx().entity_to_collider.at(second),
                                 std::nullopt, std::nullopt};
    // The input points at the local list and normal, so contacts removed by the hook are gone from
    // the list when its size is returned.
    in.solver_contacts = &list;
    in.normal = &normal;
    SeamHooks(&topo()).drop_seam_contacts(in);
    return list.size();
  }
};

TEST(StaticSeams, the_hook_drops_contacts_on_a_covered_face_pointing_through_it) {
  HookScene s;
  ASSERT_EQ(s.topo().neighbours.size(), 2u);
  // On the top face: kept.
  EXPECT_EQ(s.run(s.a, s.ball, {0, 1, 0}, {{0.9f, 0.1f, 0}}), 1u);
  // On A's +x face, normal +x, the ball above the union: dropped; the
  // top contact beside it stays.
  EXPECT_EQ(s.run(s.a, s.ball, {1, 0, 0}, {{1.f, 0.05f, 0}, {0.9f, 0.1f, 0}}), 1u);
  // The same pair the other way round (ball first, normal negated).
  EXPECT_EQ(s.run(s.ball, s.a, {-1, 0, 0}, {{1.f, 0.05f, 0}}), 0u);
  // A normal into the face (−x) is not a seam contact.
  EXPECT_EQ(s.run(s.a, s.ball, {-1, 0, 0}, {{1.f, 0.05f, 0}}), 1u);
  // Away from the face by more than the tolerance: kept.
  EXPECT_EQ(s.run(s.a, s.ball, {1, 0, 0}, {{1.0001f, 0.05f, 0}}), 1u);
  // One call is counted per run, including those that keep everything. The two removals are the
  // side contact of the second run and that of the swapped pair.
  EXPECT_EQ(s.topo().hook_calls.load(), 5u);
  EXPECT_EQ(s.topo().removed_contacts.load(), 2u);
  // The ball's box centre inside the union of the two slabs: kept.
  s.place_ball({1.f, 0.f, 0.f});
  EXPECT_EQ(s.run(s.a, s.ball, {1, 0, 0}, {{1.f, 0.05f, 0}}), 1u);
  // Put back over the slabs, so that the next result depends on the moved slab alone.
  s.place_ball({1.2f, 0.35f, 0.f});
  // A moved box differs from its record until the next rebuild: left alone.
  s.ctx().world->colliders.get_mut(s.ctx().entity_to_collider.at(s.a))->set_position(
      geometry::Isometry::from_translation({0.5f, 0.001f, 0}));
  EXPECT_EQ(s.run(s.a, s.ball, {1, 0, 0}, {{1.f, 0.05f, 0}}), 1u);
  EXPECT_EQ(s.topo().removed_contacts.load(), 2u);
  EXPECT_EQ(s.topo().hook_calls.load(), 7u);
}

TEST(StaticSeams, more_than_65536_candidates_turn_the_seams_off) {
  // Runs once exactly at the limit and once with a single candidate more.
  for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(extra);
    fw::World w;
    // The context is filled while still local, and pw refers into it. The real colliders therefore
    // go in before the context is moved into the world.
    bridge::PhysicsContext ctx;
    physics::PhysicsWorld& pw = *ctx.world;
    const fw::Entity ce = w.spawn_empty().id();
    w.insert_resource(bridge::DefaultContextEntity{ce});
    const physics::RigidBodyHandle ground = pw.bodies.insert(physics::RigidBodyBuilder::fixed().build().value());
    std::vector<fw::Entity> real;
    // Two unit cubes centred at x = 0.5 and 1.5 share the face at x = 1, so there is one real seam
    // to be found or given up.
    for (int i = 0; i < 2; ++i) {
      const fw::Entity e = w.spawn_empty().id();
      physics::ColliderBuilder b = physics::ColliderBuilder::with_shape(geometry::make_cuboid({0.5f, 0.5f, 0.5f}));
      b.position = geometry::Isometry::from_translation({0.5f + static_cast<float>(i), 0, 0});
      b.user_data = bridge::user_data_of(e);
      const physics::ColliderHandle h = pw.colliders.insert_attached(b.build().value(), ground, pw.bodies).value();
      w.insert(e, PhysicsRegistered{CollisionShape::cuboid({0.5f, 0.5f, 0.5f}), 0, PhysicsBody{PhysicsBody::Static}},
               bridge::ColliderHandleComponent{h});
      real.push_back(e);
    }
    w.insert(ce, std::move(ctx));
    // Registered static cuboids whose colliders are gone: counted, no box.
    for (std::size_t i = 2; i < MAX_SEAM_CANDIDATES + extra; ++i)
      w.spawn(PhysicsRegistered{CollisionShape::cuboid({1, 1, 1}), 0, PhysicsBody{PhysicsBody::Static}},
              bridge::ColliderHandleComponent{{1u << 30, 1}});
    w.insert_resource(StaticSeamTopology{});
    build_static_seam_topology(w);
    const auto& topo = w.resource<StaticSeamTopology>();
    if (extra == 0) {
      EXPECT_EQ(topo.candidates, MAX_SEAM_CANDIDATES);
      EXPECT_FALSE(topo.truncated);
      EXPECT_EQ(topo.boxes.size(), 2u);
      EXPECT_EQ(topo.hooked.size(), 2u);
    } else {
      // One candidate too many empties the whole result, the two real boxes included; the list is
      // not cut down to the limit.
      EXPECT_EQ(topo.candidates, MAX_SEAM_CANDIDATES + 1);
      EXPECT_TRUE(topo.truncated);
      EXPECT_TRUE(topo.boxes.empty());
      EXPECT_TRUE(topo.hooked.empty());
    }
  }
}

TEST(StaticSeams, a_neighbour_without_its_box_is_a_broken_invariant) {
  fw::World w;
  StaticSeamTopology topo;
  // Gives an entity a neighbour entry with no box to go with it. The build must stop with a fatal
  // error rather than carry on with such a record.
  topo.neighbours[fw::Entity::from_bits(5)] = {};
  w.insert_resource(std::move(topo));
  EXPECT_FATAL(build_static_seam_topology(w), "no entry found for key");
}

// A ball rolling at 3 m/s across ten touching 1 m slabs.
struct RollResult {
  float min_vx = 1e9f;
  float max_vy = 0.f;
  float end_x = 0.f;
};

template <class Spawn, class Read>
RollResult roll(fw::App& app, Spawn&& spawn, Read&& read) {
  fw::World& w = app.world();
  const fw::Entity ball = spawn(w);
  // The body is registered with the engine in this frame; the velocity is set afterwards.
  app.update();
  // A spin of -12 rad/s about z matches rolling without slipping, since 12 x 0.25 m = 3 m/s.
  // Friction then has no reason to change the speed, and a loss can be put down to the seams.
  w.insert(ball, bridge::Velocity{{3.f, 0, 0}, {0, 0, -12.f}});
  RollResult r;
  // 200 frames of 1/64 s are 3.125 s, or 9.375 m at 3 m/s. Starting from x = 0.3, an unhindered
  // ball just passes 9.5 before the loop ends.
  for (int frame = 0; frame < 200; ++frame) {
    app.update();
    const auto [x, v] = read(w, ball);
    // Stops half a metre before the slabs end at x = 10, so that dropping off the edge does not
    // enter the vertical speed.
    if (x > 9.5f) break;
    r.min_vx = std::min(r.min_vx, v.x);
    r.max_vy = std::max(r.max_vy, std::fabs(v.y));
    r.end_x = x;
  }
  return r;
}

TEST(StaticSeams, a_ball_rolls_across_ten_slabs_without_losing_speed_and_snags_without_the_hook) {
  auto read = [](fw::World& w, fw::Entity e) {
    return std::pair{w.get<fw::Transform>(e)->translation.x, w.get<bridge::Velocity>(e)->linear};
  };
  fw::App with = test::physics_app();
  const RollResult hooked_run = roll(
      with,
      [](fw::World& w) {
        // The slabs cover x from 0 to 10 with their top at y = 0, and a ball centred at 0.25 rests
        // exactly on it.
        for (int i = 0; i < 10; ++i) slab(w, {0.5f + static_cast<float>(i), -0.1f, 0}, {0.5f, 0.1f, 2.f});
        return w.spawn(fw::Transform::from_xyz(0.3f, 0.25f, 0), PhysicsBody{PhysicsBody::Dynamic},
                       CollisionShape::ball(0.25f))
            .id();
      },
      read);
  const StaticSeamTopology& topo = with.world().resource<StaticSeamTopology>();
  // Every slab has a neighbour, the two at the ends on one side only.
  EXPECT_EQ(topo.neighbours.size(), 10u);
  EXPECT_GT(topo.removed_contacts.load(), 0u);
  EXPECT_GT(hooked_run.min_vx, 3.f * 0.99f);
  // The same scene on the bare bridge, without seam hooks.
  fw::App without;
  without.add_plugins(fw::TimePlugin{});
  without.insert_resource(
      fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_nanos(test::FIXED_STEP_NS)}});
  without.add_plugins(bridge::PhysicsBridgePlugin<>{});
  // DrovanPhysicsPlugin is absent here, so nothing passes the fixed step on and the bridge is
  // given 1/64 s by hand.
  without.insert_resource(bridge::TimestepMode{0.015625f, 1});
  // Same slabs and ball as above, but spawned with the bridge's own components, because no plugin
  // translates PhysicsBody and CollisionShape here.
  const RollResult bare = roll(
      without,
      [](fw::World& w) {
        for (int i = 0; i < 10; ++i)
          w.spawn(fw::Transform::from_xyz(0.5f + static_cast<float>(i), -0.1f, 0), bridge::BodyType{bridge::BodyKind::Fixed},
                  bridge::ColliderShape{geometry::make_cuboid({0.5f, 0.1f, 2.f})});
        return w.spawn(fw::Transform::from_xyz(0.3f, 0.25f, 0), bridge::BodyType{bridge::BodyKind::Dynamic},
                       bridge::Velocity{}, bridge::ColliderShape{geometry::make_ball(0.25f)})
            .id();
      },
      read);
  // Without the hook the ball hits the seams' side faces and slows
  // (about 2.3 m/s at its slowest against 3.0 with the hook).
  EXPECT_LT(bare.min_vx, 3.f * 0.95f);
  EXPECT_GT(bare.max_vy, hooked_run.max_vy);
}

}  // namespace
}  // namespace kelvo::engine

/*
 * Runs headless apps with the physics bridge and compares the ECS world with the engine world
 * after updates. Tests change components, call update, then look entities up in the context's
 * entity-to-handle maps and read the engine objects behind them. Random edits from a fixed seed
 * feed two of the tests: one checks the maps against the components after each frame, the other
 * compares change-driven syncing with a full walk. The remaining tests pin down single cases such
 * as removals, moved ancestors, disabled colliders, impulses and soft-body tears. An edit shows in
 * the engine only after an update that runs a fixed step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "fw/ecs/hierarchy.hpp"
#include "fw/time/time_plugin.hpp"
#include "fw/transform/global_transform.hpp"
#include "bridge_test_app.hpp"
#include "kelvo/physics/bridge/bridge.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"

namespace kelvo::physics::bridge {
namespace {


// Returns a set, so the result can be compared with the keys of a handle map whatever order the
// world lists its entities in.
template <class T>
std::set<fw::Entity> alive_with(fw::World& w) {
  const std::vector<fw::Entity> all = entities_with<T>(w);
  return {all.begin(), all.end()};
}

// Walks from e itself up through its parents and returns the first entity with a body in this
// context, or the null entity once the root is passed. A body that lives in another context is
// stepped over, because only this context's map is asked.
fw::Entity nearest_body(fw::World& w, const PhysicsContext& ctx, fw::Entity e) {
  for (fw::Entity cur = e;;) {
    if (ctx.entity_to_body.count(cur) != 0) return cur;
    const auto* p = w.get<fw::ChildOf>(cur);
    if (p == nullptr) return {};
    cur = p->parent;
  }
}

// Every check the maps promise, for the entities of one context.
void expect_exact(fw::World& w, fw::Entity context_entity, bool is_default) {
  const PhysicsContext& ctx = *w.get<PhysicsContext>(context_entity);
  // An entity without a link belongs to the default context. One with a link belongs to the
  // context it names and to no other.
  auto belongs = [&](fw::Entity e) {
    const auto* link = w.get<ContextLink>(e);
    return link != nullptr ? link->context == context_entity : is_default;
  };
  std::set<fw::Entity> bodies, colliders;
  for (fw::Entity e : alive_with<BodyType>(w))
    if (belongs(e)) bodies.insert(e);
  for (fw::Entity e : alive_with<ColliderShape>(w))
    if (belongs(e)) colliders.insert(e);
  std::set<fw::Entity> mapped_bodies, mapped_colliders;
  for (const auto& [e, h] : ctx.entity_to_body) mapped_bodies.insert(e);
  for (const auto& [e, h] : ctx.entity_to_collider) mapped_colliders.insert(e);
  // These must be fatal checks, since the loops below dereference components and look up handles
  // on the strength of the sets being equal.
  ASSERT_EQ(mapped_bodies, bodies);
  ASSERT_EQ(mapped_colliders, colliders);
  // With the maps already matching the components, equal counts also rule out engine objects left
  // behind by entities that are gone.
  ASSERT_EQ(ctx.world->bodies.len(), bodies.size());
  ASSERT_EQ(ctx.world->colliders.len(), colliders.size());
  for (const auto& [e, h] : ctx.entity_to_body) {
    const RigidBody* b = ctx.world->bodies.get(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(w.get<BodyHandle>(e)->handle, h);
    const BodyKind kind = w.get<BodyType>(e)->kind;
    // A kinematic body must be neither dynamic nor fixed. The two kinematic kinds are not told
    // apart here.
    EXPECT_EQ(b->kind == RigidBodyKind::Dynamic, kind == BodyKind::Dynamic);
    EXPECT_EQ(b->kind == RigidBodyKind::Fixed, kind == BodyKind::Fixed);
    // Poses come back: a root dynamic body's transform is the engine pose.
    if (kind == BodyKind::Dynamic && w.get<fw::ChildOf>(e) == nullptr) {
      const fw::Transform& t = *w.get<fw::Transform>(e);
      EXPECT_NEAR(t.translation.x, b->position.translation.x, 1e-5f);
      EXPECT_NEAR(t.translation.y, b->position.translation.y, 1e-5f);
      EXPECT_NEAR(t.translation.z, b->position.translation.z, 1e-5f);
      const Velocity* v = w.get<Velocity>(e);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->linear, b->linvel);
    }
  }
  for (const auto& [e, h] : ctx.entity_to_collider) {
    const Collider* c = ctx.world->colliders.get(h);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(w.get<ColliderHandleComponent>(e)->handle, h);
    // The entity is packed into the collider's user data, which gives the way back from an engine
    // collider to its entity.
    EXPECT_EQ(entity_of_user_data(c->user_data), e);
    // Compares pointers, not geometry: the engine collider has to share the very shape the
    // component holds, so a stale but similar shape fails.
    EXPECT_TRUE(c->shape.ptr_eq(w.get<ColliderShape>(e)->shape));
    // The expected parent is worked out from the hierarchy alone, independently of what the bridge
    // attached the collider to.
    const fw::Entity body_e = nearest_body(w, ctx, e);
    if (body_e == fw::Entity{}) {
      EXPECT_FALSE(c->parent.has_value());
    } else {
      ASSERT_TRUE(c->parent.has_value());
      EXPECT_EQ(c->parent->handle, ctx.entity_to_body.at(body_e));
    }
  }
}

void test_near(Vec3 got, Vec3 want) {
  EXPECT_NEAR(got.x, want.x, 1e-4f);
  EXPECT_NEAR(got.y, want.y, 1e-4f);
  EXPECT_NEAR(got.z, want.z, 1e-4f);
}

// Draws the kind and the sizes from the caller's generator, so equal seeds give equal shapes. No
// size is below 0.1, which keeps degenerate shapes out.
geometry::SharedShape random_shape(std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_real_distribution<float> size(0.1f, 0.6f);
  switch (kind(rng)) {
    case 0:
      return geometry::make_ball(size(rng));
    case 1:
      return geometry::make_cuboid({size(rng), size(rng), size(rng)});
    case 2:
      return geometry::make_capsule_y(size(rng), size(rng));
    default:
      return geometry::make_cylinder(size(rng), size(rng));
  }
}

TEST(PhysicsBridge, the_default_context_falls_along_minus_y_and_runs_in_fixed_update) {
  fw::App app = headless_app();
  const fw::Entity def = default_context(app.world());
  ASSERT_NE(def, fw::Entity{});
  EXPECT_TRUE(app.world().contains<DefaultPhysicsContext>(def));
  EXPECT_EQ(app.world().get<PhysicsContext>(def)->world->gravity, (Vec3{0.f, -9.81f, 0.f}));
  const fw::Entity ball = app.world()
                              .spawn(fw::Transform::from_xyz(0, 10, 0), BodyType{BodyKind::Dynamic},
                                     ColliderShape{geometry::make_ball(0.5f)}, Velocity{})
                              .id();
  for (int i = 0; i < 60; ++i) app.update();
  const PhysicsContext& ctx = *app.world().get<PhysicsContext>(def);
  // One update runs exactly one fixed step in this app. The tests that count frames as time, at
  // 1/60 s each, build on this.
  EXPECT_EQ(ctx.steps, 60u);
  // 60 steps of 1/60 s under 9.81: about 4.9 m down, moving about 9.8 m/s.
  EXPECT_NEAR(app.world().get<fw::Transform>(ball)->translation.y, 10.f - 4.9f, 0.2f);
  EXPECT_NEAR(app.world().get<Velocity>(ball)->linear.y, -9.81f, 0.05f);
}

TEST(PhysicsBridge, substeps_cut_the_step_and_a_collider_hangs_on_its_nearest_ancestor_body) {
  fw::App app = headless_app();
  // Four substeps divide the step length, so the engine should see 1/60 / 4 = 1/240 s.
  app.world().resource_mut<TimestepMode>().write() = TimestepMode{1.f / 60.f, 4};
  fw::World& w = app.world();
  const fw::Entity body = w.spawn(fw::Transform::from_xyz(1, 2, 3), BodyType{BodyKind::Fixed}).id();
  // This entity has no body of its own, so the leaf below it attaches to the one further up, and
  // its pose relative to that body is (0, 1, 0) + (0, 0, 2) = (0, 1, 2). In the world that makes
  // (1, 2, 3) + (0, 1, 2) = (1, 3, 5).
  const fw::Entity mid = w.spawn(fw::Transform::from_xyz(0, 1, 0), fw::ChildOf{body}).id();
  const fw::Entity leaf =
      w.spawn(fw::Transform::from_xyz(0, 0, 2), fw::ChildOf{mid}, ColliderShape{geometry::make_cuboid({1, 1, 1})}).id();
  const fw::Entity loose = w.spawn(fw::Transform::from_xyz(5, 0, 0), ColliderShape{geometry::make_ball(1)}).id();
  app.update();
  const PhysicsContext& ctx = *w.get<PhysicsContext>(default_context(w));
  EXPECT_FLOAT_EQ(ctx.world->params.dt, 1.f / 240.f);
  const Collider& c = ctx.world->colliders.index(ctx.entity_to_collider.at(leaf));
  ASSERT_TRUE(c.parent.has_value());
  EXPECT_EQ(c.parent->handle, ctx.entity_to_body.at(body));
  EXPECT_EQ(c.parent->pose_wrt_parent.translation, (Vec3{0, 1, 2}));
  EXPECT_EQ(c.position.translation, (Vec3{1, 3, 5}));
  const Collider& l = ctx.world->colliders.index(ctx.entity_to_collider.at(loose));
  EXPECT_FALSE(l.parent.has_value());
  EXPECT_EQ(l.position.translation, (Vec3{5, 0, 0}));
  // Without the body the leaf is parentless at its global pose.
  w.remove<BodyType>(body);
  app.update();
  // The collider is looked up again through the map, because losing its parent may have given it
  // another handle.
  const Collider& again = ctx.world->colliders.index(ctx.entity_to_collider.at(leaf));
  EXPECT_FALSE(again.parent.has_value());
  EXPECT_EQ(again.position.translation, (Vec3{1, 3, 5}));
  EXPECT_EQ(ctx.world->bodies.len(), 0u);
}

// Random spawns, edits, reparents and despawns of bodies and colliders,
// three a frame, in the default context and one other.
struct RandomEdits {
  fw::World& w;
  fw::Entity other;
  // The fixed seed makes runs repeatable and lets two instances make the same edits. That holds as
  // long as both worlds keep the same entities alive, because picks are made among the living.
  std::mt19937 rng{20261227};
  std::uniform_real_distribution<float> pos{-5.f, 5.f};
  // Twelve equally likely values: 0 to 2 spawn, 3 to 10 edit one entity, and 11 falls to the
  // default case and despawns. Spawns outnumber despawns three to one, so the pool does not run
  // dry.
  std::uniform_int_distribution<int> op{0, 11};
  std::vector<fw::Entity> pool;  // in spawn order: a parent is always older than its child
  int despawned = 0, reparented = 0, edited = 0;

  // The second context gets weaker gravity than the default one. The floor has no context link, so
  // it belongs to the default context, and it is not put in the pool, so no random edit touches
  // it.
  explicit RandomEdits(fw::World& world) : w(world) {
    PhysicsContext other_ctx;
    other_ctx.world->gravity = {0.f, -1.f, 0.f};
    other = w.spawn(std::move(other_ctx)).id();
    // A static floor so that bodies also touch something.
    w.spawn(fw::Transform::from_xyz(0, -1, 0), BodyType{BodyKind::Fixed},
            ColliderShape{geometry::make_cuboid({50, 1, 50})});
  }
  // Dead entities stay in the pool and are filtered out here on each call. With nobody alive it
  // returns nothing and draws no random number.
  std::optional<fw::Entity> pick() {
    std::vector<fw::Entity> alive;
    for (fw::Entity e : pool)
      if (w.is_alive(e)) alive.push_back(e);
    if (alive.empty()) return std::nullopt;
    return alive[std::uniform_int_distribution<std::size_t>(0, alive.size() - 1)(rng)];
  }
  // Stops at e, so a parent always comes earlier in the pool than its child and no cycle can
  // arise. With A, B, C spawned in that order, C may go under A or B, B only under A, and A gets
  // nothing.
  std::optional<fw::Entity> older_than(fw::Entity e) {
    std::vector<fw::Entity> older;
    for (fw::Entity p : pool) {
      if (p == e) break;
      if (w.is_alive(p)) older.push_back(p);
    }
    if (older.empty()) return std::nullopt;
    return older[std::uniform_int_distribution<std::size_t>(0, older.size() - 1)(rng)];
  }
  void frame() {
    for (int k = 0; k < 3; ++k) edit();
  }
  void edit() {
    switch (op(rng)) {
      case 0:
      case 1:
      case 2: {
        // The height is 2 + 5 plus a value from −5 to 5, so between 2 and 12, above the floor's
        // top at y = 0.
        auto e = w.spawn(fw::Transform::from_xyz(pos(rng), 2.f + pos(rng) + 5.f, pos(rng)));
        // Two in three get a body, three in four a collider and one in five the other context,
        // each drawn separately. Some entities therefore have neither and serve as plain links in
        // the hierarchy. Velocity comes with the body because expect_exact demands it on root
        // dynamic bodies.
        if (rng() % 3 != 0) {
          const BodyKind kinds[] = {BodyKind::Fixed, BodyKind::Dynamic, BodyKind::KinematicPositionBased,
                                    BodyKind::KinematicVelocityBased};
          e.insert(BodyType{kinds[rng() % 4]}, Velocity{});
        }
        if (rng() % 4 != 0) e.insert(ColliderShape{random_shape(rng)});
        if (rng() % 5 == 0) e.insert(ContextLink{other});
        pool.push_back(e.id());
        if (rng() % 3 == 0)
          if (auto p = older_than(e.id())) w.insert(e.id(), fw::ChildOf{*p});
        break;
      }
      case 3:
        if (auto e = pick()) {
          // The coin is tossed only if there is an older entity. If there is none, or the toss
          // fails, the entity is detached from its parent instead. The counter also rises when it
          // had no parent to lose.
          if (auto p = older_than(*e); p && rng() % 2 == 0) {
            w.insert(*e, fw::ChildOf{*p});
          } else if (w.contains<fw::ChildOf>(*e)) {
            w.remove<fw::ChildOf>(*e);
          }
          ++reparented;
        }
        break;
      case 4:
        if (auto e = pick()) {
          // A body taken away comes back as dynamic and at rest, whatever kind it was before.
          if (w.contains<BodyType>(*e)) {
            w.remove<BodyType>(*e);
          } else {
            w.insert(*e, BodyType{BodyKind::Dynamic}, Velocity{});
          }
          ++edited;
        }
        break;
      case 5:
        if (auto e = pick()) {
          // Three outcomes: the shape is removed, replaced by another while the collider exists,
          // or added where there was none.
          if (w.contains<ColliderShape>(*e) && rng() % 2 == 0) {
            w.remove<ColliderShape>(*e);
          } else {
            w.insert(*e, ColliderShape{random_shape(rng)});
          }
          ++edited;
        }
        break;
      case 6:
        if (auto e = pick()) {
          // For an entity with a parent this is a local transform, so its place in the world also
          // depends on its ancestors.
          w.insert(*e, fw::Transform::from_xyz(pos(rng), 5.f + pos(rng), pos(rng)));
          ++edited;
        }
        break;
      case 7:
        // Changes the kind of a body that already exists. Entities without a body are left alone
        // and not counted.
        if (auto e = pick(); e && w.contains<BodyType>(*e)) {
          w.insert(*e, BodyType{rng() % 2 == 0 ? BodyKind::Fixed : BodyKind::Dynamic});
          ++edited;
        }
        break;
      case 8:
        if (auto e = pick()) {
          // Toggling the link moves the entity to the other context, so its body and collider must
          // leave one pair of maps and turn up in the other within the same frame.
          if (w.contains<ContextLink>(*e)) {
            w.remove<ContextLink>(*e);
          } else {
            w.insert(*e, ContextLink{other});
          }
          ++edited;
        }
        break;
      case 9:
        if (auto e = pick()) {
          if (w.contains<ColliderDisabled>(*e)) {
            w.remove<ColliderDisabled>(*e);
          } else {
            w.insert(*e, ColliderDisabled{});
          }
          ++edited;
        }
        break;
      case 10:
        if (auto e = pick()) {
          if (w.contains<CollisionGroups>(*e) && rng() % 2 == 0) {
            w.remove<CollisionGroups>(*e);
          } else {
            // The membership is one of the bits 1, 2, 4 or 8, with a filter that admits all
            // groups.
            w.insert(*e, CollisionGroups{1u << (rng() % 4), 0xffffffffu, InteractionTestMode::And});
          }
          ++edited;
        }
        break;
      default:
        if (auto e = pick()) {
          w.despawn(*e);
          ++despawned;
        }
        break;
    }
  }
};

TEST(PhysicsBridge, randomised_spawns_edits_reparents_and_despawns_keep_the_maps_exact) {
  fw::App app = headless_app();
  fw::World& w = app.world();
  const fw::Entity def = default_context(w);
  RandomEdits edits(w);
  // 240 frames of three edits make 720 edits, about 60 for each of the twelve values.
  for (int frame = 0; frame < 240; ++frame) {
    edits.frame();
    app.update();
    SCOPED_TRACE(frame);
    expect_exact(w, def, true);
    expect_exact(w, edits.other, false);
    // The collider-disabled marker is the collider's only switch here.
    for (const fw::Entity c : {def, edits.other})
      for (const auto& [e, h] : w.get<PhysicsContext>(c)->entity_to_collider)
        EXPECT_EQ(w.get<PhysicsContext>(c)->world->colliders.index(h).enabled == ColliderEnabled::Disabled,
                  w.contains<ColliderDisabled>(e));
    // A fatal check in expect_exact returns only from that function. Without this the loop would
    // carry on with maps already known to be wrong.
    if (testing::Test::HasFatalFailure()) return;
  }
  // Guards against an empty success: the checks above mean little unless enough despawns,
  // reparents and edits really took place.
  EXPECT_GT(edits.despawned, 10);
  EXPECT_GT(edits.reparented, 10);
  EXPECT_GT(edits.edited, 30);
}

// The engine state an entity's components made: bodies and colliders with
// their handles, poses, velocities, parents, groups and switches.
struct EngineView {
  // The entity's bits come first because they are the sort key. After them come the handle's index
  // and generation, pose, linear and angular velocity, and the sleeping flag.
  std::vector<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t, Isometry, Vec3, Vec3, bool>> bodies;
  std::vector<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t, Isometry, std::optional<RigidBodyHandle>,
                         std::uint32_t, std::uint32_t, ColliderEnabled>>
      colliders;
};
// Copies the state out and sorts it by entity, so two views can be compared index by index
// regardless of the order in which the maps iterate. Each entity occurs once per map, so the order
// is unambiguous.
EngineView engine_view(fw::World& w, fw::Entity context_entity) {
  const PhysicsContext& ctx = *w.get<PhysicsContext>(context_entity);
  EngineView v;
  for (const auto& [e, h] : ctx.entity_to_body) {
    const RigidBody& b = ctx.world->bodies.index(h);
    v.bodies.emplace_back(e.to_bits(), h.index, h.generation, b.position, b.linvel, b.angvel, b.sleeping);
  }
  for (const auto& [e, h] : ctx.entity_to_collider) {
    const Collider& c = ctx.world->colliders.index(h);
    std::optional<RigidBodyHandle> parent;
    if (c.parent) parent = c.parent->handle;
    v.colliders.emplace_back(e.to_bits(), h.index, h.generation, c.position, parent, c.collision_groups.memberships,
                             c.collision_groups.filter, c.enabled);
  }
  std::sort(v.bodies.begin(), v.bodies.end(), [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  std::sort(v.colliders.begin(), v.colliders.end(),
            [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  return v;
}
// Compares with == and no tolerance, so even a rounding difference in the last digit counts as a
// mismatch.
bool same_iso(const Isometry& a, const Isometry& b) {
  return a.translation == b.translation && a.rotation.x == b.rotation.x && a.rotation.y == b.rotation.y &&
         a.rotation.z == b.rotation.z && a.rotation.w == b.rotation.w;
}

TEST(PhysicsBridge, syncing_only_what_changed_ends_bit_for_bit_where_a_full_walk_every_step_does) {
  fw::App changed = headless_app();
  fw::App full = headless_app();
  // With this resource the second app walks all entities on each step and serves as the reference
  // for the one that syncs changes alone.
  full.world().insert_resource(FullSyncEveryStep{});
  // Both start from the same seed and spawn in the same order, so the two worlds should hold the
  // same entities with the same ids, which the comparison below takes as its key.
  RandomEdits a(changed.world()), b(full.world());
  for (int frame = 0; frame < 200; ++frame) {
    a.frame();
    b.frame();
    changed.update();
    full.update();
    SCOPED_TRACE(frame);
    for (const auto& [ca, cb] : {std::pair{default_context(changed.world()), default_context(full.world())},
                                 std::pair{a.other, b.other}}) {
      const EngineView va = engine_view(changed.world(), ca), vb = engine_view(full.world(), cb);
      // The sizes are checked first because the loops below index both views with one counter.
      ASSERT_EQ(va.bodies.size(), vb.bodies.size());
      ASSERT_EQ(va.colliders.size(), vb.colliders.size());
      for (std::size_t i = 0; i < va.bodies.size(); ++i) {
        const auto& [ea, ia, ga, pa, la, wa, sa] = va.bodies[i];
        const auto& [eb, ib, gb, pb, lb, wb, sb] = vb.bodies[i];
        // Handles must agree in index and generation too, so both ways of syncing have to insert
        // and remove engine objects in the same order.
        ASSERT_EQ(std::tie(ea, ia, ga, sa), std::tie(eb, ib, gb, sb));
        ASSERT_TRUE(same_iso(pa, pb));
        ASSERT_EQ(la, lb);
        ASSERT_EQ(wa, wb);
      }
      for (std::size_t i = 0; i < va.colliders.size(); ++i) {
        const auto& [ea, ia, ga, pa, ra, ma, fa, na] = va.colliders[i];
        const auto& [eb, ib, gb, pb, rb, mb, fb, nb] = vb.colliders[i];
        ASSERT_EQ(std::tie(ea, ia, ga, ra, ma, fa, na), std::tie(eb, ib, gb, rb, mb, fb, nb));
        ASSERT_TRUE(same_iso(pa, pb));
      }
    }
    // Write-back agrees too: every body entity's pose and velocity.
    for (fw::Entity e : a.pool) {
      ASSERT_EQ(changed.world().is_alive(e), full.world().is_alive(e));
      if (!changed.world().is_alive(e)) continue;
      const fw::Transform& ta = *changed.world().get<fw::Transform>(e);
      const fw::Transform& tb = *full.world().get<fw::Transform>(e);
      ASSERT_EQ(ta.translation, tb.translation);
      ASSERT_EQ(ta.rotation, tb.rotation);
      const Velocity* va = changed.world().get<Velocity>(e);
      const Velocity* vb = full.world().get<Velocity>(e);
      // Either both entities have a velocity or neither does, which makes it enough to test one
      // pointer before reading both.
      ASSERT_EQ(va == nullptr, vb == nullptr);
      if (va != nullptr) {
        ASSERT_EQ(*va, *vb);
      }
    }
  }
}

TEST(PhysicsBridge, a_changed_added_removed_or_remade_collider_is_picked_up_after_quiet_frames) {
  fw::App app = headless_app();
  fw::World& w = app.world();
  const PhysicsContext& ctx = *w.get<PhysicsContext>(default_context(w));
  const fw::Entity body = w.spawn(fw::Transform::from_xyz(0, 0, 0), BodyType{BodyKind::Fixed}).id();
  const fw::Entity part =
      w.spawn(fw::Transform::from_xyz(2, 0, 0), fw::ChildOf{body}, ColliderShape{geometry::make_ball(0.5f)}).id();
  // Five frames without edits let earlier changes be used up, so the next edit has to be noticed
  // on its own account and cannot ride along with the spawn.
  const auto quiet = [&] {
    for (int i = 0; i < 5; ++i) app.update();
  };
  // Goes through the map on each call, so it follows a collider whose handle changed. It gives
  // null when the entity has no entry or the handle no longer resolves.
  const auto collider = [&](fw::Entity e) -> const Collider* {
    const auto it = ctx.entity_to_collider.find(e);
    return it == ctx.entity_to_collider.end() ? nullptr : ctx.world->colliders.get(it->second);
  };
  quiet();
  ASSERT_NE(collider(part), nullptr);
  EXPECT_EQ(collider(part)->position.translation, (Vec3{2, 0, 0}));
  {
    SCOPED_TRACE("changed: moved, new shape, new groups");
    w.insert(part, fw::Transform::from_xyz(3, 0, 0));
    const SharedShape box = geometry::make_cuboid({1, 1, 1});
    w.insert(part, ColliderShape{box}, CollisionGroups{2, 4, InteractionTestMode::And});
    app.update();
    EXPECT_EQ(collider(part)->position.translation, (Vec3{3, 0, 0}));
    EXPECT_TRUE(collider(part)->shape.ptr_eq(box));
    EXPECT_EQ(collider(part)->collision_groups.memberships, 2u);
    quiet();
    // Removing the component must undo its effect: the membership goes from 2 back to all bits
    // set, not stay at the last value.
    w.remove<CollisionGroups>(part);
    app.update();
    EXPECT_EQ(collider(part)->collision_groups.memberships, 0xffffffffu);
  }
  quiet();
  {
    SCOPED_TRACE("added under a body, then the body removed and added again");
    const fw::Entity late =
        w.spawn(fw::Transform::from_xyz(0, 1, 0), fw::ChildOf{body}, ColliderShape{geometry::make_ball(0.25f)}).id();
    app.update();
    ASSERT_NE(collider(late), nullptr);
    EXPECT_EQ(collider(late)->parent->handle, ctx.entity_to_body.at(body));
    quiet();
    // Neither collider is edited here. Both must lose their parent because an ancestor's component
    // went away, and regain one when it returns.
    w.remove<BodyType>(body);
    app.update();
    EXPECT_FALSE(collider(late)->parent.has_value());
    EXPECT_FALSE(collider(part)->parent.has_value());
    quiet();
    w.insert(body, BodyType{BodyKind::Fixed});
    app.update();
    // The body was made anew, so its current handle is read from the map and not remembered from
    // before the removal.
    EXPECT_EQ(collider(late)->parent->handle, ctx.entity_to_body.at(body));
    EXPECT_EQ(collider(part)->parent->handle, ctx.entity_to_body.at(body));
  }
  quiet();
  {
    SCOPED_TRACE("remade: the shape taken away and given back, then despawned");
    w.remove<ColliderShape>(part);
    app.update();
    EXPECT_EQ(collider(part), nullptr);
    EXPECT_FALSE(w.contains<ColliderHandleComponent>(part));
    quiet();
    w.insert(part, ColliderShape{geometry::make_ball(0.5f)});
    app.update();
    ASSERT_NE(collider(part), nullptr);
    quiet();
    w.despawn(part);
    app.update();
    EXPECT_EQ(ctx.entity_to_collider.count(part), 0u);
    // The one collider left is the late one. The body has no shape of its own, and the other
    // collider was just despawned.
    EXPECT_EQ(ctx.world->colliders.len(), 1u);
  }
  {
    SCOPED_TRACE("frames without a fixed step lose no removal");
    const fw::Entity loose = w.spawn(fw::Transform::IDENTITY, ColliderShape{geometry::make_ball(1)}).id();
    app.update();
    // The clock now advances 1 ms per frame, much less than a fixed step, so updates and physics
    // steps no longer go together.
    w.resource_mut<fw::TimeUpdateStrategy>().write() =
        fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_nanos(1'000'000)}};
    w.despawn(loose);
    // Fifteen frames without a step drop the despawn from the removal
    // list before the sixteenth steps.
    const std::uint64_t steps = ctx.steps;
    for (int i = 0; i < 16; ++i) app.update();
    // Confirms the set-up: exactly one of the sixteen frames stepped. That step has to drop the
    // collider although the removal is no longer listed.
    EXPECT_EQ(ctx.steps, steps + 1);
    EXPECT_EQ(ctx.entity_to_collider.count(loose), 0u);
  }
}

TEST(PhysicsBridge, a_disabled_collider_stops_colliding_and_being_cast_and_comes_back_with_its_handle) {
  fw::App app = headless_app();
  fw::World& w = app.world();
  const PhysicsContext& ctx = *w.get<PhysicsContext>(default_context(w));
  const fw::Entity floor = w.spawn(fw::Transform::IDENTITY, BodyType{BodyKind::Fixed},
                                   ColliderShape{geometry::make_cuboid({5, 0.5f, 5})})
                               .id();
  // The floor's top is at 0.5 and the ball's radius is 0.5, so it drops half a metre and comes to
  // rest with its centre at y = 1.
  const fw::Entity ball = w.spawn(fw::Transform::from_xyz(0, 1.5f, 0), BodyType{BodyKind::Dynamic}, Velocity{},
                                  ColliderShape{geometry::make_ball(0.5f)})
                              .id();
  for (int i = 0; i < 60; ++i) app.update();
  // Kept to show that disabling switches the collider off in place. Removing and inserting it
  // again would give another handle.
  const ColliderHandle handle = ctx.entity_to_collider.at(floor);
  // The ray comes down at x = 3, clear of the ball but within the floor's half width of 5. The
  // ball is excluded as well, so a hit can only mean the floor.
  const auto ray_hits_floor = [&] {
    BridgeQueryFilter f;
    f.exclude = ball;
    const auto hit = cast_ray(ctx, {{3, 3, 0}, {0, -1, 0}}, 10.f, true, f);
    return hit && hit->entity == floor;
  };
  EXPECT_TRUE(ray_hits_floor());
  EXPECT_NEAR(w.get<fw::Transform>(ball)->translation.y, 1.f, 0.05f);
  w.insert(floor, ColliderDisabled{});
  app.update();
  EXPECT_FALSE(ray_hits_floor());
  // Half a second of free fall covers about 1.2 m, which takes the ball from y = 1 to below zero.
  for (int i = 0; i < 30; ++i) app.update();
  EXPECT_LT(w.get<fw::Transform>(ball)->translation.y, 0.f);  // fell through
  EXPECT_EQ(ctx.entity_to_collider.at(floor), handle);
  w.remove<ColliderDisabled>(floor);
  app.update();
  EXPECT_TRUE(ray_hits_floor());
  EXPECT_EQ(ctx.entity_to_collider.at(floor), handle);
  EXPECT_TRUE(ctx.world->colliders.index(handle).is_enabled());
}

// A body or collider two levels under a root the game moves and turns:
// its own transform never changes, its global one does.
TEST(PhysicsBridge, a_body_or_collider_under_a_moved_ancestor_follows_it_and_a_ray_finds_it_there) {
  struct Case {
    const char* name;
    // No value means the leaf gets a collider and no body.
    std::optional<BodyKind> kind;
  };
  const Case cases[] = {{"kinematic position-based body", BodyKind::KinematicPositionBased},
                        {"kinematic velocity-based body", BodyKind::KinematicVelocityBased},
                        {"fixed body", BodyKind::Fixed},
                        {"collider without a body", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fw::App app = headless_app();
    fw::World& w = app.world();
    const PhysicsContext& ctx = *w.get<PhysicsContext>(default_context(w));
    // The leaf's place in the world is (0, 1, 0) + (1, 0, 0) = (1, 1, 0). Later only the root is
    // edited, so the bridge has to notice the move through two levels of parents.
    const fw::Entity root = w.spawn(fw::Transform::IDENTITY).id();
    const fw::Entity mid = w.spawn(fw::Transform::from_xyz(0, 1, 0), fw::ChildOf{root}).id();
    const fw::Entity leaf =
        w.spawn(fw::Transform::from_xyz(1, 0, 0), fw::ChildOf{mid}, ColliderShape{geometry::make_ball(0.25f)}).id();
    if (c.kind) w.insert(leaf, BodyType{*c.kind});
    for (int i = 0; i < 3; ++i) app.update();
    // A ray straight down onto the ball's top, 5 m above its centre.
    const auto hit_at = [&](Vec3 centre) {
      const auto hit = cast_ray(ctx, {centre + Vec3{0, 5, 0}, {0, -1, 0}}, 10.f, true, BridgeQueryFilter{});
      return hit && hit->entity == leaf && std::fabs(hit->hit.time_of_impact - 4.75f) < 1e-3f;
    };
    EXPECT_TRUE(hit_at({1, 1, 0}));
    // Five metres along x and a quarter turn about y: the leaf's offset
    // (1, 0, 0) from the middle entity now points along −z.
    w.insert(root, fw::Transform{{5, 0, 0}, fw::Quat::from_axis_angle({0, 1, 0}, 1.5707964f), {1, 1, 1}});
    app.update();
    // The turned offset gives (5, 0, 0) + (0, 1, 0) + (0, 0, −1) = (5, 1, −1). Casting there and
    // at the old place shows that queries see the move after one update, not just the collider's
    // stored pose.
    EXPECT_TRUE(hit_at({5, 1, -1}));
    EXPECT_FALSE(hit_at({1, 1, 0}));
    const Collider& col = ctx.world->colliders.index(ctx.entity_to_collider.at(leaf));
    test_near(col.position.translation, {5, 1, -1});
    if (c.kind) test_near(ctx.world->bodies.index(ctx.entity_to_body.at(leaf)).position.translation, {5, 1, -1});
  }
}

TEST(PhysicsBridge, only_bodies_under_a_moved_ancestor_are_synced_and_an_unmoved_hierarchy_not_at_all) {
  fw::App app = headless_app();
  fw::World& w = app.world();
  // What the sync visited, read between the sync and the step.
  std::vector<fw::Entity> synced;
  app.add_systems(fw::label<fw::FixedUpdate>(),
                  fw::SystemConfigs(fw::system("record_synced_bodies",
                                               [&synced](fw::World& world) {
                                                 const PhysicsContext& ctx =
                                                     *world.get<PhysicsContext>(default_context(world));
                                                 // Copied out at this point and sorted, so the test
                                                 // can compare it with a sorted list after the update
                                                 // has finished.
                                                 synced.assign(ctx.synced_bodies.begin(), ctx.synced_bodies.end());
                                                 std::sort(synced.begin(), synced.end());
                                               }))
                      .after(PhysicsSet::SyncBackend)
                      .before(PhysicsSet::StepSimulation));
  struct Tree {
    fw::Entity root, body, under;
  };
  // Builds a plain root at x, a kinematic body 1 m above it and a fixed body 1 m above that. The
  // fixed one has a body as parent, so moving the root must reach through one body to another.
  const auto tree = [&](float x) {
    Tree t;
    t.root = w.spawn(fw::Transform::from_xyz(x, 0, 0)).id();
    t.body = w.spawn(fw::Transform::from_xyz(0, 1, 0), fw::ChildOf{t.root}, BodyType{BodyKind::KinematicPositionBased},
                     ColliderShape{geometry::make_ball(0.25f)})
                 .id();
    t.under = w.spawn(fw::Transform::from_xyz(0, 1, 0), fw::ChildOf{t.body}, BodyType{BodyKind::Fixed},
                      ColliderShape{geometry::make_ball(0.25f)})
                  .id();
    return t;
  };
  // The second tree is never touched and shows that moving one hierarchy does not cause work in
  // another.
  const Tree a = tree(0.f), b = tree(10.f);
  for (int i = 0; i < 3; ++i) app.update();
  // After three frames the spawns have been dealt with, and a hierarchy at rest leaves nothing to
  // sync.
  EXPECT_TRUE(synced.empty());
  w.insert(a.root, fw::Transform::from_xyz(0, 0, 3));
  app.update();
  std::vector<fw::Entity> moved{a.body, a.under};
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(synced, moved);
  // One more frame without edits must visit nothing, so the sync's own work is not taken for a new
  // move.
  app.update();
  EXPECT_TRUE(synced.empty());
  const PhysicsContext& ctx = *w.get<PhysicsContext>(default_context(w));
  // The moved tree ends at (0, 0, 3) + (0, 1, 0) + (0, 1, 0) = (0, 2, 3), while the other keeps
  // its upper body at (10, 2, 0).
  test_near(ctx.world->bodies.index(ctx.entity_to_body.at(a.under)).position.translation, {0, 2, 3});
  test_near(ctx.world->bodies.index(ctx.entity_to_body.at(b.under)).position.translation, {10, 2, 0});
}

// A dynamic body under another falls with it: written back relative to
// where its parent now is, it never reads as moved by an ancestor. The
// child is the older entity, so an order by entity would write it first.
TEST(PhysicsBridge, a_dynamic_body_under_a_dynamic_body_falls_with_it_in_the_engine_and_in_its_transforms) {
  fw::App app = headless_app();
  fw::World& w = app.world();
  const fw::Entity child = w.spawn(fw::Transform::from_xyz(2, 0, 0), BodyType{BodyKind::Dynamic}, Velocity{},
                                   ColliderShape{geometry::make_ball(0.25f)})
                               .id();
  const fw::Entity parent = w.spawn(fw::Transform::from_xyz(0, 10, 0), BodyType{BodyKind::Dynamic}, Velocity{},
                                    ColliderShape{geometry::make_ball(0.25f)})
                                .id();
  // Linked before the first update, so (2, 0, 0) is already relative to the parent when the bodies
  // are made, and the child starts at (2, 10, 0).
  w.insert(child, fw::ChildOf{parent});
  for (int i = 0; i < 30; ++i) app.update();
  const PhysicsContext& ctx = *w.get<PhysicsContext>(default_context(w));
  const Vec3 p = ctx.world->bodies.index(ctx.entity_to_body.at(parent)).position.translation;
  const Vec3 q = ctx.world->bodies.index(ctx.entity_to_body.at(child)).position.translation;
  // Half a second of free fall from 10 m: about 1.2 m down, side by side.
  EXPECT_NEAR(p.y, 10.f - 0.5f * 9.81f * 0.25f, 0.1f);
  test_near(q, p + Vec3{2, 0, 0});
  // The child's transform is its engine pose relative to its parent's.
  const fw::Transform& local = *w.get<fw::Transform>(child);
  EXPECT_NEAR(local.translation.x, 2.f, 1e-4f);
  // Both fall equally, so the local height stays 0. Writing the child against the parent's old
  // place would leave about one step's fall here.
  EXPECT_NEAR(local.translation.y, 0.f, 1e-4f);
}

TEST(PhysicsBridge, an_impulse_is_applied_once_and_collision_events_name_the_entities) {
  fw::App app = headless_app();
  fw::World& w = app.world();
  w.spawn(fw::Transform::IDENTITY, BodyType{BodyKind::Fixed}, ColliderShape{geometry::make_cuboid({10, 0.5f, 10})},
          ActiveEvents{active_events::COLLISION_EVENTS});
  const fw::Entity ball = w.spawn(fw::Transform::from_xyz(0, 3, 0), BodyType{BodyKind::Dynamic}, Velocity{},
                                  ColliderShape{geometry::make_ball(0.5f)}, ExternalImpulse{{0, 0, 2}, {}},
                                  ActiveEvents{active_events::COLLISION_EVENTS})
                         .id();
  app.update();
  const PhysicsContext& ctx = *w.get<PhysicsContext>(default_context(w));
  const float mass = ctx.world->bodies.index(ctx.entity_to_body.at(ball)).mass();
  // An impulse of 2 along z on a body at rest gives a speed of 2 / mass. Gravity acts along y and
  // does not disturb it.
  EXPECT_NEAR(w.get<Velocity>(ball)->linear.z, 2.f / mass, 1e-4f);
  // The bridge zeroes the impulse once it is applied. The second update below then has to leave
  // the speed along z unchanged, while the ball is still in the air.
  EXPECT_EQ(w.get<ExternalImpulse>(ball)->impulse, Vec3{});
  app.update();
  EXPECT_NEAR(w.get<Velocity>(ball)->linear.z, 2.f / mass, 1e-4f);
  bool started = false;
  // The ball has 2 m to fall before it touches the floor, about 0.64 s or 38 steps, so 120 frames
  // are ample. The events are read after each update, and the ball may be named on either side of
  // the pair.
  for (int i = 0; i < 120 && !started; ++i) {
    app.update();
    for (const CollisionEvent& ev : ctx.events)
      started = started || (ev.started && (ev.entity1 == ball || ev.entity2 == ball));
  }
  EXPECT_TRUE(started);
}

TEST(PhysicsBridge, a_soft_body_tear_becomes_one_message_that_locates_particles_in_their_pieces) {
  fw::App app = headless_app();
  fw::World& w = app.world();
  // The scene is built straight into the engine world and not from components, so the context is
  // taken for writing without marking it as changed.
  PhysicsContext& ctx = w.get_mut<PhysicsContext>(default_context(w))->bypass_change_detection();
  const scenes::TearBar bar = scenes::tear_bar(*ctx.world);
  // Read before the tear, because the index refers to the bar's particles as they were while it
  // was whole.
  const std::size_t last = ctx.world->soft_bodies.index(bar.bar).particles.size() - 1;
  std::vector<SoftBodyTearMessage> seen;
  for (int i = 0; i < 120 && seen.empty(); ++i) {
    // The scene is driven to the time at the end of the step about to run, hence i + 1. The first
    // pass uses one step length, not zero.
    scenes::drive_tear_bar(*ctx.world, bar, ctx.world->params.dt * static_cast<float>(i + 1));
    app.update();
    // Copied while the loop is on the frame of the tear. The loop ends with the first frame that
    // reports any.
    seen = ctx.tear_events;
  }
  // However many particles were split, the tear arrives as a single message that names both
  // pieces.
  ASSERT_EQ(seen.size(), 1u);
  const SoftBodyTearMessage& m = seen[0];
  EXPECT_EQ(m.context, default_context(w));
  EXPECT_EQ(m.split.body, bar.bar);
  ASSERT_EQ(m.split.pieces.size(), 2u);
  EXPECT_GT(m.particle_splits, 0u);
  // Particle 0 lies on the left end, the last particle on the right one.
  EXPECT_EQ(m.split.locate_particle(0)->first, ctx.world->bodies.index(bar.left_end).soft_body);
  EXPECT_EQ(m.split.locate_particle(static_cast<std::uint32_t>(last))->first,
            ctx.world->bodies.index(bar.right_end).soft_body);
  const auto& messages = w.resource<fw::Messages<SoftBodyTearMessage>>();
  // The tear is also published once through the app's message queue, besides the list kept in the
  // context.
  EXPECT_EQ(messages.len(), 1u);
}

}  // namespace
}  // namespace kelvo::physics::bridge

/*
 * Compares the pipeline's ray casts, shape casts and overlap queries with hand-computed answers
 * and with plain loops over every collider. A test inserts colliders into a World, calls sync to
 * bring the tree up to date, then asks a new pipeline that reads the tree together with the body
 * and collider sets. The tree reflects the colliders as they were at the last sync, while the sets
 * are always current, so a query has to cope with the two disagreeing. The free function
 * cast_shape_against_collider works on one slot without the tree, and the random test relies on it
 * as its reference.
 */
#include "kelvo/physics/queries/query_pipeline.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

#include "kelvo/physics/geometry/broad_phase_bvh.hpp"
#include "test_world.hpp"

namespace kelvo::physics {
namespace {

using test::at;
using test::ball_collider;
using test::body_of;
using test::box_collider;
using test::expect_near;

struct World {
  IntegrationParameters params;
  RigidBodySet bodies;
  ColliderSet colliders;
  BroadPhaseBvh bp;
  geometry::QueryDispatcher dispatcher;

  // Must run after inserting colliders and before querying them, because the tree learns about
  // them only through the modified and removed lists handed to the broad phase here.
  void sync() {
    std::vector<BroadPhasePairEvent> events;
    const std::vector<ColliderHandle> modified = colliders.modified().handles();
    const std::vector<ColliderHandle> removed = colliders.take_removed();
    bp.update(params, colliders, bodies, modified, removed, events);
    test::settle(bodies, colliders);
  }
  // A new pipeline is built for each call, so one World can be queried under many filters without
  // the filter of one query leaking into the next.
  QueryPipeline pipeline(QueryFilter f = {}) const { return QueryPipeline(dispatcher, bp.tree(), bodies, colliders, std::move(f)); }
};

TEST(QueryPipeline, ray_hit_exactly_at_max_toi_is_not_returned) {
  World w;
  const ColliderHandle c = w.colliders.insert(box_collider({1, 1, 1}, at(5, 0, 0)));
  w.sync();
  const Ray ray{{0, 0, 0}, {1, 0, 0}};
  // The box spans x = 4 to 6 and the direction has length 1, so the hit time equals the distance
  // to the near face, 4. The limit is exclusive: 10 finds the hit, while a limit of exactly 4 does
  // not.
  const auto hit = w.pipeline().cast_ray(ray, 10.f, true);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first, c);
  EXPECT_FLOAT_EQ(hit->second, 4.f);
  EXPECT_FALSE(w.pipeline().cast_ray(ray, 4.f, true));
  const auto n = w.pipeline().cast_ray_with_normal(ray, 10.f, true);
  ASSERT_TRUE(n);
  expect_near(n->second.normal, {-1, 0, 0});
}

TEST(QueryPipeline, empty_tree_and_removed_colliders_give_nothing) {
  World w;
  EXPECT_FALSE(w.pipeline().cast_ray({{0, 0, 0}, {1, 0, 0}}, 100.f, true));
  // The ball is large enough to reach anything near the origin, so an empty result can only come
  // from the empty tree.
  IntersectingColliders none = w.pipeline().intersecting_colliders({}, *geometry::make_ball(100.f));
  EXPECT_FALSE(none.next());
  const ColliderHandle c = w.colliders.insert(box_collider({1, 1, 1}, at(5, 0, 0)));
  w.sync();
  // Removed from the set but its leaf is still in the tree until the next update.
  w.colliders.remove(c, nullptr, w.bodies, false);
  // The stale leaf still lies on the ray's path, so this holds only if the query looks the handle
  // up in the collider set before testing its shape.
  EXPECT_FALSE(w.pipeline().cast_ray({{0, 0, 0}, {1, 0, 0}}, 100.f, true));
  IntersectingColliders it = w.pipeline().intersecting_colliders(at(5, 0, 0), *geometry::make_ball(1.f));
  EXPECT_FALSE(it.next());
}

TEST(QueryPipeline, intersecting_colliders_near_a_shape) {
  World w;
  std::set<ColliderHandle> near;
  for (int i = 0; i < 20; ++i) {
    const ColliderHandle h = w.colliders.insert(ball_collider(0.4f, at(static_cast<float>(i), 0, 0)));
    if (i >= 3 && i <= 6) near.insert(h);
  }
  w.sync();
  // The cuboid covers x = 3.3 to 5.7. Ball 3 ends at 3.4 and ball 6 starts at 5.6, so both overlap
  // by 0.1, while ball 2 ends at 2.4 and ball 7 starts at 6.6.
  IntersectingColliders it = w.pipeline().intersecting_colliders(at(4.5f, 0, 0), *geometry::make_cuboid({1.2f, 0.2f, 0.2f}));
  std::set<ColliderHandle> got;
  while (auto h = it.next()) got.insert(*h);
  EXPECT_EQ(got, near);
}

TEST(QueryPipeline, shape_cast_returns_world_space_hit) {
  World w;
  const ColliderHandle wall = w.colliders.insert(box_collider({0.5f, 5, 5}, at(10, 0, 0)));
  w.sync();
  const auto ball = geometry::make_ball(1.f);
  ShapeCastOptions o;
  o.max_time_of_impact = 100.f;
  // The wall's near face is at x = 9.5 and the ball's front starts at x = 1. The gap of 8.5 at
  // speed 2 gives time 4.25, which shows that the time is in units of the velocity and not a
  // distance.
  const auto hit = w.pipeline().cast_shape(at(0, 2, 0), {2, 0, 0}, *ball, o);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first, wall);
  EXPECT_NEAR(hit->second.time_of_impact, 4.25f, 1e-4f);
  // Both witnesses are the same world point at the moment of contact. The first normal points out
  // of the wall and the second out of the ball, so they are opposite.
  expect_near(hit->second.witness1, {9.5f, 2, 0}, 1e-3f);
  expect_near(hit->second.witness2, {9.5f, 2, 0}, 1e-3f);
  expect_near(hit->second.normal1, {-1, 0, 0}, 1e-4f);
  expect_near(hit->second.normal2, {1, 0, 0}, 1e-4f);
  // 4 is short of the 4.25 needed, so the same cast now finds nothing.
  o.max_time_of_impact = 4.f;
  EXPECT_FALSE(w.pipeline().cast_shape(at(0, 2, 0), {2, 0, 0}, *ball, o));
  // A negative target distance asks for that much penetration; a NaN one
  // gives no hit instead of stopping the program.
  o.max_time_of_impact = 100.f;
  // The ball has to sink 1 into the wall, so it travels 9.5 instead of 8.5, and 9.5 / 2 = 4.75.
  o.target_distance = -1.f;
  const auto deep = w.pipeline().cast_shape(at(0, 2, 0), {2, 0, 0}, *ball, o);
  ASSERT_TRUE(deep);
  EXPECT_NEAR(deep->second.time_of_impact, 4.75f, 1e-4f);
  o.target_distance = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(w.pipeline().cast_shape(at(0, 2, 0), {2, 0, 0}, *ball, o));
}

TEST(QueryPipeline, cast_against_collider_refuses_free_slots_and_filtered_colliders) {
  World w;
  const ColliderHandle c = w.colliders.insert(box_collider({1, 1, 1}, at(3, 0, 0)));
  QueryFilter f;
  const auto ball = geometry::make_ball(0.5f);
  const ShapeCastOptions o;
  // No sync is needed, since this function takes a slot index and reads the sets directly. The
  // ball has 1.5 to travel to the face at x = 2. Moving the other way is NoHit: the collider was
  // tested and missed.
  EXPECT_EQ(cast_shape_against_collider(w.colliders, w.bodies, f, c.index, w.dispatcher, *ball, {}, {1, 0, 0}, o).status,
            ColliderCastResult::Status::Hit);
  EXPECT_EQ(cast_shape_against_collider(w.colliders, w.bodies, f, c.index, w.dispatcher, *ball, {}, {-1, 0, 0}, o).status,
            ColliderCastResult::Status::NoHit);
  ShapeCastOptions nan_target;
  nan_target.target_distance = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(
      cast_shape_against_collider(w.colliders, w.bodies, f, c.index, w.dispatcher, *ball, {}, {1, 0, 0}, nan_target).status,
      ColliderCastResult::Status::NoHit);
  // NotCandidate is kept apart from NoHit: the filter turns the collider away, although the same
  // cast hit it above.
  f.exclude_collider = c;
  EXPECT_EQ(cast_shape_against_collider(w.colliders, w.bodies, f, c.index, w.dispatcher, *ball, {}, {1, 0, 0}, o).status,
            ColliderCastResult::Status::NotCandidate);
  // One collider was inserted, so slot 3 holds nothing. A bare index carries no generation, and
  // the function itself has to notice the free slot.
  EXPECT_EQ(cast_shape_against_collider(w.colliders, w.bodies, {}, 3, w.dispatcher, *ball, {}, {1, 0, 0}, o).status,
            ColliderCastResult::Status::NotCandidate);
}

TEST(QueryPipeline, cast_starting_in_overlap_follows_the_penetration_flags) {
  World w;
  const ColliderHandle c = w.colliders.insert(box_collider({1, 1, 1}));
  w.sync();
  const auto ball = geometry::make_ball(0.5f);
  ShapeCastOptions o;
  o.max_time_of_impact = 10.f;
  o.stop_at_penetration = true;
  // The ball spans x = 0 to 1 inside a box that reaches from -1 to 1, so the cast begins in
  // overlap. Stopping at penetration reports that at time 0, whatever the direction of motion.
  const auto stop = w.pipeline().cast_shape(at(0.5f, 0, 0), {1, 0, 0}, *ball, o);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->first, c);
  EXPECT_EQ(stop->second.time_of_impact, 0.f);
  EXPECT_EQ(stop->second.status, geometry::ShapeCastStatus::PenetratingOrWithinTargetDist);
  // Moving out of the overlap without stopping at penetration: no hit.
  o.stop_at_penetration = false;
  EXPECT_FALSE(w.pipeline().cast_shape(at(0.5f, 0, 0), {1, 0, 0}, *ball, o));
}

// Random worlds of boxes, balls and capsules on bodies of every kind;
// random rays and casts with random filters, compared with a loop over
// every collider using the same per-collider test.
TEST(QueryPipeline, rays_and_shape_casts_against_brute_force) {
  World w;
  // The fixed seed lets a failure be repeated on the same build; the k printed with a failed check
  // tells which query it was.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> pos(-20.f, 20.f), size(0.2f, 1.5f), unit(-1.f, 1.f), pick(0.f, 1.f);
  std::vector<ColliderHandle> all;
  const RigidBodyKind kinds[] = {RigidBodyKind::Dynamic, RigidBodyKind::Fixed, RigidBodyKind::KinematicPositionBased};
  for (int i = 0; i < 300; ++i) {
    // With w fixed at 1 the quaternion cannot be zero, so normalizing it is well defined.
    const Isometry pose{geometry::normalize(Quat{unit(rng), unit(rng), unit(rng), 1.f}), {pos(rng), pos(rng), pos(rng)}};
    ColliderBuilder b;
    const float r = pick(rng);
    b.shape = r < 0.4f ? geometry::make_cuboid({size(rng), size(rng), size(rng)})
              : r < 0.7f ? geometry::make_ball(size(rng))
                         : geometry::make_capsule_y(size(rng), size(rng) * 0.5f);
    b.sensor = pick(rng) < 0.2f;
    // The index i % 3 picks both the group bit and the body kind below. Group filters select one
    // of the same three bits, so they split the random colliders into thirds.
    b.collision_groups = {1u << (i % 3), 0xffffffffu, InteractionTestMode::And};
    Collider c = b.build().value();
    // About three in ten colliders stand alone and carry their own pose. For the others the pose
    // goes to the body, so filters that look at the body are exercised too.
    if (pick(rng) < 0.3f) {
      c.position = pose;
      all.push_back(w.colliders.insert(c));
    } else {
      RigidBodyBuilder bb = RigidBodyBuilder::of_kind(kinds[i % 3]);
      bb.pose = pose;
      all.push_back(w.colliders.insert_attached(c, w.bodies.insert(body_of(bb)), w.bodies).value());
    }
  }
  // Duplicates: two identical colliders tie exactly.
  all.push_back(w.colliders.insert(box_collider({1, 1, 1}, at(30, 0, 0))));
  all.push_back(w.colliders.insert(box_collider({1, 1, 1}, at(30, 0, 0))));
  w.sync();

  // Cycles through no filter, one flag bit, one group bit and one excluded collider. For flags, k
  // = 1, 5, 9, 13, 17 gives bits 1, 0, 4, 3, 2, so all five bits are tried.
  auto random_filter = [&](int k) {
    QueryFilter f;
    if (k % 4 == 1) f.flags = static_cast<std::uint32_t>(1u << (k % 5));
    if (k % 4 == 2) f.groups = InteractionGroups{0xffffffffu, 1u << (k % 3), InteractionTestMode::And};
    if (k % 4 == 3) f.exclude_collider = all[static_cast<std::size_t>(k) % all.size()];
    return f;
  };
  std::size_t ray_hits = 0, cast_hits = 0, ties = 0;
  for (int k = 0; k < 400; ++k) {
    const QueryFilter f = random_filter(k);
    const bool solid = k % 2 == 0;
    Ray ray{{pos(rng), pos(rng), pos(rng)}, {unit(rng), unit(rng), unit(rng)}};
    // Aims at the two identical boxes. Their near faces are at z = -1, so both are hit at time 9,
    // and the random colliders lie too far away to be in between.
    if (k % 50 == 0) ray = {{30, 0, -10}, {0, 0, 1}};
    const float max_toi = 40.f;
    // Starting at the limit and comparing strictly gives the loop the same exclusive limit as the
    // pipeline.
    float best = max_toi;
    std::set<ColliderHandle> best_set;
    for (const ColliderHandle h : all) {
      const Collider& c = w.colliders.index(h);
      if (!f.test(w.bodies, h, c)) continue;
      const auto hit = c.shape->cast_ray(c.position, ray, max_toi, solid);
      if (!hit || !(hit->time_of_impact < max_toi)) continue;
      if (hit->time_of_impact < best) {
        best = hit->time_of_impact;
        // A closer hit discards the earlier ties; an exactly equal one joins them. The comparison
        // can be exact because both sides run the same shape test on the same inputs.
        best_set = {h};
      } else if (hit->time_of_impact == best) {
        best_set.insert(h);
      }
    }
    const auto got = w.pipeline(f).cast_ray(ray, max_toi, solid);
    ASSERT_EQ(got.has_value(), !best_set.empty()) << k;
    if (!got) continue;
    ++ray_hits;
    ties += best_set.size() > 1 ? 1 : 0;
    EXPECT_EQ(got->second, best) << k;
    // The order in which the tree visits tied colliders is not fixed by this test, so any member
    // of the set is accepted.
    EXPECT_TRUE(best_set.count(got->first)) << k;
    const auto with_normal = w.pipeline(f).cast_ray_with_normal(ray, max_toi, solid);
    ASSERT_TRUE(with_normal);
    EXPECT_EQ(with_normal->second.time_of_impact, best);
  }
  const auto probe = geometry::make_ball(0.5f);
  for (int k = 0; k < 150; ++k) {
    const QueryFilter f = random_filter(k);
    const Isometry pose = at(pos(rng), pos(rng), pos(rng));
    const Vec3 vel{unit(rng) * 10.f, unit(rng) * 10.f, unit(rng) * 10.f};
    ShapeCastOptions o;
    o.max_time_of_impact = 3.f;
    o.stop_at_penetration = k % 3 != 0;
    float best = o.max_time_of_impact;
    std::set<ColliderHandle> best_set;
    for (const ColliderHandle h : all) {
      // The function applies the filter itself, so filtered colliders come back as NotCandidate
      // and are skipped with the misses.
      const ColliderCastResult r =
          cast_shape_against_collider(w.colliders, w.bodies, f, h.index, w.dispatcher, *probe, pose, vel, o);
      if (r.status != ColliderCastResult::Status::Hit) continue;
      if (r.hit.time_of_impact < best) {
        best = r.hit.time_of_impact;
        best_set = {h};
      } else if (r.hit.time_of_impact == best) {
        best_set.insert(h);
      }
    }
    const auto got = w.pipeline(f).cast_shape(pose, vel, *probe, o);
    ASSERT_EQ(got.has_value(), !best_set.empty()) << k;
    if (!got) continue;
    ++cast_hits;
    EXPECT_EQ(got->second.time_of_impact, best) << k;
    EXPECT_TRUE(best_set.count(got->first)) << k;
  }
  // These floors keep the test from passing with hardly any hits or ties compared.
  EXPECT_GT(ray_hits, 50u);
  EXPECT_GT(cast_hits, 20u);
  EXPECT_GT(ties, 0u);
}

}  // namespace
}  // namespace kelvo::physics

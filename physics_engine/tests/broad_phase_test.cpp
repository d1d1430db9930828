#include "kelvo/physics/geometry/broad_phase_bvh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "fw/testing/log_capture.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/world/physics_world.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KELVO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVO_TEST_ASAN 1
#endif
#endif
#if KELVO_TEST_ASAN
// The sanitizer runtime's count (its header is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif
#include "kelvo/physics/world/scenes.hpp"
#include "test_world.hpp"

namespace kelvo::physics {
namespace {

using test::at;
using test::body_of;
using test::box_collider;

using Pair = std::pair<ColliderHandle, ColliderHandle>;

// Bytes the process holds on the heap now (the sanitizer's allocator
// where it replaces malloc).
std::size_t heap_in_use() {
#if KELVO_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

struct Scene {
  IntegrationParameters params;
  RigidBodySet bodies;
  ColliderSet colliders;
  BroadPhaseBvh bp;
  std::vector<BroadPhasePairEvent> events;

  explicit Scene(BroadPhaseOptions o = {}) : bp(o) {}

  ColliderHandle add_box(Vec3 center, Vec3 half = {0.5f, 0.5f, 0.5f}) {
    Collider c = box_collider(half, Isometry::from_translation(center));
    c.active_collision_types = 0xffff;
    return colliders.insert(std::move(c));
  }
  void move(ColliderHandle h, Vec3 center) { colliders.get_mut(h)->set_position(Isometry::from_translation(center)); }
  // One broad-phase update as the step runs it, then the flags cleared.
  void update() {
    events.clear();
    const std::vector<ColliderHandle> modified = colliders.modified().handles();
    const std::vector<ColliderHandle> removed = colliders.take_removed();
    bp.update(params, colliders, bodies, modified, removed, events);
    test::settle(bodies, colliders);
  }
  std::set<Pair> pairs() const {
    std::set<Pair> s;
    bp.pairs().for_each([&](const Pair& p, std::uint32_t) { s.insert(p); });
    return s;
  }
};

BroadPhasePairEvent started(ColliderHandle a, ColliderHandle b) { return {BroadPhaseEventKind::Started, a, b}; }
BroadPhasePairEvent stopped(ColliderHandle a, ColliderHandle b) { return {BroadPhaseEventKind::Stopped, a, b}; }

TEST(BroadPhase, overlap_starts_once_and_small_motion_changes_nothing) {
  Scene s;
  const ColliderHandle a = s.add_box({0, 0, 0});
  const ColliderHandle b = s.add_box({0.9f, 0, 0});
  s.update();
  EXPECT_EQ(s.events, std::vector<BroadPhasePairEvent>{started(a, b)});
  // Less than the leaf margin: the loose leaf still holds the box.
  s.move(b, {0.91f, 0, 0});
  s.update();
  EXPECT_TRUE(s.events.empty());
  EXPECT_TRUE(s.bp.tree().changed_leaves().empty());
  // Nothing modified or removed: nothing reported.
  s.update();
  EXPECT_TRUE(s.events.empty());
  EXPECT_EQ(s.pairs().size(), 1u);
}

TEST(BroadPhase, two_changed_colliders_stopping_report_one_stop_smaller_first) {
  Scene s;
  const ColliderHandle a = s.add_box({0, 0, 0});
  const ColliderHandle b = s.add_box({0.9f, 0, 0});
  s.update();
  s.move(b, {-5, 0, 0});
  s.move(a, {5, 0, 0});
  s.update();
  EXPECT_EQ(s.events, std::vector<BroadPhasePairEvent>{stopped(a, b)});
  EXPECT_TRUE(s.pairs().empty());
  EXPECT_TRUE(s.bp.neighbours(a)->empty());
}

TEST(BroadPhase, removed_collider_pairs_leave_silently) {
  Scene s;
  const ColliderHandle a = s.add_box({0, 0, 0});
  const ColliderHandle b = s.add_box({0.9f, 0, 0});
  const ColliderHandle c = s.add_box({-0.9f, 0, 0});
  s.update();
  EXPECT_EQ(s.pairs().size(), 2u);
  s.colliders.remove(a, nullptr, s.bodies, false);
  // The freed slot is reused before the update; the newcomer is far away.
  const ColliderHandle d = s.add_box({50, 0, 0});
  EXPECT_EQ(d.index, a.index);
  s.update();
  EXPECT_TRUE(s.events.empty());
  EXPECT_TRUE(s.pairs().empty());
  EXPECT_TRUE(s.bp.neighbours(b)->empty());
  EXPECT_TRUE(s.bp.neighbours(c)->empty());
}

// Two overlapping boxes after their first update, a's groups changed:
// the next update takes a's leaf out and reinserts it.
struct RegroupedPair {
  Scene s;
  ColliderHandle a = s.add_box({0, 0, 0});
  ColliderHandle b = s.add_box({0.9f, 0, 0});
  RegroupedPair() {
    s.update();
    s.colliders.get_mut(a)->set_collision_groups({0x2, 0x2, InteractionTestMode::And});
  }
};

TEST(BroadPhase, group_change_reinserts_without_a_second_start) {
  RegroupedPair r;
  Scene& s = r.s;
  const ColliderHandle a = r.a, b = r.b;
  s.update();
  EXPECT_TRUE(s.events.empty());
  EXPECT_TRUE(s.bp.tree().contains(a.index));
  EXPECT_EQ(s.pairs(), (std::set<Pair>{{a, b}}));
}

TEST(BroadPhase, pair_filter_table) {
  struct Case {
    const char* name;
    bool same_body;
    InteractionGroups g1, g2;
    std::uint16_t types;
    RigidBodyKind k1, k2;
    bool pairs;
  };
  const InteractionGroups all{};
  const Case cases[] = {
      {"dynamic pair", false, all, all, 0x000f, RigidBodyKind::Dynamic, RigidBodyKind::Dynamic, true},
      {"same body", true, all, all, 0xffff, RigidBodyKind::Dynamic, RigidBodyKind::Dynamic, false},
      {"and mode disjoint", false, {1, 1, InteractionTestMode::And}, {2, 1, InteractionTestMode::And}, 0xffff,
       RigidBodyKind::Dynamic, RigidBodyKind::Dynamic, false},
      {"or mode one way", false, {1, 2, InteractionTestMode::Or}, {2, 4, InteractionTestMode::Or}, 0xffff,
       RigidBodyKind::Dynamic, RigidBodyKind::Dynamic, true},
      {"or against and", false, {1, 2, InteractionTestMode::Or}, {2, 4, InteractionTestMode::And}, 0xffff,
       RigidBodyKind::Dynamic, RigidBodyKind::Dynamic, false},
      {"fixed pair default types", false, all, all, 0x000f, RigidBodyKind::Fixed, RigidBodyKind::Fixed, false},
      {"fixed against dynamic", false, all, all, 0x000f, RigidBodyKind::Fixed, RigidBodyKind::Dynamic, true},
      {"proxy counts as dynamic", false, all, all, 0x0001, RigidBodyKind::ClusterProxy, RigidBodyKind::Dynamic, true},
      {"kinematic pair needs bit 10", false, all, all, 0x0400, RigidBodyKind::KinematicPositionBased,
       RigidBodyKind::KinematicPositionBased, true},
  };
  for (const Case& c : cases) {
    Scene s;
    RigidBody b1 = body_of(RigidBodyBuilder::of_kind(c.k1)), b2 = body_of(RigidBodyBuilder::of_kind(c.k2));
    const RigidBodyHandle h1 = s.bodies.insert(b1);
    const RigidBodyHandle h2 = c.same_body ? h1 : s.bodies.insert(b2);
    Collider c1 = box_collider({0.5f, 0.5f, 0.5f}), c2 = box_collider({0.5f, 0.5f, 0.5f}, at(0.5f, 0, 0));
    c1.collision_groups = c.g1;
    c2.collision_groups = c.g2;
    c1.active_collision_types = c2.active_collision_types = c.types;
    s.colliders.insert_attached(c1, h1, s.bodies).value();
    s.colliders.insert_attached(c2, h2, s.bodies).value();
    s.update();
    EXPECT_EQ(s.pairs().size(), c.pairs ? 1u : 0u) << c.name;
  }
}

TEST(BroadPhase, non_finite_box_gets_no_leaf) {
  Scene s;
  const ColliderHandle a = s.add_box({std::numeric_limits<float>::quiet_NaN(), 0, 0});
  s.update();
  EXPECT_FALSE(s.bp.tree().contains(a.index));
  EXPECT_FALSE(broad_phase_leaf(s.colliders, s.params, s.bodies, a, false).has_value());
}

TEST(BroadPhase, size_dependent_margin_table) {
  struct Case {
    Vec3 extents;
    float margin;
  };
  const Case cases[] = {{{1, 2, 3}, 0.125f}, {{0.1f, 2, 3}, 0.04f}, {{4, 4, 4}, 0.25f}};
  IntegrationParameters p;
  for (const Case& c : cases) {
    const Aabb box{{}, c.extents};
    EXPECT_FLOAT_EQ(broad_phase_leaf_margin(box, p, true), c.margin);
    EXPECT_FLOAT_EQ(broad_phase_leaf_margin(box, p, false), 0.04f);
  }
}

TEST(BroadPhase, box_widened_by_prediction_skin_and_body_margin) {
  Scene s;
  RigidBodyBuilder bb = RigidBodyBuilder::dynamic();
  bb.extra_aabb_margin = 0.3f;
  const RigidBodyHandle h = s.bodies.insert(body_of(bb));
  Collider c = box_collider({1, 1, 1});
  ASSERT_TRUE(c.set_contact_skin(0.1f));
  c.uses_body_margin = 1;
  const ColliderHandle ch = s.colliders.insert_attached(c, h, s.bodies).value();
  const Aabb box = s.colliders.index(ch).compute_broad_phase_aabb(s.params, s.bodies);
  EXPECT_FLOAT_EQ(box.maxs.x, 1.f + 0.3f + 0.01f + 0.1f);
  // Soft CCD prediction unites the box at the predicted pose.
  s.bodies.get_mut(h)->linvel = {60, 0, 0};
  ASSERT_TRUE(s.bodies.get_mut(h)->set_soft_ccd_prediction(0.5f));
  const Aabb predicted = s.colliders.index(ch).compute_broad_phase_aabb(s.params, s.bodies);
  EXPECT_FLOAT_EQ(predicted.maxs.x, 1.f + 0.5f + 0.01f + 0.1f);
  EXPECT_FLOAT_EQ(predicted.mins.x, -1.f - 0.3f - 0.01f - 0.1f);
}

TEST(BroadPhase, leaf_updates_between_updates_are_examined_at_the_next) {
  Scene s;
  const ColliderHandle a = s.add_box({0, 0, 0});
  const ColliderHandle b = s.add_box({5, 0, 0});
  s.update();
  EXPECT_TRUE(s.pairs().empty());
  s.bp.update_collider_leaf(s.params, b, Aabb::from_half_extents({0.8f, 0, 0}, {0.5f, 0.5f, 0.5f}));
  s.update();
  EXPECT_EQ(s.events, std::vector<BroadPhasePairEvent>{started(a, b)});
}

// Random worlds: boxes move, change groups and types, are removed and
// replaced over many updates. After each update the pair set must equal
// the overlapping loose leaves that pass the filter (pairs already known
// stay while their leaves overlap), starts must name new pairs only and a
// removed collider's pairs must leave without a stop.
TEST(BroadPhase, randomised_against_brute_force) {
  for (const bool adaptive : {false, true}) {
    Scene s(BroadPhaseOptions{.adaptive_margin = adaptive});
    std::mt19937 rng(adaptive ? 7 : 11);
    std::uniform_real_distribution<float> pos(0.f, 12.f), step(-0.3f, 0.3f), jump(0.f, 1.f);
    std::uniform_int_distribution<int> groups(1, 3);
    std::vector<ColliderHandle> live;
    std::map<std::uint32_t, Vec3> centers;
    auto random_box = [&] {
      const Vec3 c{pos(rng), pos(rng), pos(rng)};
      const ColliderHandle h = s.add_box(c, {0.3f + 0.4f * jump(rng), 0.5f, 0.3f + 0.4f * jump(rng)});
      live.push_back(h);
      centers[h.index] = c;
    };
    for (int i = 0; i < 150; ++i) random_box();
    std::set<Pair> known;
    std::size_t total_starts = 0, total_stops = 0, total_silent = 0;
    for (int round = 0; round < 120; ++round) {
      std::vector<ColliderHandle> gone;
      for (std::size_t k = 0; k < live.size();) {
        const float r = jump(rng);
        const ColliderHandle h = live[k];
        if (r < 0.03f) {
          s.colliders.remove(h, nullptr, s.bodies, false);
          gone.push_back(h);
          live[k] = live.back();
          live.pop_back();
          continue;
        }
        if (r < 0.4f) {
          Vec3& c = centers[h.index];
          c = r < 0.05f ? Vec3{pos(rng), pos(rng), pos(rng)} : c + Vec3{step(rng), step(rng), step(rng)};
          s.move(h, c);
        } else if (r < 0.45f) {
          s.colliders.get_mut(h)->set_collision_groups(
              {static_cast<std::uint32_t>(groups(rng)), static_cast<std::uint32_t>(groups(rng)),
               r < 0.42f ? InteractionTestMode::Or : InteractionTestMode::And});
        }
        ++k;
      }
      const int added = static_cast<int>(gone.size());
      for (int i = 0; i < added; ++i) random_box();
      s.update();

      std::set<Pair> expect;
      for (std::size_t i = 0; i < live.size(); ++i) {
        for (std::size_t j = i + 1; j < live.size(); ++j) {
          ColliderHandle a = live[i], b = live[j];
          if (b.index < a.index) std::swap(a, b);
          const geometry::Bvh& t = s.bp.tree();
          if (!t.contains(a.index) || !t.contains(b.index) || !t.leaves_overlap(a.index, b.index)) continue;
          const Pair p{a, b};
          ColliderPairMap none;
          if (known.count(p) || broad_phase_pair_filter(s.colliders, none, s.bodies, a.index, b.index)) expect.insert(p);
        }
      }
      ASSERT_EQ(s.pairs(), expect) << "round " << round;
      std::set<Pair> starts, stops;
      for (const BroadPhasePairEvent& e : s.events) {
        const Pair p{e.collider1, e.collider2};
        EXPECT_LT(p.first.index, p.second.index);
        if (e.kind == BroadPhaseEventKind::Started) {
          EXPECT_TRUE(starts.insert(p).second) << "start reported twice";
          EXPECT_EQ(known.count(p), 0u) << "start of a known pair";
        } else {
          EXPECT_TRUE(stops.insert(p).second);
          for (const ColliderHandle g : gone) EXPECT_TRUE(p.first != g && p.second != g) << "stop of a removed collider";
        }
      }
      std::set<Pair> want_starts, want_stops;
      std::set_difference(expect.begin(), expect.end(), known.begin(), known.end(),
                          std::inserter(want_starts, want_starts.end()));
      for (const Pair& p : known) {
        if (expect.count(p)) continue;
        const bool removed = std::any_of(gone.begin(), gone.end(), [&](ColliderHandle g) { return p.first == g || p.second == g; });
        if (!removed) want_stops.insert(p);
      }
      EXPECT_EQ(starts, want_starts) << "round " << round;
      EXPECT_EQ(stops, want_stops) << "round " << round;
      for (const ColliderHandle h : live) {
        const std::vector<ColliderHandle>* n = s.bp.neighbours(h);
        const std::size_t degree = std::count_if(expect.begin(), expect.end(), [&](const Pair& p) {
          return p.first == h || p.second == h;
        });
        EXPECT_EQ(n == nullptr ? 0u : n->size(), degree);
      }
      total_starts += starts.size();
      total_stops += stops.size();
      total_silent += known.size() - (expect.size() - starts.size()) - stops.size();
      known = expect;
    }
    // The run must exercise every path it checks.
    EXPECT_GT(total_starts, 500u);
    EXPECT_GT(total_stops, 200u);
    EXPECT_GT(total_silent, 20u);
  }
}

}  // namespace
}  // namespace kelvo::physics

namespace kelvo::physics {
namespace {

TEST(BroadPhase, handles_listed_twice_and_stale_handles_are_harmless) {
  Scene s;
  const ColliderHandle a = s.add_box({0, 0, 0});
  const ColliderHandle b = s.add_box({0.9f, 0, 0});
  const std::vector<ColliderHandle> twice{a, b, a, ColliderHandle{40, 3}};
  const std::vector<ColliderHandle> stale_removed{ColliderHandle{41, 0}};
  s.bp.update(s.params, s.colliders, s.bodies, twice, stale_removed, s.events);
  EXPECT_EQ(s.events, std::vector<BroadPhasePairEvent>{started(a, b)});
  EXPECT_EQ(s.bp.tree().leaf_count(), 2u);
  test::settle(s.bodies, s.colliders);
  // A's slot goes to C; A's old handle listed as removed again must not
  // take C's leaf or pairs.
  s.colliders.remove(a, nullptr, s.bodies, false);
  s.update();
  const ColliderHandle c = s.add_box({0.5f, 0, 0});
  ASSERT_EQ(c.index, a.index);
  s.update();
  EXPECT_EQ(s.events, std::vector<BroadPhasePairEvent>{started(c, b)});
  const std::vector<ColliderHandle> old_a{a};
  s.events.clear();
  s.bp.update(s.params, s.colliders, s.bodies, {}, old_a, s.events);
  EXPECT_TRUE(s.events.empty());
  EXPECT_TRUE(s.bp.tree().contains(c.index));
  EXPECT_EQ(s.pairs(), (std::set<Pair>{{c, b}}));
}

TEST(BroadPhase, disabled_collider_listed_as_removed_loses_its_pairs_silently) {
  Scene s;
  const ColliderHandle a = s.add_box({0, 0, 0});
  const ColliderHandle b = s.add_box({0.9f, 0, 0});
  s.update();
  s.colliders.get_mut(a)->set_enabled(false);
  // The step lists modified colliders that are no longer enabled as removed.
  const std::vector<ColliderHandle> modified = s.colliders.modified().handles();
  s.events.clear();
  s.bp.update(s.params, s.colliders, s.bodies, modified, modified, s.events);
  test::settle(s.bodies, s.colliders);
  EXPECT_TRUE(s.events.empty());
  EXPECT_TRUE(s.pairs().empty());
  EXPECT_FALSE(s.bp.tree().contains(a.index));
  s.colliders.get_mut(a)->set_enabled(true);
  s.update();
  EXPECT_EQ(s.events, std::vector<BroadPhasePairEvent>{started(a, b)});
}

// The guard boxes leave out the walks of leaves whose guard neighbours
// start nothing. A world of touching boxes that mostly jitter (the walks
// left out), some of which jump across it or are removed and replaced
// (guard boxes replaced, pairs started and stopped, slots reused) or
// change groups, run with and without the guard boxes: every update must
// report the same events in the same order and keep the same pairs. For
// ten updates a third of the boxes jump each time, which drops the guard
// lists; they are built again once the world settles.
TEST(BroadPhase, guard_boxes_report_what_every_walk_reports) {
  for (const bool adaptive : {false, true}) {
    Scene guarded(BroadPhaseOptions{.adaptive_margin = adaptive});
    Scene walking(BroadPhaseOptions{.adaptive_margin = adaptive, .guards_disabled = true});
    std::mt19937 rng(adaptive ? 5 : 3);
    // Jitter past the leaf margin (0.04, or 0.125 for these boxes when
    // adaptive) so that most leaves change every update.
    const float j = adaptive ? 0.15f : 0.05f;
    std::uniform_real_distribution<float> unit(0.f, 1.f), jitter(-j, j), far(0.f, 6.f);
    std::vector<ColliderHandle> live;
    std::map<std::uint32_t, Vec3> homes;
    auto add = [&](Vec3 c) {
      const ColliderHandle h = guarded.add_box(c);
      ASSERT_EQ(walking.add_box(c), h);
      live.push_back(h);
      homes[h.index] = c;
    };
    for (int x = 0; x < 6; ++x)
      for (int y = 0; y < 6; ++y)
        for (int z = 0; z < 3; ++z) add({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    std::size_t starts = 0, stops = 0, changed = 0, walks = 0;
    bool dropped = false;
    for (int round = 0; round < 150; ++round) {
      const bool storm = round >= 50 && round < 60;
      for (std::size_t k = 0; k < live.size();) {
        const ColliderHandle h = live[k];
        const float r = unit(rng);
        if (r < 0.01f) {
          guarded.colliders.remove(h, nullptr, guarded.bodies, false);
          walking.colliders.remove(h, nullptr, walking.bodies, false);
          live[k] = live.back();
          live.pop_back();
          add({far(rng), far(rng), far(rng)});
          continue;
        }
        Vec3& home = homes[h.index];
        if (r < 0.04f || (storm && r < 0.35f)) home = {far(rng), far(rng), far(rng)};
        if (r < 0.05f) {
          const InteractionGroups g{r < 0.045f ? 0x1u : 0x3u, 0x1u, InteractionTestMode::And};
          guarded.colliders.get_mut(h)->set_collision_groups(g);
          walking.colliders.get_mut(h)->set_collision_groups(g);
        }
        const Vec3 at = home + Vec3{jitter(rng), jitter(rng), jitter(rng)};
        guarded.move(h, at);
        walking.move(h, at);
        ++k;
      }
      guarded.update();
      walking.update();
      ASSERT_EQ(guarded.events, walking.events) << "round " << round;
      ASSERT_EQ(guarded.pairs(), walking.pairs()) << "round " << round;
      for (const BroadPhasePairEvent& e : guarded.events) ++(e.kind == BroadPhaseEventKind::Started ? starts : stops);
      EXPECT_EQ(walking.bp.last_walk_count(), walking.bp.last_changed_leaf_count());
      if (round > 50 && round < 70)
        dropped = dropped || guarded.bp.last_walk_count() == guarded.bp.last_changed_leaf_count();
      if (round < 50 || round >= 90) {
        changed += guarded.bp.last_changed_leaf_count();
        walks += guarded.bp.last_walk_count();
      }
    }
    // Every path ran: most changed leaves settled without a walk before
    // the jumps and again after them, the guard lists were dropped in
    // between, and the jumps started and stopped pairs.
    EXPECT_GT(starts, 300u);
    EXPECT_GT(stops, 300u);
    EXPECT_LT(2 * walks, changed);
    EXPECT_GT(walks, 50u);
    EXPECT_TRUE(dropped);
  }
}

// A collider removed and its slot taken by a newcomer, neither listed to
// the broad phase (the old leaf stays): the moved neighbour's check must
// see a new collider in that slot (not the known neighbour it remembers)
// and start the pair, as its walk does.
TEST(BroadPhase, unreported_removal_with_the_slot_reused_starts_the_pair_as_a_walk_does) {
  Scene guarded;
  Scene walking(BroadPhaseOptions{.guards_disabled = true});
  std::vector<ColliderHandle> hs;
  for (Scene* s : {&guarded, &walking}) {
    hs = {s->add_box({0, 0, 0}), s->add_box({0.9f, 0, 0})};
    s->update();
  }
  const ColliderHandle a = hs[0], b = hs[1];
  ColliderHandle c;
  for (int round = 0; round < 4; ++round) {
    for (Scene* s : {&guarded, &walking}) {
      if (round == 2) {
        s->colliders.remove(b, nullptr, s->bodies, false);
        s->colliders.clear_removed();
        c = s->add_box({0.9f, 0, 0});
        c = s->colliders.get_unknown_gen(c.index)->first;
      }
      s->move(a, {round % 2 == 0 ? 0.06f : 0.f, 0, 0});
      if (round != 2) {
        s->update();
        continue;
      }
      // Neither the removal nor the newcomer is listed: only a moved.
      s->events.clear();
      const std::vector<ColliderHandle> modified{a};
      s->bp.update(s->params, s->colliders, s->bodies, modified, {}, s->events);
      test::settle(s->bodies, s->colliders);
    }
    ASSERT_EQ(guarded.events, walking.events) << "round " << round;
    if (round == 2) {
      ASSERT_EQ(c.index, b.index);
      EXPECT_EQ(guarded.events, std::vector<BroadPhasePairEvent>{started(a, c)});
    }
  }
}

// A collider taken out for reinsertion that gets no leaf back (its box
// is no longer finite) must leave its guard neighbours' lists: a moved
// neighbour checks those lists next and would read a leaf that is gone.
TEST(BroadPhase, leaf_taken_out_for_good_leaves_the_guard_lists) {
  RegroupedPair r;
  Scene& s = r.s;
  const ColliderHandle a = r.a, b = r.b;
  s.move(a, {std::numeric_limits<float>::quiet_NaN(), 0, 0});
  s.update();
  EXPECT_FALSE(s.bp.tree().contains(a.index));
  s.move(b, {1.2f, 0, 0});
  s.update();
  EXPECT_TRUE(s.events.empty());
  EXPECT_EQ(s.bp.last_walk_count(), 0u);
}

TEST(BroadPhase, optimisation_is_deferred_without_removal_and_runs_at_the_next_update) {
  Scene s;
  std::vector<ColliderHandle> hs;
  for (int i = 0; i < 64; ++i) hs.push_back(s.add_box({static_cast<float>(i) * 3.f, 0, 0}));
  s.update();
  EXPECT_FALSE(s.bp.optimisation_pending());
  // Every leaf escapes its loose box in place: large changes make the
  // optimisation due at once, and with nothing removed it is deferred.
  for (int i = 0; i < 64; ++i) s.move(hs[i], {static_cast<float>(i) * 3.f + 1.f, 0, 0});
  s.update();
  EXPECT_TRUE(s.bp.optimisation_pending());
  EXPECT_EQ(s.bp.enlargements(), 0u);
  s.update();
  EXPECT_FALSE(s.bp.optimisation_pending());
  // The parked-tree path: taken out, optimised by the caller, installed.
  for (int i = 0; i < 64; ++i) s.move(hs[i], {static_cast<float>(i) * 3.f + 2.f, 0, 0});
  s.update();
  ASSERT_TRUE(s.bp.optimisation_pending());
  geometry::Bvh t = s.bp.take_tree_for_optimisation();
  EXPECT_TRUE(s.bp.tree().is_empty());
  t.optimize_incremental();
  t.refit();
  s.bp.install_tree(std::move(t));
  EXPECT_EQ(s.bp.tree().leaf_count(), 64u);
  const geometry::Ray ray{{-5, 0, 0}, {1, 0, 0}};
  std::size_t seen = 0;
  s.bp.tree().traverse_ray(ray, 1000.f, [&](std::uint32_t, float) -> std::optional<float> {
    ++seen;
    return std::nullopt;
  });
  EXPECT_EQ(seen, 64u);
}

}  // namespace
}  // namespace kelvo::physics

namespace kelvo::physics {
namespace {

// Four boxes at one point overlap in six pairs; a budget of three keeps
// the first three, refuses the rest and reports the overflow once until
// the pair count falls below the budget again.
TEST(BroadPhase, pairs_past_the_budget_are_refused_and_the_overflow_is_reported_once) {
  Scene s(BroadPhaseOptions{.pair_budget = 3});
  std::vector<ColliderHandle> boxes;
  for (int i = 0; i < 4; ++i) boxes.push_back(s.add_box({0.1f * static_cast<float>(i), 0, 0}));
  s.update();
  EXPECT_EQ(s.bp.pairs().size(), 3u);
  EXPECT_EQ(s.events.size(), 3u);
  for (const BroadPhasePairEvent& e : s.events) EXPECT_EQ(e.kind, BroadPhaseEventKind::Started);
  EXPECT_EQ(s.bp.last_refused_pairs(), 3u);
  EXPECT_TRUE(s.bp.take_budget_overflow());
  EXPECT_FALSE(s.bp.take_budget_overflow());
  // Still full: the moved leaves are refused again, silently.
  for (int i = 0; i < 4; ++i) s.move(boxes[i], {0.1f * static_cast<float>(i) + 0.2f, 0, 0});
  s.update();
  EXPECT_TRUE(s.events.empty());
  EXPECT_EQ(s.bp.pairs().size(), 3u);
  EXPECT_GT(s.bp.last_refused_pairs(), 0u);
  EXPECT_FALSE(s.bp.take_budget_overflow());
  // Apart: every pair lost, the episode ends; together again, a new one.
  for (int i = 0; i < 4; ++i) s.move(boxes[i], {10.f * static_cast<float>(i), 0, 0});
  s.update();
  EXPECT_EQ(s.bp.pairs().size(), 0u);
  EXPECT_EQ(s.bp.last_refused_pairs(), 0u);
  EXPECT_FALSE(s.bp.take_budget_overflow());
  for (int i = 0; i < 4; ++i) s.move(boxes[i], {0.1f * static_cast<float>(i), 0, 0});
  s.update();
  EXPECT_EQ(s.bp.pairs().size(), 3u);
  EXPECT_TRUE(s.bp.take_budget_overflow());
  EXPECT_EQ(BroadPhaseOptions{}.pair_budget, 250'000u);
}

// 2,000 boxes at one point overlap in about two million pairs; with a
// budget of 10,000 the update keeps that many and records nothing of the
// refused rest, so what it holds stays near the budget's size, not n².
TEST(BroadPhase, an_update_over_boxes_heaped_at_one_point_holds_memory_bounded_by_the_budget) {
  constexpr std::size_t BUDGET = 10'000;
  constexpr int BOXES = 2'000;
  Scene s(BroadPhaseOptions{.pair_budget = BUDGET});
  std::vector<ColliderHandle> boxes;
  for (int i = 0; i < BOXES; ++i) boxes.push_back(s.add_box({0.0001f * static_cast<float>(i), 0, 0}));
  const std::size_t overlaps = std::size_t{BOXES} * (BOXES - 1) / 2;
  const std::size_t before = heap_in_use();
  s.update();
  std::size_t held = heap_in_use() - before;
  EXPECT_EQ(s.bp.pairs().size(), BUDGET);
  EXPECT_EQ(s.bp.last_refused_pairs(), overlaps - BUDGET);
  EXPECT_TRUE(s.bp.take_budget_overflow());
  // Moving every box and quiet updates (the guard lists are built anew
  // after a run of them) grow nothing either.
  for (int round = 0; round < 20; ++round) {
    if (round == 0)
      for (int i = 0; i < BOXES; ++i) s.move(boxes[i], {0.0001f * static_cast<float>(i), 0.5f, 0});
    else
      s.move(boxes[static_cast<std::size_t>(round)], {0.0001f * static_cast<float>(round), 0.5001f, 0});
    s.update();
    held = std::max(held, heap_in_use() - before);
  }
  EXPECT_EQ(s.bp.pairs().size(), BUDGET);
  EXPECT_FALSE(s.bp.take_budget_overflow());
  // The tree, the kept pairs and their lists, and scratch: about 3 MB; a
  // guard list entry on each side of every refused overlap made it 19 MB.
  std::printf("broad phase over %d heaped boxes, budget %zu: %zu bytes held\n", BOXES, BUDGET, held);
  EXPECT_LT(held, std::size_t{8} << 20) << held;
}

struct BudgetEvents : EventHandler {
  std::vector<PairBudgetOverflowEvent> seen;
  void handle_pair_budget_overflow(const PairBudgetOverflowEvent& e) override { seen.push_back(e); }
};

// Thirty boxes dropped at one point (435 overlapping pairs) in a world
// whose budget is 40: the steps run, the narrow phase never holds more
// pairs than the budget, and the handler and the log hear of it once.
TEST(BroadPhase, a_world_heaped_past_its_pair_budget_steps_and_reports_once) {
  fw::testing::LogCapture log(fw::LogLevel::Warn);
  PhysicsWorld w;
  w.broad_phase = BroadPhaseBvh(BroadPhaseOptions{.pair_budget = 40});
  scenes::add_ground(w, 10.f);
  for (int i = 0; i < 30; ++i) scenes::add_box(w, {0.01f * static_cast<float>(i), 2.f, 0.f}, 1.f);
  BudgetEvents events;
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(w.step(w.hooks, events).has_value());
    EXPECT_LE(w.broad_phase.pairs().size(), 40u);
    EXPECT_LE(w.narrow_phase.contact_pair_count(), 40u);
  }
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0].budget, 40u);
  EXPECT_EQ(events.seen[0].pairs, 40u);
  EXPECT_GT(events.seen[0].refused, 0u);
  EXPECT_EQ(log.count("broad-phase pair budget of 40 pairs is full"), 1u);
}

// A thousand balls released at one point in a world whose budget is
// 5,000 pairs: the steps finish, the overflow is reported once, every
// body stays finite, and the heap does not grow by the half million
// overlaps.
TEST(BroadPhase, balls_released_at_one_point_past_the_budget_step_finitely_and_report_once) {
  constexpr int BALLS = 1'000;
  PhysicsWorld w;
  w.gravity = {};
  w.broad_phase = BroadPhaseBvh(BroadPhaseOptions{.pair_budget = 5'000});
  std::vector<RigidBodyHandle> balls;
  for (int i = 0; i < BALLS; ++i) {
    RigidBodyBuilder b = RigidBodyBuilder::dynamic();
    b.pose = Isometry::from_translation({0.0001f * static_cast<float>(i % 10), 0.0001f * static_cast<float>(i / 10), 0.f});
    const RigidBodyHandle h = w.bodies.insert(b.build().value());
    ASSERT_TRUE(w.colliders.insert_attached(test::ball_collider(0.5f), h, w.bodies).has_value());
    balls.push_back(h);
  }
  BudgetEvents events;
  const std::size_t before = heap_in_use();
  std::size_t held = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(w.step(w.hooks, events).has_value());
    EXPECT_LE(w.narrow_phase.contact_pair_count(), 5'000u);
    held = std::max(held, heap_in_use() - before);
  }
  EXPECT_EQ(events.seen.size(), 1u);
  EXPECT_TRUE(w.pipeline.quarantined_bodies.empty());
  for (const RigidBodyHandle h : balls) {
    const RigidBody& b = w.bodies.index(h);
    EXPECT_TRUE(is_finite(b.position.translation) && is_finite(b.linvel));
  }
  // 5,000 contact pairs at a few kilobytes each, and the rest.
  std::printf("%d balls at one point, budget 5,000: %zu bytes held\n", BALLS, held);
  EXPECT_LT(held, std::size_t{48} << 20) << held;
}

}  // namespace
}  // namespace kelvo::physics

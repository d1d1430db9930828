/*
 * Checks the island manager on worlds whose contact table and islands are edited side by side.
 * Adding a contact merges persistent islands at once, while removing one leaves the island whole
 * until split_local consumes the split queue or split_global examines the split candidate. Tests
 * of splitting therefore remove a contact, run one of the two and compare island indices. Some
 * tests set flags, counts or the queue by hand to reach one branch.
 */
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"

#include <gtest/gtest.h>

#include <random>

#include "fw/testing/fatal.hpp"
#include "island_fixture.hpp"

namespace kelvo::physics {
namespace {

using test::check_islands;
using test::IslandWorld;

// Connected components of the current contact table, as sets of body
// indices; islands must equal them once the split queue is consumed.
std::set<std::set<std::size_t>> table_components(const IslandWorld& w) {
  std::vector<std::size_t> parent(w.body.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  auto find = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  auto index_of = [&](RigidBodyHandle h) {
    return static_cast<std::size_t>(std::find(w.body.begin(), w.body.end(), h) - w.body.begin());
  };
  // A repeated contact finds the same root on both sides and assigns it to itself, so duplicates
  // change nothing.
  for (const auto& e : w.contacts.edges) parent[find(index_of(e.b1))] = find(index_of(e.b2));
  std::map<std::size_t, std::set<std::size_t>> groups;
  for (std::size_t i = 0; i < parent.size(); ++i) groups[find(i)].insert(i);
  std::set<std::set<std::size_t>> out;
  for (auto& [r, g] : groups) out.insert(g);
  return out;
}

// Groups the bodies by the persistent index stored in them, then drops the indices, so the result
// can equal table_components although the two label their groups differently.
std::set<std::set<std::size_t>> island_components(const IslandWorld& w) {
  std::map<std::uint32_t, std::set<std::size_t>> groups;
  for (std::size_t i = 0; i < w.body.size(); ++i) groups[w.island_of(i)].insert(i);
  std::set<std::set<std::size_t>> out;
  for (auto& [r, g] : groups) out.insert(g);
  return out;
}

TEST(IslandManager, RandomContactChurnKeepsLinksAndMatchesComponents) {
  IslandWorld w;
  for (int i = 0; i < 24; ++i) w.add_body();
  check_islands(w);
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const int ops = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < ops; ++k) {
      // About three draws in five add a contact. The test for an empty table comes first because
      // the modulo below would otherwise divide by zero.
      if (w.contacts.edges.empty() || rng() % 5 < 3) {
        std::size_t a = rng() % w.body.size();
        std::size_t b = rng() % w.body.size();
        // Keeps a body from touching itself by taking the next one, with 23 wrapping to 0. The
        // same pair can still be drawn twice, so removing one contact need not separate its
        // bodies.
        if (a == b) b = (b + 1) % w.body.size();
        w.connect(a, b);
      } else {
        w.disconnect(static_cast<std::uint32_t>(rng() % w.contacts.edges.size()));
      }
      check_islands(w);
    }
    // Until this call the islands may be coarser than the true components, since removals only
    // queue work, so the two are compared afterwards.
    w.islands.split_local(w.bodies, w.ctx(), 1.f);
    check_islands(w);
    EXPECT_TRUE(w.islands.persistent().split_queue.empty());
    ASSERT_EQ(island_components(w), table_components(w)) << "round " << round;
  }
}

TEST(IslandManager, MergeMovesTheSmallerIslandAndTiesGoToTheFirst) {
  IslandWorld w;
  for (int i = 0; i < 5; ++i) w.add_body();
  w.connect(0, 1);  // equal sizes: island of body 1 moves into body 0's
  const std::uint32_t first = w.island_of(0);
  EXPECT_EQ(w.island_of(1), first);
  w.connect(2, 0);  // body 2 alone moves into the pair's island
  EXPECT_EQ(w.island_of(2), first);
  w.connect(3, 4);
  const std::uint32_t pair = w.island_of(3);
  // Body 3 comes first in this call, yet its island gives way: size decides, and the order of the
  // arguments counts only for ties.
  w.connect(3, 1);  // the pair of two moves into the island of three
  EXPECT_EQ(w.island_of(3), first);
  EXPECT_EQ(w.islands.persistent().get(pair), nullptr);
  check_islands(w);
}

TEST(IslandManager, LocalSplitSeparatesTwoStacks) {
  IslandWorld w;
  for (int i = 0; i < 8; ++i) w.add_body();
  for (int i = 0; i < 3; ++i) w.connect(i, i + 1);      // stack 0..3
  for (int i = 4; i < 7; ++i) w.connect(i, i + 1);      // stack 4..7
  const std::uint32_t bridge = w.connect(3, 4);
  EXPECT_EQ(w.island_of(0), w.island_of(7));
  w.disconnect(bridge);
  w.islands.split_local(w.bodies, w.ctx(), 1.f);
  check_islands(w);
  EXPECT_NE(w.island_of(0), w.island_of(7));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(w.island_of(i), w.island_of(0));
  for (int i = 5; i < 8; ++i) EXPECT_EQ(w.island_of(i), w.island_of(7));
  // Four bodies in a row have three contacts. The split must move the contact records along with
  // the bodies, or one side would count six.
  EXPECT_EQ(w.islands.persistent().get(w.island_of(0))->contact_edges.size(), 3u);
  EXPECT_EQ(w.islands.persistent().get(w.island_of(7))->contact_edges.size(), 3u);
}

// With their only contact gone the bodies are truly separate, yet both cases must leave them in
// one island and raise dirty to 1, so that the question stays open.
TEST(IslandManager, LocalSplitCountsInsteadOfSearchingWhenUnsure) {
  struct Case {
    const char* name;
    bool sleeping;
    float speed;
  };
  const Case cases[] = {{"sleeping island", true, 0.f}, {"both bodies fast", false, 10.f}};
  for (const Case& c : cases) {
    IslandWorld w;
    w.add_body();
    w.add_body();
    const std::uint32_t e = w.connect(0, 1);
    for (int i = 0; i < 2; ++i) w.bodies.index_mut_internal(w.body[i]).linvel = {c.speed, 0, 0};
    w.islands.persistent().index_mut(w.island_of(0)).sleeping = c.sleeping;
    w.disconnect(e);
    w.islands.split_local(w.bodies, w.ctx(), 1.f);
    EXPECT_EQ(w.island_of(0), w.island_of(1)) << c.name;
    EXPECT_EQ(w.islands.persistent().get(w.island_of(0))->dirty, 1u) << c.name;
  }
}

TEST(ConnectivitySearch, EdgeCases) {
  IslandWorld w;
  for (int i = 0; i < 6; ++i) w.add_body();
  ConnectivitySearch ws;
  // Direct contact: side 0 meets side 1 on its first expansion.
  w.connect(0, 1);
  const std::uint32_t isl = w.island_of(0);
  EXPECT_EQ(local_split::search_connection(w.bodies, w.ctx(), ws, isl, w.body[0], w.body[1]),
            (SearchResult{SearchOutcome::Met, 0}));
  // An isolated start: side 0 empties on the third turn.
  w.connect(2, 1);
  const std::uint32_t e3 = w.connect(3, 1);
  w.disconnect(e3);
  ASSERT_EQ(w.island_of(3), isl);
  EXPECT_EQ(local_split::search_connection(w.bodies, w.ctx(), ws, isl, w.body[3], w.body[2]),
            (SearchResult{SearchOutcome::Separated, 0}));
  EXPECT_EQ(ws.visited[0], std::vector<RigidBodyHandle>{w.body[3]});
  // Bodies of another island never connect: 4–5 touch body 3 only through
  // a body outside the island.
  w.connect(4, 5);
  w.bodies.index_mut_internal(w.body[4]).island_links.persistent = NO_INDEX;
  // Written straight into the table, since connect would also merge the islands. The contacts 3–4
  // and 4–2 form a path between the two starts, but it passes through body 4, whose persistent
  // index was cleared above.
  w.contacts.edges.push_back({w.collider[3], w.collider[4], w.body[3], w.body[4], true});
  w.contacts.edges.push_back({w.collider[4], w.collider[2], w.body[4], w.body[2], true});
  EXPECT_EQ(local_split::search_connection(w.bodies, w.ctx(), ws, isl, w.body[3], w.body[2]).kind,
            SearchOutcome::Separated);
}

TEST(ConnectivitySearch, LongChainsOnBothSidesRunOutOfBudget) {
  IslandWorld w;
  // Removing contact n / 2 = 1050 parts bodies 1050 and 1051 and leaves chains of 1051 and 1049
  // bodies. The search starts at the two cut ends and can neither meet nor empty a side before its
  // budget is spent.
  const int n = 2100;
  for (int i = 0; i < n; ++i) w.add_body();
  std::uint32_t middle = 0;
  for (int i = 0; i + 1 < n; ++i) {
    const std::uint32_t e = w.connect(i, i + 1);
    if (i == n / 2) middle = e;
  }
  w.disconnect(middle);
  ConnectivitySearch ws;
  const std::uint32_t isl = w.island_of(0);
  const auto r = local_split::search_connection(w.bodies, w.ctx(), ws, isl, w.body[n / 2], w.body[n / 2 + 1]);
  EXPECT_EQ(r.kind, SearchOutcome::Undecided);
}

TEST(IslandManager, SubstepGroupsReorderByExtraIterations) {
  IslandWorld w;
  const std::size_t pgs[] = {5, 0, 5};
  for (const std::size_t p : pgs) {
    const RigidBodyHandle h = w.add_body();
    w.bodies.index_mut_internal(h).additional_pgs_iterations = p;
  }
  const std::vector<RigidBodyHandle> before(w.islands.active_bodies().begin(), w.islands.active_bodies().end());
  const std::uint32_t v = w.islands.version();
  w.islands.build_substep_groups(w.bodies, w.ctx());
  const std::vector<RigidBodyHandle> after(w.islands.active_bodies().begin(), w.islands.active_bodies().end());
  // Bodies 0 and 2 both ask for 5 and keep their relative order; body 1 with 0 moves behind them.
  EXPECT_EQ(after, (std::vector<RigidBodyHandle>{before[0], before[2], before[1]}));
  // A group is a half-open range of the active list followed by its extra solver and PGS
  // iterations: {0, 2, 0, 5} covers positions 0 and 1.
  EXPECT_EQ(w.islands.substep_groups(), (std::vector<SubstepGroup>{{0, 2, 0, 5}, {2, 3, 0, 0}}));
  EXPECT_EQ(w.islands.version(), v + 1);
  check_islands(w);
}

TEST(IslandManager, SubstepGroupKeysSaturateAndSpreadOverContacts) {
  IslandWorld w;
  w.add_body();
  w.add_body();
  w.bodies.index_mut_internal(w.body[0]).additional_solver_iterations = 70000;
  w.connect(0, 1);
  w.islands.build_substep_groups(w.bodies, w.ctx());
  // 70000 is clamped to 65535, where 16-bit wrapping would give 4464. Body 1 asks for nothing
  // itself but takes the value through the contact, so both form one group.
  EXPECT_EQ(w.islands.substep_groups(), (std::vector<SubstepGroup>{{0, 2, 65535, 0}}));
}

TEST(IslandManager, DirtyTwoBodyIslandDoesNotSleep) {
  IslandWorld w;
  w.add_body();
  w.add_body();
  w.connect(0, 1);
  w.islands.persistent().built = true;
  w.islands.persistent().index_mut(w.island_of(0)).dirty = 1;
  // A hundred passes of 1/60 s give about 1.67 s at rest. The contact still holds, so it is the
  // dirty count that keeps the island awake.
  for (int i = 0; i < 100; ++i) w.islands.sleep_pass(w.bodies, w.ctx(), 1.f, 1.f / 60.f, {});
  EXPECT_FALSE(w.bodies.index(w.body[0]).sleeping);
  EXPECT_TRUE(w.islands.awake_island().has_value());
  // Once examined and found connected, the island is clean and sleeps.
  w.islands.split_global(w.bodies);
  for (int i = 0; i < 2; ++i) w.islands.sleep_pass(w.bodies, w.ctx(), 1.f, 1.f / 60.f, {});
  EXPECT_TRUE(w.bodies.index(w.body[0]).sleeping);
  EXPECT_FALSE(w.islands.awake_island().has_value());
  check_islands(w);
}

TEST(IslandManager, SingleBodyDirtyIslandIsCleanedWithoutUnion) {
  IslandWorld w;
  w.add_body();
  PersistentIslands& p = w.islands.persistent();
  p.epoch = 7;
  // A single body cannot come apart, so the count of 3 is simply reset to 0 and the next split is
  // put off to epoch 7 + 16 = 23.
  p.index_mut(w.island_of(0)).dirty = 3;
  p.split_candidate = w.island_of(0);
  w.islands.split_global(w.bodies);
  EXPECT_EQ(p.get(w.island_of(0))->dirty, 0u);
  EXPECT_EQ(p.get(w.island_of(0))->next_split_epoch, 7u + 16u);
  EXPECT_FALSE(p.split_candidate.has_value());
}

TEST(IslandManager, GlobalSplitKeepsTheLargestComponentsIndex) {
  IslandWorld w;
  for (int i = 0; i < 5; ++i) w.add_body();
  w.connect(0, 1);
  const std::uint32_t e = w.connect(1, 2);
  w.connect(2, 3);
  w.connect(3, 4);
  const std::uint32_t isl = w.island_of(0);
  w.disconnect(e);
  w.islands.persistent().split_queue.clear();
  w.islands.persistent().split_candidate = isl;
  w.islands.split_global(w.bodies);
  check_islands(w);
  // The cut between 1 and 2 leaves {0, 1} and {2, 3, 4}. The three keep the old index and the two
  // move to another.
  for (int i = 2; i < 5; ++i) EXPECT_EQ(w.island_of(i), isl);
  EXPECT_NE(w.island_of(0), isl);
  EXPECT_EQ(w.island_of(0), w.island_of(1));
}

TEST(IslandManager, EqualTimersPickTheLargerIslandAsSplitCandidate) {
  IslandWorld w;
  for (int i = 0; i < 4; ++i) w.add_body();
  w.connect(0, 1);
  w.connect(2, 3);
  w.islands.persistent().built = true;
  for (int i = 0; i < 4; ++i) {
    RigidBody& b = w.bodies.index_mut_internal(w.body[i]);
    b.sleep_timer = 1.f;
    w.islands.persistent().index_mut(b.island_links.persistent).dirty = 1;
  }
  w.islands.sleep_pass(w.bodies, w.ctx(), 1.f, 1.f / 60.f, {});
  // The two pairs are equal in size, timer and dirty count, so the higher island index decides.
  EXPECT_EQ(w.islands.persistent().split_candidate, std::max(w.island_of(0), w.island_of(2)));
}

TEST(IslandManager, WakingASleepingIslandWithNoneAwakeKeepsItsOrder) {
  IslandWorld w;
  for (int i = 0; i < 3; ++i) w.add_body();
  w.connect(0, 1);
  w.connect(1, 2);
  w.islands.persistent().built = true;
  for (int i = 0; i < 60; ++i) w.islands.sleep_pass(w.bodies, w.ctx(), 1.f, 1.f / 60.f, {});
  ASSERT_FALSE(w.islands.awake_island().has_value());
  const std::uint32_t sleeping_island = w.bodies.index(w.body[0]).island_links.island;
  const std::vector<RigidBodyHandle> order = *w.islands.island(sleeping_island);
  // Waking one body wakes all three. The sleeping island becomes the awake one under its own
  // index, so no body has to change its position.
  w.islands.wake_up(w.bodies, w.body[2], true);
  EXPECT_EQ(w.islands.awake_island(), sleeping_island);
  EXPECT_EQ(*w.islands.island(sleeping_island), order);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(w.bodies.index(w.body[i]).sleeping);
  check_islands(w);
}

TEST(IslandManager, PartOfTheAwakeIslandFallsAsleepAlone) {
  IslandWorld w;
  for (int i = 0; i < 3; ++i) w.add_body();
  w.connect(0, 1);
  w.islands.persistent().built = true;
  w.bodies.index_mut_internal(w.body[2]).normalized_linear_threshold = -1.f;  // never quiet
  std::vector<ColliderHandle> forgotten;
  for (int i = 0; i < 60; ++i)
    w.islands.sleep_pass(w.bodies, w.ctx(), 1.f, 1.f / 60.f, [&](ColliderHandle c) { forgotten.push_back(c); });
  EXPECT_TRUE(w.bodies.index(w.body[0]).sleeping);
  EXPECT_FALSE(w.bodies.index(w.body[2]).sleeping);
  EXPECT_EQ(w.islands.active_bodies().size(), 1u);
  EXPECT_EQ(forgotten.size(), 2u);
  check_islands(w);
}

TEST(IslandManager, RemovingABodyFromTheSetLeavesConsistentIslands) {
  IslandWorld w;
  for (int i = 0; i < 4; ++i) w.add_body();
  w.connect(0, 1);
  w.connect(2, 3);
  ASSERT_TRUE(w.bodies.remove(w.body[0], &w.islands, w.colliders, nullptr, nullptr, nullptr, true).has_value());
  w.contacts.edges.erase(w.contacts.edges.begin());
  w.body.erase(w.body.begin());
  w.collider.erase(w.collider.begin());
  check_islands(w);
  EXPECT_EQ(w.islands.active_bodies().size(), 3u);
  // Index 0 now means the former body 1, whose lost contact counts as one removal still to be
  // examined.
  EXPECT_EQ(w.islands.persistent().get(w.island_of(0))->dirty, 1u);
}

TEST(IslandManager, FixedBodiesLeaveEveryIsland) {
  IslandWorld w;
  w.add_body();
  w.add_body(RigidBodyBuilder::fixed());
  EXPECT_EQ(w.islands.active_bodies().size(), 1u);
  // Writing the kind directly tells the islands nothing. The track_body call that follows must
  // notice it and take the body out of both the active list and its persistent island.
  w.bodies.index_mut_internal(w.body[0]).kind = RigidBodyKind::Fixed;
  w.islands.track_body(w.body[0], w.bodies);
  EXPECT_TRUE(w.islands.active_bodies().empty());
  EXPECT_EQ(w.islands.persistent().live_count(), 0u);
  EXPECT_EQ(w.bodies.index(w.body[0]).island_links, IslandLinks{});
}

TEST(IslandManager, RemovalWithAStaleMovedBodyStops) {
  IslandWorld w;
  w.add_body();
  w.add_body();
  const IslandLinks links = w.bodies.index(w.body[0]).island_links;
  // The last entry of the island names a body that is gone.
  std::vector<RigidBodyHandle>& list = const_cast<std::vector<RigidBodyHandle>&>(*w.islands.island(links.island));
  // The hole left by a removed entry is filled with the last one, whose stored position must then
  // be updated. Index 999 does not exist in a set of two bodies, so the call has to stop.
  list.back() = RigidBodyHandle{999, 0};
  EXPECT_FATAL(w.islands.remove_body(w.body[0], links, w.bodies),
               "Internal error: bodies must be removed from islands on at a times");
}

}  // namespace
}  // namespace kelvo::physics

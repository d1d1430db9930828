/*
 * Exercises queries from matching to parallel iteration. Most tests build a QueryState from a
 * world, then wrap it in a Query together with a last-run tick and the current tick; the state
 * holds which tables match, and the two ticks decide what counts as added or changed. Many share a
 * five-entity fixture whose expected results are worked out from its component sets. The later
 * tests cover lookup errors, stale or foreign states, and access conflicts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "fw/ecs.hpp"
#include "fw/ecs/query_any_of.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"

namespace {

struct A {
  int v = 0;
};
struct B {
  int v = 0;
};
struct C {};

using fw::Entity;

// World with entities: e0 {A}, e1 {A,B}, e2 {B}, e3 {A,C}, e4 {A,B,C}.
struct Fixture {
  fw::World w;
  std::vector<Entity> e;
  Fixture() {
    e.push_back(w.spawn(A{0}).id());
    e.push_back(w.spawn(A{1}, B{1}).id());
    e.push_back(w.spawn(B{2}).id());
    e.push_back(w.spawn(A{3}, C{}).id());
    e.push_back(w.spawn(A{4}, B{4}, C{}).id());
  }
  // Collects the entities a query yields. D must be Entity itself or a tuple that starts with
  // Entity, since the id is taken from element 0. The result is sorted, so callers compare sets
  // and not iteration order. With the default last tick of 0, change filters compare against the
  // start of the world's ticks.
  template <class D, class... F>
  std::vector<Entity> run(fw::Tick last = fw::Tick{0}) {
    fw::QueryState<D, F...> s(w);
    fw::Query<D, F...> q(w, s, last, w.change_tick());
    std::vector<Entity> out;
    for (auto it = q.begin(); it != q.end(); ++it) {
      auto item = *it;
      if constexpr (std::is_same_v<D, Entity>) {
        out.push_back(item);
      } else {
        out.push_back(std::get<0>(item));
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(Query, filter_table) {
  Fixture f;
  auto ids = [&](std::initializer_list<int> l) {
    std::vector<Entity> v;
    for (int i : l) v.push_back(f.e[static_cast<std::size_t>(i)]);
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ((f.run<Entity, fw::With<A>>()), ids({0, 1, 3, 4}));
  EXPECT_EQ((f.run<Entity, fw::With<A>, fw::Without<B>>()), ids({0, 3}));
  EXPECT_EQ((f.run<std::tuple<Entity, const B&>, fw::Without<C>>()), ids({1, 2}));
  EXPECT_EQ((f.run<Entity, fw::Or<fw::With<B>, fw::With<C>>>()), ids({1, 2, 3, 4}));
  // The tuple inside Or means both: e1 and e4 have A and B, e3 and e4 have C. e2 has B alone and
  // stays out.
  EXPECT_EQ((f.run<Entity, fw::Or<std::tuple<fw::With<A>, fw::With<B>>, fw::With<C>>>()), ids({1, 3, 4}));
  // Option does not narrow the match, so even entities without B come back.
  EXPECT_EQ((f.run<std::tuple<Entity, fw::Option<const B&>>>()), ids({0, 1, 2, 3, 4}));
  EXPECT_EQ((f.run<std::tuple<Entity, fw::Has<C>>, fw::With<B>>()), ids({1, 2, 4}));

  // Added / Changed relative to a last-run tick.
  const fw::Tick before = f.w.change_tick();
  // Moves the world past `before`, so the writes below carry a newer tick than the spawns in the
  // fixture.
  f.w.increment_change_tick();
  f.w.get_mut<A>(f.e[1])->write().v = 10;
  f.w.get_mut<A>(f.e[3])->bypass_change_detection().v = 30;  // not marked
  f.w.insert(f.e[2], A{2});                                   // added
  // e1 was written through write(), and e2 counts because a newly added component is also changed.
  // e3 holds a new value but kept its old tick.
  EXPECT_EQ((f.run<Entity, fw::Changed<A>>(before)), ids({1, 2}));
  EXPECT_EQ((f.run<Entity, fw::Added<A>>(before)), ids({2}));
  // e2 passes as added; e3 and e4 pass through C, whatever their ticks.
  EXPECT_EQ((f.run<Entity, fw::Or<fw::Added<A>, fw::With<C>>>(before)), ids({2, 3, 4}));
}

TEST(Query, items_and_has_option) {
  Fixture f;
  fw::QueryState<std::tuple<Entity, const A&, fw::Option<const B&>, fw::Has<C>>> s(f.w);
  fw::Query q(f.w, s, fw::Tick{0}, f.w.change_tick());
  int with_b = 0, with_c = 0, sum = 0;
  for (auto [e, a, b, has_c] : q) {
    (void)e;
    sum += a.v;
    // Adds up B's values, not the number of entities that have one.
    if (b) with_b += b->v;
    if (has_c) ++with_c;
  }
  EXPECT_EQ(sum, 0 + 1 + 3 + 4);
  // e2's B of 2 is missing from the sum because the query requires A.
  EXPECT_EQ(with_b, 1 + 4);
  EXPECT_EQ(with_c, 2);
  EXPECT_EQ(q.count(), 4u);
}

// AnyOf matches entities with at least one member and hands each member as
// optional; a member that is only a presence test (Has) adds no read.
TEST(Query, any_of_matches_entities_with_at_least_one_member) {
  Fixture f;
  // Has C alone, so it can match only through the Has member.
  const Entity none = f.w.spawn(C{}).id();
  fw::QueryState<std::tuple<Entity, fw::AnyOf<const B&, fw::Has<C>>>> s(f.w);
  fw::Query q(f.w, s, fw::Tick{0}, f.w.change_tick());
  std::vector<Entity> seen;
  int b_sum = 0, c_count = 0;
  for (auto [e, any] : q) {
    auto& [b, has_c] = any;
    EXPECT_TRUE(b || has_c);
    seen.push_back(e);
    if (b) b_sum += b->v;
    if (has_c) ++c_count;
  }
  std::sort(seen.begin(), seen.end());
  std::vector<Entity> want = {f.e[1], f.e[2], f.e[3], f.e[4], none};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(seen, want);
  EXPECT_EQ(b_sum, 1 + 2 + 4);
  // e3, e4 and the extra entity.
  EXPECT_EQ(c_count, 3);
  EXPECT_FALSE(s.get_matched(f.w, f.e[0], fw::Tick{0}, f.w.change_tick()));  // only A

  const fw::QueryAccess access = s.access();
  // Has<C> leaves no trace in the reads. `with` is empty too, because neither member is required
  // by itself: an entity with only B or only C still matches.
  EXPECT_EQ(access.reads, std::vector<fw::ComponentId>{f.w.component_id<B>()});
  EXPECT_TRUE(access.with.empty());
}

TEST(Query, order_is_stable_across_identical_runs) {
  auto run_once = [] {
    fw::World w;
    // Left unsorted, since the order itself is under test. The inserts and despawns below mix up
    // the rows first: 0 and 15 get a B and are then despawned, 5 and 10 are despawned without one.
    std::vector<Entity> order;
    for (int i = 0; i < 20; ++i) {
      auto e = w.spawn(A{i}).id();
      if (i % 3 == 0) w.insert(e, B{i});
      if (i % 5 == 0) w.despawn(e);
    }
    fw::QueryState<Entity, fw::With<A>> s(w);
    fw::Query q(w, s, fw::Tick{0}, w.change_tick());
    for (Entity e : q) order.push_back(e);
    return order;
  };
  EXPECT_EQ(run_once(), run_once());
}

TEST(Query, get_error_kinds) {
  Fixture f;
  // Matches e1 and e2 only.
  fw::QueryState<fw::Mut<B>, fw::Without<C>> s(f.w);
  fw::Query q(f.w, s, fw::Tick{0}, f.w.change_tick());
  EXPECT_TRUE(q.get(f.e[1]).has_value());
  EXPECT_EQ(q.get(f.e[0]).error().kind, fw::QueryEntityErrorKind::QueryDoesNotMatch);  // no B
  EXPECT_EQ(q.get(f.e[4]).error().kind, fw::QueryEntityErrorKind::QueryDoesNotMatch);  // has C
  const Entity dead = f.e[2];
  f.w.despawn(dead);
  EXPECT_EQ(q.get(dead).error().kind, fw::QueryEntityErrorKind::NoSuchEntity);
  // Naming one entity twice would hand out two writers to the same B, so the whole call is refused
  // although e1 matches.
  auto many = q.get_many<2>({f.e[1], f.e[1]});
  EXPECT_EQ(many.error().kind, fw::QueryEntityErrorKind::AliasedMutability);
  // The dead entity was the third spawn, hence index 2.
  EXPECT_EQ(fw::to_string(q.get(dead).error()), "The entity with ID 2v1 does not exist");

  fw::QueryState<const A&> sa(f.w);
  fw::Query qa(f.w, sa, fw::Tick{0}, f.w.change_tick());
  const A& a = *qa.get(f.e[3]);
  EXPECT_EQ(a.v, 3);
  // Four entities have A, and single() accepts exactly one.
  EXPECT_EQ(qa.single().error(), fw::QuerySingleError::MultipleEntities);
}

TEST(Query, get_matched_sees_only_the_tables_matched_so_far) {
  Fixture f;
  struct Fresh {};
  fw::QueryState<const A&> s(f.w);
  const Entity known = f.w.spawn(A{7}, B{}, C{}).id();  // e4's table, matched already
  const Entity fresh = f.w.spawn(A{8}, Fresh{}).id();   // a table made after the state
  // get_matched does not look for new tables itself. The entity is alive and has an A, yet it is
  // reported as not matching until update_archetypes has run.
  EXPECT_EQ(s.get_matched(f.w, fresh, fw::Tick{0}, f.w.change_tick()).error().kind,
            fw::QueryEntityErrorKind::QueryDoesNotMatch);
  EXPECT_TRUE(s.get_matched(f.w, known, fw::Tick{0}, f.w.change_tick()).has_value());
  s.update_archetypes(f.w);
  ASSERT_TRUE(s.get_matched(f.w, fresh, fw::Tick{0}, f.w.change_tick()).has_value());
  EXPECT_EQ(s.get_matched(f.w, fresh, fw::Tick{0}, f.w.change_tick())->get().v, 8);
  f.w.despawn(fresh);
  EXPECT_EQ(s.get_matched(f.w, fresh, fw::Tick{0}, f.w.change_tick()).error().kind,
            fw::QueryEntityErrorKind::NoSuchEntity);
}

TEST(Query, state_with_another_world_is_fatal) {
  fw::World a, b;
  // The state is tied to `a` when it is built; handing it any other world must stop the program
  // instead of reading the wrong tables.
  fw::QueryState<const A&> s(a);
  EXPECT_FATAL(s.update_archetypes(b), "QueryState used with a World it was not created for");
}

}  // namespace

namespace {

struct Hp {
  int v = 0;
};

TEST(Query, par_for_each_visits_every_row_once) {
  // Comes before par_for_each, which needs the pools to run on.
  fw::testing::init_task_pools();
  fw::World w;
  for (int i = 0; i < 1000; ++i) w.spawn(Hp{i});
  fw::QueryState<fw::Mut<Hp>> s(w);
  fw::Query q(w, s, fw::Tick{0}, w.change_tick());
  // Atomic because the callback may run on several threads at once. The write to Hp needs no such
  // care as long as each row goes to one call.
  std::atomic<int> calls{0};
  q.par_for_each(64, [&](fw::Mut<Hp> hp) {
    hp.write().v += 1;
    ++calls;
  });
  EXPECT_EQ(calls.load(), 1000);
  long sum = 0;
  q.for_each([&](fw::Mut<Hp> hp) { sum += hp->v; });
  // The values 0 to 999 each went up by one, giving 1 + ... + 1000 = 500500. The count alone would
  // miss one row visited twice in place of another.
  EXPECT_EQ(sum, 1000L * 1001 / 2);
}

struct Armor {
  int v = 2;
};
void entity_ref_with_writer(fw::Query<fw::EntityRef> all, fw::Query<fw::Mut<Hp>> hp) {
  (void)all;
  (void)hp;
}

TEST(Query, entity_ref_reads_every_component_and_conflicts_with_writers) {
  fw::World w;
  const Entity e = w.spawn(Hp{1}, Armor{}).id();
  w.spawn(Armor{5});
  fw::QueryState<fw::EntityRef> s(w);
  fw::Query q(w, s, fw::Tick{0}, w.change_tick());
  int hp = 0, armor = 0;
  for (fw::EntityRef r : q) {
    // The second entity has no Hp, so get returns null for it; both have Armor, so the next line
    // dereferences without a test.
    if (auto* h = r.get<Hp>()) hp += h->v;
    armor += r.get<Armor>()->v;
  }
  EXPECT_EQ(hp, 1);
  // The default 2 plus 5.
  EXPECT_EQ(armor, 7);
  EXPECT_TRUE(q.get(e)->contains<Hp>());
  // EntityRef can read whatever an entity holds, so a writer of any component, here Hp, clashes
  // with it.
  EXPECT_FATAL(fw::run_system_once(w, fw::sys<entity_ref_with_writer>),
               "System {anonymous}::entity_ref_with_writer: parameter 1 accesses {anonymous}::Hp in a way that "
               "conflicts with parameter 0; make them disjoint with With/Without or use ParamSet");
}

}  // namespace

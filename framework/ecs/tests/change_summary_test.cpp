// Changed/Added filters pass over whole tables and whole chunks of rows
// through each column's and each chunk's newest tick. These tests spread one
// component over several tables and many chunks and check that a change made
// through every write path is still seen exactly once.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fw/ecs.hpp"
#include "fw/testing/task_pools.hpp"

namespace {

struct A {
  int v = 0;
  friend bool operator==(const A&, const A&) = default;
};
struct B {
  int v = 0;
};
struct C {};
struct D {
  int v = 0;
};

using fw::Entity;

// Four tables holding A ({A}, {A,B}, {A,C}, {A,B,C}), ten rows each.
struct Tables {
  fw::World w;
  std::vector<Entity> e;  // e[table * 10 + i]
  Tables() {
    for (int i = 0; i < 10; ++i) e.push_back(w.spawn(A{i}).id());
    for (int i = 0; i < 10; ++i) e.push_back(w.spawn(A{i}, B{i}).id());
    for (int i = 0; i < 10; ++i) e.push_back(w.spawn(A{i}, C{}).id());
    for (int i = 0; i < 10; ++i) e.push_back(w.spawn(A{i}, B{i}, C{}).id());
  }
  // Every way of walking a query, each must agree.
  template <class F>
  std::vector<std::vector<Entity>> seen(fw::Tick last_run) {
    fw::testing::init_task_pools();
    fw::QueryState<Entity, F> s(w);
    fw::Query<Entity, F> q(w, s, last_run, w.change_tick());
    std::vector<Entity> by_iter, by_for_each, by_par, by_par_chunks;
    for (Entity x : q) by_iter.push_back(x);
    q.for_each([&](Entity x) { by_for_each.push_back(x); });
    std::mutex m;
    // Batches of 3 cut every chunk; batches of 64 hold whole chunks.
    q.par_for_each(3, [&](Entity x) {
      std::lock_guard lock(m);
      by_par.push_back(x);
    });
    q.par_for_each(64, [&](Entity x) {
      std::lock_guard lock(m);
      by_par_chunks.push_back(x);
    });
    std::vector<std::vector<Entity>> all{by_iter, by_for_each, by_par, by_par_chunks};
    for (auto& v : all) std::sort(v.begin(), v.end());
    if (q.count() != by_iter.size()) all.push_back({});  // count disagrees: fail the comparison
    return all;
  }
};

struct WritePath {
  const char* name;
  bool added;  // the path adds A (Added<A> sees it too)
  std::function<Entity(Tables&)> apply;  // returns the entity it touched
};

template <class F>
void query_mut_write(Tables& t, Entity target, F&& how) {
  fw::QueryState<std::tuple<Entity, fw::Mut<A>>> s(t.w);
  fw::Query q(t.w, s, t.w.last_change_tick(), t.w.change_tick());
  q.for_each([&](std::tuple<Entity, fw::Mut<A>> item) {
    if (std::get<0>(item) == target) how(std::get<1>(item));
  });
}

TEST(ChangeSummary, one_change_in_one_of_several_tables_is_seen_once_per_write_path) {
  const std::vector<WritePath> paths = {
      {"get_mut write", false, [](Tables& t) { t.w.get_mut<A>(t.e[25])->write().v = 99; return t.e[25]; }},
      {"get_mut set_changed", false, [](Tables& t) { t.w.get_mut<A>(t.e[12])->set_changed(); return t.e[12]; }},
      {"get_mut set_if_neq", false, [](Tables& t) { t.w.get_mut<A>(t.e[39])->set_if_neq(A{-1}); return t.e[39]; }},
      {"get_mut set_last_changed", false,
       [](Tables& t) {
         auto m = t.w.get_mut<A>(t.e[3]);
         m->set_last_changed(t.w.change_tick());
         return t.e[3];
       }},
      {"query Mut write", false,
       [](Tables& t) { query_mut_write(t, t.e[31], [](fw::Mut<A> a) { a.write().v = 7; }); return t.e[31]; }},
      {"query Mut set_if_neq", false,
       [](Tables& t) { query_mut_write(t, t.e[17], [](fw::Mut<A> a) { a.set_if_neq(A{1234}); }); return t.e[17]; }},
      {"par_for_each Mut write", false,
       [](Tables& t) {
         fw::testing::init_task_pools();
         fw::QueryState<std::tuple<Entity, fw::Mut<A>>> s(t.w);
         fw::Query q(t.w, s, t.w.last_change_tick(), t.w.change_tick());
         const Entity target = t.e[28];
         q.par_for_each(2, [&](std::tuple<Entity, fw::Mut<A>> item) {
           if (std::get<0>(item) == target) std::get<1>(item).write().v = 5;
         });
         return target;
       }},
      {"insert over existing (same table)", false, [](Tables& t) { t.w.insert(t.e[14], A{8}); return t.e[14]; }},
      {"insert over existing while moving", false, [](Tables& t) { t.w.insert(t.e[5], A{8}, D{1}); return t.e[5]; }},
      {"insert new component", true,
       [](Tables& t) {
         const Entity x = t.w.spawn(B{3}).id();
         t.w.insert(x, A{3});
         return x;
       }},
      {"spawn", true, [](Tables& t) { return t.w.spawn(A{1}, B{2}, C{}).id(); }},
      {"spawn into a new table", true, [](Tables& t) { return t.w.spawn(A{1}, D{2}).id(); }},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.name);
    Tables t;
    // A system that saw everything up to now.
    const fw::Tick last_run = t.w.change_tick();
    t.w.increment_change_tick();
    t.w.clear_trackers();
    const Entity touched = p.apply(t);
    // Unrelated structural moves afterwards carry A's tick into other tables.
    t.w.insert(t.e[0], D{0});
    t.w.remove<B>(t.e[10]);

    const std::vector<Entity> once{touched};
    for (const auto& v : t.seen<fw::Changed<A>>(last_run)) EXPECT_EQ(v, once);
    const std::vector<Entity> added = p.added ? once : std::vector<Entity>{};
    for (const auto& v : t.seen<fw::Added<A>>(last_run)) EXPECT_EQ(v, added);
    for (const auto& v : t.seen<fw::Or<fw::Changed<A>, fw::Added<B>>>(last_run)) EXPECT_EQ(v, once);
    for (const auto& v : t.seen<std::tuple<fw::Changed<A>, fw::With<C>>>(last_run)) {
      EXPECT_EQ(v, t.w.contains<C>(touched) ? once : std::vector<Entity>{});
    }

    // The next run (last run = this run) sees nothing.
    const fw::Tick this_run = t.w.change_tick();
    t.w.increment_change_tick();
    for (const auto& v : t.seen<fw::Changed<A>>(this_run)) EXPECT_TRUE(v.empty());
    for (const auto& v : t.seen<fw::Added<A>>(this_run)) EXPECT_TRUE(v.empty());
  }
}

TEST(ChangeSummary, old_change_carried_into_a_quiet_table_is_still_seen) {
  Tables t;
  const fw::Tick reader_last_run = t.w.change_tick();
  t.w.increment_change_tick();
  t.w.get_mut<A>(t.e[2])->write().v = 50;  // changed in {A}
  t.w.increment_change_tick();
  t.w.increment_change_tick();
  // Moved into {A,B,C}, whose rows are all older than the reader's last run;
  // the move itself is no change of A.
  t.w.insert(t.e[2], B{1}, C{});
  for (const auto& v : t.seen<fw::Changed<A>>(reader_last_run)) EXPECT_EQ(v, std::vector<Entity>{t.e[2]});
  // A removed row leaves the column's tick summary as it was: still correct.
  t.w.despawn(t.e[2]);
  for (const auto& v : t.seen<fw::Changed<A>>(reader_last_run)) EXPECT_TRUE(v.empty());
}

TEST(ChangeSummary, stays_right_across_the_wrap_and_check_change_ticks) {
  Tables t;
  // Everything was written at the start; jump close to the wrap and clamp.
  t.w.set_change_tick_for_test(fw::Tick{0xFFFFFFF0u});
  t.w.check_change_ticks();
  const fw::Tick last_run{0xFFFFFFF0u};
  t.w.set_change_tick_for_test(fw::Tick{0xFFFFFFF4u});
  for (const auto& v : t.seen<fw::Changed<A>>(last_run)) EXPECT_TRUE(v.empty());
  // A write after the counter wrapped is newer than a last run before it.
  t.w.set_change_tick_for_test(fw::Tick{3});
  t.w.get_mut<A>(t.e[33])->write().v = 1;
  t.w.set_change_tick_for_test(fw::Tick{4});
  for (const auto& v : t.seen<fw::Changed<A>>(last_run)) EXPECT_EQ(v, std::vector<Entity>{t.e[33]});
  for (const auto& v : t.seen<fw::Changed<A>>(fw::Tick{3})) EXPECT_TRUE(v.empty());
  // A move at the wrapped tick carries the old, clamped tick: still old.
  t.w.insert(t.e[1], D{1});
  for (const auto& v : t.seen<fw::Changed<A>>(fw::Tick{3})) EXPECT_TRUE(v.empty());
}

// Rows read one by one (Ref ticks, no summaries): what the filters must yield.
template <bool AddedOnly>
std::vector<Entity> by_row_ticks(fw::World& w, fw::Tick last_run) {
  fw::QueryState<std::tuple<Entity, fw::Ref<A>>> s(w);
  fw::Query q(w, s, last_run, w.change_tick());
  std::vector<Entity> out;
  q.for_each([&](std::tuple<Entity, fw::Ref<A>> item) {
    const fw::Ref<A>& r = std::get<1>(item);
    if (AddedOnly ? r.is_added() : r.is_changed()) out.push_back(std::get<0>(item));
  });
  std::sort(out.begin(), out.end());
  return out;
}

// The whole-chunk test against the per-row one, bit by bit, for ticks at
// the edges that matter: equal to and next to the last run and this run,
// ahead of this run, at and past the clamp age, and across the wrap.
TEST(ChangeSummary, chunk_masks_agree_with_the_row_test_at_every_edge) {
  const std::uint32_t M = fw::MAX_CHANGE_AGE;
  struct Runs {
    std::uint32_t last, now;
  };
  const Runs runs[] = {{2, 4}, {0, 0}, {5, 5}, {0xffff'fff0u, 8}, {3, 3 + M}, {3, 3 + M + 9}, {7, 6}, {9, 0x8000'0100u}};
  std::mt19937 rng(5);
  for (const Runs& r : runs) {
    const fw::Tick last{r.last}, now{r.now};
    const std::uint32_t edges[] = {r.now,     r.now - 1, r.now + 1, r.last,    r.last + 1, r.last - 1,
                                   r.now - M, r.now - M - 1, r.now - M + 1, r.now + fw::CHECK_TICK_THRESHOLD, 0u,
                                   0xffff'ffffu};
    for (int round = 0; round < 20; ++round) {
      fw::Tick ticks[32];
      for (int i = 0; i < 32; ++i) {
        ticks[i] = fw::Tick{round == 0 ? edges[i % std::size(edges)]
                            : rng() % 2 ? edges[rng() % std::size(edges)]
                                        : static_cast<std::uint32_t>(rng())};
      }
      std::uint32_t want = 0;
      for (int i = 0; i < 32; ++i) want |= static_cast<std::uint32_t>(ticks[i].is_newer_than(last, now)) << i;
      SCOPED_TRACE("last " + std::to_string(r.last) + " now " + std::to_string(r.now));
      EXPECT_EQ(fw::detail::newer_mask32(ticks, last, now), want);
      for (std::size_t n : {0u, 1u, 17u, 31u}) {
        EXPECT_EQ(fw::detail::newer_mask(ticks, n, last, now), n == 0 ? 0u : want & (~0u >> (32 - n)));
      }
    }
  }
}

// Random histories over two tables of a few hundred rows each (several
// chunks): writes through every path, spawns one by one and in batches,
// despawns and moves that swap rows between chunks, and clamping. After each
// step every way of walking Changed/Added, from several earlier last runs,
// must yield exactly the rows whose own ticks are newer.
TEST(ChangeSummary, chunk_skipping_yields_exactly_the_rows_with_newer_ticks) {
  fw::testing::init_task_pools();
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    Tables t;
    std::vector<Entity> live;
    for (int i = 0; i < 600; ++i) live.push_back(i % 3 == 0 ? t.w.spawn(A{i}, B{i}).id() : t.w.spawn(A{i}).id());
    for (Entity x : t.e) t.w.despawn(x);
    std::vector<fw::Tick> runs{t.w.change_tick()};
    for (int step = 0; step < 40; ++step) {
      const int ops = 1 + static_cast<int>(pick(12));
      for (int k = 0; k < ops && !live.empty(); ++k) {
        const std::size_t i = pick(live.size());
        const Entity x = live[i];
        switch (pick(9)) {
          case 0: t.w.get_mut<A>(x)->write().v += 1; break;
          case 1: t.w.get_mut<A>(x)->set_last_changed(runs[pick(runs.size())]); break;
          case 2: query_mut_write(t, x, [](fw::Mut<A> a) { a.set_changed(); }); break;
          case 3:
            t.w.despawn(x);
            live[i] = live.back();
            live.pop_back();
            break;
          case 4:
            if (t.w.contains<C>(x)) {
              t.w.remove<C>(x);
            } else {
              t.w.insert(x, C{});
            }
            break;
          case 5: t.w.insert(x, A{7}); break;
          case 6: live.push_back(t.w.spawn(A{1}, B{1}).id()); break;
          case 7: {
            std::vector<std::tuple<A, B>> batch(pick(150), std::tuple<A, B>{A{2}, B{2}});
            t.w.spawn_batch(batch, [&](Entity y) { live.push_back(y); });
            break;
          }
          default: {
            // A parallel writer over chunks and batches that do not line up.
            fw::QueryState<std::tuple<Entity, fw::Mut<A>>> s(t.w);
            fw::Query q(t.w, s, t.w.last_change_tick(), t.w.change_tick());
            const std::uint64_t mask = rng();
            q.par_for_each(1 + pick(90), [&](std::tuple<Entity, fw::Mut<A>> item) {
              if ((mask >> (std::get<0>(item).index() % 61)) & 1) std::get<1>(item).write().v += 1;
            });
            break;
          }
        }
      }
      if (pick(10) == 0) t.w.check_change_ticks();
      for (int r = 0; r < 3; ++r) {
        const fw::Tick last_run = runs[pick(runs.size())];
        const auto changed = by_row_ticks<false>(t.w, last_run);
        const auto added = by_row_ticks<true>(t.w, last_run);
        // set_last_changed may leave a row's changed tick older than its added one.
        std::vector<Entity> either;
        std::set_union(changed.begin(), changed.end(), added.begin(), added.end(), std::back_inserter(either));
        for (const auto& v : t.seen<fw::Changed<A>>(last_run)) ASSERT_EQ(v, changed);
        for (const auto& v : t.seen<fw::Added<A>>(last_run)) ASSERT_EQ(v, added);
        for (const auto& v : t.seen<fw::Or<fw::Added<A>, fw::Changed<A>>>(last_run)) ASSERT_EQ(v, either);
      }
      runs.push_back(t.w.change_tick());
      t.w.increment_change_tick();
    }
  }
}

// Through systems (run by either executor): a writer touches one entity of a
// different table each frame, the reader counts Changed rows.
struct Frame {
  int n = 0;
};
struct Counts {
  std::vector<std::size_t> changed;
};
void rotate_writer(fw::ResMut<Frame> f, fw::Query<std::tuple<Entity, fw::Mut<A>>, fw::With<B>> q) {
  const int n = f->n;
  f.write().n += 1;
  if (n % 2 == 1) return;  // odd frames write nothing
  int i = 0;
  q.for_each([&](std::tuple<Entity, fw::Mut<A>> item) {
    if (i++ == n * 7 % 20) std::get<1>(item).write().v += 1;
  });
}
void changed_counter(fw::ResMut<Counts> c, fw::Query<Entity, fw::Changed<A>> q) {
  c.write().changed.push_back(q.count());
}

TEST(ChangeSummary, systems_see_each_frame_change_once) {
  Tables t;
  t.w.insert_resource(Frame{});
  t.w.insert_resource(Counts{});
  fw::Schedule s(fw::Label::intern("Frame"));
  s.add_systems(fw::chain(fw::sys<rotate_writer>, fw::sys<changed_counter>));
  for (int i = 0; i < 6; ++i) s.run(t.w);
  const std::vector<std::size_t> expected = {40, 0, 1, 0, 1, 0};  // first run sees every row as new
  EXPECT_EQ(t.w.resource<Counts>().changed, expected);
}

}  // namespace

namespace {

// Every row's changed tick of A and its column's and chunks' summaries.
struct ChangeState {
  std::vector<std::uint32_t> rows, chunks;
  std::uint32_t column = 0;
  friend bool operator==(const ChangeState&, const ChangeState&) = default;
};
ChangeState change_state(fw::World& w, Entity any) {
  auto& t = w.table(fw::TableId{w.entity_meta(any)->location.table});
  fw::detail::Column* c = t.column(w.component_id<A>());
  ChangeState s;
  for (std::size_t r = 0; r < t.size(); ++r) s.rows.push_back(c->changed()[r].value);
  for (std::size_t k = 0; k < fw::detail::chunk_count(t.size()); ++k) s.chunks.push_back(c->changed_chunks()[k].value);
  s.column = c->changed_summary()->value;
  return s;
}

}  // namespace

// for_each raises a chunk's summaries once after the chunk's rows; walking the
// query with its iterator marks row by row. Both must leave the same ticks and
// summaries, whichever rows of which table size are written and how.
TEST(ChangeSummary, for_each_leaves_the_ticks_and_summaries_a_row_by_row_walk_leaves) {
  struct Write {
    const char* name;
    std::function<void(std::size_t row, std::size_t n, fw::Mut<A>& a, fw::Tick now)> apply;
  };
  const std::vector<Write> writes = {
      {"none", [](std::size_t, std::size_t, fw::Mut<A>&, fw::Tick) {}},
      {"every row", [](std::size_t, std::size_t, fw::Mut<A>& a, fw::Tick) { a.write().v += 1; }},
      {"row 0", [](std::size_t r, std::size_t, fw::Mut<A>& a, fw::Tick) { if (r == 0) a.set_changed(); }},
      {"row 31", [](std::size_t r, std::size_t, fw::Mut<A>& a, fw::Tick) { if (r == 31) a.set_changed(); }},
      {"row 32", [](std::size_t r, std::size_t, fw::Mut<A>& a, fw::Tick) { if (r == 32) a.set_changed(); }},
      {"last row", [](std::size_t r, std::size_t n, fw::Mut<A>& a, fw::Tick) { if (r + 1 == n) a.write().v = 5; }},
      {"set_if_neq on odd values",
       [](std::size_t, std::size_t, fw::Mut<A>& a, fw::Tick) { a.set_if_neq(A{a->v & ~1}); }},
      {"bypass only", [](std::size_t, std::size_t, fw::Mut<A>& a, fw::Tick) { a.bypass_change_detection().v = 9; }},
      // An older tick than the run's goes to the summaries at once; it must not
      // lower them, nor hide a later write of the run in the same chunk.
      {"an older tick then the run's",
       [](std::size_t r, std::size_t, fw::Mut<A>& a, fw::Tick now) {
         if (r % 7 == 0) a.set_last_changed(fw::Tick{now.value - 1});
         if (r % 7 == 3) a.set_changed();
       }},
      {"a newer tick only",
       [](std::size_t r, std::size_t, fw::Mut<A>& a, fw::Tick now) {
         if (r == 33) a.set_last_changed(fw::Tick{now.value + 1});
       }},
  };
  for (std::size_t n : {std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{33}, std::size_t{64},
                        std::size_t{65}, std::size_t{100}}) {
    for (const Write& wr : writes) {
      SCOPED_TRACE(std::string(wr.name) + ", " + std::to_string(n) + " rows");
      fw::World by_rows, by_for_each;
      Entity in_rows{}, in_for_each{};
      for (std::size_t i = 0; i < n; ++i) {
        in_rows = by_rows.spawn(A{static_cast<int>(i)}).id();
        in_for_each = by_for_each.spawn(A{static_cast<int>(i)}).id();
      }
      // Two runs: the second finds the first's summaries already raised.
      for (int run = 0; run < 2; ++run) {
        for (fw::World* w : {&by_rows, &by_for_each}) {
          const fw::Tick now = w->increment_change_tick();
          fw::QueryState<std::tuple<Entity, fw::Mut<A>>> s(*w);
          fw::Query q(*w, s, fw::Tick{0}, now);
          std::size_t r = 0;
          if (w == &by_rows) {
            for (auto [e, a] : q) wr.apply(r++, n, a, now);
          } else {
            q.for_each([&](Entity, fw::Mut<A> a) { wr.apply(r++, n, a, now); });
          }
          ASSERT_EQ(r, n);
        }
        ASSERT_EQ(change_state(by_rows, in_rows), change_state(by_for_each, in_for_each)) << "run " << run;
      }
    }
  }
}

// A row body that throws still leaves the summaries of the rows it marked
// before, so a Changed filter sees them.
TEST(ChangeSummary, for_each_left_by_an_exception_keeps_the_marks_made_before_it) {
  fw::World w;
  std::vector<Entity> e;
  for (int i = 0; i < 40; ++i) e.push_back(w.spawn(A{i}).id());
  const fw::Tick before = w.increment_change_tick();  // the spawns' tick
  const fw::Tick now = w.increment_change_tick();
  fw::QueryState<fw::Mut<A>> s(w);
  fw::Query q(w, s, fw::Tick{0}, now);
  EXPECT_THROW(q.for_each([&](fw::Mut<A> a) {
    if (a->v == 35) throw std::runtime_error("stop");
    if (a->v == 3 || a->v == 34) a.write().v = -1;
  }),
               std::runtime_error);
  fw::QueryState<Entity, fw::Changed<A>> changed(w);
  std::vector<Entity> seen;
  fw::Query<Entity, fw::Changed<A>>(w, changed, before, w.increment_change_tick()).for_each([&](Entity x) {
    seen.push_back(x);
  });
  EXPECT_EQ(seen, (std::vector<Entity>{e[3], e[34]}));
}

TEST(ChangeSummary, for_each_through_an_optional_written_term_marks_only_where_it_is_present) {
  fw::World w;
  std::vector<Entity> with_b;
  for (int i = 0; i < 40; ++i) w.spawn(A{i});
  for (int i = 0; i < 40; ++i) with_b.push_back(w.spawn(A{i}, B{i}).id());
  const fw::Tick before = w.increment_change_tick();  // the spawns' tick
  fw::QueryState<std::tuple<const A&, fw::Option<fw::Mut<B>>>> s(w);
  fw::Query q(w, s, fw::Tick{0}, w.increment_change_tick());
  q.for_each([](const A& a, fw::Option<fw::Mut<B>> b) {
    if (b && (a.v == 0 || a.v == 33)) (*b).write().v = -1;
  });
  fw::QueryState<Entity, fw::Changed<B>> changed(w);
  std::vector<Entity> seen;
  fw::Query<Entity, fw::Changed<B>>(w, changed, before, w.increment_change_tick()).for_each([&](Entity x) {
    seen.push_back(x);
  });
  EXPECT_EQ(seen, (std::vector<Entity>{with_b[0], with_b[33]}));
}

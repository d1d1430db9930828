#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fw/ecs.hpp"
#include "fw/testing/fatal.hpp"

namespace {

struct Pos {
  float x = 0;
};
struct Vel {
  float v = 0;
};
struct Tag {};
struct Big {
  std::string text;
};

TEST(Entity, display_order_and_placeholder) {
  EXPECT_EQ(fw::to_string(fw::Entity::from_raw(5, 1)), "5v1");
  EXPECT_EQ(fw::to_string(fw::Entity::PLACEHOLDER), "PLACEHOLDER");
  // Order is generation first, then index.
  EXPECT_LT(fw::Entity::from_raw(9, 1), fw::Entity::from_raw(0, 2));
  const auto e = fw::Entity::from_raw(7, 3);
  EXPECT_EQ(fw::Entity::from_bits(e.to_bits()), e);
  EXPECT_EQ(e.index(), 7u);
  EXPECT_EQ(e.generation(), 3u);
}

TEST(Entity, freed_indices_are_reused_lifo_with_next_generation) {
  fw::World w;
  const auto a = w.spawn_empty().id();
  const auto b = w.spawn_empty().id();
  EXPECT_EQ(a, fw::Entity::from_raw(0, 1));
  EXPECT_EQ(b, fw::Entity::from_raw(1, 1));
  EXPECT_TRUE(w.despawn(a));
  EXPECT_TRUE(w.despawn(b));
  EXPECT_FALSE(w.despawn(b));
  EXPECT_FALSE(w.is_alive(a));
  EXPECT_EQ(w.spawn_empty().id(), fw::Entity::from_raw(1, 2));
  EXPECT_EQ(w.spawn_empty().id(), fw::Entity::from_raw(0, 2));
}

TEST(Entity, reserved_id_becomes_entity_at_flush) {
  fw::World w;
  const auto r1 = w.entities().reserve();
  const auto r2 = w.entities().reserve();
  EXPECT_NE(r1, r2);
  EXPECT_FALSE(w.is_alive(r1));
  w.insert(r2, Pos{2});  // a structural operation flushes first
  EXPECT_TRUE(w.is_alive(r1));
  EXPECT_EQ(w.get<Pos>(r2)->x, 2);
  EXPECT_FATAL(w.entity(fw::Entity::from_raw(99, 1)), "Entity 99v1 does not exist");
}

TEST(Entity, a_flush_materialises_flush_count_entities_each_placed_where_listed) {
  // Reservations take freed indices first, then fresh ones past the end.
  struct Case {
    int freed;
    int reserved;
  };
  for (const Case c : {Case{0, 0}, Case{0, 4}, Case{3, 2}, Case{3, 3}, Case{3, 5}}) {
    fw::World w;
    std::vector<fw::Entity> es;
    for (int i = 0; i < 4; ++i) es.push_back(w.spawn_empty().id());
    for (int i = 0; i < c.freed; ++i) EXPECT_TRUE(w.despawn(es[static_cast<std::size_t>(i)]));
    std::vector<fw::Entity> reserved;
    for (int i = 0; i < c.reserved; ++i) reserved.push_back(w.entities().reserve());
    const std::size_t before = w.entities().len();
    EXPECT_EQ(w.entities().flush_count(), static_cast<std::size_t>(c.reserved)) << c.freed << " " << c.reserved;
    w.flush();
    EXPECT_EQ(w.entities().len() - before, static_cast<std::size_t>(c.reserved));
    EXPECT_EQ(w.entities().flush_count(), 0u);
    // Each is placed where the empty table lists it: taking them out of it
    // one by one (each leaving by a swap-remove) leaves exactly the others.
    for (std::size_t i = 0; i < reserved.size(); ++i) w.insert(reserved[i], Pos{float(i)});
    std::vector<fw::Entity> empty;
    auto qs = w.query<std::tuple<fw::Entity>, fw::Without<Pos>>();
    fw::Query q(w, qs, fw::Tick{0}, w.change_tick());
    q.for_each([&](fw::Entity e) { empty.push_back(e); });
    std::vector<fw::Entity> expected(es.begin() + c.freed, es.end());
    std::sort(empty.begin(), empty.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(empty, expected) << c.freed << " " << c.reserved;
    for (std::size_t i = 0; i < reserved.size(); ++i) EXPECT_EQ(w.get<Pos>(reserved[i])->x, float(i));
  }
}

TEST(Storage, row_moves_keep_values) {
  fw::World w;
  std::vector<fw::Entity> es;
  for (int i = 0; i < 10; ++i) es.push_back(w.spawn(Pos{float(i)}, Big{fmt::format("n{}", i)}).id());
  // Move some rows to other tables and swap-remove others.
  for (int i = 0; i < 10; i += 2) w.insert(es[i], Vel{float(i) * 10});
  for (int i = 1; i < 10; i += 3) w.remove<Big>(es[i]);
  w.despawn(es[3]);
  for (int i = 0; i < 10; ++i) {
    if (i == 3) continue;
    ASSERT_NE(w.get<Pos>(es[i]), nullptr) << i;
    EXPECT_EQ(w.get<Pos>(es[i])->x, float(i));
    if (i % 3 == 1) {
      EXPECT_EQ(w.get<Big>(es[i]), nullptr);
    } else {
      EXPECT_EQ(w.get<Big>(es[i])->text, fmt::format("n{}", i));
    }
    EXPECT_EQ(w.get<Vel>(es[i]) != nullptr, i % 2 == 0);
  }
}

// One table filled by moves from three others in turn, each sharing a
// different pair of its columns: a move that paired its columns as for the
// previous source would put values in the wrong columns or miss one.
TEST(Storage, moves_into_one_table_from_sources_in_turn_keep_each_sources_values) {
  fw::World w;
  std::vector<fw::Entity> es;
  for (int i = 0; i < 12; ++i) {
    const float f = float(i);
    switch (i % 3) {
      case 0: es.push_back(w.spawn(Pos{f}, Big{fmt::format("n{}", i)}).id()); break;
      case 1: es.push_back(w.spawn(Pos{f}, Vel{f * 10}).id()); break;
      default: es.push_back(w.spawn(Vel{f * 10}, Big{fmt::format("n{}", i)}).id()); break;
    }
  }
  for (int i = 0; i < 12; ++i) {
    const float f = float(i);
    switch (i % 3) {
      case 0: w.insert(es[i], Vel{f * 10}); break;
      case 1: w.insert(es[i], Big{fmt::format("n{}", i)}); break;
      default: w.insert(es[i], Pos{f}); break;
    }
  }
  for (int i = 0; i < 12; ++i) {
    ASSERT_NE(w.get<Pos>(es[i]), nullptr) << i;
    ASSERT_NE(w.get<Vel>(es[i]), nullptr) << i;
    ASSERT_NE(w.get<Big>(es[i]), nullptr) << i;
    EXPECT_EQ(w.get<Pos>(es[i])->x, float(i)) << i;
    EXPECT_EQ(w.get<Vel>(es[i])->v, float(i) * 10) << i;
    EXPECT_EQ(w.get<Big>(es[i])->text, fmt::format("n{}", i)) << i;
  }
}

// What a world holds in its (Pos, Vel) table, row by row: entity, values and
// the ticks Pos was added and changed at.
struct PosVelRow {
  fw::Entity e;
  float x;
  float v;
  std::uint32_t added;
  std::uint32_t changed;
  friend bool operator==(const PosVelRow&, const PosVelRow&) = default;
};
std::vector<PosVelRow> pos_vel_rows(fw::World& w) {
  std::vector<PosVelRow> out;
  auto qs = w.query<std::tuple<fw::Entity, fw::Ref<Pos>, const Vel&>>();
  fw::Query q(w, qs, fw::Tick{0}, w.change_tick());
  q.for_each([&](fw::Entity e, fw::Ref<Pos> p, const Vel& v) {
    out.push_back({e, p->x, v.v, p.added().value, p.last_changed().value});
  });
  return out;
}

TEST(Storage, a_direct_spawn_leaves_what_spawn_empty_then_insert_leaves) {
  // Past every growth of the table and of the entity list on the way (their
  // first capacities and several doublings), with freed indices reused,
  // reserved ids flushed in between and the tick moving on.
  enum class Step { Spawn, Despawn, Reserve, Tick };
  std::vector<Step> script;
  for (int i = 0; i < 700; ++i) {
    script.push_back(Step::Spawn);
    if (i % 7 == 3) script.push_back(Step::Despawn);
    if (i % 53 == 5) script.push_back(Step::Reserve);
    if (i % 97 == 11) script.push_back(Step::Tick);
  }
  const auto play = [&](fw::World& w, bool direct) {
    std::vector<fw::Entity> live;
    int n = 0;
    for (Step s : script) {
      switch (s) {
        case Step::Spawn:
          if (direct) {
            live.push_back(w.spawn(Pos{float(n)}, Vel{float(-n)}).id());
          } else {
            const fw::Entity e = w.spawn_empty().id();
            w.insert(e, Pos{float(n)}, Vel{float(-n)});
            live.push_back(e);
          }
          ++n;
          break;
        case Step::Despawn:
          EXPECT_TRUE(w.despawn(live[live.size() / 2]));
          live.erase(live.begin() + static_cast<std::ptrdiff_t>(live.size() / 2));
          break;
        case Step::Reserve: (void)w.entities().reserve(); break;
        case Step::Tick: w.increment_change_tick(); break;
      }
    }
    for (std::size_t i = 0; i < live.size(); ++i) EXPECT_NE(w.get<Pos>(live[i]), nullptr) << i;
    return live;
  };
  fw::World direct;
  fw::World general;
  const auto direct_live = play(direct, true);
  const auto general_live = play(general, false);
  EXPECT_EQ(direct_live, general_live);
  EXPECT_EQ(direct.entities().len(), general.entities().len());
  EXPECT_EQ(pos_vel_rows(direct), pos_vel_rows(general));
}

// Every row of the (Pos, Vel) and the Pos-only table: entity, values and
// the added / changed ticks of each component.
struct TicksRow {
  fw::Entity e;
  float x;
  float v;
  std::uint32_t pos_added, pos_changed, vel_added, vel_changed;
  friend bool operator==(const TicksRow&, const TicksRow&) = default;
};
std::vector<TicksRow> rows_with_ticks(fw::World& w) {
  std::vector<TicksRow> out;
  auto both = w.query<std::tuple<fw::Entity, fw::Ref<Pos>, fw::Ref<Vel>>>();
  fw::Query(w, both, fw::Tick{0}, w.change_tick()).for_each([&](fw::Entity e, fw::Ref<Pos> p, fw::Ref<Vel> v) {
    out.push_back({e, p->x, v->v, p.added().value, p.last_changed().value, v.added().value, v.last_changed().value});
  });
  auto pos_only = w.query<std::tuple<fw::Entity, fw::Ref<Pos>>, fw::Without<Vel>>();
  fw::Query(w, pos_only, fw::Tick{0}, w.change_tick()).for_each([&](fw::Entity e, fw::Ref<Pos> p) {
    out.push_back({e, p->x, -1.0f, p.added().value, p.last_changed().value, 0, 0});
  });
  return out;
}

struct WatchLog {
  std::vector<std::string> lines;
};

TEST(Storage, an_insert_along_a_known_edge_leaves_what_the_general_insert_leaves) {
  // A hook on Vel's insertion (which changes nothing) sends every insert the
  // general way; the same script without it takes the known edge from the
  // second insert on.
  // Rows leave from the front, the middle and the end of their tables,
  // across ticks and chunk boundaries.
  const auto play = [](fw::World& w) {
    std::vector<fw::Entity> es;
    for (int i = 0; i < 150; ++i) es.push_back(w.spawn(Pos{float(i)}).id());
    w.increment_change_tick();
    for (int i = 0; i < 150; i += 2) w.insert(es[i], Vel{float(i)});
    w.increment_change_tick();
    for (int i = 0; i < 150; i += 6) w.remove<Vel>(es[i]);
    for (int i = 149; i >= 0; i -= 5) w.insert(es[i], Vel{float(-i)});  // some replace
    w.despawn(es[75]);
    w.increment_change_tick();
    for (int i = 1; i < 150; i += 4) w.insert(es[i], Vel{float(i * 3)});
    return rows_with_ticks(w);
  };
  fw::World known;
  fw::World general;
  static int hooked = 0;
  general.register_component_hooks<Vel>().on_insert = [](fw::DeferredWorld&, fw::HookContext) { ++hooked; };
  const auto general_rows = play(general);
  EXPECT_GT(hooked, 100);
  EXPECT_EQ(play(known), general_rows);
}

TEST(Storage, an_insert_along_a_known_edge_still_runs_what_came_to_watch_it) {
  // The edge (Pos) -> (Pos, Vel) is known after the first insert; hooks and
  // observers that come later, and a replaced value, still get their calls.
  fw::World w;
  w.insert_resource(WatchLog{});
  const auto& log = w.resource<WatchLog>().lines;
  const fw::Entity a = w.spawn(Pos{1}).id();
  const fw::Entity b = w.spawn(Pos{2}).id();
  const fw::Entity c = w.spawn(Pos{3}).id();
  w.insert(a, Vel{1});
  fw::add_observer(w, [](fw::On<fw::Add, Vel>, fw::ResMut<WatchLog> l) { l.write().lines.push_back("add"); });
  fw::add_observer(w, [](fw::On<fw::Replace, Vel>, fw::ResMut<WatchLog> l) { l.write().lines.push_back("replace"); });
  w.insert(b, Vel{2});
  EXPECT_EQ(log, (std::vector<std::string>{"add"}));
  w.insert(b, Vel{3});
  EXPECT_EQ(log, (std::vector<std::string>{"add", "replace"}));
  w.insert(c, Vel{4});
  EXPECT_EQ(log, (std::vector<std::string>{"add", "replace", "add"}));
  EXPECT_EQ(w.get<Vel>(b)->v, 3.0f);
  EXPECT_EQ(w.get<Vel>(c)->v, 4.0f);
}

TEST(Storage, a_table_grown_over_ticks_holds_at_most_twice_its_rows_and_a_burst_four_times) {
  // Growth within one tick is a burst and grows four-fold; growth spread
  // over ticks must keep to doubling, or slowly filled tables would hold
  // four times what they need. Every row keeps its values either way.
  struct Case {
    const char* name;
    int rows_per_tick;
    std::size_t most_room_per_row;
  };
  constexpr int ROWS = 3000;
  for (const Case c : {Case{"one row a tick", 1, 2}, Case{"all in one tick", ROWS, 4}}) {
    SCOPED_TRACE(c.name);
    fw::World w;
    std::size_t most_room = 0;
    for (int i = 0; i < ROWS; ++i) {
      if (i > 0 && i % c.rows_per_tick == 0) w.increment_change_tick();
      const fw::Entity e = w.spawn(Pos{float(i)}, Vel{float(-i)}).id();
      const fw::detail::Table& t = w.table(fw::TableId{w.entities().get(e)->location.table});
      ASSERT_LE(t.row_room, std::max<std::size_t>(8, c.most_room_per_row * t.size())) << "after row " << i;
      most_room = std::max(most_room, t.row_room);
    }
    if (c.most_room_per_row == 4) {
      EXPECT_GE(most_room, 2 * std::size_t{ROWS}) << "a burst grows four-fold";
    }
    const auto rows = pos_vel_rows(w);
    ASSERT_EQ(rows.size(), std::size_t{ROWS});
    for (int i = 0; i < ROWS; ++i) {
      EXPECT_EQ(rows[static_cast<std::size_t>(i)].x, float(i));
      EXPECT_EQ(rows[static_cast<std::size_t>(i)].v, float(-i));
    }
  }
}

// Direct spawns in one chunk at one tick take their ticks from a fill made
// by the chunk's first spawn. A slot that a row left (its last row moved into
// the hole), or a block that grew, holds other ticks past the table's rows;
// the next direct spawn there, at the same tick, must still get the tick it
// is spawned at, as spawn_empty then insert would give it.
TEST(Storage, a_direct_spawn_into_a_freed_or_grown_slot_gets_its_own_ticks) {
  struct Case {
    const char* name;
    void (*leave)(fw::World&, std::vector<fw::Entity>&);
  };
  const Case cases[] = {
      {"the last row despawned", [](fw::World& w, std::vector<fw::Entity>& es) {
         EXPECT_TRUE(w.despawn(es.front()));
         es.erase(es.begin());
       }},
      {"the last row moved out", [](fw::World& w, std::vector<fw::Entity>& es) {
         w.remove<Vel>(es.front());
         es.erase(es.begin());
       }},
      {"a row moved in and out", [](fw::World& w, std::vector<fw::Entity>& es) {
         const fw::Entity mover = w.spawn(Pos{-5.0f}).id();
         w.insert(mover, Vel{-5.0f});
         w.despawn(mover);
         (void)es;
       }},
      {"the table grown", [](fw::World& w, std::vector<fw::Entity>& es) {
         while (es.size() < 40) es.push_back(w.spawn(Pos{float(es.size())}, Vel{0.0f}).id());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto play = [&](fw::World& w, bool direct) {
      const auto spawn = [&](float x) {
        if (direct) return w.spawn(Pos{x}, Vel{x}).id();
        const fw::Entity e = w.spawn_empty().id();
        w.insert(e, Pos{x}, Vel{x});
        return e;
      };
      w.increment_change_tick();
      std::vector<fw::Entity> es;
      for (int i = 0; i < 3; ++i) es.push_back(spawn(float(i)));
      // The last row's changed tick from a writer that ran at a later tick
      // (a system's own tick), so its slot differs from the spawn tick.
      {
        auto s = w.query<std::tuple<fw::Entity, fw::Mut<Pos>>>();
        fw::Query q(w, s, fw::Tick{0}, fw::Tick{w.change_tick().value + 7});
        q.for_each([&](fw::Entity e, fw::Mut<Pos> p) {
          if (e == es.back()) p.write().x += 100.0f;
        });
      }
      c.leave(w, es);
      for (int i = 0; i < 3; ++i) es.push_back(spawn(float(10 + i)));
      return es;
    };
    fw::World direct;
    fw::World general;
    EXPECT_EQ(play(direct, true), play(general, false));
    const auto rows = pos_vel_rows(direct);
    EXPECT_EQ(rows, pos_vel_rows(general));
    for (const PosVelRow& r : rows) {
      if (r.x >= 10.0f && r.x < 13.0f) {
        EXPECT_EQ(r.added, direct.change_tick().value) << r.x;
        EXPECT_EQ(r.changed, direct.change_tick().value) << r.x;
      }
    }
  }
}

TEST(Storage, bundles_flatten_and_markers_work) {
  fw::World w;
  const auto e = w.spawn(std::tuple{Pos{1}, std::tuple{Tag{}, Vel{2}}}).id();
  EXPECT_TRUE(w.contains<Tag>(e));
  EXPECT_EQ(w.get<Vel>(e)->v, 2);
  w.remove<Tag, Big>(e);  // removing an absent component is a no-op
  EXPECT_FALSE(w.contains<Tag>(e));
  EXPECT_TRUE(w.contains<Pos>(e));
}

struct Counter {
  int n = 0;
};
struct FromWorld {
  int seen;
  static FromWorld from_world(fw::World& w) { return {w.resource<Counter>().n}; }
};

TEST(Resources, insert_replace_remove_and_ticks) {
  fw::World w;
  EXPECT_FATAL((void)w.resource<Counter>(), "Resource requested does not exist: {anonymous}::Counter");
  w.insert_resource(Counter{1});
  const auto t0 = *w.resource_ticks<Counter>();
  w.increment_change_tick();
  w.insert_resource(Counter{2});
  const auto t1 = *w.resource_ticks<Counter>();
  EXPECT_EQ(t1.added, t0.added);          // replacement: changed, not added
  EXPECT_NE(t1.changed, t0.changed);
  w.init_resource<Counter>();  // present: no-op
  EXPECT_EQ(w.resource<Counter>().n, 2);
  w.init_resource<FromWorld>();
  EXPECT_EQ(w.resource<FromWorld>().seen, 2);
  auto taken = w.remove_resource<Counter>();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->n, 2);
  EXPECT_FALSE(w.contains_resource<Counter>());
}

TEST(Resources, scope_takes_the_resource_out_for_the_call) {
  fw::World w;
  w.insert_resource(Counter{5});
  w.resource_scope<Counter>([](fw::World& world, fw::Mut<Counter> c) {
    EXPECT_FALSE(world.contains_resource<Counter>());
    c.write().n += 1;
  });
  EXPECT_EQ(w.resource<Counter>().n, 6);
}

// Resources are destroyed newest first, before entities.
std::vector<std::string>* g_drops = nullptr;
struct DropLog {
  std::string name;
  DropLog(std::string n) : name(std::move(n)) {}
  DropLog(DropLog&& o) noexcept : name(std::move(o.name)) { o.name.clear(); }
  ~DropLog() {
    if (!name.empty() && g_drops) g_drops->push_back(name);
  }
};
struct ResA {
  DropLog d{"a"};
};
struct ResB {
  DropLog d{"b"};
};
struct CompC {
  DropLog d{"component"};
};

TEST(Resources, teardown_is_reverse_insertion_order_then_entities) {
  std::vector<std::string> drops;
  g_drops = &drops;
  {
    fw::World w;
    w.spawn(CompC{});
    w.insert_resource(ResA{});
    w.insert_resource(ResB{});
  }
  g_drops = nullptr;
  EXPECT_EQ(drops, (std::vector<std::string>{"b", "a", "component"}));
}

TEST(Ticks, newer_than_across_wrap) {
  struct Case {
    std::uint32_t t, last, now;
    bool newer;
  };
  const Case cases[] = {
      {5, 4, 6, true},
      {4, 4, 6, false},
      {3, 4, 6, false},
      {0xFFFFFFFEu, 0xFFFFFFF0u, 2, true},  // written just before the wrap
      {1, 0xFFFFFFF0u, 2, true},            // written just after the wrap
      {0xFFFFFFE0u, 0xFFFFFFF0u, 2, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::Tick{c.t}.is_newer_than(fw::Tick{c.last}, fw::Tick{c.now}), c.newer)
        << c.t << " " << c.last << " " << c.now;
  }
}

TEST(Ticks, check_change_ticks_clamps_old_ticks_near_wrap) {
  fw::World w;
  const auto e = w.spawn(Pos{1}).id();
  // Jump close to the wrap: the stored tick (1) is now older than the max age.
  w.set_change_tick_for_test(fw::Tick{0xFFFFFFFBu});
  w.check_change_ticks();
  auto m = w.get_mut<Pos>(e);
  const fw::Tick clamped = m->last_changed();
  EXPECT_EQ(clamped.value, 0xFFFFFFFBu - fw::MAX_CHANGE_AGE);
  // After the counter wraps the old write still reads as old.
  w.set_change_tick_for_test(fw::Tick{10});
  EXPECT_FALSE(clamped.is_newer_than(fw::Tick{5}, fw::Tick{10}));
}

}  // namespace

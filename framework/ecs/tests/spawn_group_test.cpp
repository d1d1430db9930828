// A run of Commands spawns is applied as one group when nothing runs on the
// way in. Each script here is played twice, once through Commands::spawn and
// once with each spawn as its own command (a reserved id and a custom
// command inserting the same bundle, which is never grouped), and the two
// worlds must agree in every table's rows, values, ticks and change
// summaries, in every entity's place, and in what the commands between the
// spawns saw.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fw/ecs.hpp"

namespace {

struct A {
  int v = 0;
};
struct B {
  float v = 0;
};
struct C {};
struct D {
  int v = 0;
};
struct Hooked {
  int v = 0;
};
struct Observed {
  std::vector<std::string> lines;
};

using fw::Entity;

struct Played {
  fw::World w;
  fw::CommandQueue q;
  std::vector<std::string> seen;  // what commands, hooks and observers saw
};

// Spawns (A, B, C) as a grouped spawn or as its own command.
template <class... X>
Entity spawn(fw::Commands& c, bool grouped, X... extra) {
  if (grouped) return c.spawn(extra...).id();
  const Entity e = c.spawn_empty().id();
  c.queue([e, extra...](fw::World& w) mutable { w.insert(e, std::move(extra)...); });
  return e;
}

Entity spawn3(fw::Commands& c, bool grouped, int i) {
  return spawn(c, grouped, A{i}, B{static_cast<float>(i)}, C{});
}

void frame(Played& p, const std::function<void(fw::Commands&)>& fill) {
  {
    fw::Commands c(p.q, p.w.entities());
    fill(c);
  }
  p.w.apply_commands(p.q);
}

// A custom command that notes what a command in the middle can observe.
void note_state(fw::Commands& c, Played& p, Entity later, Entity earlier) {
  c.queue([&p, later, earlier](fw::World& w) {
    std::size_t empty = 0;
    fw::QueryState<Entity, fw::Without<A>> s(w);
    fw::Query<Entity, fw::Without<A>> q(w, s, w.last_change_tick(), w.change_tick());
    for (Entity e : q) {
      (void)e;
      ++empty;
    }
    const A* a = w.get<A>(earlier);
    p.seen.push_back("alive " + std::to_string(w.is_alive(later)) + " empty " + std::to_string(empty) + " a " +
                     std::to_string(a ? a->v : -1) + " has_a " + std::to_string(w.contains<A>(later)));
  });
}

struct Script {
  const char* name;
  std::function<void(Played&, bool grouped)> play;
};

const std::vector<Script>& scripts() {
  static const std::vector<Script> all{
      {"a run over several queue blocks",
       [](Played& p, bool g) {
         frame(p, [&](fw::Commands& c) {
           for (int i = 0; i < 3000; ++i) spawn3(c, g, i);
         });
       }},
      {"reused ids come before fresh ones",
       [](Played& p, bool g) {
         std::vector<Entity> es;
         for (int i = 0; i < 100; ++i) es.push_back(p.w.spawn(A{i}, B{}, C{}).id());
         for (int i = 0; i < 100; i += 2) p.w.despawn(es[static_cast<std::size_t>(i)]);
         frame(p, [&](fw::Commands& c) {
           for (int i = 0; i < 120; ++i) spawn3(c, g, i);
         });
       }},
      {"empty spawns between",
       [](Played& p, bool g) {
         frame(p, [&](fw::Commands& c) {
           for (int i = 0; i < 200; ++i) {
             if (i % 7 == 3) c.spawn_empty();
             spawn3(c, g, i);
           }
         });
       }},
      {"other commands between",
       [](Played& p, bool g) {
         frame(p, [&](fw::Commands& c) {
           std::vector<Entity> es;
           for (int i = 0; i < 10; ++i) es.push_back(spawn3(c, g, i));
           const Entity later = c.spawn_empty().id();
           note_state(c, p, later, es[3]);
           for (int i = 10; i < 20; ++i) es.push_back(spawn3(c, g, i));
           c.entity(es[2]).insert(D{2});
           c.entity(es[5]).despawn();
           es.push_back(spawn(c, g, A{100}, B{}));
           for (int i = 20; i < 40; ++i) es.push_back(spawn3(c, g, i));
           c.entity(later).insert(A{7}, B{}, C{});
           note_state(c, p, es.back(), es[25]);
           for (int i = 40; i < 45; ++i) es.push_back(spawn3(c, g, i));
         });
       }},
      {"the empty table reordered before the run",
       [](Played& p, bool g) {
         frame(p, [&](fw::Commands& c) {
           const Entity s0 = c.spawn_empty().id();
           // Runs first: the last spawn's entity fills s0's row, a new one ends the table.
           c.queue([s0](fw::World& w) {
             w.despawn(s0);
             w.spawn_empty();
           });
           for (int i = 0; i < 4; ++i) spawn3(c, g, i);
         });
       }},
      {"the run's last entity has components already",
       [](Played& p, bool g) {
         std::vector<Entity> es;
         frame(p, [&](fw::Commands& c) {
           c.queue([&es](fw::World& w) {
             w.insert(es.back(), D{9});
             w.spawn_empty();
           });
           for (int i = 0; i < 4; ++i) es.push_back(spawn3(c, g, i));
         });
       }},
      {"rows already there, a later tick",
       [](Played& p, bool g) {
         frame(p, [&](fw::Commands& c) {
           for (int i = 0; i < 50; ++i) spawn3(c, g, i);
         });
         p.w.increment_change_tick();
         frame(p, [&](fw::Commands& c) {
           for (int i = 50; i < 90; ++i) spawn3(c, g, i);
         });
       }},
      {"a hook on the way in",
       [](Played& p, bool g) {
         p.w.register_component_hooks<Hooked>().on_add = [&p](fw::DeferredWorld& w, fw::HookContext ctx) {
           p.seen.push_back("hook " + std::to_string(w.get<Hooked>(ctx.entity)->v));
         };
         frame(p, [&](fw::Commands& c) {
           for (int i = 0; i < 20; ++i) spawn(c, g, A{i}, Hooked{i});
         });
       }},
      {"an observer added between",
       [](Played& p, bool g) {
         frame(p, [&](fw::Commands& c) {
           for (int i = 0; i < 10; ++i) spawn3(c, g, i);
           c.queue([](fw::World& w) {
             w.insert_resource(Observed{});
             fw::add_observer(w, [](fw::On<fw::Add, A> on, fw::Query<const A&> as, fw::ResMut<Observed> o) {
               o.write().lines.push_back(std::to_string(as.get(on.target())->get().v));
             });
           });
           for (int i = 10; i < 20; ++i) spawn3(c, g, i);
         });
       }},
  };
  return all;
}

// Every table's rows, values (byte for byte), ticks and summaries, and every
// placed entity's location.
std::vector<std::string> state(const fw::World& w) {
  std::vector<std::string> out;
  for (std::uint32_t t = 0; t < w.table_count(); ++t) {
    const fw::detail::Table& table = w.table(fw::TableId{t});
    std::string s = "table " + std::to_string(t) + " [";
    for (fw::ComponentId c : table.components) s += std::to_string(c.value) + " ";
    s += "] rows";
    for (std::size_t r = 0; r < table.size(); ++r) {
      const Entity e = table.entities[r];
      s += fmt::format(" {}", e.to_bits());
      const fw::Entities::Meta* m = w.entity_meta(e);
      if (!m || m->location.table != t || m->location.row != r) s += "(misplaced)";
    }
    out.push_back(s);
    for (const fw::detail::Column& col : table.columns) {
      std::string cs = fmt::format("  column {} summaries {}/{}", col.info().id.value, col.added_summary().get(),
                                   col.changed_summary().get());
      for (std::size_t k = 0; k < fw::detail::chunk_count(col.size()); ++k) {
        cs += fmt::format(" {}/{}", col.added_chunks()[k].get(), col.changed_chunks()[k].get());
      }
      cs += " rows";
      // An empty component's one byte is padding: its value is whatever the
      // bytes it was moved from held, so only its ticks are compared.
      const bool padding_only = col.info().id == w.get_component_id<C>();
      for (std::size_t r = 0; r < col.size(); ++r) {
        std::string bytes(padding_only ? 0 : col.info().size, '\0');
        if (!padding_only) std::memcpy(bytes.data(), col.get(r), col.info().size);
        cs += fmt::format(" {}@{}/{}", std::hash<std::string>{}(bytes), col.added()[r].get(), col.changed()[r].get());
      }
      out.push_back(cs);
    }
  }
  out.push_back("entities " + std::to_string(w.entities().len()));
  return out;
}

TEST(SpawnGroup, a_run_of_spawns_gives_the_world_one_by_one_gives) {
  for (const Script& script : scripts()) {
    SCOPED_TRACE(script.name);
    Played grouped, single;
    script.play(grouped, true);
    script.play(single, false);
    EXPECT_EQ(state(grouped.w), state(single.w));
    EXPECT_EQ(grouped.seen, single.seen);
    const auto observed = [](const fw::World& w) {
      const Observed* o = w.get_resource<Observed>();
      return o ? o->lines : std::vector<std::string>{"none"};
    };
    EXPECT_EQ(observed(grouped.w), observed(single.w));
  }
}

// A direct spawn skips its summary notes while its table's direct mark
// holds. A move into the table that opens a chunk restarts the chunk's
// summaries with the moved row's older ticks; the next direct spawn in that
// chunk, at the same tick, must still be seen by Added.
TEST(SpawnGroup, a_direct_spawn_after_a_move_restarted_its_chunk_is_still_added) {
  fw::World w;
  const Entity old = w.spawn(A{-1}, B{}).id();
  const fw::Tick before = w.change_tick();
  w.increment_change_tick();
  std::vector<Entity> es;
  for (int i = 0; i < 40; ++i) es.push_back(w.spawn(A{i}, B{}, C{}).id());
  for (int i = 32; i < 40; ++i) w.despawn(es[static_cast<std::size_t>(i)]);
  w.insert(old, C{});  // row 32 of {A, B, C}: opens chunk 1 with A added at `before`
  const Entity fresh = w.spawn(A{99}, B{}, C{}).id();
  fw::QueryState<Entity, fw::Added<A>> s(w);
  fw::Query<Entity, fw::Added<A>> q(w, s, before, w.change_tick());
  std::vector<Entity> added;
  q.for_each([&](Entity e) { added.push_back(e); });
  EXPECT_NE(std::find(added.begin(), added.end(), fresh), added.end());
  EXPECT_EQ(std::find(added.begin(), added.end(), old), added.end());
  EXPECT_EQ(added.size(), 33u);
}

// Spawns numbered (A, B, C) rows one by one through World::spawn and keeps
// their ids.
struct Burst {
  explicit Burst(fw::World& world) : w(world) {}
  fw::World& w;
  std::vector<Entity> ids;
  int next = 0;
  void operator()(int n) {
    for (int i = 0; i < n; ++i, ++next) ids.push_back(w.spawn(A{next}, B{static_cast<float>(next)}, C{}).id());
  }
};

// A long burst of direct spawns fills its rows' ticks far ahead of itself
// (past several chunks and a growth) and then writes only values and the
// summaries of each chunk it opens. Rows that leave, a write at another
// tick, a new tick and growth in the middle of a burst must leave the same
// rows, ticks and summaries as spawns that take the general path (a hook on
// A sends every spawn there).
TEST(SpawnGroup, a_long_direct_burst_leaves_what_the_general_path_leaves) {
  const auto play = [](fw::World& w) {
    Burst burst(w);
    std::vector<Entity>& es = burst.ids;
    w.increment_change_tick();
    burst(1100);  // past the first fill ahead and into the second
    w.despawn(es.back());  // the freed slot keeps its ticks
    es.pop_back();
    w.despawn(es[500]);  // the last row fills the hole
    burst(100);
    {
      // A writer at a later tick (a system's own) on the newest rows.
      auto qs = w.query<std::tuple<Entity, fw::Mut<A>>>();
      fw::Query q(w, qs, fw::Tick{0}, fw::Tick{w.change_tick().value + 3});
      q.for_each([&](Entity e, fw::Mut<A> a) {
        if (e.index() % 7 == 0 && a->v > 1150) a.write().v += 1;
      });
    }
    burst(900);  // the table grows on the way
    w.increment_change_tick();
    burst(1300);  // the earlier fill's ticks ahead are for the old tick
    w.insert(es[10], D{1});  // a row leaves for another table
    burst(40);
    return es;
  };
  fw::World direct;
  fw::World general;
  static int hooked = 0;
  general.register_component_hooks<A>().on_insert = [](fw::DeferredWorld&, fw::HookContext) { ++hooked; };
  EXPECT_EQ(play(direct), play(general));
  EXPECT_GT(hooked, 3000);
  EXPECT_EQ(state(direct), state(general));
}

}  // namespace

// Types no other test spawns, so that their bundle keys come after every
// key this file used before: a first spawn of one grows the world's plans.
struct Late1 {
  int v = 0;
};
struct Late2 {
  int v = 0;
};
struct Late3 {
  int v = 0;
};

// World::spawn finds the last direct spawn's plan again by the bundle's type
// alone. Switching bundles, growing the world's plans through inserts (which
// leave that plan remembered), an observer that makes the remembered plan
// watched, and spawns at a new tick must leave what the general path leaves
// (a hook on A sends every spawn there) and run the same observers.
TEST(SpawnGroup, spawns_that_switch_bundles_leave_what_the_general_path_leaves) {
  const auto play = [](fw::World& w) {
    Burst burst(w);
    std::vector<Entity>& es = burst.ids;
    int& next = burst.next;
    w.insert_resource(Observed{});
    burst(40);
    es.push_back(w.spawn(A{next++}, D{3}).id());  // another bundle between
    burst(5);
    // Plans for new bundles made by inserts, not spawns: the remembered one stays.
    es.push_back(w.spawn_empty().id());
    w.insert(es.back(), A{next++}, Late1{1});
    es.push_back(w.spawn_empty().id());
    w.insert(es.back(), A{next++}, Late2{2});
    burst(30);
    fw::add_observer(w, [](fw::On<fw::Add, B> on, fw::Query<const A&> as, fw::ResMut<Observed> o) {
      o.write().lines.push_back("B added to " + std::to_string(as.get(on.target())->get().v));
    });
    burst(3);
    w.increment_change_tick();
    es.push_back(w.spawn(A{next++}, Late3{3}).id());
    burst(20);
    return std::pair{es, w.resource<Observed>().lines};
  };
  fw::World direct;
  fw::World general;
  static int hooked = 0;
  general.register_component_hooks<A>().on_insert = [](fw::DeferredWorld&, fw::HookContext) { ++hooked; };
  const auto [direct_ids, direct_seen] = play(direct);
  const auto [general_ids, general_seen] = play(general);
  EXPECT_EQ(direct_ids, general_ids);
  EXPECT_EQ(direct_seen.size(), 23u);
  EXPECT_EQ(direct_seen, general_seen);
  EXPECT_GT(hooked, 90);
  EXPECT_EQ(state(direct), state(general));
}

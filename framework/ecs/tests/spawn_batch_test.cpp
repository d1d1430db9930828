/*
 * Checks that spawn_batch leaves a world as single spawns would, whatever range it is fed. The
 * main test plays the same spawns into two worlds, one by one and as a batch, and compares ids,
 * rows with their ticks, and the log that hooks and observers write. The others cover unsized,
 * copied and throwing ranges, observers added after a bundle was first spawned, and batches queued
 * through Commands, which wait for apply_commands.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "fw/ecs.hpp"

namespace {

using fw::Entity;

struct Pos {
  float x = 0;
};
struct Name {
  std::string text;
};
struct Tag {};
struct Hooked {
  int v = 0;
};
// The Required alias makes a spawn of Needs bring a Tag along, though the bundle never names it.
struct Needs {
  int v = 0;
  using Required = fw::Require<Tag>;
};
struct Log {
  std::vector<std::string> lines;
};

// What a world holds, row by row in iteration order: entity, values and the
// ticks each component was added and changed at.
struct Row {
  Entity e;
  float x;
  std::string text;
  bool tagged;
  std::uint32_t added;
  std::uint32_t changed;
  friend bool operator==(const Row&, const Row&) = default;
};
// Only entities with both Pos and Name are listed; Tag is reported but not required. The rows are
// not sorted, so comparing two worlds compares their iteration order as well. Both ticks are those
// of Pos.
std::vector<Row> rows(fw::World& w) {
  std::vector<Row> out;
  auto qs = w.query<std::tuple<Entity, fw::Ref<Pos>, const Name&, fw::Has<Tag>>>();
  fw::Query q(w, qs, fw::Tick{0}, w.change_tick());
  q.for_each([&](Entity e, fw::Ref<Pos> p, const Name& n, bool tagged) {
    out.push_back({e, p->x, n.text, tagged, p.added().value, p.last_changed().value});
  });
  return out;
}

// For example, bundle(3) is Pos{3} with Name "n3", so a row's text and x both tell which element
// made it.
auto bundle(int i) { return std::tuple{Pos{static_cast<float>(i)}, Name{"n" + std::to_string(i)}}; }

// Each set-up gives the world something that runs when Pos or Name comes
// in (or nothing): the batch must leave exactly what spawning in turn does.
struct WorldSetup {
  const char* name;
  std::function<void(fw::World&)> apply;
};
const std::vector<WorldSetup>& setups() {
  static const std::vector<WorldSetup> all = {
      {"nothing runs", [](fw::World&) {}},
      {"insert hook on Name",
       [](fw::World& w) {
         // The hook reads Name back from the world, so the logged text is right only if the value
         // is in place before the hook runs.
         w.register_component_hooks<Name>().on_insert = [](fw::DeferredWorld& dw, fw::HookContext c) {
           dw.resource_mut<Log>().write().lines.push_back("hook " + dw.get<Name>(c.entity)->text);
         };
       }},
      {"add observer on Pos spawning more",
       [](fw::World& w) {
         // Inserting Tag changes the component set of an entity that was just spawned. A batch has
         // to end up with the same tags and row order as single spawns despite that.
         fw::add_observer(w, [](fw::On<fw::Add, Pos> ev, fw::Commands c, fw::ResMut<Log> l) {
           l.write().lines.push_back("observer " + fw::to_string(ev.target()));
           c.entity(ev.target()).insert(Tag{});
         });
       }},
  };
  return all;
}

TEST(SpawnBatch, leaves_what_spawning_each_in_turn_leaves) {
  for (const WorldSetup& s : setups()) {
    SCOPED_TRACE(s.name);
    fw::World one, batch;
    for (fw::World* w : {&one, &batch}) {
      // Must come first: the hook and the observer write to Log as soon as anything is spawned.
      w->insert_resource(Log{});
      s.apply(*w);
      w->spawn(Pos{-1}, Name{"first"});  // an earlier spawn of the same bundle
      // Gives the five spawns below a later tick than "first", so a batch that stamped its rows
      // with an old tick would show up in rows().
      w->increment_change_tick();
    }
    std::vector<Entity> spawned_one, spawned_batch;
    for (int i = 0; i < 5; ++i) spawned_one.push_back(one.spawn(bundle(i)).id());
    batch.spawn_batch(std::views::iota(0, 5) | std::views::transform(bundle),
                      [&](Entity e) { spawned_batch.push_back(e); });
    // Equal ids can be expected because both worlds have had the same spawns so far.
    EXPECT_EQ(spawned_batch, spawned_one);
    EXPECT_EQ(rows(batch), rows(one));
    EXPECT_EQ(batch.resource<Log>().lines, one.resource<Log>().lines);
    // The five plus "first".
    EXPECT_EQ(batch.entities().len(), 6u);
  }
}

TEST(SpawnBatch, ranges_of_every_kind_and_required_components) {
  fw::World w;
  // Not sized: filtered.
  auto odd = std::views::iota(0, 6) | std::views::filter([](int i) { return i % 2 == 1; }) |
             std::views::transform(bundle);
  std::vector<Entity> ids;
  w.spawn_batch(odd, [&](Entity e) { ids.push_back(e); });
  // Of 0 to 5 the filter lets 1, 3 and 5 through, so the last name is "n5".
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(w.get<Name>(ids[2])->text, "n5");
  // Lvalue vector: bundles are copied, the vector keeps its values.
  std::vector<std::tuple<Pos, Name>> kept{bundle(7), bundle(8)};
  w.spawn_batch(kept);
  EXPECT_EQ(std::get<Name>(kept[1]).text, "n8");
  // A single component per bundle, and one with a required component.
  w.spawn_batch(std::vector<Pos>{Pos{1}, Pos{2}});
  w.spawn_batch(std::vector<Needs>{Needs{4}}, [&](Entity e) {
    EXPECT_TRUE(w.contains<Tag>(e));
    EXPECT_EQ(w.get<Needs>(e)->v, 4);
  });
  // 3 filtered, 2 copied, 2 with only Pos and 1 Needs.
  EXPECT_EQ(w.entities().len(), 8u);
}

TEST(SpawnBatch, a_throwing_range_keeps_the_rows_made_before_the_throw) {
  fw::World w;
  // Throws while the fourth bundle is being made, when 0, 1 and 2 have already been handed over.
  auto failing = std::views::iota(0, 10) | std::views::transform([](int i) {
                   if (i == 3) throw std::runtime_error("bad bundle");
                   return bundle(i);
                 });
  EXPECT_THROW(w.spawn_batch(failing), std::runtime_error);
  const auto r = rows(w);
  ASSERT_EQ(r.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r[i].text, "n" + std::to_string(i));
  // The table is whole: later spawns and despawns go on as usual.
  const Entity e = w.spawn(bundle(9)).id();
  EXPECT_TRUE(w.despawn(r[0].e));
  EXPECT_EQ(w.get<Name>(e)->text, "n9");
  // Three rows, plus the new one, less the one despawned.
  EXPECT_EQ(rows(w).size(), 3u);
}

TEST(SpawnBatch, an_observer_added_later_sees_every_later_spawn) {
  fw::World w;
  w.insert_resource(Log{});
  // Spawned before any observer: these bundles are known to run nothing.
  w.spawn(Pos{0}, Name{"before"});
  w.spawn_batch(std::views::iota(0, 2) | std::views::transform(bundle));
  {
    // The same bundle once more, through Commands, so that all three ways of spawning have met it
    // before the observer exists.
    fw::CommandQueue q;
    fw::Commands(q, w.entities()).spawn(Pos{0}, Name{"before"});
    w.apply_commands(q);
  }
  // From here on a spawn of this bundle has something to run, so anything remembered about it from
  // the spawns above must no longer apply.
  fw::add_observer(w, [](fw::On<fw::Insert, Name> ev, fw::Query<const Name&> q, fw::ResMut<Log> l) {
    l.write().lines.push_back(q.get(ev.target())->get().text);
  });
  w.spawn(Pos{0}, Name{"spawn"});
  w.spawn_batch(std::vector{bundle(1), bundle(2)});
  fw::CommandQueue q;
  {
    fw::Commands c(q, w.entities());
    c.spawn(Pos{0}, Name{"command"});
    c.spawn_batch(std::vector{bundle(3)});
  }
  w.apply_commands(q);
  // Neither "before" nor the first batch appears; this "n1" comes from the second batch. The
  // queued spawns log last and in the order they were queued, since they only happen in
  // apply_commands.
  EXPECT_EQ(w.resource<Log>().lines, (std::vector<std::string>{"spawn", "n1", "n2", "command", "n3"}));
}

TEST(SpawnBatch, commands_spawn_the_batch_at_the_sync_point) {
  fw::World w;
  fw::CommandQueue q;
  {
    fw::Commands c(q, w.entities());
    c.spawn_batch(std::views::iota(0, 4) | std::views::transform(bundle));
  }
  // Queuing the batch makes no entity count as present yet.
  EXPECT_EQ(w.entities().len(), 0u);
  w.apply_commands(q);
  const auto r = rows(w);
  ASSERT_EQ(r.size(), 4u);
  // Rows follow the order of the range, so index 3 holds the element made from 3.
  EXPECT_EQ(r[3].text, "n3");
  EXPECT_EQ(r[3].x, 3.0f);
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/ecs.hpp"
#include "fw/testing/fatal.hpp"

namespace {

struct Pos {
  float x = 0;
  friend bool operator==(const Pos&, const Pos&) = default;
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

TEST(Storage, row_moves_keep_values) {
  fw::World w;
  std::vector<fw::Entity> es;
  for (int i = 0; i < 10; ++i) es.push_back(w.spawn(Pos{float(i)}, Big{"n" + std::to_string(i)}).id());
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
      EXPECT_EQ(w.get<Big>(es[i])->text, "n" + std::to_string(i));
    }
    EXPECT_EQ(w.get<Vel>(es[i]) != nullptr, i % 2 == 0);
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

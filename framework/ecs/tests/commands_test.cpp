/*
 * Tests deferred commands, buffered messages, required components, the parent and child hierarchy
 * and component hooks, each case on its own World. Commands are recorded into a CommandQueue
 * through a Commands handle that also takes the world's entities, so ids can be handed out while
 * recording. Nothing recorded shows in the world until the queue is applied, by apply_commands or
 * by a schedule. Where order matters, resources such as Log and Got collect what ran and the test
 * compares the whole list. Expected error texts contain printed entity ids, so the order of spawns
 * inside those tests is part of the check.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fw/ecs.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"

namespace {

using fw::Entity;

struct A {
  int v = 0;
};
struct B {
  int v = 0;
};
struct Res1 {
  int v = 0;
};
struct Log {
  std::vector<std::string> lines;
};

TEST(Commands, reserve_then_insert_and_resource_commands) {
  fw::World w;
  fw::CommandQueue q;
  fw::Commands c(q, w.entities());
  const Entity e = c.spawn(A{1}).id();
  // Both commands land behind the spawn in the queue, so A{1} exists by the time it is removed and
  // B{2} is what stays.
  c.entity(e).insert(B{2}).remove<A>();
  c.insert_resource(Res1{5});
  c.init_resource<Log>();
  EXPECT_FALSE(w.is_alive(e));  // reserved, valid id, not yet an entity
  w.apply_commands(q);
  EXPECT_TRUE(w.is_alive(e));
  EXPECT_FALSE(w.contains<A>(e));
  EXPECT_EQ(w.get<B>(e)->v, 2);
  EXPECT_EQ(w.resource<Res1>().v, 5);
  // The same handle and queue serve a second batch after an apply. That batch holds just this
  // removal.
  c.remove_resource<Res1>();
  w.apply_commands(q);
  EXPECT_FALSE(w.contains_resource<Res1>());
}

// Nothing structural runs before the first command here, so the queue's
// application itself must make the reserved id an entity.
TEST(Commands, an_insert_on_an_entity_reserved_by_the_queue_runs_as_its_first_command) {
  fw::World w;
  fw::testing::LogCapture logs;
  fw::CommandQueue q;
  Entity e;
  {
    fw::Commands c(q, w.entities());
    e = c.spawn_empty().id();
    c.entity(e).insert(A{1});
  }
  w.apply_commands(q);
  // An insert on an entity that is not alive would log a warning, so an empty log shows that the
  // insert found its entity.
  EXPECT_TRUE(logs.messages().empty());
  ASSERT_TRUE(w.is_alive(e));
  EXPECT_EQ(w.get<A>(e)->v, 1);
}

TEST(Commands, errors_on_dead_entities_go_to_the_handler_and_the_batch_continues) {
  fw::World w;
  std::vector<std::string> errors;
  // With this resource present, failed commands call the handler with the command's name and the
  // entity instead of logging.
  w.insert_resource(fw::CommandErrorHandler{[&](std::string_view cmd, Entity e) {
    errors.push_back("Could not " + std::string(cmd) + " on entity " + fw::to_string(e) + ": entity does not exist");
  }});
  // Spawned first in a fresh world so that it prints as 0v1, which the expected strings rely on.
  // The despawn then leaves a stale id for the commands below.
  const Entity dead = w.spawn_empty().id();
  w.despawn(dead);
  fw::CommandQueue q;
  fw::Commands c(q, w.entities());
  c.entity(dead).insert(A{});
  c.entity(dead).try_insert(A{});  // silent
  c.entity(dead).remove<A>();
  c.entity(dead).despawn();
  c.entity(dead).try_despawn();  // silent
  // Queued behind five commands on the dead entity. It can be alive at the end only if none of
  // them stopped the batch.
  const Entity ok = c.spawn(B{1}).id();
  w.apply_commands(q);
  EXPECT_EQ(errors, (std::vector<std::string>{"Could not insert on entity 0v1: entity does not exist",
                                              "Could not remove on entity 0v1: entity does not exist",
                                              "Could not despawn on entity 0v1: entity does not exist"}));
  EXPECT_TRUE(w.is_alive(ok));
}

TEST(Commands, default_error_handler_logs_at_warn) {
  fw::World w;
  fw::testing::LogCapture log;
  fw::CommandQueue q;
  fw::Commands c(q, w.entities());
  // This world never handed out the id. It prints as 3v1 in the expected message.
  c.entity(fw::Entity::from_raw(3, 1)).insert(A{});
  w.apply_commands(q);
  const auto recs = log.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, fw::LogLevel::Warn);
  EXPECT_EQ(recs[0].target, "fw::ecs");
  EXPECT_EQ(recs[0].message, "Could not insert on entity 3v1: entity does not exist");
}

// Order across systems: queues are applied in the order the systems ran.
void push_a(fw::Commands c) {
  // The closure runs when the queue is applied, not when the system runs, so the log shows apply
  // order.
  c.queue([](fw::World& w) { w.resource_mut<Log>().write().lines.push_back("a1"); });
  c.queue([](fw::World& w) { w.resource_mut<Log>().write().lines.push_back("a2"); });
}
void push_b(fw::Commands c) {
  c.queue([](fw::World& w) { w.resource_mut<Log>().write().lines.push_back("b1"); });
}

TEST(Commands, apply_order_across_systems) {
  fw::World w;
  w.insert_resource(Log{});
  fw::Schedule s(fw::Label::intern("T"));
  // push_b is added first, so its queue is applied first. Inside push_a's queue the recorded order
  // holds, which gives b1, a1, a2.
  s.add_systems(fw::sys<push_b>, fw::sys<push_a>);
  s.run(w);
  EXPECT_EQ(w.resource<Log>().lines, (std::vector<std::string>{"b1", "a1", "a2"}));
}

TEST(Commands, apply_final_deferred_off_leaves_commands_for_apply_deferred) {
  fw::World w;
  w.insert_resource(Log{});
  fw::Schedule s(fw::Label::intern("Extract"));
  // With the final apply off, run() leaves push_b's command pending. The log stays empty until
  // apply_deferred is called on the same schedule.
  s.set_apply_final_deferred(false);
  s.add_systems(fw::sys<push_b>);
  s.run(w);
  EXPECT_TRUE(w.resource<Log>().lines.empty());
  s.apply_deferred(w);
  EXPECT_EQ(w.resource<Log>().lines, (std::vector<std::string>{"b1"}));
}

// ---- messages ----

struct Msg {
  int v;
};
struct Got {
  std::vector<std::vector<int>> per_frame;
};
void read_msgs(fw::MessageReader<Msg> r, fw::ResMut<Got> got) {
  std::vector<int> v;
  for (const Msg& m : r.read()) v.push_back(m.v);
  // Pushed even when nothing was read, so an empty inner vector would reveal a run that saw no
  // messages.
  got.write().per_frame.push_back(v);
}

TEST(Messages, two_frame_lifetime_and_per_reader_cursor) {
  fw::World w;
  w.add_message<Msg>();
  w.insert_resource(Got{});
  fw::Schedule reader(fw::Label::intern("Reader"));
  reader.add_systems(fw::sys<read_msgs>);
  // The update must come before the writes: a message then survives the next frame's update and is
  // dropped by the one after. For example, 3 is written in the second frame and read in the third,
  // while 4 is written in the fourth and gone by the sixth.
  auto frame = [&](std::vector<int> writes, bool read) {
    w.update_messages();  // MessageUpdateSystems, start of frame
    for (int v : writes) w.write_message(Msg{v});
    if (read) reader.run(w);
  };
  frame({1, 2}, true);   // read 1, 2
  frame({3}, false);     // not read this frame
  frame({}, true);       // 3 is still readable (written last frame)
  frame({4}, false);
  frame({}, false);      // 4 is gone after two updates
  frame({5}, true);
  // One entry for each of the three frames that read. The reader keeps its place between runs, so
  // 1 and 2 do not turn up again beside 3.
  const std::vector<std::vector<int>> expected = {{1, 2}, {3}, {5}};
  EXPECT_EQ(w.resource<Got>().per_frame, expected);

  // An independent cursor sees everything still buffered, once.
  fw::MessageCursor<Msg> cursor;
  std::vector<int> all;
  for (const Msg& m : cursor.read(w.resource<fw::Messages<Msg>>())) all.push_back(m.v);
  EXPECT_EQ(all, (std::vector<int>{5}));
  // Reading moved the cursor past everything buffered, so nothing is left to count.
  EXPECT_EQ(cursor.len(w.resource<fw::Messages<Msg>>()), 0u);
}

TEST(Messages, write_to_unregistered_type_logs_and_drops) {
  fw::World w;
  fw::testing::LogCapture log;
  // Without add_message there is no buffer for the type, so the result is empty and the message is
  // lost.
  EXPECT_FALSE(w.write_message(Msg{1}).has_value());
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Unable to write message {anonymous}::Msg: messages not initialized"}));
  EXPECT_EQ(log.records().at(0).level, fw::LogLevel::Error);
}

// ---- required components ----

struct Transform {
  float x = 0;
};
struct Visibility {
  int v = 1;
};
struct Inherited {
  int v = 7;
};
// Names its requirements inside the type. Inherited is not listed, because it arrives through
// Visibility.
struct Mesh {
  using Required = fw::Require<Transform, Visibility>;
};
struct VisibilityNeedsInherited {};

}  // namespace

// Attaches a requirement from outside the type. The unnamed namespace is closed around it because
// a template of fw can be specialized only in a namespace that encloses it, and it must be seen
// before the spawns that use it.
template <>
struct fw::RequiredComponents<Visibility> {
  using type = fw::Require<Inherited>;
};

namespace {

TEST(RequiredComponents, defaults_transitivity_and_explicit_values_win) {
  fw::World w;
  const Entity a = w.spawn(Mesh{}).id();
  EXPECT_TRUE(w.contains<Transform>(a));
  EXPECT_EQ(w.get<Visibility>(a)->v, 1);
  EXPECT_EQ(w.get<Inherited>(a)->v, 7);  // transitive
  const Entity b = w.spawn(Mesh{}, Visibility{5}).id();
  EXPECT_EQ(w.get<Visibility>(b)->v, 5);  // the bundle's value wins
  const Entity c = w.spawn(Transform{3}).id();
  w.insert(c, Mesh{});
  EXPECT_EQ(w.get<Transform>(c)->x, 3);  // existing component untouched
}

struct Health {
  int v = 0;
};
struct Enemy {};

TEST(RequiredComponents, runtime_registration_and_errors) {
  fw::World w;
  // Registered before any Enemy is stored. The closure's 100 differs from Health's default of 0,
  // so the check below tells which of the two was used.
  auto first = w.register_required_components_with<Enemy, Health>([] { return Health{100}; });
  ASSERT_TRUE(first.has_value());
  auto dup = w.register_required_components<Enemy, Health>();
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().kind, fw::World::RequiredComponentsError::DuplicateRegistration);
  const Entity e = w.spawn(Enemy{}).id();
  EXPECT_EQ(w.get<Health>(e)->v, 100);
  // The pair is new, but an Enemy has been spawned by now, so its archetype exists and the
  // requirement comes too late.
  auto late = w.register_required_components<Enemy, Transform>();
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, fw::World::RequiredComponentsError::ArchetypeExists);
}

// A required value built from the world may itself spawn bundles never seen
// before (new tables and cached moves) before the entity it is for moves.
template <int I>
struct Spawned {
  int v = I;
};
struct Ledger {
  int made = 0;
  static Ledger from_world(fw::World& w) {
    // Each index makes a different component type, so the fold spawns 16 entities, each with a
    // bundle this world has not met.
    [&]<int... I>(std::integer_sequence<int, I...>) { (w.spawn(Spawned<I>{}), ...); }(std::make_integer_sequence<int, 16>{});
    return {16};
  }
};
struct Account {
  int id = 0;
  using Required = fw::Require<Ledger, Transform>;
};

TEST(RequiredComponents, a_value_built_from_the_world_may_spawn_new_bundles) {
  fw::World w;
  const Entity e = w.spawn(Account{3}).id();
  EXPECT_EQ(w.get<Account>(e)->id, 3);
  EXPECT_EQ(w.get<Ledger>(e)->made, 16);
  EXPECT_TRUE(w.contains<Transform>(e));
  // The 16 entities spawned by Ledger::from_world plus the account itself.
  EXPECT_EQ(w.entities().len(), 17u);
}

// ---- hierarchy ----

TEST(Hierarchy, children_order_and_recursive_despawn) {
  fw::World w;
  const Entity root = w.spawn(A{0}).id();
  const Entity c1 = w.spawn(fw::ChildOf{root}).id();
  const Entity c2 = w.spawn(fw::ChildOf{root}).id();
  const Entity g1 = w.spawn(fw::ChildOf{c1}).id();
  const Entity c3 = w.spawn(fw::ChildOf{root}).id();
  ASSERT_NE(w.get<fw::Children>(root), nullptr);
  EXPECT_EQ(w.get<fw::Children>(root)->as_vector(), (std::vector<Entity>{c1, c2, c3}));
  // Re-parenting moves the child between lists.
  w.insert(c2, fw::ChildOf{c1});
  EXPECT_EQ(w.get<fw::Children>(root)->as_vector(), (std::vector<Entity>{c1, c3}));
  // A re-parented child goes to the end of the new list, so c2 follows g1.
  EXPECT_EQ(w.get<fw::Children>(c1)->as_vector(), (std::vector<Entity>{g1, c2}));
  // Despawning a child takes it out of the list; an empty list is removed.
  w.despawn(c3);
  EXPECT_EQ(w.get<fw::Children>(root)->as_vector(), (std::vector<Entity>{c1}));
  w.remove<fw::ChildOf>(g1);
  w.remove<fw::ChildOf>(c2);
  EXPECT_EQ(w.get<fw::Children>(c1), nullptr);
  w.insert(g1, fw::ChildOf{c1});
  // By now c1 is under root and g1 under c1, while c2 has no parent. The recursive despawn takes
  // the first two and leaves c2 alive.
  w.despawn(root);
  for (Entity e : {root, c1, g1}) EXPECT_FALSE(w.is_alive(e)) << e;
  EXPECT_TRUE(w.is_alive(c2));
}

TEST(Hierarchy, despawn_order_is_children_first_in_list_order) {
  fw::World w;
  w.insert_resource(Log{});
  // Has to be set before the first B is stored. The hook can still read B, so it runs before the
  // components are dropped.
  w.register_component_hooks<B>().on_despawn = [](fw::DeferredWorld& dw, fw::HookContext ctx) {
    dw.resource_mut<Log>().write().lines.push_back(std::to_string(dw.get<B>(ctx.entity)->v));
  };
  fw::CommandQueue q;
  fw::Commands c(q, w.entities());
  const Entity root = c.spawn(B{0}).id();
  c.entity(root).with_children([](fw::ChildSpawner& p) {
    p.spawn(B{1});
    p.spawn(B{2});
  });
  w.apply_commands(q);
  const Entity first = w.get<fw::Children>(root)->as_vector()[0];
  w.spawn(B{11}, fw::ChildOf{first});
  c.entity(root).despawn();
  w.apply_commands(q);
  // Entity 11 is a child of 1, so it goes before 1. Then comes 2, and the root, 0, is last.
  EXPECT_EQ(w.resource<Log>().lines, (std::vector<std::string>{"11", "1", "2", "0"}));
  EXPECT_EQ(w.entities().len(), 0u);
}

TEST(Hierarchy, despawn_single_detaches_children) {
  fw::World w;
  const Entity p = w.spawn_empty().id();
  const Entity k = w.spawn(fw::ChildOf{p}).id();
  w.despawn_single(p);
  EXPECT_TRUE(w.is_alive(k));
  // The child outlives its parent but must not keep a link to a dead entity.
  EXPECT_FALSE(w.contains<fw::ChildOf>(k));
}

TEST(Hooks, registering_after_storage_is_fatal) {
  fw::World w;
  w.spawn(A{});
  EXPECT_FATAL(w.register_component_hooks<A>(),
               "Cannot change hooks of component {anonymous}::A: it is already stored in an archetype");
}

}  // namespace

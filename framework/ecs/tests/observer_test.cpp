/*
 * Pins the order in which component hooks and observers fire, and the moment at which commands
 * issued by an observer take effect. Hooks and observers append lines to the Log resource, and the
 * tests compare them with an exact sequence, so a missing, extra or reordered call fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/ecs.hpp"

namespace {

using fw::Entity;

struct Log {
  std::vector<std::string> lines;
};
struct Hp {
  int v = 0;
};
struct Shield {};
struct Boom {
  int power;
};

void log_line(fw::DeferredWorld& w, std::string s) { w.resource_mut<Log>().write().lines.push_back(std::move(s)); }

TEST(Observers, lifecycle_order_table) {
  fw::World w;
  w.insert_resource(Log{});
  auto& hooks = w.register_component_hooks<Hp>();
  hooks.on_add = [](fw::DeferredWorld& dw, fw::HookContext) { log_line(dw, "on_add"); };
  hooks.on_insert = [](fw::DeferredWorld& dw, fw::HookContext c) {
    log_line(dw, "on_insert " + std::to_string(dw.get<Hp>(c.entity)->v));
  };
  // Runs while the outgoing value is still in place: replacing 1 with 2 logs "on_replace 1", and
  // the new value first shows up in on_insert.
  hooks.on_replace = [](fw::DeferredWorld& dw, fw::HookContext c) {
    log_line(dw, "on_replace " + std::to_string(dw.get<Hp>(c.entity)->v));
  };
  hooks.on_remove = [](fw::DeferredWorld& dw, fw::HookContext) { log_line(dw, "on_remove"); };
  hooks.on_despawn = [](fw::DeferredWorld& dw, fw::HookContext) { log_line(dw, "on_despawn"); };
  fw::add_observer(w, [](fw::On<fw::Add, Hp>, fw::ResMut<Log> l) { l.write().lines.push_back("Add"); });
  fw::add_observer(w, [](fw::On<fw::Insert, Hp> ev, fw::Query<const Hp&> q, fw::ResMut<Log> l) {
    l.write().lines.push_back("Insert " + std::to_string(q.get(ev.target())->get().v));
  });
  fw::add_observer(w, [](fw::On<fw::Replace, Hp> ev, fw::Query<const Hp&> q, fw::ResMut<Log> l) {
    l.write().lines.push_back("Replace " + std::to_string(q.get(ev.target())->get().v));
  });
  fw::add_observer(w, [](fw::On<fw::Remove, Hp>, fw::ResMut<Log> l) { l.write().lines.push_back("Remove"); });
  fw::add_observer(w, [](fw::On<fw::Despawn, Hp>, fw::ResMut<Log> l) { l.write().lines.push_back("Despawn"); });

  struct Case {
    const char* step;
    std::vector<std::string> expected;
  };
  const Entity e = w.spawn_empty().id();
  // Moves the lines out and leaves the log empty, so each expectation covers only the steps since
  // the previous call.
  auto take = [&] { return std::exchange(w.resource_mut<Log>().write().lines, {}); };
  w.insert(e, Hp{1});
  EXPECT_EQ(take(), (std::vector<std::string>{"on_add", "Add", "on_insert 1", "Insert 1"}));
  w.insert(e, Hp{2});
  // Overwriting an existing component skips the add and remove steps; only replace and insert
  // fire, each hook ahead of its observer.
  EXPECT_EQ(take(), (std::vector<std::string>{"on_replace 1", "Replace 1", "on_insert 2", "Insert 2"}));
  w.remove<Hp>(e);
  EXPECT_EQ(take(), (std::vector<std::string>{"on_replace 2", "Replace 2", "on_remove", "Remove"}));
  w.insert(e, Hp{3});
  // Drops the lines of the re-insert, so that the next check sees the despawn alone.
  take();
  w.despawn(e);
  // Despawning goes through replace and remove before the despawn step, and Hp can still be read
  // during replace.
  EXPECT_EQ(take(), (std::vector<std::string>{"on_replace 3", "Replace 3", "on_remove", "Remove", "on_despawn", "Despawn"}));
}

TEST(Observers, custom_triggers_global_then_entity_in_registration_order) {
  fw::World w;
  w.insert_resource(Log{});
  fw::add_observer(w, fw::system("first", [](fw::On<Boom> b, fw::ResMut<Log> l) {
                     l.write().lines.push_back("global1 " + std::to_string(b.event().power));
                   }));
  const Entity target = w.spawn_empty().id();
  // Registered between the two global observers, yet it logs after both, because global observers
  // run before those of the target entity.
  w.entity(target).observe([](fw::On<Boom> b, fw::ResMut<Log> l) {
    l.write().lines.push_back("entity " + fw::to_string(b.target()));
  });
  fw::add_observer(w, [](fw::On<Boom>, fw::ResMut<Log> l) { l.write().lines.push_back("global2"); });
  // No target is given here, so the entity's observer stays silent and only the two global lines
  // appear.
  w.trigger(Boom{3});
  w.trigger_targets(Boom{4}, target);
  EXPECT_EQ(w.resource<Log>().lines,
            (std::vector<std::string>{"global1 3", "global2", "global1 4", "global2", "entity 0v1"}));
  // Entity-scoped observers go with their entity.
  w.despawn(target);
  w.resource_mut<Log>().write().lines.clear();
  // The target is already gone, but the global observers still run for it.
  w.trigger_targets(Boom{5}, target);
  EXPECT_EQ(w.resource<Log>().lines, (std::vector<std::string>{"global1 5", "global2"}));
}

TEST(Observers, commands_apply_before_the_trigger_returns) {
  fw::World w;
  fw::add_observer(w, [](fw::On<fw::Add, Hp> ev, fw::Commands c) { c.entity(ev.target()).insert(Shield{}); });
  const Entity e = w.spawn(Hp{1}).id();
  // Holds only if the observer's insert was applied before spawn returned, as nothing here applies
  // commands explicitly.
  EXPECT_TRUE(w.contains<Shield>(e));

  // Inside a command batch, the observer's commands run before the next command.
  w.insert_resource(Log{});
  fw::CommandQueue q;
  fw::Commands c(q, w.entities());
  const Entity f = c.spawn(Hp{2}).id();
  // Queued after the spawn, so it runs once f exists. It would log "bare" if the observer's insert
  // waited for the end of the batch.
  c.queue([f](fw::World& world) {
    world.resource_mut<Log>().write().lines.push_back(world.contains<Shield>(f) ? "shielded" : "bare");
  });
  w.apply_commands(q);
  EXPECT_EQ(w.resource<Log>().lines, (std::vector<std::string>{"shielded"}));
}

}  // namespace

#pragma once
// Deferred world changes. A command queue belongs to one system (or to the
// world for hooks and observers) and is applied at a sync point, in push
// order. Spawned ids are reserved at once and valid immediately.
//
// Threads: a Commands value belongs to one system run; only reserving ids
// touches shared state, and that is lock-free. Cost: a push copies the
// command into the queue's blocks (no allocation once they have grown).
// Spawns pushed one after another with the same bundle type are applied
// together when nothing runs on the way in, with the same result; so are
// inserts and removes pushed one after another for one entity (one move of
// its row to where the last of them leaves it).
// Nothing a command changes is visible before the queue is applied.

#include <array>
#include <cstddef>
#include <iterator>
#include <new>
#include <ranges>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fw/ecs/command_queue.hpp"
#include "fw/ecs/entity_run.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/world.hpp"

namespace fw {

class EntityCommands;
class ChildSpawner;

namespace detail {
// The record of one Commands spawn: its reserved entity and its bundle. A
// run of them applies as one group when nothing runs on the way in.
template <class... B>
struct SpawnCommand {
  Entity entity;
  std::tuple<B...> bundle;

  void operator()(World& w) {
    std::apply([&](auto&... c) { w.insert(entity, std::move(c)...); }, bundle);
  }
  static std::size_t apply_group(World& w, const CommandQueue::Group& group) {
    return [&]<class... L>(std::type_identity<std::tuple<L...>>) {
      return w.spawn_reserved_group<SpawnCommand, L...>(group);
    }(std::type_identity<flat_bundle_t<std::tuple<B...>>>{});
  }
};

// The records of EntityCommands' inserts and removes (Report: a dead entity
// is a command error). A run of them for one entity applies as one group
// when nothing runs on the way (World::apply_entity_run).
template <bool Report, class... B>
struct InsertCommand {
  static constexpr bool JOINS_ENTITY_RUNS = true;
  Entity entity;
  std::tuple<B...> bundle;

  void operator()(World& w) {
    if (!w.is_alive(entity)) {
      if constexpr (Report) w.report_command_error("insert", entity);
      return;
    }
    std::apply([&](auto&... c) { w.insert(entity, std::move(c)...); }, bundle);
  }
  static std::size_t apply_group(World& w, const CommandQueue::Group& run) { return w.apply_entity_run(run); }
  static std::size_t apply_type_run(World& w, const CommandQueue::Group& run) {
    return [&]<class... L>(std::type_identity<std::tuple<L...>>) {
      return w.insert_type_run<InsertCommand, L...>(run);
    }(std::type_identity<flat_bundle_t<std::tuple<B...>>>{});
  }
  static bool describe(InsertCommand& r, World& w, EntityRunVisitor& v) {
    return std::apply(
        [&](auto&... leaf) {
          const std::array<ComponentId, sizeof...(leaf)> ids{w.component_id<std::decay_t<decltype(leaf)>>()...};
          const std::array<void*, sizeof...(leaf)> values{static_cast<void*>(&leaf)...};
          return v.insert(r.entity, ids, type_index<std::tuple<std::decay_t<decltype(leaf)>...>>(), values);
        },
        flatten_refs(r.bundle));
  }
};

template <bool Report, class... T>
struct RemoveCommand {
  static constexpr bool JOINS_ENTITY_RUNS = true;
  Entity entity;

  void operator()(World& w) {
    if (!w.is_alive(entity)) {
      if constexpr (Report) w.report_command_error("remove", entity);
      return;
    }
    w.remove<T...>(entity);
  }
  static std::size_t apply_group(World& w, const CommandQueue::Group& run) { return w.apply_entity_run(run); }
  static std::size_t apply_type_run(World& w, const CommandQueue::Group& run) {
    return w.remove_type_run<RemoveCommand, T...>(run);
  }
  static bool describe(RemoveCommand& r, World& w, EntityRunVisitor& v) {
    const World::RegisteredIds<sizeof...(T)> ids = w.registered_component_ids<T...>();
    return v.remove(r.entity, ids.span());
  }
};
// The record of EntityCommands' despawns (Report: a dead entity is a
// command error). A run of them for different entities applies as one when
// nothing runs on the way (World::despawn_type_run).
template <bool Report>
struct DespawnCommand {
  Entity entity;

  void operator()(World& w) {
    if (!w.despawn(entity)) {
      if constexpr (Report) w.report_command_error("despawn", entity);
    }
  }
  static std::size_t apply_type_run(World& w, const CommandQueue::Group& run) {
    return w.despawn_type_run<DespawnCommand>(run);
  }
};
}  // namespace detail

class Commands {
public:
  Commands(CommandQueue& queue, Entities& entities) noexcept : queue_(&queue), entities_(&entities) {}

  template <class... B>
  EntityCommands spawn(B&&... bundle);
  EntityCommands spawn_empty();
  EntityCommands entity(Entity e);
  // Spawns one entity per bundle at the sync point, as World::spawn_batch
  // does (ids are given out then, not now). One command for the lot.
  template <class Bundle>
  void spawn_batch(std::vector<Bundle> bundles) {
    queue_->push([b = std::move(bundles)](World& w) mutable {
      w.spawn_batch(std::ranges::subrange(std::make_move_iterator(b.begin()), std::make_move_iterator(b.end())));
    });
  }
  template <std::ranges::input_range R>
  void spawn_batch(R&& bundles) {
    std::vector<std::remove_cvref_t<std::ranges::range_reference_t<R>>> v;
    if constexpr (std::ranges::sized_range<R>) v.reserve(static_cast<std::size_t>(std::ranges::size(bundles)));
    for (auto&& b : bundles) v.emplace_back(std::forward<decltype(b)>(b));
    spawn_batch(std::move(v));
  }

  template <class R>
  void insert_resource(R value) {
    queue_->push([v = std::move(value)](World& w) mutable { w.insert_resource(std::move(v)); });
  }
  template <class R>
  void init_resource() {
    queue_->push([](World& w) { w.init_resource<R>(); });
  }
  template <class R>
  void remove_resource() {
    queue_->push([](World& w) { (void)w.remove_resource<R>(); });
  }
  // A custom command with exclusive access to the world.
  template <class F>
  void queue(F&& fn) {
    queue_->push(std::forward<F>(fn));
  }
  template <class E>
  void trigger(E event) {
    queue_->push([ev = std::move(event)](World& w) mutable { w.trigger(std::move(ev)); });
  }
  template <class E>
  void trigger_targets(E event, Entity target) {
    queue_->push([ev = std::move(event), target](World& w) mutable { w.trigger_targets(std::move(ev), target); });
  }
  template <class M>
  void write_message(M message) {
    queue_->push([m = std::move(message)](World& w) mutable { (void)w.write_message(std::move(m)); });
  }

  // Runs a registered one-shot system at the sync point.
  void run_system(SystemId id) {
    queue_->push([id](World& w) { w.run_system(id); });
  }

  CommandQueue& queue_ref() noexcept { return *queue_; }
  Entities& entities() noexcept { return *entities_; }

private:
  CommandQueue* queue_;
  Entities* entities_;
};

class EntityCommands {
public:
  EntityCommands(Commands& c, Entity e) noexcept : commands_(c), entity_(e) {}
  Entity id() const noexcept { return entity_; }
  Commands& commands() noexcept { return commands_; }

  // Inserts (replacing existing components); a dead entity is a command error.
  template <class... B>
  EntityCommands& insert(B&&... bundle) {
    push_insert<true>(std::forward<B>(bundle)...);
    return *this;
  }
  // As insert, silent when the entity is dead.
  template <class... B>
  EntityCommands& try_insert(B&&... bundle) {
    push_insert<false>(std::forward<B>(bundle)...);
    return *this;
  }
  template <class... T>
  EntityCommands& remove() {
    commands_.queue(detail::RemoveCommand<true, T...>{entity_});
    return *this;
  }
  template <class... T>
  EntityCommands& try_remove() {
    commands_.queue(detail::RemoveCommand<false, T...>{entity_});
    return *this;
  }
  // Recursive over Children.
  void despawn() { commands_.queue(detail::DespawnCommand<true>{entity_}); }
  void try_despawn() { commands_.queue(detail::DespawnCommand<false>{entity_}); }
  // Despawns only this entity; its children are detached.
  void despawn_single() {
    commands_.queue([e = entity_](World& w) {
      if (!w.despawn_single(e)) w.report_command_error("despawn", e);
    });
  }
  template <class F>
  EntityCommands& with_children(F&& fn);
  // Adds an observer scoped to this entity (observer.hpp).
  template <class F>
  EntityCommands& observe(F&& fn);
  template <class F>
  EntityCommands& queue(F&& fn) {
    commands_.queue([e = entity_, f = std::forward<F>(fn)](World& w) mutable {
      if (!w.is_alive(e)) return w.report_command_error("queue", e);
      EntityWorldMut ew(&w, e);
      f(ew);
    });
    return *this;
  }

private:
  template <bool Report, class... B>
  void push_insert(B&&... bundle) {
    commands_.queue(detail::InsertCommand<Report, std::decay_t<B>...>{entity_, {std::forward<B>(bundle)...}});
  }
  Commands& commands_;
  Entity entity_;
};

// Spawns children of one parent inside with_children.
class ChildSpawner {
public:
  ChildSpawner(Commands& c, Entity parent) noexcept : commands_(c), parent_(parent) {}
  template <class... B>
  EntityCommands spawn(B&&... bundle) {
    return commands_.spawn(std::forward<B>(bundle)..., ChildOf{parent_});
  }
  Entity parent() const noexcept { return parent_; }

private:
  Commands& commands_;
  Entity parent_;
};

template <class... B>
EntityCommands Commands::spawn(B&&... bundle) {
  const Entity e = entities_->reserve();
  if constexpr (sizeof...(B) > 0) {
    queue_->push(detail::SpawnCommand<std::decay_t<B>...>{e, {std::forward<B>(bundle)...}});
  }
  return EntityCommands(*this, e);
}

inline EntityCommands Commands::spawn_empty() { return EntityCommands(*this, entities_->reserve()); }
inline EntityCommands Commands::entity(Entity e) { return EntityCommands(*this, e); }

template <class F>
EntityCommands& EntityCommands::with_children(F&& fn) {
  ChildSpawner spawner(commands_, entity_);
  fn(spawner);
  return *this;
}

inline Commands World::commands() { return Commands(command_queue_, entities_); }
inline Commands DeferredWorld::commands() { return Commands(world_->command_queue_, world_->entities_); }

}  // namespace fw

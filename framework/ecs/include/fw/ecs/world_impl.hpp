#pragma once
// Bodies of the templates of world.hpp, entity_world_mut.hpp and
// deferred_world.hpp. Include world.hpp; it includes this file at its end.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "fw/core/fatal.hpp"
#include "fw/ecs/log.hpp"
#include "fw/ecs/type_name.hpp"
#include "fw/ecs/world.hpp"

namespace fw {

namespace detail {
template <class T>
ComponentInfo component_info_factory() {
  return make_component_info<T>();
}

// Commits the rows filled in place in every column of a spawn, also when
// the filling stops at a throw.
struct RowCommit {
  Column* const* columns;
  std::size_t count;
  Tick now;
  std::size_t rows = 0;
  RowCommit(Column* const* c, std::size_t n, Tick t) noexcept : columns(c), count(n), now(t) {}
  RowCommit(const RowCommit&) = delete;
  ~RowCommit() {
    for (std::size_t i = 0; i < count; ++i) columns[i]->commit_rows(rows, now);
  }
};
// Fills reserved row k (past each column's size) of a direct spawn's columns,
// in bundle order, with values moved from one bundle's leaves. The rows count
// once committed (Column::commit_rows), which also gives them their ticks:
// those are the same for every row, so they are written for the whole run
// at once rather than two per column and row here.
template <class... L>
class RowFiller {
public:
  explicit RowFiller(Column* const* columns) noexcept : RowFiller(columns, std::index_sequence_for<L...>{}) {}
  void operator()(std::size_t k, std::tuple<L&...> leaves) const noexcept {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((::new (static_cast<void*>(std::get<I>(values_) + k)) L(std::move(std::get<I>(leaves)))), ...);
    }(std::index_sequence_for<L...>{});
  }

private:
  template <std::size_t... I>
  RowFiller(Column* const* c, std::index_sequence<I...>) noexcept : values_{c[I]->template tail<L>()...} {}
  std::tuple<L*...> values_;
};

// A direct spawn's row when the table's direct mark does not hold for the
// row's chunk: once a chunk, so out of line, which keeps the row loop of a
// spawn burst small enough to stay in registers.
template <std::size_t... I, class... T>
[[gnu::noinline]] void append_noted_row(Table& t, std::size_t row, Tick now, Column* const* cols,
                                        std::index_sequence<I...>, T&... leaf) noexcept {
  if (t.direct_chunk != NO_CHUNK && t.direct_tick == now) {
    // A burst going on into its next chunk (rows under the mark come one
    // after another, so this row opens it): the ticks are there already,
    // or the burst fills far ahead, past the caches, with one fence.
    if (row >= t.direct_filled_to) {
      const std::size_t ahead = row + DIRECT_FILL_AHEAD_ROWS;
      const std::size_t fill_end = ahead < t.row_room ? ahead : t.row_room;
      (cols[I]->stream_tail_ticks(row, fill_end, now), ...);
      fence_streamed_ticks();
      t.direct_filled_to = fill_end;
    }
    (cols[I]->put_new_opening_at(row, std::move(leaf), now), ...);
  } else {
    // The rest of the chunk's rows get their ticks now, for the spawns
    // that follow under the mark.
    const std::size_t chunk_end = (chunk_of(row) + 1) << CHANGE_CHUNK_SHIFT;
    const std::size_t fill_end = chunk_end < t.row_room ? chunk_end : t.row_room;
    (cols[I]->put_new_noted_at(row, fill_end, std::move(leaf), now), ...);
    t.direct_tick = now;
    t.direct_filled_to = fill_end;
  }
  t.direct_chunk = chunk_of(row);
}

}  // namespace detail

template <class T>
ComponentId World::component_id() {
  const std::size_t ti = detail::type_index<T>();
  if (ti < component_by_type_.size() && component_by_type_[ti] != 0xFFFFFFFFu) [[likely]] {
    return {component_by_type_[ti]};
  }
  return register_component<T>();
}

template <class T>
[[gnu::noinline]] ComponentId World::register_component() {
  const std::size_t ti = detail::type_index<T>();
  const ComponentId id = register_component_info(ti, &detail::component_info_factory<T>);
  // Static requirements: `using Required = Require<...>` or RequiredComponents<T>.
  auto add_static = [&]<class... R>(Require<R...>) {
    (
        [&] {
          const ComponentId rid = component_id<R>();
          auto& reqs = components_[id.value]->required;
          for (auto& r : reqs)
            if (r.id == rid) return;
          reqs.push_back(RequiredComponent{rid, [](World& w) -> ErasedValue {
                                             if constexpr (requires(World& ww) { R::from_world(ww); }) {
                                               return ErasedValue(new R(R::from_world(w)), &detail::delete_fn<R>);
                                             } else {
                                               (void)w;
                                               return ErasedValue(new R{}, &detail::delete_fn<R>);
                                             }
                                           }});
        }(),
        ...);
  };
  if constexpr (requires { typename T::Required; }) add_static(typename T::Required{});
  add_static(typename RequiredComponents<T>::type{});
  return id;
}

template <class T>
std::optional<ComponentId> World::get_component_id() const noexcept {
  const std::size_t ti = detail::type_index<T>();
  if (ti < component_by_type_.size() && component_by_type_[ti] != 0xFFFFFFFFu) return ComponentId{component_by_type_[ti]};
  return std::nullopt;
}

template <class T>
ComponentHooks& World::register_component_hooks() {
  const ComponentId id = component_id<T>();
  ComponentInfo& info = *components_[id.value];
  if (info.stored) {
    fatal("Cannot change hooks of component " + info.name + ": it is already stored in an archetype");
  }
  return info.hooks;
}

template <class T, class R, class F>
Expected<void, World::RequiredComponentsError> World::register_required_components_with(F&& make) {
  const ComponentId id = component_id<T>();
  const ComponentId rid = component_id<R>();
  ComponentInfo& info = *components_[id.value];
  if (info.stored) {
    return unexpected(RequiredComponentsError{RequiredComponentsError::ArchetypeExists, info.name,
                                              components_[rid.value]->name});
  }
  for (auto& r : info.required) {
    if (r.id == rid) {
      return unexpected(RequiredComponentsError{RequiredComponentsError::DuplicateRegistration, info.name,
                                                components_[rid.value]->name});
    }
  }
  info.required.push_back(RequiredComponent{
      rid, [f = std::forward<F>(make)](World&) -> ErasedValue { return ErasedValue(new R(f()), &detail::delete_fn<R>); }});
  return {};
}

template <class T, class R>
Expected<void, World::RequiredComponentsError> World::register_required_components() {
  // Without a registered constructor: from_world when R declares it, else R{}.
  // The world is captured through the slot's first argument at build time.
  const ComponentId id = component_id<T>();
  const ComponentId rid = component_id<R>();
  ComponentInfo& info = *components_[id.value];
  if (info.stored) {
    return unexpected(RequiredComponentsError{RequiredComponentsError::ArchetypeExists, info.name,
                                              components_[rid.value]->name});
  }
  for (auto& r : info.required) {
    if (r.id == rid) {
      return unexpected(RequiredComponentsError{RequiredComponentsError::DuplicateRegistration, info.name,
                                                components_[rid.value]->name});
    }
  }
  info.required.push_back(RequiredComponent{rid, [](World& w) -> ErasedValue {
                                              if constexpr (requires(World& ww) { R::from_world(ww); }) {
                                                return ErasedValue(new R(R::from_world(w)), &detail::delete_fn<R>);
                                              } else {
                                                (void)w;
                                                return ErasedValue(new R{}, &detail::delete_fn<R>);
                                              }
                                            }});
  return {};
}

template <class... L>
World::BundleKey<sizeof...(L)> World::bundle_key() {
  static_assert(detail::all_unique<L...>(), "the same component type appears twice in one bundle");
  return {{component_id<L>()...}, detail::type_index<std::tuple<L...>>()};
}

template <class... T>
void World::append_direct(Entity e, SpawnPlan& plan, T&... leaf) {
  detail::Table& t = *plan.table;
  const std::size_t row = t.entities.size();
  if (row >= t.row_room) [[unlikely]] t.reserve_rows(row + 1, change_tick());
  append_in_room(e, row, plan, leaf...);
}

template <class... T>
inline void World::append_in_room(Entity e, std::size_t row, SpawnPlan& plan, T&... leaf) noexcept {
  detail::Table& t = *plan.table;
  t.entities.push_back_in_room(e);  // row < row_room
  const Tick now = change_tick();
  // The columns' pointers as scalar locals: the row's stores cannot then make
  // the compiler read the plan again between two columns, and only the rare
  // noted row builds them into an array, so the usual row keeps them in
  // registers instead of copying them through the stack.
  const auto put_row = [&](auto* const... col) {
    if (t.direct_chunk == detail::chunk_of(row) && t.direct_tick == now) [[likely]] {
      (col->put_new_unnoted_at(row, std::move(leaf)), ...);
    } else {
      detail::Column* const cols[] = {col...};
      detail::append_noted_row(t, row, now, cols, std::index_sequence_for<T...>{}, leaf...);
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) { put_row(plan.columns[I]...); }(std::index_sequence_for<T...>{});
}

template <class... T>
void World::place_direct(Entity e, SpawnPlan& plan, T&... leaf) {
  entities_.meta(e.index()).location =
      EntityLocation{plan.table->id.value, static_cast<std::uint32_t>(plan.table->entities.size())};
  append_direct(e, plan, leaf...);
}

template <class... T>
inline Entity World::spawn_direct(SpawnPlan& plan, bool known_fresh, T&... leaf) {
  // Room first: a failed growth leaves no entity placed at a missing row.
  detail::Table& t = *plan.table;
  const std::size_t row = t.entities.size();
  if (row >= t.row_room) [[unlikely]] {
    t.reserve_rows(row + 1, change_tick());
    // The entity metadata grows in step with the table, so a burst grows it
    // four-fold too.
    entities_.reserve_for(t.row_room - row);
  }
  const Entity e = entities_.alloc_at(EntityLocation{t.id.value, static_cast<std::uint32_t>(row)}, known_fresh);
  append_in_room(e, row, plan, leaf...);
  return e;
}

template <class... B>
void World::insert(Entity e, B&&... bundle) {
  std::tuple<std::decay_t<B>...> owned(std::forward<B>(bundle)...);
  auto refs = detail::flatten_refs(owned);
  std::apply(
      [&](auto&... leaf) {
        flush();
        if (!is_alive(e)) fatal("Entity " + to_string(e) + " does not exist");
        const bool from_empty = entities_.meta(e.index()).location.table == 0;
        if (from_empty) {
          if (SpawnPlan* plan = cached_spawn_plan(detail::type_index<std::tuple<std::decay_t<decltype(leaf)>...>>())) {
            leave_empty_table(e);
            place_direct(e, *plan, leaf...);
            flush_commands();
            return;
          }
        }
        const auto [ids, key] = bundle_key<std::decay_t<decltype(leaf)>...>();
        if (from_empty) {
          if (SpawnPlan* plan = direct_spawn_plan(ids, key)) {
            leave_empty_table(e);
            place_direct(e, *plan, leaf...);
            flush_commands();
            return;
          }
        }
        if (detail::Table* dst = direct_insert_target(TableId{entities_.meta(e.index()).location.table}, ids, key)) {
          move_in_direct(e, *dst, leaf...);
          flush_commands();
          return;
        }
        std::array<void*, sizeof...(leaf)> values{static_cast<void*>(&leaf)...};
        insert_erased(e, ids, values, key);
      },
      refs);
}

template <class... T>
void World::move_in_direct(Entity e, detail::Table& dst, T&... leaf) {
  detail::Column* const cols[] = {dst.column(component_id<T>())...};
  move_into_columns(e, dst, cols, leaf...);
}

template <class... T>
void World::move_into_columns(Entity e, detail::Table& dst, detail::Column* const* cols, T&... leaf) {
  const EntityLocation loc = entities_.meta(e.index()).location;
  detail::Table& src = *tables_[loc.table];
  const Tick now = change_tick();
  const auto new_row = static_cast<std::uint32_t>(dst.entities.size());
  dst.entities.push_back(e);
  dst.forget_direct_mark();
  dst.append_shared_row(src, loc.row, now);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (cols[I]->push_new(std::move(leaf), now), ...);
  }(std::index_sequence_for<T...>{});
  drop_row(src, loc.row, now);
  entities_.meta(e.index()).location = EntityLocation{dst.id.value, new_row};
}

template <class Record, class... L>
std::size_t World::insert_type_run(const CommandQueue::Group& run) {
  // One by one, each insert checks its entity, finds its move and makes it,
  // then flushes the world's queue. While each record's move is direct (the
  // edge is known, the bundle replaces nothing, brings no required
  // components and nothing watches it come) and nothing is queued, no code
  // but this runs between two of them, so the same moves in the same order
  // make the same world; the bundle's ids and the move of a run of entities
  // from one table are found once. A record it cannot vouch for (a dead
  // entity, one in the empty table, a move that is not direct) ends the run
  // and runs one by one. Values are moved once, from the record into the
  // column.
  if (!takes_type_run()) return 0;
  const auto record = [](std::byte* p) -> Record& { return *std::launder(reinterpret_cast<Record*>(p)); };
  // The first record's own checks come before its ids, as they do one by one.
  bool first_direct = false;
  run.take_while([&](std::byte* p, std::size_t) {
    const Entity e = record(p).entity;
    first_direct = is_alive(e) && entities_.meta(e.index()).location.table != 0;
    return false;
  });
  if (!first_direct) return 0;
  const auto [ids, key] = bundle_key<L...>();
  std::uint32_t from = EntityLocation::NONE;
  detail::Table* dst = nullptr;
  detail::Column* cols[sizeof...(L)] = {};
  return run.take_while([&](std::byte* p, std::size_t) {
    Record& r = record(p);
    const Entity e = r.entity;
    if (!entities_.contains(e)) return false;
    const std::uint32_t table = entities_.meta(e.index()).location.table;
    if (table != from) {
      if (table == 0) return false;
      dst = direct_insert_target(TableId{table}, ids, key);
      if (!dst) return false;
      from = table;
      for (std::size_t i = 0; i < sizeof...(L); ++i) cols[i] = dst->column(ids[i]);
    }
    std::apply([&](auto&... leaf) { move_into_columns(e, *dst, cols, leaf...); }, detail::flatten_refs(r.bundle));
    r.~Record();
    return true;
  });
}

template <class Record, class... T>
std::size_t World::remove_type_run(const CommandQueue::Group& run) {
  // As insert_type_run: one by one, each remove checks its entity, records
  // the removals and moves the row; with nothing watching the components
  // leave and nothing queued, no code but this runs between two of them.
  // A dead entity ends the run (its command reports it).
  if constexpr (sizeof...(T) > std::tuple_size_v<decltype(RemoveRunStep::held)>) {
    return 0;
  } else {
    if (!takes_type_run()) return 0;
    const RegisteredIds<sizeof...(T)> ids = registered_component_ids<T...>();
    const std::span<const ComponentId> named = ids.span();
    if (lifecycle_kinds_wanted(named) & (kind_bit(LifecycleKind::Replace) | kind_bit(LifecycleKind::Remove))) {
      return 0;
    }
    RemoveRunStep step;
    const std::size_t done = run.take_while([&](std::byte* p, std::size_t) {
      const Entity e = std::launder(reinterpret_cast<Record*>(p))->entity;
      if (!entities_.contains(e)) return false;
      remove_in_run(e, named, step);
      return true;
    });
    if constexpr (!std::is_trivially_destructible_v<Record>) run.destroy_first(done);
    return done;
  }
}

template <class Record>
std::size_t World::despawn_type_run(const CommandQueue::Group& run) {
  // As insert_type_run: each despawn that has no children and whose
  // components nothing watches leave runs no code but this; a dead entity or
  // one that runs something ends the run.
  if (!takes_type_run()) return 0;
  std::uint32_t checked = EntityLocation::NONE;
  const std::size_t done = run.take_while([&](std::byte* p, std::size_t) {
    const Entity e = std::launder(reinterpret_cast<Record*>(p))->entity;
    return entities_.contains(e) && despawn_in_run(e, checked);
  });
  if constexpr (!std::is_trivially_destructible_v<Record>) run.destroy_first(done);
  return done;
}

template <class... B>
EntityWorldMut World::spawn(B&&... bundle) {
  if constexpr (sizeof...(B) == 0) {
    const Entity e = spawn_flushed();
    flush_commands();
    return EntityWorldMut(this, e);
  } else {
    // As spawn_empty then insert, without the stop in the empty table when
    // nothing runs on the way in. The id is taken once the plan is known
    // and, on the direct path, the table has room; no other id is given out
    // in between, so it is the id spawn_empty would have given. The usual
    // spawn gives fresh indices, which needs no flush: one question for both.
    const bool fresh = entities_.only_fresh();
    if (!fresh) [[unlikely]] flush();
    std::tuple<std::decay_t<B>...> owned(std::forward<B>(bundle)...);
    auto refs = detail::flatten_refs(owned);
    Entity e;
    std::apply(
        [&](auto&... leaf) {
          using Leaves = std::tuple<std::decay_t<decltype(leaf)>...>;
          // The usual spawn, known fresh as a constant: no flag kept for
          // the id's allocation to ask again.
          if (fresh) [[likely]] {
            if (SpawnPlan* plan = last_spawn_plan<Leaves>()) [[likely]] {
              e = spawn_direct(*plan, true, leaf...);
              return;
            }
          }
          if (SpawnPlan* plan = cached_spawn_plan(detail::type_index<Leaves>())) {
            remember_spawn_plan<Leaves>(plan);
            e = spawn_direct(*plan, fresh, leaf...);
            return;
          }
          // Building a plan registers components and tables, which may
          // reach code that reserves ids: look again.
          const auto [ids, key] = bundle_key<std::decay_t<decltype(leaf)>...>();
          if (SpawnPlan* plan = direct_spawn_plan(ids, key)) {
            remember_spawn_plan<Leaves>(plan);
            e = spawn_direct(*plan, false, leaf...);
            return;
          }
          e = entities_.alloc();
          detail::Table& empty = *tables_[0];
          entities_.meta(e.index()).location = EntityLocation{0, static_cast<std::uint32_t>(empty.entities.size())};
          empty.entities.push_back(e);
          std::array<void*, sizeof...(leaf)> values{static_cast<void*>(&leaf)...};
          insert_erased(e, ids, values, key);
        },
        refs);
    flush_commands();
    return EntityWorldMut(this, e);
  }
}

template <std::ranges::input_range R, class OnSpawn>
void World::spawn_batch(R&& bundles, OnSpawn&& on_spawn) {
  using Bundle = std::remove_cvref_t<std::ranges::range_reference_t<R>>;
  constexpr bool REPORT = !std::is_same_v<std::remove_cvref_t<OnSpawn>, std::nullptr_t>;
  [&]<class... L>(std::type_identity<std::tuple<L...>>) {
    static_assert(sizeof...(L) > 0, "spawn_batch needs at least one component per bundle");
    const auto [ids, key] = bundle_key<L...>();
    flush();
    SpawnPlan* plan = direct_spawn_plan(ids, key);
    if constexpr (std::ranges::sized_range<R>) {
      if (plan && (command_queue_.empty() || op_depth_ > 0)) {
        // Nothing runs on the way in and nothing is queued to run between
        // two spawns: fill the reserved rows in place and commit them at the
        // end (or, when the range throws, the rows made so far).
        const auto n = static_cast<std::size_t>(std::ranges::size(bundles));
        detail::Table& t = *plan->table;
        entities_.reserve_for(n);
        t.entities.reserve(t.entities.size() + n);
        for (detail::Column* c : plan->columns) c->reserve(c->size() + n);
        const auto row0 = static_cast<std::uint32_t>(t.entities.size());
        const Tick now = change_tick();
        t.forget_direct_mark();
        std::size_t made = 0;
        {
          detail::RowCommit commit{plan->columns.data(), plan->columns.size(), now};
          const detail::RowFiller<L...> fill(plan->columns.data());
          for (auto&& b : bundles) {
            Bundle owned(std::forward<decltype(b)>(b));
            const Entity e = entities_.alloc();
            const std::size_t k = commit.rows;
            entities_.meta(e.index()).location = EntityLocation{t.id.value, row0 + static_cast<std::uint32_t>(k)};
            t.entities.push_back(e);
            fill(k, detail::flatten_refs(owned));
            commit.rows = k + 1;
          }
          made = commit.rows;
        }
        if constexpr (REPORT) {
          // A copy: on_spawn may change the world, and with it the rows.
          const std::vector<Entity> spawned(t.entities.begin() + row0, t.entities.begin() + row0 + made);
          for (Entity e : spawned) on_spawn(e);
        }
        return;
      }
    }
    std::vector<Entity> spawned;
    for (auto&& b : bundles) {
      Entity e;
      if (plan) {
        Bundle owned(std::forward<decltype(b)>(b));
        auto refs = detail::flatten_refs(owned);
        e = entities_.alloc();
        std::apply([&](auto&... leaf) { place_direct(e, *plan, leaf...); }, refs);
        if (!command_queue_.empty() && op_depth_ == 0) {
          // What the queue runs may add observers: judge the rest again.
          flush_commands();
          flush();
          plan = direct_spawn_plan(ids, key);
        }
      } else {
        // Something runs on the way in: spawn as one would.
        e = spawn(Bundle(std::forward<decltype(b)>(b))).id();
        plan = direct_spawn_plan(ids, key);
      }
      if constexpr (REPORT) spawned.push_back(e);
    }
    if constexpr (REPORT) {
      for (Entity e : spawned) on_spawn(e);
    }
  }(std::type_identity<detail::flat_bundle_t<Bundle>>{});
}

template <class Record, class... L>
std::size_t World::spawn_reserved_group(const CommandQueue::Group& group) {
  // One by one, each spawn takes its reserved entity out of the empty table
  // (a swap-remove) and appends it with its values to the bundle's table,
  // then flushes the world's queue. With a direct plan (no hooks, observers
  // or required components on the way in) and nothing queued, no code but
  // this runs between two of them, so only the state after the group counts,
  // and this makes the same state:
  //  - the bundle's table gets the same rows in the same order, all at now,
  //    and its summaries are what appending them one by one leaves
  //    (commit_rows restarts and raises exactly as the appends would);
  //  - when the group's entities are exactly the empty table's last rows,
  //    swap-removing them in any order only ever moves one of them (the last
  //    row stays one of theirs until none is left), so the rows before stay
  //    as they are: the table is cut to them. Otherwise each entity leaves
  //    it by the same swap-remove as one by one, in the same order.
  // Spawns it cannot vouch for are left to run one by one: a dead entity
  // (the spawn's own error), one not in the empty table (an earlier command
  // gave it components, or the group named it twice), a plan that runs
  // something. Values are moved once, from the record into the column.
  if (!command_queue_.empty() && op_depth_ == 0) return 0;
  flush();
  const auto record = [](std::byte* p) -> Record& { return *std::launder(reinterpret_cast<Record*>(p)); };
  const auto in_empty_table = [&](Entity e) {
    return entities_.contains(e) && entities_.meta(e.index()).location.table == 0;
  };
  detail::Table& empty = *tables_[0];
  // The first spawn's own checks come before its plan, as they do one by one.
  Entity first;
  group.take_while([&](std::byte* p, std::size_t) {
    first = record(p).entity;
    return false;
  });
  if (!in_empty_table(first)) return 0;
  const std::uint32_t first_row = entities_.meta(first.index()).location.row;
  const auto [ids, key] = bundle_key<L...>();
  SpawnPlan* plan = direct_spawn_plan(ids, key);
  if (!plan) return 0;
  detail::Table& t = *plan->table;
  t.reserve_rows(t.size() + group.size(), change_tick());  // the only throw, before anything changed
  const Tick now = change_tick();
  t.forget_direct_mark();
  const auto row0 = static_cast<std::uint32_t>(t.size());
  const detail::RowFiller<L...> fill(plan->columns.data());
  // While `tail` holds, the entities so far sat at first_row, first_row + 1,
  // ... and are still listed there in the empty table.
  bool tail = first_row + group.size() == empty.entities.size();
  const auto leave_one_by_one = [&](std::size_t applied) {
    // The swap-removes one by one would have made, from the places they had.
    for (std::size_t i = 0; i < applied; ++i) {
      const Entity e = t.entities[row0 + i];
      entities_.meta(e.index()).location = EntityLocation{0, first_row + static_cast<std::uint32_t>(i)};
    }
    for (std::size_t i = 0; i < applied; ++i) {
      const Entity e = t.entities[row0 + i];
      leave_empty_table(e);
      entities_.meta(e.index()).location = EntityLocation{t.id.value, row0 + static_cast<std::uint32_t>(i)};
    }
  };
  const std::size_t made = group.take_while([&](std::byte* p, std::size_t i) {
    Record& r = record(p);
    const Entity e = r.entity;
    // in_empty_table(e), reading the entity's meta once (table 0 is never NONE).
    if (e.index() >= entities_.capacity()) return false;
    Entities::Meta& m = entities_.meta(e.index());
    if (m.generation != e.generation() || m.location.table != 0) return false;
    if (tail && m.location.row != first_row + i) {
      leave_one_by_one(i);
      tail = false;
    }
    // Leaving moves another entity's row, never e's meta slot.
    if (!tail) leave_empty_table(e);
    m.location = EntityLocation{t.id.value, row0 + static_cast<std::uint32_t>(i)};
    // reserve_rows made room for the whole group: no growth check, no call,
    // and the column pointers stay in registers across the loop.
    t.entities.push_back_in_room(e);
    fill(i, detail::flatten_refs(r.bundle));
    r.~Record();
    return true;
  });
  if (tail) {
    if (made == group.size()) {
      empty.entities.resize(first_row);
    } else {
      leave_one_by_one(made);
    }
  }
  for (detail::Column* c : plan->columns) c->commit_rows(made, now);
  return made;
}

template <class... T>
void World::remove(Entity e) {
  const RegisteredIds<sizeof...(T)> ids = registered_component_ids<T...>();
  remove_by_ids(e, ids.span());
}

template <class T>
const T* World::get(Entity e) const {
  const auto* m = entities_.get(e);
  const auto id = get_component_id<T>();
  if (!m || !id) return nullptr;
  const detail::Table& t = *tables_[m->location.table];
  auto* col = const_cast<detail::Table&>(t).column(*id);
  return col ? static_cast<const T*>(col->get(m->location.row)) : nullptr;
}

template <class T>
bool World::contains(Entity e) const {
  const auto* m = entities_.get(e);
  const auto id = get_component_id<T>();
  return m && id && tables_[m->location.table]->contains(*id);
}

template <class T>
std::optional<Mut<T>> World::get_mut(Entity e) {
  const auto* m = entities_.get(e);
  const auto id = get_component_id<T>();
  if (!m || !id) return std::nullopt;
  auto* col = tables_[m->location.table]->column(*id);
  if (!col) return std::nullopt;
  const auto row = m->location.row;
  return Mut<T>(static_cast<T*>(col->get(row)), col->added() + row, col->changed() + row, last_change_tick_,
                change_tick(), col->changed_summary(), col->changed_chunks() + detail::chunk_of(row));
}

// ---- resources ----

template <class T>
void World::insert_resource(T value) {
  ResourceSlot& s = resource_slot(detail::type_index<T>());
  const Tick now = change_tick();
  if (s.ptr) {
    T* p = static_cast<T*>(s.ptr);
    p->~T();
    ::new (p) T(std::move(value));
    s.ticks->changed = now;
  } else {
    s.ptr = new T(std::move(value));
    s.destroy = &detail::delete_fn<T>;
    s.ticks = std::make_unique<ComponentTicks>(ComponentTicks{now, now});
    s.order = next_resource_order_++;
    s.name = &detail::type_name<T>();
  }
}

template <class T>
void World::init_resource() {
  if (contains_resource<T>()) return;
  if constexpr (requires(World& w) { T::from_world(w); }) {
    T v = T::from_world(*this);
    if (!contains_resource<T>()) insert_resource<T>(std::move(v));
  } else {
    insert_resource<T>(T{});
  }
}

template <class T>
std::optional<T> World::remove_resource() {
  const std::size_t ti = detail::type_index<T>();
  if (ti >= resources_.size() || !resources_[ti].ptr) return std::nullopt;
  ResourceSlot& s = resources_[ti];
  std::unique_ptr<T> p(static_cast<T*>(std::exchange(s.ptr, nullptr)));
  return std::optional<T>(std::move(*p));
}

template <class T>
bool World::contains_resource() const noexcept {
  return find_resource_slot(detail::type_index<T>()) != nullptr;
}

template <class T>
const T& World::resource() const {
  const ResourceSlot* s = find_resource_slot(detail::type_index<T>());
  if (!s) fatal("Resource requested does not exist: " + detail::type_name<T>());
  return *static_cast<const T*>(s->ptr);
}

template <class T>
Mut<T> World::resource_mut() {
  auto m = get_resource_mut<T>();
  if (!m) fatal("Resource requested does not exist: " + detail::type_name<T>());
  return *m;
}

template <class T>
const T* World::get_resource() const noexcept {
  const ResourceSlot* s = find_resource_slot(detail::type_index<T>());
  return s ? static_cast<const T*>(s->ptr) : nullptr;
}

template <class T>
std::optional<Mut<T>> World::get_resource_mut() {
  const std::size_t ti = detail::type_index<T>();
  if (ti >= resources_.size() || !resources_[ti].ptr) return std::nullopt;
  ResourceSlot& s = resources_[ti];
  return Mut<T>(static_cast<T*>(s.ptr), &s.ticks->added, &s.ticks->changed, last_change_tick_, change_tick());
}

template <class T>
std::optional<Mut<T>> World::resource_with_ticks(Tick last_run, Tick this_run) noexcept {
  const std::size_t ti = detail::type_index<T>();
  if (ti >= resources_.size() || !resources_[ti].ptr) return std::nullopt;
  ResourceSlot& s = resources_[ti];
  return Mut<T>(static_cast<T*>(s.ptr), &s.ticks->added, &s.ticks->changed, last_run, this_run);
}

template <class T>
std::optional<ComponentTicks> World::resource_ticks() const noexcept {
  const ResourceSlot* s = find_resource_slot(detail::type_index<T>());
  if (!s) return std::nullopt;
  return *s->ticks;
}

template <class T, class F>
decltype(auto) World::resource_scope(F&& fn) {
  const std::size_t ti = detail::type_index<T>();
  if (ti >= resources_.size() || !resources_[ti].ptr) {
    fatal("Resource requested does not exist: " + detail::type_name<T>());
  }
  ResourceSlot taken = std::move(resources_[ti]);
  resources_[ti] = ResourceSlot{};
  struct Restore {
    World* w;
    std::size_t ti;
    ResourceSlot* taken;
    ~Restore() {
      ResourceSlot& s = w->resources_[ti];
      if (s.ptr) s.destroy(s.ptr);  // a value inserted during the scope loses
      s = std::move(*taken);
    }
  } restore{this, ti, &taken};
  Mut<T> m(static_cast<T*>(taken.ptr), &taken.ticks->added, &taken.ticks->changed, last_change_tick_,
           change_tick());
  return fn(*this, m);
}

// ---- messages ----

template <class T>
void World::register_message_updater() {
  const std::size_t ti = detail::type_index<T>();
  for (auto t : message_types_)
    if (t == ti) return;
  message_types_.push_back(ti);
  message_updaters_.push_back([](World& w) {
    if (auto m = w.get_resource_mut<Messages<T>>()) m->bypass_change_detection().update();
  });
}

template <class T>
void World::add_message() {
  if (!contains_resource<Messages<T>>()) insert_resource(Messages<T>{});
  register_message_updater<T>();
}

template <class T>
std::optional<MessageId> World::write_message(T message) {
  auto m = get_resource_mut<Messages<T>>();
  if (!m) {
    ecs_log(LogLevel::Error, "fw::ecs",
            "Unable to write message " + detail::type_name<T>() + ": messages not initialized");
    return std::nullopt;
  }
  return m->write().write(std::move(message));
}

// ---- triggers ----

template <class E>
void World::trigger(E event) {
  trigger_erased(detail::type_index<E>(), &event, Entity::PLACEHOLDER);
}

template <class E>
void World::trigger_targets(E event, Entity target) {
  trigger_erased(detail::type_index<E>(), &event, target);
}

// ---- EntityWorldMut ----

template <class... B>
EntityWorldMut& EntityWorldMut::insert(B&&... bundle) {
  world_->insert(entity_, std::forward<B>(bundle)...);
  return *this;
}

template <class... T>
EntityWorldMut& EntityWorldMut::remove() {
  world_->remove<T...>(entity_);
  return *this;
}

template <class T>
const T* EntityWorldMut::get() const {
  return world_->get<T>(entity_);
}

template <class T>
std::optional<Mut<T>> EntityWorldMut::get_mut() {
  return world_->get_mut<T>(entity_);
}

template <class T>
bool EntityWorldMut::contains() const {
  return world_->contains<T>(entity_);
}

inline void EntityWorldMut::despawn() { world_->despawn(entity_); }

// ---- DeferredWorld ----

template <class T>
const T* DeferredWorld::get(Entity e) const {
  return world_->get<T>(e);
}

template <class T>
std::optional<Mut<T>> DeferredWorld::get_mut(Entity e) {
  return world_->get_mut<T>(e);
}

template <class T>
const T& DeferredWorld::resource() const {
  return world_->resource<T>();
}

template <class T>
Mut<T> DeferredWorld::resource_mut() {
  return world_->resource_mut<T>();
}

template <class T>
const T* DeferredWorld::get_resource() const noexcept {
  return world_->get_resource<T>();
}

template <class T>
std::optional<Mut<T>> DeferredWorld::get_resource_mut() {
  return world_->get_resource_mut<T>();
}

template <class E>
void DeferredWorld::trigger(E event) {
  world_->trigger(std::move(event));
}

template <class E>
void DeferredWorld::trigger_targets(E event, Entity target) {
  world_->trigger_targets(std::move(event), target);
}

template <class T>
void DeferredWorld::write_message(T m) {
  world_->write_message(std::move(m));
}

inline bool DeferredWorld::is_alive(Entity e) const noexcept { return world_->is_alive(e); }

inline Tick DeferredWorld::change_tick() const noexcept { return world_->change_tick(); }

}  // namespace fw

#pragma once
// The world: entities, archetype tables, resources, change ticks, removal
// buffers, observers and the world's own command queue. One thread mutates it
// at a time; the executor guarantees that.

#include <array>
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fw/core/expected.hpp"
#include "fw/core/fatal.hpp"
#include "fw/ecs/change_detection.hpp"
#include "fw/ecs/command_queue.hpp"
#include "fw/ecs/component.hpp"
#include "fw/ecs/entities.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/label.hpp"
#include "fw/ecs/log.hpp"
#include "fw/ecs/messages.hpp"
#include "fw/ecs/table.hpp"
#include "fw/ecs/tick.hpp"
#include "fw/ecs/type_name.hpp"

namespace fw {

class World;
class System;
template <class D, class... F>
class QueryState;
class EntityWorldMut;
class Commands;

struct WorldId {
  std::uint64_t value = 0;
  friend constexpr bool operator==(WorldId, WorldId) = default;
};

// A system registered with World::register_system; it keeps its state
// between runs.
struct SystemId {
  std::uint32_t index = 0;
  friend constexpr bool operator==(SystemId, SystemId) = default;
};

// Lifecycle event kinds, usable as the first argument of On<...>.
struct Add {};
struct Insert {};
struct Replace {};
struct Remove {};
struct Despawn {};

enum class LifecycleKind : std::uint8_t { Add, Insert, Replace, Remove, Despawn };

namespace detail {

template <class T>
struct is_tuple : std::false_type {};
template <class... T>
struct is_tuple<std::tuple<T...>> : std::true_type {};

// Flattens nested tuples of components into a tuple of references.
template <class T>
auto flatten_refs(T& v) {
  if constexpr (is_tuple<T>::value) {
    return std::apply([](auto&... xs) { return std::tuple_cat(flatten_refs(xs)...); }, v);
  } else {
    return std::tuple<T&>(v);
  }
}

template <class... T>
constexpr bool all_unique() {
  if constexpr (sizeof...(T) <= 1) {
    return true;
  } else {
    return []<class H, class... R>(std::type_identity<H>, std::type_identity<R>...) {
      return (!std::is_same_v<H, R> && ...) && all_unique<R...>();
    }(std::type_identity<T>{}...);
  }
}

struct TriggerContext {
  const void* event = nullptr;
  Entity target = Entity::PLACEHOLDER;
  ComponentId component;
  LifecycleKind kind = LifecycleKind::Add;
};

class ObserverRegistry;

std::uint64_t lifecycle_key(LifecycleKind kind, ComponentId id) noexcept;
inline std::uint64_t event_key(std::size_t type_index) noexcept { return (1ull << 63) | type_index; }

}  // namespace detail

// The world's handler for commands that failed (a target entity that is dead).
struct CommandErrorHandler {
  // (command name, target entity); the default logs at warn level, target
  // fw::ecs: "Could not {command} on entity {e}: entity does not exist".
  std::function<void(std::string_view command, Entity entity)> handle;
};

enum class QueryEntityErrorKind { NoSuchEntity, QueryDoesNotMatch, AliasedMutability };

struct QueryEntityError {
  QueryEntityErrorKind kind;
  Entity entity;
  friend bool operator==(const QueryEntityError&, const QueryEntityError&) = default;
};
std::string to_string(const QueryEntityError& e);

class World {
public:
  World();
  ~World();
  World(World&&) = delete;
  World(const World&) = delete;

  WorldId id() const noexcept { return id_; }

  // ---- entities ----
  template <class... B>
  EntityWorldMut spawn(B&&... bundle);
  EntityWorldMut spawn_empty();
  // Fatal when dead: "Entity {e} does not exist".
  EntityWorldMut entity(Entity e);
  std::optional<EntityWorldMut> get_entity(Entity e);
  bool is_alive(Entity e) const noexcept { return entities_.contains(e); }
  // Recursive over Children; false when e is dead.
  bool despawn(Entity e);
  // Despawns only e; its children lose their ChildOf.
  bool despawn_single(Entity e);

  template <class T>
  const T* get(Entity e) const;
  template <class T>
  std::optional<Mut<T>> get_mut(Entity e);
  template <class T>
  bool contains(Entity e) const;
  template <class... B>
  void insert(Entity e, B&&... bundle);
  template <class... T>
  void remove(Entity e);
  void remove_by_ids(Entity e, std::span<const ComponentId> ids);

  Entities& entities() noexcept { return entities_; }
  const Entities& entities() const noexcept { return entities_; }
  // Materialises reserved entities. Runs before command application and
  // before every structural operation.
  void flush();

  // ---- components ----
  template <class T>
  ComponentId component_id();
  template <class T>
  std::optional<ComponentId> get_component_id() const noexcept;
  const ComponentInfo& component_info(ComponentId id) const { return *components_[id.value]; }
  std::size_t component_count() const noexcept { return components_.size(); }

  // Fatal after T is stored: "Cannot change hooks of component {type_path}:
  // it is already stored in an archetype".
  template <class T>
  ComponentHooks& register_component_hooks();

  // ---- required components ----
  struct RequiredComponentsError {
    enum Kind { ArchetypeExists, DuplicateRegistration } kind;
    std::string component;
    std::string required;
    friend bool operator==(const RequiredComponentsError&, const RequiredComponentsError&) = default;
  };
  template <class T, class R>
  Expected<void, RequiredComponentsError> register_required_components();
  template <class T, class R, class F>
  Expected<void, RequiredComponentsError> register_required_components_with(F&& make);

  // A cached query over this world (fast to build again; keep it when hot).
  template <class D, class... F>
  QueryState<D, F...> query();

  // ---- resources ----
  template <class T>
  void insert_resource(T value);
  template <class T>
  void init_resource();
  template <class T>
  std::optional<T> remove_resource();
  template <class T>
  bool contains_resource() const noexcept;
  // Fatal when missing: "Resource requested does not exist: {type_path}".
  template <class T>
  const T& resource() const;
  template <class T>
  Mut<T> resource_mut();
  template <class T>
  const T* get_resource() const noexcept;
  template <class T>
  std::optional<Mut<T>> get_resource_mut();
  template <class T>
  std::optional<ComponentTicks> resource_ticks() const noexcept;
  // Resource access with a system's ticks (what Res / ResMut fetch).
  template <class T>
  std::optional<Mut<T>> resource_with_ticks(Tick last_run, Tick this_run) noexcept;
  // Takes T out for the call; it is absent while fn(World&, Mut<T>) runs.
  template <class T, class F>
  decltype(auto) resource_scope(F&& fn);

  // ---- messages ----
  template <class T>
  void add_message();
  // Logs "Unable to write message {type_path}: messages not initialized" at
  // error level and drops the message when T is not registered.
  template <class T>
  std::optional<MessageId> write_message(T message);
  // Swaps the buffers of every registered message type (MessageUpdateSystems).
  void update_messages();

  // ---- removal tracking ----
  const Messages<Entity>* removed(ComponentId id) const noexcept {
    return id.value < removed_.size() ? removed_[id.value].get() : nullptr;
  }

  // ---- ticks ----
  Tick change_tick() const noexcept { return Tick{change_tick_.load(std::memory_order_relaxed)}; }
  Tick increment_change_tick() noexcept { return Tick{change_tick_.fetch_add(1, std::memory_order_relaxed)}; }
  // Last tick at which clear_trackers ran: the "last run" of code outside
  // systems.
  Tick last_change_tick() const noexcept { return last_change_tick_; }
  void set_change_tick_for_test(Tick t) noexcept { change_tick_.store(t.value); }
  // Clamps every stored tick when the counter has moved far enough since the
  // last check; returns whether it did.
  bool check_change_ticks();
  // End of frame: swaps the removal buffers and advances last_change_tick.
  void clear_trackers();

  // ---- observers and triggers ----
  template <class E>
  void trigger(E event);
  template <class E>
  void trigger_targets(E event, Entity target);
  // Registers a type-erased observer system for an event key; scope is
  // PLACEHOLDER for a global observer.
  void add_observer_erased(std::vector<std::uint64_t> keys, Entity scope, std::unique_ptr<System> sys);
  const detail::TriggerContext* current_trigger() const noexcept { return trigger_; }

  // ---- commands ----
  // Commands into the world's own queue, applied at flush_commands().
  Commands commands();
  CommandQueue& command_queue() noexcept { return command_queue_; }
  // Applies the world's own queue (commands of hooks and observers).
  void flush_commands();
  void report_command_error(std::string_view command, Entity e);

  // ---- one-shot systems (defined with the schedule code) ----
  template <class S>
  SystemId register_system(const S& s);
  // Runs the registered system and applies its commands; fatal for an id
  // that is unknown or already running.
  void run_system(SystemId id);
  SystemId register_boxed_system(std::unique_ptr<System> sys);

  // ---- schedules (defined with the schedule code) ----
  void run_schedule(Label label);
  template <IntoLabel L>
  void run_schedule(L l) {
    run_schedule(into_label(l));
  }
  bool try_run_schedule(Label label);
  template <class F>
  void schedule_scope(Label label, F&& fn);

  // ---- storage access for queries ----
  std::size_t table_count() const noexcept { return tables_.size(); }
  detail::Table& table(TableId id) noexcept { return *tables_[id.value]; }
  const detail::Table& table(TableId id) const noexcept { return *tables_[id.value]; }
  const Entities::Meta* entity_meta(Entity e) const noexcept { return entities_.get(e); }

  // Type-erased insertion of a flattened bundle (ids and values in argument
  // order; values are moved from).
  void insert_erased(Entity e, std::span<const ComponentId> ids, std::span<void* const> values,
                     std::uint64_t bundle_key);
  ComponentId register_component_info(std::size_t type_index, ComponentInfo (*make)());

private:
  friend class DeferredWorld;
  struct ResourceSlot {
    void* ptr = nullptr;
    void (*destroy)(void*) noexcept = nullptr;
    // Heap-held so that Mut/ResMut stay valid when the slot vector grows.
    std::unique_ptr<ComponentTicks> ticks;
    std::uint64_t order = 0;
    const std::string* name = nullptr;
  };
  struct InsertEdge {
    TableId target;
    std::vector<ComponentId> required;  // constructed components, in order
  };

  TableId get_or_create_table(std::vector<ComponentId> components);
  const InsertEdge& insert_edge(TableId from, std::span<const ComponentId> ids, std::uint64_t key);
  void collect_required(ComponentId id, const detail::Table& from, std::span<const ComponentId> bundle,
                        std::vector<ComponentId>& out);
  const RequiredComponent* find_required(ComponentId for_component, ComponentId required) const;
  void trigger_lifecycle(LifecycleKind kind, Entity e, std::span<const ComponentId> ids);
  void run_hook(LifecycleKind kind, Entity e, ComponentId id);
  void run_observers(std::uint64_t key, const detail::TriggerContext& ctx, Entity target);
  void trigger_erased(std::size_t type_index, const void* event, Entity target);
  void despawn_entity_only(Entity e);
  void move_row(Entity e, TableId to, bool drop_missing);
  Entity spawn_flushed();
  ResourceSlot& resource_slot(std::size_t type_index);
  const ResourceSlot* find_resource_slot(std::size_t type_index) const noexcept {
    if (type_index >= resources_.size() || resources_[type_index].ptr == nullptr) return nullptr;
    return &resources_[type_index];
  }
  void record_removal(ComponentId id, Entity e);
  template <class T>
  void register_message_updater();

  WorldId id_;
  Entities entities_;
  std::vector<std::unique_ptr<ComponentInfo>> components_;
  std::vector<std::uint32_t> component_by_type_;
  std::vector<std::unique_ptr<detail::Table>> tables_;
  std::vector<std::pair<std::vector<ComponentId>, TableId>> table_index_;  // sorted by components
  std::vector<ResourceSlot> resources_;
  std::uint64_t next_resource_order_ = 0;
  std::vector<std::unique_ptr<Messages<Entity>>> removed_;
  std::vector<InsertEdge> insert_edges_;
  std::atomic<std::uint32_t> change_tick_{1};
  Tick last_change_tick_{0};
  Tick last_check_tick_{0};
  CommandQueue command_queue_;
  std::unique_ptr<detail::ObserverRegistry> observers_;
  const detail::TriggerContext* trigger_ = nullptr;
  int op_depth_ = 0;  // >0 while a structural operation runs its hooks
  std::vector<void (*)(World&)> message_updaters_;
  std::vector<std::unique_ptr<System>> registered_systems_;
  std::vector<std::size_t> message_types_;
};

// Mutable access to one entity of a world.
class EntityWorldMut {
public:
  EntityWorldMut(World* w, Entity e) noexcept : world_(w), entity_(e) {}
  Entity id() const noexcept { return entity_; }
  World& world() noexcept { return *world_; }
  template <class... B>
  EntityWorldMut& insert(B&&... bundle) {
    world_->insert(entity_, std::forward<B>(bundle)...);
    return *this;
  }
  template <class... T>
  EntityWorldMut& remove() {
    world_->remove<T...>(entity_);
    return *this;
  }
  template <class T>
  const T* get() const {
    return world_->get<T>(entity_);
  }
  template <class T>
  std::optional<Mut<T>> get_mut() {
    return world_->get_mut<T>(entity_);
  }
  template <class T>
  bool contains() const {
    return world_->contains<T>(entity_);
  }
  void despawn() { world_->despawn(entity_); }
  // Adds an observer scoped to this entity (observer.hpp).
  template <class F>
  EntityWorldMut& observe(F&& fn);

private:
  World* world_;
  Entity entity_;
};

// Non-structural access for hooks and observers: read and write components
// and resources, queue commands, trigger events.
class DeferredWorld {
public:
  explicit DeferredWorld(World& w) noexcept : world_(&w) {}
  template <class T>
  const T* get(Entity e) const {
    return world_->get<T>(e);
  }
  template <class T>
  std::optional<Mut<T>> get_mut(Entity e) {
    return world_->get_mut<T>(e);
  }
  template <class T>
  const T& resource() const {
    return world_->resource<T>();
  }
  template <class T>
  Mut<T> resource_mut() {
    return world_->resource_mut<T>();
  }
  template <class T>
  const T* get_resource() const noexcept {
    return world_->get_resource<T>();
  }
  template <class T>
  std::optional<Mut<T>> get_resource_mut() {
    return world_->get_resource_mut<T>();
  }
  template <class E>
  void trigger(E event) {
    world_->trigger(std::move(event));
  }
  template <class E>
  void trigger_targets(E event, Entity target) {
    world_->trigger_targets(std::move(event), target);
  }
  template <class T>
  void write_message(T m) {
    world_->write_message(std::move(m));
  }
  bool is_alive(Entity e) const noexcept { return world_->is_alive(e); }
  Commands commands();
  Tick change_tick() const noexcept { return world_->change_tick(); }
  const World& world() const noexcept { return *world_; }

private:
  World* world_;
};

// ---------------------------------------------------------------------------
// Template definitions.

namespace detail {
template <class T>
ComponentInfo component_info_factory() {
  return make_component_info<T>();
}
}  // namespace detail

template <class T>
ComponentId World::component_id() {
  const std::size_t ti = detail::type_index<T>();
  if (ti < component_by_type_.size() && component_by_type_[ti] != 0xFFFFFFFFu) return {component_by_type_[ti]};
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

template <class... B>
void World::insert(Entity e, B&&... bundle) {
  std::tuple<std::decay_t<B>...> owned(std::forward<B>(bundle)...);
  auto refs = detail::flatten_refs(owned);
  std::apply(
      [&](auto&... leaf) {
        static_assert(detail::all_unique<std::decay_t<decltype(leaf)>...>(),
                      "the same component type appears twice in one bundle");
        constexpr std::size_t N = sizeof...(leaf);
        std::array<ComponentId, N> ids{component_id<std::decay_t<decltype(leaf)>>()...};
        std::array<void*, N> values{static_cast<void*>(&leaf)...};
        const std::uint64_t key = detail::type_index<std::tuple<std::decay_t<decltype(leaf)>...>>();
        if (!is_alive(e)) {
          flush();
          if (!is_alive(e)) fatal("Entity " + to_string(e) + " does not exist");
        }
        insert_erased(e, ids, values, key);
      },
      refs);
}

template <class... B>
EntityWorldMut World::spawn(B&&... bundle) {
  const Entity e = spawn_flushed();
  if constexpr (sizeof...(B) > 0) insert(e, std::forward<B>(bundle)...);
  flush_commands();
  return EntityWorldMut(this, e);
}

template <class... T>
void World::remove(Entity e) {
  std::array<ComponentId, sizeof...(T)> ids{};
  std::size_t n = 0;
  (
      [&] {
        if (auto id = get_component_id<T>()) ids[n++] = *id;
      }(),
      ...);
  remove_by_ids(e, std::span<const ComponentId>(ids.data(), n));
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
                change_tick());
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

}  // namespace fw

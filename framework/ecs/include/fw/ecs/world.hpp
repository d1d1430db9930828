#pragma once
// The world: every entity with its components in archetype tables (one
// table per set of component types, one column per type), the resources,
// change ticks, removal buffers, observers and the world's own command queue.
//
//   World world;
//   const Entity e = world.spawn(Position{}, Velocity{.x = 1.0f}).id();
//   if (auto v = world.get_mut<Velocity>(e)) (*v)->x = 2.0f;
//   world.insert_resource(Gravity{});
//
// Threads: one thread at a time mutates a world; the schedule executor
// guarantees that for systems. Const calls may run side by side only while
// nobody mutates.
//
// Cost: get, get_mut and contains are two vector lookups (entity, then the
// column of the type in the entity's table). A spawn or an insert that
// changes an entity's set of components moves its row to another table, one
// move per component, and runs the hooks and observers of what it adds; the
// target table is found once per (table, bundle) and cached. A spawn of a
// bundle whose components have no add/insert hooks, observers or required
// components (and an insert of one into an entity with no components yet,
// as a Commands spawn is) appends straight to its cached target table:
// typed appends with one room check for the row, no stop in the empty
// table; a run of such Commands spawns in one queue is applied as one group
// (spawn_reserved_group). A run of one entity's Commands inserts and
// removes whose components run nothing on the way moves the row once, to
// the table the last of them leaves it in (apply_entity_run). Trivially
// copyable components grow, move and fill holes with memcpy. A resource is
// one vector lookup by type.
//
// Invalidation: a component pointer or Mut from get/get_mut is good until
// the next spawn, insert, remove, despawn or command flush in this world:
// columns grow and rows are swap-removed. A resource stays where it is until
// remove_resource or resource_scope takes it out; insert_resource over an
// existing one replaces the value in place. Templates' bodies are in
// world_impl.hpp, included at the end of this file.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fw/core/expected.hpp"
#include "fw/ecs/bundle.hpp"
#include "fw/ecs/change_detection.hpp"
#include "fw/ecs/command_error.hpp"
#include "fw/ecs/command_queue.hpp"
#include "fw/ecs/component.hpp"
#include "fw/ecs/deferred_world.hpp"
#include "fw/ecs/entities.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/entity_world_mut.hpp"
#include "fw/ecs/label.hpp"
#include "fw/ecs/lifecycle.hpp"
#include "fw/ecs/messages.hpp"
#include "fw/ecs/query_entity_error.hpp"
#include "fw/ecs/table.hpp"
#include "fw/ecs/tick.hpp"
#include "fw/ecs/world_id.hpp"

namespace fw {

class System;
template <class D, class... F>
class QueryState;
class Commands;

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
  // Spawns one entity per bundle of the range (all of one bundle type), as
  // spawning each in turn does, and hands each new id to on_spawn when given
  // (after the last spawn). Bundles that run nothing on the way in go
  // straight into their table, with room made once for a sized range. The
  // range must not change this world while it is walked.
  template <std::ranges::input_range R, class OnSpawn = std::nullptr_t>
  void spawn_batch(R&& bundles, OnSpawn&& on_spawn = nullptr);
  // Applies the first records of a group of Commands spawns (records with
  // `entity`, a reserved id, and `bundle`, of leaves L...), each exactly as
  // its own command would, and destroys them; returns how many it applied.
  template <class Record, class... L>
  std::size_t spawn_reserved_group(const CommandQueue::Group& group);
  // Applies the first records of a run of one entity's Commands inserts and
  // removes (records that join entity runs) with one move of the entity's
  // row, leaving what applying them one by one would; destroys them and
  // returns how many it applied (0: all run one by one).
  std::size_t apply_entity_run(const CommandQueue::Group& run);
  // Apply the first records of a run of Commands records of one type for
  // different entities (records with `entity`; inserts also with `bundle`,
  // of leaves L...) while each would only move or drop its entity's row,
  // leaving what applying them one by one would; destroy them and return
  // how many they applied (0: the first runs one by one).
  template <class Record, class... L>
  std::size_t insert_type_run(const CommandQueue::Group& run);
  template <class Record, class... T>
  std::size_t remove_type_run(const CommandQueue::Group& run);
  template <class Record>
  std::size_t despawn_type_run(const CommandQueue::Group& run);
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
  void flush() {
    if (entities_.needs_flush()) flush_reserved();
  }

  // ---- components ----
  template <class T>
  ComponentId component_id();
  template <class T>
  std::optional<ComponentId> get_component_id() const noexcept;
  // The ids of those of a list of types that are registered, in list order:
  // an unregistered type is held by no entity.
  template <std::size_t N>
  struct RegisteredIds {
    std::array<ComponentId, N> ids{};
    std::size_t count = 0;
    std::span<const ComponentId> span() const noexcept { return {ids.data(), count}; }
  };
  template <class... T>
  RegisteredIds<sizeof...(T)> registered_component_ids() const noexcept {
    RegisteredIds<sizeof...(T)> r;
    (
        [&] {
          if (auto id = get_component_id<T>()) r.ids[r.count++] = *id;
        }(),
        ...);
    return r;
  }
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
  // last check, then runs the tick upkeep list; returns whether it did.
  bool check_change_ticks();
  // Upkeep for ticks kept outside the world's own storage (the schedule store
  // registers one), run by check_change_ticks when it clamps. Adding a
  // function already listed does nothing; a scan of a list of one or two.
  using TickUpkeep = void (*)(World& world, Tick now);
  void add_tick_upkeep(TickUpkeep upkeep);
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
  void flush_commands() {
    // The empty queue first: it is the answer after almost every spawn.
    if (command_queue_.empty() || op_depth_ > 0) return;
    apply_own_queue();
  }
  // Applies a queue to this world (a system's commands at its sync point),
  // reserved ids materialised first; what the hooks and observers of one
  // command queue runs before the next.
  void apply_commands(CommandQueue& queue);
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
  // How a bundle lands in an entity with no components: its target table and,
  // in bundle order, the column of each component there. `direct` when
  // nothing runs on the way in (no add/insert hooks or observers, no required
  // components), judged at `epoch` of the lifecycle observers.
  // One cache line each: a plan is found by index on every spawn, and a
  // power-of-two size keeps the bound check a shift.
  struct alignas(64) SpawnPlan {
    detail::Table* table = nullptr;
    std::vector<detail::Column*> columns;
    std::uint64_t epoch = 0;
    // `epoch` while the plan is built and direct, else never an epoch: the
    // usual spawn asks one question.
    std::uint64_t direct_epoch = NOT_DIRECT;
    bool direct = false;
    static constexpr std::uint64_t NOT_DIRECT = ~std::uint64_t{0};
  };

  // The ids of a flattened bundle's components, in bundle order, and the
  // bundle's key (its edge and plan caches are found by it).
  template <std::size_t N>
  struct BundleKey {
    std::array<ComponentId, N> ids;
    std::uint64_t key;
  };
  template <class... L>
  BundleKey<sizeof...(L)> bundle_key();
  // The plan for bundle `key`, or null when it must take the general path.
  SpawnPlan* direct_spawn_plan(std::span<const ComponentId> ids, std::uint64_t key) {
    if (key < spawn_plans_.size()) {
      SpawnPlan& p = spawn_plans_[key];
      if (p.table && p.epoch == lifecycle_epoch_) return p.direct ? &p : nullptr;
    }
    return build_spawn_plan(ids, key);
  }
  // The direct plan of bundle `key` when it is built, current and direct:
  // the usual spawn needs neither the bundle's ids nor their lookups.
  SpawnPlan* cached_spawn_plan(std::uint64_t key) noexcept {
    if (key >= spawn_plans_.size()) return nullptr;
    SpawnPlan& p = spawn_plans_[key];
    return p.direct_epoch == lifecycle_epoch_ ? &p : nullptr;
  }
  SpawnPlan* build_spawn_plan(std::span<const ComponentId> ids, std::uint64_t key);
  // One address per bundle type, fixed at link time: the last direct spawn's
  // plan is found again by comparing it, with no type index (a guarded
  // static) and no bound check.
  template <class Leaves>
  static constexpr char spawn_tag = 0;
  // The direct plan of the last spawn when it was of bundle Leaves and is
  // still direct: a caller spawning one bundle over and over asks one
  // question more than the plan's own.
  template <class Leaves>
  SpawnPlan* last_spawn_plan() noexcept {
    if (last_spawn_tag_ != &spawn_tag<Leaves>) return nullptr;
    return last_spawn_plan_->direct_epoch == lifecycle_epoch_ ? last_spawn_plan_ : nullptr;
  }
  template <class Leaves>
  void remember_spawn_plan(SpawnPlan* plan) noexcept {
    last_spawn_tag_ = &spawn_tag<Leaves>;
    last_spawn_plan_ = plan;
  }
  // Appends e (placed nowhere yet) with the bundle's values to the plan's table.
  template <class... T>
  void place_direct(Entity e, SpawnPlan& plan, T&... leaf);
  // A new entity with the bundle's values in the plan's table; known_fresh
  // as for Entities::alloc_at.
  template <class... T>
  [[gnu::always_inline]] Entity spawn_direct(SpawnPlan& plan, bool known_fresh, T&... leaf);
  // The row of place_direct and spawn_direct once e's location is set: one
  // room check for the table, notes only when the direct mark does not hold.
  template <class... T>
  void append_direct(Entity e, SpawnPlan& plan, T&... leaf);
  // The same at `row` (the table's size), which the table has room for.
  template <class... T>
  [[gnu::always_inline]] void append_in_room(Entity e, std::size_t row, SpawnPlan& plan, T&... leaf) noexcept;
  // The table an insert of bundle `key` (component ids `ids`) moves an
  // entity of table `from` to when the move is all there is to it: the edge
  // is cached, the bundle replaces nothing and brings no required
  // components, and no hook or observer watches its components being added
  // or inserted. Null otherwise (the general path then runs).
  detail::Table* direct_insert_target(TableId from, std::span<const ComponentId> ids, std::uint64_t key);
  // Moves live e to dst (a direct_insert_target of its table) with the
  // bundle's values: its row carried over, the values new at now.
  template <class... T>
  void move_in_direct(Entity e, detail::Table& dst, T&... leaf);
  // The same with dst's columns of the bundle's components, in bundle order.
  template <class... T>
  void move_into_columns(Entity e, detail::Table& dst, detail::Column* const* cols, T&... leaf);
  // Whether a run of one type's records may be applied as one now: nothing
  // is queued in the world to run between two of them.
  bool takes_type_run() noexcept {
    if (!command_queue_.empty() && op_depth_ == 0) return false;
    flush();
    return true;
  }
  // One record of a remove run: removes from live e what it holds of ids,
  // none of which any hook or observer watches leaving; `from` and `to`
  // keep the last move's tables (NONE before the first).
  struct RemoveRunStep {
    std::uint32_t from = EntityLocation::NONE;
    TableId to;
    std::array<ComponentId, 32> held;
    std::size_t held_count = 0;
  };
  void remove_in_run(Entity e, std::span<const ComponentId> ids, RemoveRunStep& step);
  // One record of a despawn run: despawns live e when that runs nothing (no
  // children, nothing watching its components go) and says whether it did;
  // `checked` keeps the last table found without Children and watched by
  // nothing.
  bool despawn_in_run(Entity e, std::uint32_t& checked);
  // What a despawn does to live e once its lifecycle calls are made.
  void despawn_unwatched(Entity e);
  // Takes e out of the empty table (its row filled by the last one).
  void leave_empty_table(Entity e);
  void apply_own_queue();
  void flush_reserved();
  template <class T>
  ComponentId register_component();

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
  // Drops row `row` of t, its last row filling the hole (a swap-remove of
  // the values and of the entity, whose location follows).
  void drop_row(detail::Table& t, std::uint32_t row, Tick now) noexcept;
  // The table an entity of `from` goes to when it loses `present` (all of
  // them in `from`), found or made and cached as a remove edge.
  TableId remove_target(TableId from, std::span<const ComponentId> present);
  // The lifecycle kinds (bit 1 << kind) any of ids has a hook or an
  // observer for.
  std::uint8_t lifecycle_kinds_wanted(std::span<const ComponentId> ids) const noexcept;
  Entity spawn_flushed();
  ResourceSlot& resource_slot(std::size_t type_index);
  const ResourceSlot* find_resource_slot(std::size_t type_index) const noexcept {
    if (type_index >= resources_.size() || resources_[type_index].ptr == nullptr) return nullptr;
    return &resources_[type_index];
  }
  void record_removal(ComponentId id, Entity e);
  // Whether live entity e's table holds Children.
  bool has_children(Entity e) noexcept;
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
  std::vector<SpawnPlan> spawn_plans_;  // by bundle key
  // Of last_spawn_plan: a plan in spawn_plans_, forgotten when it grows.
  const char* last_spawn_tag_ = nullptr;
  SpawnPlan* last_spawn_plan_ = nullptr;
  std::uint64_t lifecycle_epoch_ = 0;   // raised by every new lifecycle observer
  std::atomic<std::uint32_t> change_tick_{1};
  Tick last_change_tick_{0};
  Tick last_check_tick_{0};
  CommandQueue command_queue_;
  std::unique_ptr<detail::ObserverRegistry> observers_;
  const detail::TriggerContext* trigger_ = nullptr;
  int op_depth_ = 0;  // >0 while a structural operation runs its hooks
  std::vector<void (*)(World&)> message_updaters_;
  std::vector<TickUpkeep> tick_upkeeps_;
  std::vector<std::unique_ptr<System>> registered_systems_;
  std::vector<std::size_t> message_types_;
};

}  // namespace fw

#include "fw/ecs/world_impl.hpp"

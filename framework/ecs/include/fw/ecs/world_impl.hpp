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
                change_tick(), col->changed_summary());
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

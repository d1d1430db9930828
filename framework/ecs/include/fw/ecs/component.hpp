#pragma once
// Component metadata. A component is any nothrow-movable type used as one;
// the first use in a world gives it a dense ComponentId there. An empty type
// is a marker; its column holds one byte per row plus the change ticks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/ecs/type_name.hpp"

namespace fw {

class World;
class DeferredWorld;

struct ComponentId {
  std::uint32_t value = 0xFFFFFFFFu;
  constexpr bool valid() const noexcept { return value != 0xFFFFFFFFu; }
  friend constexpr auto operator<=>(ComponentId, ComponentId) = default;
};

struct HookContext {
  Entity entity;
  ComponentId component_id;
};

using ComponentHook = std::function<void(DeferredWorld&, HookContext)>;

struct ComponentHooks {
  ComponentHook on_add, on_insert, on_replace, on_remove, on_despawn;
};

// `using Required = fw::Require<Transform, Visibility>;` inside a component
// lists the components an entity must also have once it has this one.
template <class... R>
struct Require {};

// For component types one does not own: specialise with `using type = Require<...>`.
template <class T>
struct RequiredComponents {
  using type = Require<>;
};

// A heap-held component value of a type known only at run time (a required
// component built before it is placed in a table).
struct ErasedValue {
  void* ptr = nullptr;
  void (*destroy)(void*) noexcept = nullptr;
  ErasedValue() = default;
  ErasedValue(void* p, void (*d)(void*) noexcept) : ptr(p), destroy(d) {}
  ErasedValue(ErasedValue&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)), destroy(o.destroy) {}
  ErasedValue& operator=(ErasedValue&& o) noexcept {
    std::swap(ptr, o.ptr);
    std::swap(destroy, o.destroy);
    return *this;
  }
  ~ErasedValue() {
    if (ptr) destroy(ptr);
  }
};

struct RequiredComponent {
  ComponentId id;
  // Builds the value; the world is passed for from_world constructors.
  std::function<ErasedValue(World&)> make;
};

struct ComponentInfo {
  ComponentId id;
  std::string name;
  std::size_t size = 0;
  std::size_t align = 1;
  bool is_marker = false;
  // Trivially copyable: a move is a byte copy and a drop does nothing, so
  // columns grow, move rows and fill holes with memcpy.
  bool trivial = false;
  // Move-constructs *dst from *src; src stays constructed (moved-from).
  void (*move)(void* dst, void* src) noexcept = nullptr;
  void (*destroy)(void* p) noexcept = nullptr;
  // Copy-constructs *dst from *src; null when the type is not copyable.
  void (*clone)(void* dst, const void* src) = nullptr;
  ComponentHooks hooks;
  std::vector<RequiredComponent> required;
  // Set once any archetype holds the type; hooks and requirements are frozen
  // from then on.
  bool stored = false;
};

namespace detail {

template <class T>
void move_fn(void* dst, void* src) noexcept {
  ::new (dst) T(std::move(*static_cast<T*>(src)));
}
template <class T>
void destroy_fn(void* p) noexcept {
  static_cast<T*>(p)->~T();
}
template <class T>
void clone_fn(void* dst, const void* src) {
  ::new (dst) T(*static_cast<const T*>(src));
}
template <class T>
void delete_fn(void* p) noexcept {
  delete static_cast<T*>(p);
}

template <class T>
concept Component = std::is_nothrow_move_constructible_v<T> && std::is_nothrow_destructible_v<T> &&
                    std::is_object_v<T> && !std::is_const_v<T>;

template <class T>
ComponentInfo make_component_info() {
  static_assert(Component<T>, "a component must be nothrow-move-constructible and destructible");
  ComponentInfo info;
  info.name = type_name<T>();
  info.size = sizeof(T);
  info.align = alignof(T);
  info.is_marker = std::is_empty_v<T>;
  info.trivial = std::is_trivially_copyable_v<T>;
  info.move = &move_fn<T>;
  info.destroy = &destroy_fn<T>;
  if constexpr (std::is_copy_constructible_v<T>) info.clone = &clone_fn<T>;
  if constexpr (requires(DeferredWorld& w, HookContext c) { T::on_add(w, c); }) info.hooks.on_add = &T::on_add;
  if constexpr (requires(DeferredWorld& w, HookContext c) { T::on_insert(w, c); })
    info.hooks.on_insert = &T::on_insert;
  if constexpr (requires(DeferredWorld& w, HookContext c) { T::on_replace(w, c); })
    info.hooks.on_replace = &T::on_replace;
  if constexpr (requires(DeferredWorld& w, HookContext c) { T::on_remove(w, c); })
    info.hooks.on_remove = &T::on_remove;
  if constexpr (requires(DeferredWorld& w, HookContext c) { T::on_despawn(w, c); })
    info.hooks.on_despawn = &T::on_despawn;
  return info;
}

}  // namespace detail
}  // namespace fw

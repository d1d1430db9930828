#pragma once
// Lifecycle events of a component on an entity and the keys observers are
// filed under. The world fires them itself while it inserts, replaces,
// removes and despawns; what runs for them is in observer.hpp.
//
// Cost: a key is a shift and an or; the world checks a per-component bit
// before it looks a key up, so unobserved components pay nothing more.

#include <cstddef>
#include <cstdint>

#include "fw/ecs/component.hpp"
#include "fw/ecs/entity.hpp"

namespace fw {

// Lifecycle event kinds, usable as the first argument of On<...>.
struct Add {};
struct Insert {};
struct Replace {};
struct Remove {};
struct Despawn {};

enum class LifecycleKind : std::uint8_t { Add, Insert, Replace, Remove, Despawn };

// A kind's bit in the masks of kinds a component is hooked or observed for.
constexpr std::uint8_t kind_bit(LifecycleKind k) noexcept {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(k));
}

namespace detail {

// What an observer sees while it runs. It lives on the triggering call's
// stack: the pointer from World::current_trigger is good only inside that
// observer run.
struct TriggerContext {
  const void* event = nullptr;
  Entity target = Entity::PLACEHOLDER;
  ComponentId component;
  LifecycleKind kind = LifecycleKind::Add;
};

class ObserverRegistry;

// Lifecycle keys have the top bit clear (kind above the component id);
// custom event keys have it set.
std::uint64_t lifecycle_key(LifecycleKind kind, ComponentId id) noexcept;
inline std::uint64_t event_key(std::size_t type_index) noexcept { return (1ull << 63) | type_index; }

}  // namespace detail
}  // namespace fw

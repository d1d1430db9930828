#pragma once
// Non-structural access for hooks and observers: read and write components
// and resources, queue commands, trigger events. No call here adds or
// removes a component or an entity, so the tables a running hook looks at
// stay where they are; structural changes go through commands(), applied
// when the triggering operation finishes. Bodies of the templates are in
// world_impl.hpp.

#include <optional>

#include "fw/ecs/change_detection.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/tick.hpp"

namespace fw {

class World;
class Commands;

class DeferredWorld {
public:
  explicit DeferredWorld(World& w) noexcept : world_(&w) {}
  template <class T>
  const T* get(Entity e) const;
  template <class T>
  std::optional<Mut<T>> get_mut(Entity e);
  template <class T>
  const T& resource() const;
  template <class T>
  Mut<T> resource_mut();
  template <class T>
  const T* get_resource() const noexcept;
  template <class T>
  std::optional<Mut<T>> get_resource_mut();
  template <class E>
  void trigger(E event);
  template <class E>
  void trigger_targets(E event, Entity target);
  template <class T>
  void write_message(T m);
  bool is_alive(Entity e) const noexcept;
  Commands commands();
  Tick change_tick() const noexcept;
  const World& world() const noexcept { return *world_; }

private:
  World* world_;
};

}  // namespace fw

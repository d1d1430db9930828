#pragma once
// Mutable access to one entity of a world: World::spawn, World::entity and
// World::get_entity return it so inserts and removes chain.
//
//   world.spawn(Position{}).insert(Velocity{.x = 1.0f}).remove<Frozen>();
//
// It is a world pointer and an id, as cheap to copy as that. Each call costs
// what the matching World call costs and invalidates what that call
// invalidates. Use it on the thread that owns the world; the world must
// outlive it. Bodies of the templates are in world_impl.hpp.

#include <optional>

#include "fw/ecs/change_detection.hpp"
#include "fw/ecs/entity.hpp"

namespace fw {

class World;

class EntityWorldMut {
public:
  EntityWorldMut(World* w, Entity e) noexcept : world_(w), entity_(e) {}
  Entity id() const noexcept { return entity_; }
  World& world() noexcept { return *world_; }
  template <class... B>
  EntityWorldMut& insert(B&&... bundle);
  template <class... T>
  EntityWorldMut& remove();
  template <class T>
  const T* get() const;
  template <class T>
  std::optional<Mut<T>> get_mut();
  template <class T>
  bool contains() const;
  void despawn();
  // Adds an observer scoped to this entity (observer.hpp).
  template <class F>
  EntityWorldMut& observe(F&& fn);

private:
  World* world_;
  Entity entity_;
};

}  // namespace fw

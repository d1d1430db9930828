#pragma once
// What a run of one entity's inserts and removes says of itself before it is
// applied: the world reads the run's records in order through this visitor
// to decide whether it can give the entity its final set of components with
// one move of its row (World::apply_entity_run).

#include <cstdint>
#include <span>

#include "fw/ecs/component.hpp"
#include "fw/ecs/entity.hpp"

namespace fw {

class EntityRunVisitor {
public:
  // An insert into e of a flattened bundle: its components in bundle order, its
  // bundle key and its values (to move from, alive until the record goes).
  // Returns whether the visitor takes the record; it stops at the first it
  // does not.
  virtual bool insert(Entity e, std::span<const ComponentId> ids, std::uint64_t key, std::span<void* const> values) = 0;
  // A remove from e of the listed registered components (an absent one is no
  // change); the return as for insert.
  virtual bool remove(Entity e, std::span<const ComponentId> ids) = 0;

protected:
  ~EntityRunVisitor() = default;
};

}  // namespace fw

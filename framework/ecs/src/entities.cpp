/*
 * Hands out entity handles and retires them. A freed index waits on a stack with its generation
 * already raised, so its next handle differs from the old one; free_cursor_ is set to the stack's
 * size after each push or pop.
 */
#include "fw/ecs/entities.hpp"

#include "fw/core/fatal.hpp"

namespace fw {

Entity Entities::alloc_reused() {
  ++len_;
  if (!pending_.empty()) {
    const std::uint32_t index = pending_.back();
    pending_.pop_back();
    free_cursor_.store(static_cast<std::int64_t>(pending_.size()), std::memory_order_relaxed);
    return Entity::from_raw(index, meta_[index].generation);
  }
  if (meta_.size() >= 0xFFFFFFFFu) fatal("too many entities");
  meta_.emplace_back();
  return Entity::from_raw(static_cast<std::uint32_t>(meta_.size() - 1), 1);
}

Entity Entities::alloc_at_slow(EntityLocation at) {
  FW_ASSERT(!needs_flush(), "Entities::alloc called with unflushed reservations");
  // A full table with nothing to reuse falls through too, so alloc_reused ends in its fatal.
  if (pending_.empty() && meta_.size() < 0xFFFFFFFFu) {
    meta_.push_back(Meta{1, at});
    ++len_;
    return Entity::from_raw(static_cast<std::uint32_t>(meta_.size() - 1), 1);
  }
  const Entity e = alloc_reused();
  meta_[e.index()].location = at;
  return e;
}

bool Entities::free(Entity e) {
  if (!contains(e)) return false;
  Meta& m = meta_[e.index()];
  // Wraps to 1, skipping 0: 0xFFFFFFFF is followed by 1.
  m.generation = m.generation == 0xFFFFFFFFu ? 1 : m.generation + 1;
  m.location = {};
  pending_.push_back(e.index());
  free_cursor_.store(static_cast<std::int64_t>(pending_.size()), std::memory_order_relaxed);
  --len_;
  return true;
}

}  // namespace fw

#pragma once
// What an exclusive system keeps between its runs.
//
// A query state an exclusive system keeps between its runs. A state made
// afresh on every run matches every table of the world again and allocates
// its match lists: in an empty render frame that was most of the render
// stack's own heap allocations. Kept, a run only looks at the tables made
// since the last one. Asked for another world than the one it was made for
// (a test's app built anew, a main world replaced), it starts again.

#include <optional>

#include "fw/ecs/query.hpp"
#include "fw/ecs/world.hpp"

namespace kelvo::render {

template <class D, class... F>
class KeptQuery {
public:
  // The state brought up to date with `world`'s tables.
  fw::QueryState<D, F...>& state(fw::World& world) {
    if (!state_ || state_->world_id() != world.id()) {
      state_.emplace(world);
    } else {
      state_->update_archetypes(world);
    }
    return *state_;
  }

  // A query of every matching row (no change filter window), read at the
  // world's current tick.
  fw::Query<D, F...> all(fw::World& world) { return fw::Query<D, F...>(world, state(world), {}, world.change_tick()); }

private:
  std::optional<fw::QueryState<D, F...>> state_;
};

// What a system keeps between its runs, as a resource of `world` made on the
// first run. Read without marking it changed: it is the system's own state.
template <class T>
T& kept_state(fw::World& world) {
  if (!world.contains_resource<T>()) world.insert_resource(T{});
  return world.resource_mut<T>().bypass_change_detection();
}

}  // namespace kelvo::render

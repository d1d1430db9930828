#pragma once
// Walks a query over a test's world outside any system.

#include "fw/ecs/query.hpp"
#include "fw/ecs/world.hpp"

namespace kelvo::game::testing {

template <class D, class... F, class Fn>
void each(fw::World& world, Fn&& fn) {
  auto state = world.query<D, F...>();
  fw::Query<D, F...> query(world, state, {}, world.change_tick());
  for (auto item : query) fn(item);
}

}  // namespace kelvo::game::testing

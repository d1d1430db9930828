#pragma once
// The entities a query of filters matches, copied out so the caller may
// change the world while it walks them.

#include <vector>

#include "fw/ecs/query.hpp"
#include "fw/ecs/world.hpp"

namespace kelvo::digitaltwin::hair {

template <class... F>
std::vector<fw::Entity> entities_matching(fw::World& world) {
  auto q = world.query<fw::Entity, F...>();
  std::vector<fw::Entity> out;
  for (fw::TableId tid : q.matched_tables()) {
    const auto& table = world.table(tid);
    out.insert(out.end(), table.entities.begin(), table.entities.end());
  }
  return out;
}

}  // namespace kelvo::digitaltwin::hair

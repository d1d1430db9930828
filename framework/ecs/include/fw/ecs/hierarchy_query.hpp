#pragma once
// Walking the hierarchy through queries.

#include <vector>

#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"

namespace fw {

// Every descendant of e, depth-first pre-order, children in list order.
template <class... F>
std::vector<Entity> descendants(Query<const Children&, F...>& children, Entity e) {
  std::vector<Entity> out;
  std::vector<Entity> stack;
  auto push_children = [&](Entity of) {
    auto c = children.get(of);
    if (!c) return;
    const Children& list = *c;
    for (auto it = list.as_vector().rbegin(); it != list.as_vector().rend(); ++it) stack.push_back(*it);
  };
  push_children(e);
  while (!stack.empty()) {
    const Entity cur = stack.back();
    stack.pop_back();
    out.push_back(cur);
    push_children(cur);
  }
  return out;
}

// The parent, grandparent, ... up to the root.
template <class... F>
std::vector<Entity> ancestors(Query<const ChildOf&, F...>& parents, Entity e) {
  std::vector<Entity> out;
  for (auto p = parents.get(e); p; p = parents.get(out.back())) {
    const Entity parent = p->get().parent;
    if (std::find(out.begin(), out.end(), parent) != out.end()) break;  // a cycle: stop
    out.push_back(parent);
  }
  return out;
}

}  // namespace fw

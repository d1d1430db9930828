// The sensor pass: every intersection pair that can have changed is
// tested again, and a change is reported as a sensor collision event.

#include <algorithm>

#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/narrow_phase/pair_update.hpp"

namespace kelvo::physics {

namespace {

// 0 stopped, 1 started, 2 no event.
std::uint8_t update_intersection_pair(IntersectionPair& pair, ColliderHandle h1, ColliderHandle h2,
                                      const RigidBodySet& bodies, const ColliderSet& colliders,
                                      const std::vector<std::uint8_t>& mask, const PhysicsHooks& hooks,
                                      const geometry::QueryDispatcher& dispatcher) {
  const Collider& c1 = colliders.index(h1);
  const Collider& c2 = colliders.index(h2);
  auto marked = [&](const Collider& c) {
    // The mask reaches only to the largest awake body index, so an index past its end means the
    // body is not awake, as does a zero entry.
    return c.parent && c.parent->handle.index < mask.size() && mask[c.parent->handle.index] != 0;
  };
  // Values 0, 1 and 2 on both colliders do not count as a change worth testing; 3 or more on
  // either, or one awake parent, is enough. A skipped pair keeps its stored answer.
  if (c1.changes <= 2 && c2.changes <= 2 && !marked(c1) && !marked(c2)) return 2;
  const std::optional<RigidBodyHandle> p1 = c1.parent_handle();
  const std::optional<RigidBodyHandle> p2 = c2.parent_handle();
  bool result = false;
  // Colliders of one body are not tested against each other and read as apart. Two colliders
  // without a parent do not count as sharing one.
  if (!(p1 && p2 && *p1 == *p2)) {
    auto kind = [&](const std::optional<RigidBodyHandle>& p) {
      return collision_kind_code(p ? bodies.get(*p) : nullptr);
    };
    const std::uint32_t k1 = kind(p1);
    const std::uint32_t k2 = kind(p2);
    // One collider's type mask is enough to allow the pair, but the group test must pass as well.
    // The hook comes after both and the shape test last, so a refusal at any stage saves the
    // geometry work.
    result = (collision_types_allow(c1.active_collision_types, k1, k2) ||
              collision_types_allow(c2.active_collision_types, k1, k2)) &&
             interaction_groups_test(c1.collision_groups, c2.collision_groups);
    if (result && ((c1.active_hooks | c2.active_hooks) & active_hooks::FILTER_INTERSECTION_PAIRS) != 0)
      result = hooks.filter_intersection_pair(PairFilterInput{bodies, colliders, h1, h2, p1, p2});
    if (result)
      result = dispatcher.intersection_test(geometry::inv_mul(c1.position, c2.position), c1.shape.get(), c2.shape.get());
  }
  const bool changed = result != pair.intersecting;
  // The answer is stored even when neither collider asks for events. Switching events on during an
  // overlap therefore reports nothing until the overlap itself changes.
  pair.intersecting = result;
  const bool events = ((c1.active_events | c2.active_events) & active_events::COLLISION_EVENTS) != 0;
  return changed && events ? static_cast<std::uint8_t>(result ? 1 : 0) : 2;
}

}  // namespace

// Appends to the list without clearing it, then sorts the whole of it, so callers pass it in
// empty.
void NarrowPhase::list_selected_edges(const IslandManager* islands, const RigidBodySet& bodies,
                                      const ColliderSet& colliders, std::span<const ColliderHandle> modified,
                                      bool contacts, std::vector<std::uint32_t>& out) const {
  auto node_of = [&](ColliderHandle h) {
    const ColliderGraphIndices* e = graph_indices(h);
    if (e == nullptr) return NO_INDEX;
    return contacts ? e->contact_node : e->intersection_node;
  };
  auto append_edges = [&](std::uint32_t node) {
    if (node == NO_INDEX) return;
    if (contacts)
      contact_graph_.for_each_interaction(node, [&](ColliderHandle, ColliderHandle, std::uint32_t e) { out.push_back(e); });
    else
      intersection_graph_.for_each_interaction(node,
                                               [&](ColliderHandle, ColliderHandle, std::uint32_t e) { out.push_back(e); });
  };
  for (const ColliderHandle h : modified) {
    const Collider* c = colliders.get(h);
    // This is the same cut as in the pair update: a value below 3 would not cause a new test there
    // either.
    if (c == nullptr || c->changes < 3) continue;
    append_edges(node_of(h));
  }
  if (islands != nullptr)
    for (const RigidBodyHandle bh : islands->active_bodies()) {
      const RigidBody* b = bodies.get(bh);
      if (b == nullptr) continue;
      for (const ColliderHandle ch : b->colliders)
        if (colliders.contains(ch)) append_edges(node_of(ch));
    }
  // Short lists get an insertion sort in place, longer ones the library sort; both give ascending
  // edge order.
  if (out.size() <= 20) {
    for (std::size_t i = 1; i < out.size(); ++i)
      for (std::size_t j = i; j > 0 && out[j] < out[j - 1]; --j) std::swap(out[j], out[j - 1]);
  } else {
    std::sort(out.begin(), out.end());
  }
  // An edge between two awake bodies is appended from both ends. A list of 4, 7, 4 is sorted to 4,
  // 4, 7 and cut to 4, 7; the removal compares neighbours only, so it depends on the sort.
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

void NarrowPhase::compute_intersections(const IslandManager* islands, const RigidBodySet& bodies,
                                        const ColliderSet& colliders, std::span<const ColliderHandle> modified,
                                        const PhysicsHooks& hooks, EventHandler& events) {
  build_active_body_mask(islands);
  // The member's buffer is borrowed to avoid a new allocation and handed back at the end; its old
  // contents are dropped.
  std::vector<std::uint32_t> list = std::move(contact_work_list_);
  list.clear();
  const std::uint32_t edges = intersection_graph_.edge_count();
  if (edges != 0) {
    const std::size_t awake = islands != nullptr ? islands->active_bodies().size() : 0;
    // From half the bodies awake upwards, every edge is listed. With 10 bodies, 5 awake list them
    // all and 4 go through the selection.
    if (2 * awake >= bodies.len()) {
      for (std::uint32_t e = 0; e < edges; ++e) list.push_back(e);
    } else {
      list_selected_edges(islands, bodies, colliders, modified, false, list);
    }
  }
  for (const std::uint32_t e : list) {
    auto& edge = intersection_graph_.edge_mut(e);
    const ColliderHandle h1 = intersection_graph_.node(edge.source).weight;
    const ColliderHandle h2 = intersection_graph_.node(edge.target).weight;
    const std::uint8_t r =
        update_intersection_pair(edge.weight, h1, h2, bodies, colliders, active_body_mask_, hooks, dispatcher_);
    if (r == 2) continue;
    // Changes only together with a sent event, so when a collider is removed this flag tells
    // whether a stop event is still owed.
    edge.weight.start_event_emitted = r == 1;
    events.handle_collision_event(
        bodies, colliders,
        {r == 1 ? CollisionEventKind::Started : CollisionEventKind::Stopped, collision_event_flags::SENSOR, h1, h2},
        nullptr);
  }
  contact_work_list_ = std::move(list);
}

}  // namespace kelvo::physics

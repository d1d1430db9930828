/*
 * Decides whether two bodies of one island are still linked, by growing a search from both at once
 * until they meet, one side runs dry or the budget ends. Neighbours come from append_bound_bodies,
 * which follows active contacts, joints and soft body bindings. The workspace is reused between
 * searches, with a generation number marking which stamps are current.
 */
#include "kelvo/physics/dynamics/island_manager/connectivity_search.hpp"

#include "dynamics/island_manager/joint_edges.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"

namespace kelvo::physics {

// Appends to out without clearing it and without removing duplicates: two touching collider pairs
// list the same body twice, and h itself can appear. A missing body adds nothing.
void append_bound_bodies(const RigidBodySet& bodies, const IslandContext& ctx, RigidBodyHandle h,
                         std::vector<RigidBodyHandle>& out) {
  const RigidBody* b = bodies.get(h);
  if (b == nullptr) return;
  if (ctx.contacts != nullptr && ctx.colliders != nullptr) {
    std::vector<std::uint32_t> edges;
    for (const ColliderHandle c : b->colliders) {
      edges.clear();
      ctx.contacts->collider_edges(c, edges);
      for (const std::uint32_t e : edges) {
        if (!ctx.contacts->edge_has_active_contacts(e)) continue;
        const auto [c1, c2] = ctx.contacts->edge_colliders(e);
        const ColliderHandle other = c1 == c ? c2 : c1;
        const RigidBodyHandle parent = parent_of(*ctx.colliders, other);
        if (!parent.is_invalid()) out.push_back(parent);
      }
    }
  }
  append_jointed_bodies(bodies, ctx, h, out);
  append_soft_bound_bodies(bodies, ctx, h, out);
}

namespace local_split {

SearchResult search_connection(const RigidBodySet& bodies, const IslandContext& ctx, ConnectivitySearch& ws,
                               std::uint32_t island, RigidBodyHandle a, RigidBodyHandle b) {
  // A new generation makes old stamps stale without clearing them. When the counter wraps to zero,
  // the stamps are wiped so that an old one cannot match again.
  ws.generation += 1;
  if (ws.generation == 0) {
    ws.stamps.clear();
    ws.generation = 1;
  }
  for (int s = 0; s < 2; ++s) {
    ws.stacks[s].clear();
    ws.visited[s].clear();
  }
  auto stamp = [&](RigidBodyHandle h, std::uint32_t side) {
    if (h.index >= ws.stamps.size()) ws.stamps.resize(std::size_t{h.index} + 1);
    ws.stamps[h.index] = {ws.generation, side};
    ws.stacks[side].push_back(h);
    ws.visited[side].push_back(h);
  };
  stamp(a, 0);
  stamp(b, 1);
  std::vector<RigidBodyHandle> neighbours;
  std::uint32_t side = 0;
  // The sides take turns, so the cost follows the smaller part. If side 0 holds 3 bodies and the
  // other side is large, passes 0, 2 and 4 empty it and pass 6 reports Separated, provided the
  // budget reaches that far.
  for (std::uint32_t counter = 0;; ++counter) {
    // An empty stack means that this side was fully explored without touching the other, so
    // visited[side] holds its whole component.
    if (ws.stacks[side].empty()) return {SearchOutcome::Separated, side};
    const RigidBodyHandle w = ws.stacks[side].back();
    ws.stacks[side].pop_back();
    neighbours.clear();
    append_bound_bodies(bodies, ctx, w, neighbours);
    bool met = false;
    for (const RigidBodyHandle h : neighbours) {
      if (h == w) continue;
      const RigidBody* nb = bodies.get(h);
      if (nb == nullptr || nb->island_links.persistent != island) continue;
      if (h.index < ws.stamps.size() && ws.stamps[h.index].generation == ws.generation) {
        if (ws.stamps[h.index].side != side) met = true;
        continue;
      }
      stamp(h, side);
    }
    if (met) return {SearchOutcome::Met, side};
    if (counter + 1 >= CONNECTIVITY_SEARCH_BUDGET) return {SearchOutcome::Undecided, side};
    side ^= 1u;
  }
}

}  // namespace local_split
}  // namespace kelvo::physics

// The global split and the full rebuild of the persistent islands.

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "dynamics/island_manager/joint_edges.hpp"
#include "dynamics/island_manager/union_by_size.hpp"

namespace kelvo::physics {

namespace {
// Epochs to wait before the next split: a split handled at epoch 40 sets next_split_epoch to 56.
constexpr std::uint32_t SPLIT_EPOCH_INTERVAL = 16;
}

// Takes the pending candidate and clears it in the same step, so it is used up even if the island
// has vanished or sleeps. A sleeping island returns early and keeps its dirty count.
void IslandManager::split_global(RigidBodySet& bodies) {
  const std::optional<std::uint32_t> cand = std::exchange(persistent_.split_candidate, std::nullopt);
  if (!cand) return;
  PersistentIsland* isl = persistent_.get_mut(*cand);
  if (isl == nullptr || isl->sleeping) return;
  if (isl->bodies.size() >= 2) split_persistent(bodies, *cand);
  // Looked up again by index, because split_persistent may have created islands and the earlier
  // pointer need not survive that.
  PersistentIsland& done = persistent_.index_mut(*cand);
  done.dirty = 0;
  done.next_split_epoch = persistent_.epoch + SPLIT_EPOCH_INTERVAL;
}

// Splits an island into its connected components. A union-find over body positions groups the
// bodies joined by edges; the largest group stays in place and the others move to new islands,
// which keeps the number of moves low.
void IslandManager::split_persistent(RigidBodySet& bodies, std::uint32_t island) {
  const std::size_t n = persistent_.index_mut(island).bodies.size();
  UnionBySize uf{uf_parent_, uf_size_};
  uf.reset(n);
  // Position of a body in this island, or none.
  auto pos = [&](RigidBodyHandle h) -> std::optional<std::uint32_t> {
    const RigidBody* b = bodies.get(h);
    // Bodies of other islands have no position here, so unite() ignores an edge that has such a
    // body at one end.
    if (b == nullptr || b->island_links.persistent != island) return std::nullopt;
    return b->island_links.persistent_position;
  };
  auto unite = [&](RigidBodyHandle a, RigidBodyHandle b) {
    const auto pa = pos(a);
    const auto pb = pos(b);
    if (pa && pb) uf.unite(*pa, *pb);
  };
  {
    const PersistentIsland& isl = persistent_.index_mut(island);
    for (const ContactIslandEdge& e : isl.contact_edges) unite(e.body1, e.body2);
    for (const KeyedIslandEdge& e : isl.keyed_edges) unite(e.body1, e.body2);
  }
  // Roots and the component that keeps the island: the first root in
  // position order among those of maximal size.
  std::uint32_t keep = NO_INDEX;
  std::size_t components = 0;
  for (std::uint32_t p = 0; p < n; ++p) {
    if (uf.find(p) != p) continue;
    ++components;
    // The strict comparison lets the lower position win a tie: roots 0 and 4 with three bodies
    // each keep root 0.
    if (keep == NO_INDEX || uf.size[p] > uf.size[keep]) keep = p;
  }
  // Still connected, or empty: return before any island is created or changed.
  if (components < 2) return;
  const bool sleeping = persistent_.index_mut(island).sleeping;
  // New island per other root (keys_ maps root position → island).
  keys_.assign(n, NO_INDEX);
  // New islands take over the sleeping state of the one they leave. The kept root retains NO_INDEX
  // in keys_, which later code reads as "stays here".
  for (std::uint32_t p = 0; p < n; ++p) {
    if (uf.find(p) != p || p == keep) continue;
    keys_[p] = persistent_.create_island();
    persistent_.index_mut(keys_[p]).sleeping = sleeping;
  }
  // The component of an edge: a body in the island (first found), else none.
  auto target_of = [&](RigidBodyHandle a, RigidBodyHandle b) -> std::optional<std::uint32_t> {
    // One end is enough, since two ends inside the island were united above and share a root.
    auto p = pos(a);
    if (!p) p = pos(b);
    if (!p) return std::nullopt;
    return keys_[uf.find(*p)] == NO_INDEX ? island : keys_[uf.find(*p)];
  };
  // Edges first (they read body positions), walking each list from its end.
  for (std::size_t k = persistent_.index_mut(island).contact_edges.size(); k-- > 0;) {
    // Copied by value, because the drop or move below changes the list it comes from.
    const ContactIslandEdge e = persistent_.index_mut(island).contact_edges[k];
    const auto t = target_of(e.body1, e.body2);
    // With neither end left in this island, the edge has no component to follow and is dropped.
    if (!t) persistent_.drop_contact_edge(island, static_cast<std::uint32_t>(k));
    else if (*t != island) persistent_.move_contact_edge(island, static_cast<std::uint32_t>(k), *t);
  }
  for (std::size_t k = persistent_.index_mut(island).keyed_edges.size(); k-- > 0;) {
    const KeyedIslandEdge e = persistent_.index_mut(island).keyed_edges[k];
    const auto t = target_of(e.body1, e.body2);
    if (!t) persistent_.drop_keyed_edge(island, static_cast<std::uint32_t>(k));
    else if (*t != island) persistent_.move_keyed_edge(island, static_cast<std::uint32_t>(k), *t);
  }
  // Bodies: component by original position, captured before moving.
  scratch_bodies_ = persistent_.index_mut(island).bodies;
  std::vector<std::uint32_t> dest(n);
  // Destinations are fixed by the original positions, which the union-find is indexed by; moving
  // bodies can change the positions stored in them.
  for (std::uint32_t p = 0; p < n; ++p) dest[p] = keys_[uf.find(p)];
  for (std::size_t p = n; p-- > 0;) {
    if (dest[p] == NO_INDEX) continue;
    const RigidBody& b = bodies.index(scratch_bodies_[p]);
    // The handle comes from the snapshot, but the position is read from the body at this moment,
    // since earlier moves may have shifted it.
    persistent_.move_body(bodies, island, b.island_links.persistent_position, dest[p]);
  }
}

// Rebuilds the islands from nothing: bodies first, then contact and joint edges, because linking
// needs bodies that already belong to an island. Returns the sleeping bodies that ended up in an
// awake island; waking them is left to the caller.
std::vector<RigidBodyHandle> IslandManager::full_rebuild(RigidBodySet& bodies, const IslandContext& ctx) {
  persistent_.clear();
  std::vector<RigidBodyHandle> live;
  bodies.for_each([&](RigidBodyHandle h, const RigidBody&) { live.push_back(h); });
  for (const RigidBodyHandle h : live) {
    RigidBody& b = bodies.index_mut_internal(h);
    // The old links refer to islands that were just cleared, so they are reset before add_body
    // assigns new ones.
    b.island_links.persistent = NO_INDEX;
    b.island_links.persistent_position = NO_INDEX;
    persistent_.add_body(bodies, h);
  }
  if (ctx.contacts != nullptr && ctx.colliders != nullptr) {
    for (std::uint32_t e = 0; e < ctx.contacts->contact_edge_count(); ++e) {
      // Pairs without active contacts do not bind bodies together, the same rule the connectivity
      // search follows.
      if (!ctx.contacts->edge_has_active_contacts(e)) continue;
      const auto [c1, c2] = ctx.contacts->edge_colliders(e);
      persistent_.add_contact_edge(bodies, e, parent_of(*ctx.colliders, c1), parent_of(*ctx.colliders, c2));
    }
  }
  add_all_joint_edges(persistent_, bodies, ctx);
  persistent_.built = true;
  std::vector<RigidBodyHandle> to_wake;
  for (const RigidBodyHandle h : live) {
    const RigidBody& b = bodies.index(h);
    const PersistentIsland* isl = persistent_.get(b.island_links.persistent);
    // Tested after all edges are in, when the sleeping state of the merged islands is settled.
    if (b.sleeping && isl != nullptr && !isl->sleeping) to_wake.push_back(h);
  }
  return to_wake;
}

}  // namespace kelvo::physics

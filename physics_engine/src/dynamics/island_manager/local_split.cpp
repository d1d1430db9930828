// The local split: for each link that went away, a bounded search decides
// whether its island fell apart, and a closed-off side becomes an island.

#include "kelvo/physics/dynamics/island_manager/interaction_keys.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

namespace {

// Calm: the body's speed at its collider extent is within its linear
// sleep threshold (a negative threshold is never calm).
bool is_calm(const RigidBody& b, float length_unit) {
  const float threshold = b.normalized_linear_threshold * length_unit;
  if (threshold < 0.f) return false;
  return threshold >= geometry::norm(b.linvel) + geometry::norm(b.angvel) * b.bounding_radius;
}

}  // namespace

void IslandManager::split_local(RigidBodySet& bodies, const IslandContext& ctx, float length_unit) {
  std::vector<std::pair<RigidBodyHandle, RigidBodyHandle>> queue = std::move(persistent_.split_queue);
  persistent_.split_queue.clear();
  ConnectivitySearch ws = std::move(search_);
  for (const auto& [h1, h2] : queue) {
    const RigidBody* b1 = bodies.get(h1);
    const RigidBody* b2 = bodies.get(h2);
    if (b1 == nullptr || b2 == nullptr) continue;
    const std::uint32_t island = b1->island_links.persistent;
    if (island != b2->island_links.persistent || persistent_.get(island) == nullptr) continue;
    PersistentIsland& isl = persistent_.index_mut(island);
    if (isl.sleeping || (!is_calm(*b1, length_unit) && !is_calm(*b2, length_unit))) {
      isl.dirty += 1;
      continue;
    }
    const SearchResult r = local_split::search_connection(bodies, ctx, ws, island, h1, h2);
    if (r.kind == SearchOutcome::Met) continue;
    if (r.kind == SearchOutcome::Undecided) {
      isl.dirty += 1;
      continue;
    }
    // The closed side becomes a new island with its bodies and links.
    const std::vector<RigidBodyHandle>& part = ws.visited[r.side];
    scratch_keys_.clear();
    for (const RigidBodyHandle h : part) interaction_keys(bodies, ctx, h, scratch_keys_);
    const std::uint32_t fresh = persistent_.create_island();
    PersistentIsland& old = persistent_.index_mut(island);
    persistent_.index_mut(fresh).sleeping = old.sleeping;
    for (const InteractionKey& k : scratch_keys_) {
      if (k.is_contact()) {
        const IslandSlot s = persistent_.contact_slot(k.index);
        if (s.island == island) persistent_.move_contact_edge(island, s.position, fresh);
      } else if (const auto s = persistent_.keyed_slot(k); s && s->island == island) {
        persistent_.move_keyed_edge(island, s->position, fresh);
      }
    }
    for (const RigidBodyHandle h : part) {
      const RigidBody& b = bodies.index(h);
      persistent_.move_body(bodies, island, b.island_links.persistent_position, fresh);
    }
  }
  queue.clear();
  persistent_.split_queue = std::move(queue);
  search_ = std::move(ws);
}

}  // namespace kelvo::physics

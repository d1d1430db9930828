#pragma once
// Persistent islands: the connected components of the interaction graph
// (contacts, impulse joints, multibody chains, soft-body links), kept
// incrementally. Adding an edge merges the two islands (the smaller one
// moves); removing one only queues the body pair for the local split and
// marks nothing — the split decides. A whole island sleeps and wakes as one.
//
// Invariants (checked by the tests' island checker): entry p of island i
// names a body whose persistent links are (i, p); every contact-edge slot
// and keyed-index entry names its record's island and position.
//
// Cost: add/remove body and edges O(1) amortised; a merge is linear in the
// smaller island. Single-threaded (the step's thread).
// Failure: an island index that names no island is the fatal "key not
// present"; a body that must be live and is not, "No element at index()".

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/physics/data/handle.hpp"
#include "kelvo/physics/dynamics/island_manager/island_edge_key.hpp"
#include "kelvo/physics/dynamics/island_manager/island_slots.hpp"

namespace kelvo::physics {

class RigidBodySet;

struct ContactIslandEdge {
  // Invalid handle: the collider had no parent.
  RigidBodyHandle body1;
  RigidBodyHandle body2;
  std::uint32_t edge = NO_INDEX;
};

struct KeyedIslandEdge {
  IslandEdgeKey key;
  RigidBodyHandle body1;
  RigidBodyHandle body2;
};

struct PersistentIsland {
  std::vector<RigidBodyHandle> bodies;
  std::vector<ContactIslandEdge> contact_edges;
  std::vector<KeyedIslandEdge> keyed_edges;
  // Events since the last split that may have disconnected the island.
  std::uint32_t dirty = 0;
  // Not examined by the global split before this epoch.
  std::uint32_t next_split_epoch = 0;
  bool sleeping = false;
};

// (island, position) of an edge record.
struct IslandSlot {
  std::uint32_t island = NO_INDEX;
  std::uint32_t position = NO_INDEX;
  bool empty() const { return island == NO_INDEX; }
};

class PersistentIslands {
public:
  // --- islands
  std::size_t slot_count() const { return islands_.slot_count(); }
  std::size_t live_count() const { return islands_.live_count(); }
  const PersistentIsland* get(std::uint32_t i) const { return islands_.get(i); }
  PersistentIsland* get_mut(std::uint32_t i) { return islands_.get_mut(i); }
  // Stops with "key not present" when i names no island.
  PersistentIsland& index_mut(std::uint32_t i);
  // The persistent island of a live body; none for a stale handle or a
  // body without one.
  std::optional<std::uint32_t> island_of(const RigidBodySet& bodies, RigidBodyHandle h) const;

  // Takes a free index (last freed first), else the live count.
  std::uint32_t create_island();
  // Frees the slot; clears the split candidate when it named it.
  void free_island(std::uint32_t i);

  // --- bodies
  // Only for a live, non-Fixed, enabled body without a persistent island:
  // a new island holding just it, sleeping as the body is.
  void add_body(RigidBodySet& bodies, RigidBodyHandle h);
  // Swap-removes the entry at `position`; dirty += 1. An emptied island
  // drops its edges and is freed.
  void remove_body(RigidBodySet& bodies, std::uint32_t island, std::uint32_t position);

  // --- edges
  void add_edge(RigidBodySet& bodies, IslandEdgeKey key, RigidBodyHandle body1, RigidBodyHandle body2);
  void remove_edge(const IslandEdgeKey& key);
  void add_contact_edge(RigidBodySet& bodies, std::uint32_t edge, RigidBodyHandle body1, RigidBodyHandle body2);
  void remove_contact_edge(std::uint32_t edge);
  // Asks for the island entry remove_contact_edge(edge) reads first, for a
  // caller that knows its removals a few calls ahead.
  void prefetch_contact_edge(std::uint32_t edge) const;
  // The contact graph moved its edge `last` into the removed slot.
  void move_contact_edge_slot(std::uint32_t removed, std::uint32_t last);
  // An owner's chain edges (multibody links, kind 1; cluster proxies,
  // kind 3) rebuilt between consecutive retained bodies (live, not Fixed,
  // enabled), ordinals counting the added edges. `chain` in link order.
  void update_chain_edges(RigidBodySet& bodies, std::uint32_t kind, std::uint32_t owner_index,
                          std::uint32_t owner_generation, const std::vector<RigidBodyHandle>& chain);
  // Removes kind `kind` edges of an owner, ordinals 0, 1, … while present.
  void remove_owner_edges(std::uint32_t kind, std::uint32_t index, std::uint32_t generation);

  std::optional<IslandSlot> keyed_slot(const IslandEdgeKey& key) const;
  IslandSlot contact_slot(std::uint32_t edge) const {
    return edge < contact_slots_.size() ? contact_slots_[edge] : IslandSlot{};
  }

  // Merges two islands; returns the surviving index.
  std::uint32_t merge(RigidBodySet& bodies, std::uint32_t a, std::uint32_t b);

  // --- sleep bookkeeping
  // Records one sleep-pass observation of an island (epoch already
  // advanced by the caller).
  void observe(std::uint32_t island, bool quiet);
  // Drains the touched list: islands whose observations were all quiet,
  // that exist, are awake, and are clean or hold fewer than 2 bodies.
  std::vector<std::uint32_t> islands_to_sleep();

  // Drops every island, slot and key (full rebuild).
  void clear();

  // --- split bookkeeping
  std::vector<std::pair<RigidBodyHandle, RigidBodyHandle>> split_queue;
  std::optional<std::uint32_t> split_candidate;
  std::uint32_t epoch = 0;
  bool built = false;

  // Moves a keyed edge record at `position` of island `from` to island
  // `to` (swap-remove, append, re-index both).
  void move_keyed_edge(std::uint32_t from, std::uint32_t position, std::uint32_t to);
  void move_contact_edge(std::uint32_t from, std::uint32_t position, std::uint32_t to);
  // Moves the body at `position` of `from` to the end of `to`, fixing the
  // links of it and of the body moved into its place.
  void move_body(RigidBodySet& bodies, std::uint32_t from, std::uint32_t position, std::uint32_t to);
  // Swap-removes a keyed edge / contact edge record and forgets its entry.
  void drop_keyed_edge(std::uint32_t island, std::uint32_t position);
  void drop_contact_edge(std::uint32_t island, std::uint32_t position);

private:
  std::optional<std::uint32_t> pick_island(RigidBodySet& bodies, RigidBodyHandle b1, RigidBodyHandle b2);
  // drop_contact_edge on the island `island` names, already looked up.
  void drop_contact_edge(PersistentIsland& isl, std::uint32_t island, std::uint32_t position);

  IslandSlots<PersistentIsland> islands_;
  std::unordered_map<IslandEdgeKey, IslandSlot, IslandEdgeKeyHash> keyed_index_;
  std::vector<IslandSlot> contact_slots_;
  struct Quiet {
    std::uint32_t epoch = 0;
    bool quiet = false;
  };
  std::vector<Quiet> quiet_;
  std::vector<std::uint32_t> touched_;
};

}  // namespace kelvo::physics

/*
 * Keeps groups of linked bodies up to date as links come and go. Adding an edge merges the two
 * islands at once, while removing one only queues its two bodies, and the split is decided later.
 * Every list entry has a back reference: bodies through island_links, contact edges through
 * contact_slots_, keyed edges through keyed_index_. Removals swap in the last entry, so each of
 * them must also repair the back reference of the entry that moved. For sleeping, observe gathers
 * one verdict per island and islands_to_sleep reads them.
 */
#include "kelvo/physics/dynamics/island_manager/persistent_islands.hpp"

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

namespace {
RigidBody& live_body(RigidBodySet& bodies, RigidBodyHandle h) {
  RigidBody* b = bodies.get_mut_internal(h);
  if (b == nullptr) fw::fatal("No element at index()");
  return *b;
}
}  // namespace

PersistentIsland& PersistentIslands::index_mut(std::uint32_t i) {
  PersistentIsland* p = get_mut(i);
  if (p == nullptr) fw::fatal("key not present");
  return *p;
}

// No value for a body without a live island, such as a fixed one; pick_island then uses the other
// body's island.
std::optional<std::uint32_t> PersistentIslands::island_of(const RigidBodySet& bodies, RigidBodyHandle h) const {
  const RigidBody* b = bodies.get(h);
  if (b == nullptr || get(b->island_links.persistent) == nullptr) return std::nullopt;
  return b->island_links.persistent;
}

std::uint32_t PersistentIslands::create_island() { return islands_.create(PersistentIsland{}); }

void PersistentIslands::free_island(std::uint32_t i) {
  islands_.release(i);
  if (split_candidate == i) split_candidate.reset();
}

// A body starts alone in an island that takes over its sleep state; edges merge it with others
// later. Fixed, disabled and already placed bodies are left alone.
void PersistentIslands::add_body(RigidBodySet& bodies, RigidBodyHandle h) {
  RigidBody* b = bodies.get_mut_internal(h);
  if (b == nullptr || b->is_fixed() || !b->enabled || b->island_links.persistent != NO_INDEX) return;
  const std::uint32_t i = create_island();
  PersistentIsland& isl = *islands_.get_mut(i);
  isl.bodies.push_back(h);
  isl.sleeping = b->sleeping;
  b->island_links.persistent = i;
  b->island_links.persistent_position = 0;
}

// The loss may have cut the island apart, so dirty goes up. Edges naming the body stay listed
// while other bodies remain. If the island runs empty they go with it, and so do their index
// entries, which would otherwise point into a released island.
void PersistentIslands::remove_body(RigidBodySet& bodies, std::uint32_t island, std::uint32_t position) {
  PersistentIsland& isl = index_mut(island);
  if (position >= isl.bodies.size()) fw::fatal("No element at index()");
  isl.bodies[position] = isl.bodies.back();
  isl.bodies.pop_back();
  if (position < isl.bodies.size()) live_body(bodies, isl.bodies[position]).island_links.persistent_position = position;
  isl.dirty += 1;
  if (!isl.bodies.empty()) return;
  for (const ContactIslandEdge& e : isl.contact_edges)
    if (e.edge < contact_slots_.size()) contact_slots_[e.edge] = {};
  for (const KeyedIslandEdge& e : isl.keyed_edges) keyed_index_.erase(e.key);
  free_island(island);
}

// Merging happens here, before the edge is stored. One island is enough, so an edge to a fixed
// body lives with the other body; if neither has an island, no edge is stored.
std::optional<std::uint32_t> PersistentIslands::pick_island(RigidBodySet& bodies, RigidBodyHandle b1,
                                                            RigidBodyHandle b2) {
  const std::optional<std::uint32_t> i1 = island_of(bodies, b1);
  const std::optional<std::uint32_t> i2 = island_of(bodies, b2);
  // Two bodies of one island (most new contacts in a settled pile) need
  // no merge call.
  if (i1 && i2) return *i1 == *i2 ? *i1 : merge(bodies, *i1, *i2);
  return i1 ? i1 : i2;
}

void PersistentIslands::add_edge(RigidBodySet& bodies, IslandEdgeKey key, RigidBodyHandle body1,
                                 RigidBodyHandle body2) {
  // A key already present keeps its first bodies even if this call names others, so rebuilding an
  // edge means removing it first.
  if (keyed_index_.contains(key)) return;
  const std::optional<std::uint32_t> i = pick_island(bodies, body1, body2);
  if (!i) return;
  PersistentIsland& isl = *islands_.get_mut(*i);
  keyed_index_[key] = {*i, static_cast<std::uint32_t>(isl.keyed_edges.size())};
  isl.keyed_edges.push_back({key, body1, body2});
}

void PersistentIslands::add_contact_edge(RigidBodySet& bodies, std::uint32_t edge, RigidBodyHandle body1,
                                         RigidBodyHandle body2) {
  // Widened before adding one, so the largest 32-bit edge number does not wrap to zero.
  if (edge >= contact_slots_.size()) contact_slots_.resize(std::size_t{edge} + 1);
  if (!contact_slots_[edge].empty()) return;
  const std::optional<std::uint32_t> i = pick_island(bodies, body1, body2);
  if (!i) return;
  PersistentIsland& isl = *islands_.get_mut(*i);
  contact_slots_[edge] = {*i, static_cast<std::uint32_t>(isl.contact_edges.size())};
  isl.contact_edges.push_back({body1, body2, edge});
}

void PersistentIslands::drop_keyed_edge(std::uint32_t island, std::uint32_t position) {
  PersistentIsland& isl = index_mut(island);
  keyed_index_.erase(isl.keyed_edges[position].key);
  isl.keyed_edges[position] = isl.keyed_edges.back();
  isl.keyed_edges.pop_back();
  // After dropping the last edge, position equals the size and no entry moved there that would
  // need a new index.
  if (position < isl.keyed_edges.size()) keyed_index_[isl.keyed_edges[position].key] = {island, position};
}

void PersistentIslands::drop_contact_edge(std::uint32_t island, std::uint32_t position) {
  drop_contact_edge(index_mut(island), island, position);
}

void PersistentIslands::drop_contact_edge(PersistentIsland& isl, std::uint32_t island, std::uint32_t position) {
  const std::uint32_t edge = isl.contact_edges[position].edge;
  if (edge < contact_slots_.size()) contact_slots_[edge] = {};
  isl.contact_edges[position] = isl.contact_edges.back();
  isl.contact_edges.pop_back();
  if (position < isl.contact_edges.size()) contact_slots_[isl.contact_edges[position].edge] = {island, position};
}

// The edge is copied before the drop overwrites its place. The island is not split here: the pair
// is queued for split_local, except for a link from a body to itself, whose loss separates
// nothing.
void PersistentIslands::remove_edge(const IslandEdgeKey& key) {
  const auto it = keyed_index_.find(key);
  if (it == keyed_index_.end()) return;
  const IslandSlot slot = it->second;
  const KeyedIslandEdge e = index_mut(slot.island).keyed_edges[slot.position];
  drop_keyed_edge(slot.island, slot.position);
  if (e.body1 != e.body2) split_queue.emplace_back(e.body1, e.body2);
}

void PersistentIslands::remove_contact_edge(std::uint32_t edge) {
  const IslandSlot slot = contact_slot(edge);
  if (slot.empty()) return;
  PersistentIsland& isl = index_mut(slot.island);
  const ContactIslandEdge e = isl.contact_edges[slot.position];
  drop_contact_edge(isl, slot.island, slot.position);
  if (e.body1 != e.body2) split_queue.emplace_back(e.body1, e.body2);
}

void PersistentIslands::prefetch_contact_edge(std::uint32_t edge) const {
  const IslandSlot slot = contact_slot(edge);
  if (slot.empty()) return;
  const PersistentIsland* isl = islands_.get(slot.island);
  if (isl != nullptr && slot.position < isl->contact_edges.size()) __builtin_prefetch(&isl->contact_edges[slot.position]);
}

// Renumbers the edge last to removed. With removed 2 and last 7, slot 7 moves to 2 and the
// island's own entry changes from 7 to 2. The old slot 2 is overwritten, so remove_contact_edge(2)
// has to come first, or its entry stays behind in the island.
void PersistentIslands::move_contact_edge_slot(std::uint32_t removed, std::uint32_t last) {
  if (removed == last) {
    if (removed < contact_slots_.size()) contact_slots_[removed] = {};
    return;
  }
  const IslandSlot moved = contact_slot(last);
  if (last < contact_slots_.size()) contact_slots_[last] = {};
  if (removed >= contact_slots_.size()) contact_slots_.resize(std::size_t{removed} + 1);
  contact_slots_[removed] = moved;
  if (!moved.empty()) index_mut(moved.island).contact_edges[moved.position].edge = removed;
}

std::optional<IslandSlot> PersistentIslands::keyed_slot(const IslandEdgeKey& key) const {
  const auto it = keyed_index_.find(key);
  if (it == keyed_index_.end()) return std::nullopt;
  return it->second;
}

// The link still exists after the move, so unlike remove_edge this queues no split check.
void PersistentIslands::move_keyed_edge(std::uint32_t from, std::uint32_t position, std::uint32_t to) {
  const KeyedIslandEdge e = index_mut(from).keyed_edges[position];
  drop_keyed_edge(from, position);
  PersistentIsland& dst = index_mut(to);
  keyed_index_[e.key] = {to, static_cast<std::uint32_t>(dst.keyed_edges.size())};
  dst.keyed_edges.push_back(e);
}

void PersistentIslands::move_contact_edge(std::uint32_t from, std::uint32_t position, std::uint32_t to) {
  PersistentIsland& src = index_mut(from);
  const ContactIslandEdge e = src.contact_edges[position];
  drop_contact_edge(src, from, position);
  PersistentIsland& dst = index_mut(to);
  contact_slots_[e.edge] = {to, static_cast<std::uint32_t>(dst.contact_edges.size())};
  dst.contact_edges.push_back(e);
}

// Unlike remove_body, this leaves dirty alone and does not release a source that runs empty. The
// body's edges have to be moved separately.
void PersistentIslands::move_body(RigidBodySet& bodies, std::uint32_t from, std::uint32_t position,
                                  std::uint32_t to) {
  PersistentIsland& src = index_mut(from);
  const RigidBodyHandle h = src.bodies[position];
  src.bodies[position] = src.bodies.back();
  src.bodies.pop_back();
  if (position < src.bodies.size()) live_body(bodies, src.bodies[position]).island_links.persistent_position = position;
  PersistentIsland& dst = index_mut(to);
  RigidBody& b = live_body(bodies, h);
  b.island_links.persistent = to;
  b.island_links.persistent_position = static_cast<std::uint32_t>(dst.bodies.size());
  dst.bodies.push_back(h);
}

// Returns the island that survives, which can be either one, so callers must go on with the
// result: a with 3 bodies and b with 5 gives b. Moving the smaller one rewrites fewer body links.
std::uint32_t PersistentIslands::merge(RigidBodySet& bodies, std::uint32_t a, std::uint32_t b) {
  if (a == b) return a;
  // The smaller island moves; on a tie the second moves into the first.
  const bool a_smaller = index_mut(a).bodies.size() < index_mut(b).bodies.size();
  const std::uint32_t to = a_smaller ? b : a;
  const std::uint32_t from = a_smaller ? a : b;
  PersistentIsland src = std::move(index_mut(from));
  PersistentIsland& dst = index_mut(to);
  for (const RigidBodyHandle h : src.bodies) {
    RigidBody& body = live_body(bodies, h);
    body.island_links.persistent = to;
    body.island_links.persistent_position = static_cast<std::uint32_t>(dst.bodies.size());
    dst.bodies.push_back(h);
  }
  for (const ContactIslandEdge& e : src.contact_edges) {
    contact_slots_[e.edge] = {to, static_cast<std::uint32_t>(dst.contact_edges.size())};
    dst.contact_edges.push_back(e);
  }
  for (const KeyedIslandEdge& e : src.keyed_edges) {
    keyed_index_[e.key] = {to, static_cast<std::uint32_t>(dst.keyed_edges.size())};
    dst.keyed_edges.push_back(e);
  }
  // Unresolved losses of both sides still count, and the result sleeps only if both did. No body
  // is woken here.
  dst.dirty += src.dirty;
  dst.sleeping = dst.sleeping && src.sleeping;
  free_island(from);
  return to;
}

// Skipped bodies are bridged: the chain A, B (fixed), C gives one edge from A to C with ordinal 0.
void PersistentIslands::update_chain_edges(RigidBodySet& bodies, std::uint32_t kind, std::uint32_t owner_index,
                                           std::uint32_t owner_generation, const std::vector<RigidBodyHandle>& chain) {
  remove_owner_edges(kind, owner_index, owner_generation);
  std::optional<RigidBodyHandle> prev;
  std::uint32_t ordinal = 0;
  for (const RigidBodyHandle h : chain) {
    const RigidBody* b = bodies.get(h);
    if (b == nullptr || b->is_fixed() || !b->enabled) continue;
    if (prev) add_edge(bodies, IslandEdgeKey{kind, ordinal++, owner_index, owner_generation}, *prev, h);
    prev = h;
  }
}

// Stops at the first missing ordinal, so it relies on an owner's ordinals running from 0 without
// gaps.
void PersistentIslands::remove_owner_edges(std::uint32_t kind, std::uint32_t index, std::uint32_t generation) {
  for (std::uint32_t ordinal = 0;; ++ordinal) {
    const IslandEdgeKey key{kind, ordinal, index, generation};
    if (!keyed_index_.contains(key)) return;
    remove_edge(key);
  }
}

// Verdicts are stamped with the epoch instead of being cleared. The first one of an epoch replaces
// the old value and later ones are combined, so true, true, false ends as false. An island enters
// touched_ once per epoch.
void PersistentIslands::observe(std::uint32_t island, bool quiet) {
  if (quiet_.size() < islands_.slot_count()) quiet_.resize(islands_.slot_count());
  if (island >= quiet_.size()) quiet_.resize(std::size_t{island} + 1);
  Quiet& q = quiet_[island];
  if (q.epoch != epoch) {
    q = {epoch, quiet};
    touched_.push_back(island);
  } else {
    q.quiet = q.quiet && quiet;
  }
}

// A dirty island of two or more bodies may really be several, so it waits until that is settled; a
// single body cannot fall apart and may sleep. touched_ is drained, so the next call starts from
// new observations.
std::vector<std::uint32_t> PersistentIslands::islands_to_sleep() {
  std::vector<std::uint32_t> out;
  for (const std::uint32_t i : touched_) {
    const PersistentIsland* isl = get(i);
    if (!quiet_[i].quiet || isl == nullptr || isl->sleeping) continue;
    if (isl->dirty == 0 || isl->bodies.size() < 2) out.push_back(i);
  }
  touched_.clear();
  return out;
}

// The bodies' own island_links are not reset here. add_body skips a body whose link is not
// NO_INDEX, so a rebuild has to reset those as well.
void PersistentIslands::clear() {
  islands_.clear();
  keyed_index_.clear();
  contact_slots_.clear();
  split_candidate.reset();
}

}  // namespace kelvo::physics

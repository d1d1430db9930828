// Pair management: adding and removing pairs as the broad phase reports
// them, reacting to removed and modified colliders (including moving pairs
// between the graphs on a sensor switch), and the graph view the islands
// read.

#include <algorithm>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/narrow_phase/multibody_neighbour.hpp"

namespace kelvo::physics {

namespace {

// The graph a pair of these colliders belongs in.
bool is_sensor_pair(const Collider& a, const Collider& b) { return a.sensor || b.sensor; }

// A null collider counts as one that wants no events.
bool wants_collision_events(const Collider* c) {
  return c != nullptr && (c->active_events & active_events::COLLISION_EVENTS) != 0;
}

}  // namespace

NarrowPhase::NarrowPhase()
    : contact_graph_(ContactGraph::new_with_capacity(10, 10)),
      intersection_graph_(IntersectionGraph::new_with_capacity(10, 10)),
      contact_ref_lists_(CONTACT_REF_LIST_COUNT) {}

// The generation check keeps a reused slot from answering for its former collider: an entry of
// generation 3 gives null for a handle of generation 4.
const ColliderGraphIndices* NarrowPhase::graph_indices(ColliderHandle h) const {
  if (h.index >= graph_indices_.size()) return nullptr;
  const ColliderGraphIndices& e = graph_indices_[h.index];
  return e.generation == h.generation ? &e : nullptr;
}

ColliderGraphIndices* NarrowPhase::indices_mut(ColliderHandle h) {
  return const_cast<ColliderGraphIndices*>(graph_indices(h));
}

// May grow the table, after which pointers and references to entries taken earlier are no longer
// valid. An entry of another generation is reset, so a new collider does not inherit the nodes of
// the one before it in the slot.
ColliderGraphIndices& NarrowPhase::ensure_indices(ColliderHandle h) {
  if (h.index >= graph_indices_.size()) graph_indices_.resize(std::size_t{h.index} + 1);
  ColliderGraphIndices& e = graph_indices_[h.index];
  if (e.generation != h.generation) e = ColliderGraphIndices{h.generation, NO_INDEX, NO_INDEX};
  return e;
}

// The order of the two colliders does not matter. The number returned holds only until the next
// edge removal, which can move another edge into a freed slot.
std::optional<std::uint32_t> NarrowPhase::contact_edge(ColliderHandle a, ColliderHandle b) const {
  const ColliderGraphIndices* ia = graph_indices(a);
  const ColliderGraphIndices* ib = graph_indices(b);
  if (ia == nullptr || ib == nullptr || ia->contact_node == NO_INDEX || ib->contact_node == NO_INDEX)
    return std::nullopt;
  const auto e = contact_graph_.find_edge_undirected(ia->contact_node, ib->contact_node);
  if (!e) return std::nullopt;
  return e->first;
}

const ContactPair* NarrowPhase::contact_pair(ColliderHandle a, ColliderHandle b) const {
  const auto e = contact_edge(a, b);
  return e ? &contact_graph_.edge(*e).weight : nullptr;
}

const IntersectionPair* NarrowPhase::intersection_pair(ColliderHandle a, ColliderHandle b) const {
  const ColliderGraphIndices* ia = graph_indices(a);
  const ColliderGraphIndices* ib = graph_indices(b);
  if (ia == nullptr || ib == nullptr || ia->intersection_node == NO_INDEX || ib->intersection_node == NO_INDEX)
    return nullptr;
  const auto e = intersection_graph_.find_edge_undirected(ia->intersection_node, ib->intersection_node);
  return e ? &intersection_graph_.edge(e->first).weight : nullptr;
}

// Does nothing when either collider is gone or the pair is already in its graph, so repeated
// reports of one pair do no harm.
void NarrowPhase::add_pair(const ColliderSet& colliders, ColliderHandle a, ColliderHandle b) {
  const Collider* ca = colliders.get(a);
  const Collider* cb = colliders.get(b);
  if (ca == nullptr || cb == nullptr) return;
  if (a.index == b.index) fw::fatal("Cannot index the same object twice.");
  // Both entries are made before a reference to either is taken, because growing the table for the
  // second would leave a reference to the first dangling.
  ensure_indices(a);
  ensure_indices(b);
  const bool sensor = is_sensor_pair(*ca, *cb);
  ColliderGraphIndices& ia = graph_indices_[a.index];
  if (sensor) {
    if (ia.intersection_node == NO_INDEX) ia.intersection_node = intersection_graph_.add_node(a);
    ColliderGraphIndices& ib = graph_indices_[b.index];
    if (ib.intersection_node == NO_INDEX) ib.intersection_node = intersection_graph_.add_node(b);
    const std::uint32_t na = graph_indices_[a.index].intersection_node;
    if (intersection_graph_.find_edge_undirected(na, ib.intersection_node)) return;
    intersection_graph_.add_edge(na, ib.intersection_node, IntersectionPair{});
    return;
  }
  if (ia.contact_node == NO_INDEX) ia.contact_node = contact_graph_.add_node(a);
  ColliderGraphIndices& ib = graph_indices_[b.index];
  if (ib.contact_node == NO_INDEX) ib.contact_node = contact_graph_.add_node(b);
  const std::uint32_t na = graph_indices_[a.index].contact_node;
  const std::uint32_t nb = ib.contact_node;
  if (contact_graph_.find_edge_undirected(na, nb)) return;
  ContactPair pair;
  // Pairs put aside by remove_pair are used up first. The reset below runs for pooled and new
  // pairs alike, so nothing of a former pair's state should be relied on.
  if (!pair_pool_.empty()) {
    pair = std::move(pair_pool_.back());
    pair_pool_.pop_back();
  }
  pair.reset_for_reuse(a, b);
  const std::size_t edges = contact_graph_.edge_count();
  // The new edge takes the old edge count as its index, so with 12 edges and 12 words, word 12
  // belongs to edge 12. If the lengths already differ the words are dropped, and the contact pass
  // sizes them again with zeros.
  if (activity_words_.size() == edges) activity_words_.push_back(0);
  else activity_words_.clear();
  // The same one-slot-per-edge rule, except that a mismatch must also mark the force-event list
  // invalid so that it is not read as complete.
  if (force_event_slots_.size() == edges) {
    force_event_slots_.push_back(NO_INDEX);
  } else {
    force_event_slots_.clear();
    force_event_edges_.clear();
    force_events_valid_ = false;
  }
  contact_graph_.add_edge(na, nb, std::move(pair));
}

// Gives the pair's colour back on both of its bodies. Calling it again leaves the masks alone,
// since both slots are then NO_INDEX.
void NarrowPhase::release_pair_colour(ContactPair& pair) {
  if (pair.is_soft()) return;
  // A colour below 128 has one bit in a pair of 64-bit words: colour 70 is bit 6 of word 1. Higher
  // values own no bit, so for them only the fields are reset.
  if (pair.colour < 128) {
    const std::uint32_t word = pair.colour / 64u;
    const std::uint64_t bit = std::uint64_t{1} << (pair.colour % 64u);
    for (const std::uint32_t slot : pair.colour_slots)
      if (slot != NO_INDEX && slot < colour_masks_.size()) colour_masks_[slot][word] &= ~bit;
  }
  pair.colour = COLOUR_UNASSIGNED;
  pair.colour_slots = {NO_INDEX, NO_INDEX};
}

void NarrowPhase::wake_parent(IslandManager* islands, RigidBodySet& bodies, const ColliderSet& colliders,
                              ColliderHandle c) {
  if (islands == nullptr) return;
  const Collider* col = colliders.get(c);
  if (col != nullptr && col->parent) islands->wake_up(bodies, col->parent->handle, true);
}

void NarrowPhase::remove_pair(IslandManager* islands, const ColliderSet& colliders, RigidBodySet& bodies,
                              ColliderHandle a, ColliderHandle b, EventHandler& events, PairRemovalMode mode) {
  const Collider* ca = colliders.get(a);
  const Collider* cb = colliders.get(b);
  const ColliderGraphIndices* ia = graph_indices(a);
  const ColliderGraphIndices* ib = graph_indices(b);
  if (ca == nullptr || cb == nullptr || ia == nullptr || ib == nullptr) return;
  // Auto goes by the colliders' present sensor flags. After a sensor switch the pair still sits in
  // the graph chosen by the old flags, so the caller has to name that graph.
  const bool intersection = mode == PairRemovalMode::Auto ? is_sensor_pair(*ca, *cb)
                                                          : mode == PairRemovalMode::FromIntersectionGraph;
  if (intersection) {
    const auto e = intersection_graph_.find_edge_undirected(ia->intersection_node, ib->intersection_node);
    if (!e || ia->intersection_node == NO_INDEX || ib->intersection_node == NO_INDEX) return;
    const std::optional<IntersectionPair> removed = intersection_graph_.remove_edge(e->first);
    if (removed && removed->intersecting && (wants_collision_events(ca) || wants_collision_events(cb)))
      events.handle_collision_event(bodies, colliders,
                                    {CollisionEventKind::Stopped, collision_event_flags::SENSOR, a, b}, nullptr);
    return;
  }
  if (ia->contact_node == NO_INDEX || ib->contact_node == NO_INDEX) return;
  const auto found = contact_graph_.find_edge_undirected(ia->contact_node, ib->contact_node);
  if (!found) return;
  const std::uint32_t e = found->first;
  const std::uint32_t count = contact_graph_.edge_count();
  bool in_step = true;
  // Removal fills the gap with the last edge, and arrays indexed by edge must follow. The callback
  // reports whether they could; if not, both derived lists are marked invalid.
  std::optional<ContactPair> removed =
      contact_graph_.remove_edge(e, [&](std::uint32_t x) { in_step = observe_contact_edge_removal(x, count); });
  if (!in_step) {
    solver_graph_valid_ = false;
    force_events_valid_ = false;
  } else if (e < contact_graph_.edge_count()) {
    repair_moved_contact_edge(e);
  }
  if (islands != nullptr && count != 0) {
    // The removed edge has to leave before the last one is renamed to its number. In the other
    // order the moved edge would be the one dropped.
    islands->persistent().remove_contact_edge(e);
    islands->persistent().move_contact_edge_slot(e, count - 1);
  }
  ContactPair& pair = *removed;
  release_pair_colour(pair);
  // Only a touching pair can have been holding a body in place, so only then are both parents
  // woken to react to its loss.
  if (pair.has_contacts()) {
    wake_parent(islands, bodies, colliders, a);
    wake_parent(islands, bodies, colliders, b);
    if (wants_collision_events(ca) || wants_collision_events(cb)) {
      pair.event_flags = 0;
      // The pair has already left the graph, so the handler is shown the local copy. That pointer
      // is good only during the call, as the pair is then moved into the pool or destroyed.
      events.handle_collision_event(bodies, colliders,
                                    {CollisionEventKind::Stopped, 0, pair.collider1, pair.collider2}, &pair);
    }
  }
  if (pair_pool_.size() < PAIR_POOL_LIMIT) pair_pool_.push_back(std::move(pair));
}

// Tells whether each contact node belongs to a modified collider that wakes its own parent. If so,
// waking neighbours through the contact graph would add nothing and the caller skips that walk.
// Parents are woken along the way, and their stamps hold even when the answer is false.
bool NarrowPhase::every_contact_node_wakes_itself(IslandManager& islands, std::span<const ColliderHandle> modified,
                                                  const ColliderSet& colliders, RigidBodySet& bodies) {
  // A new pass number first: the caller reads the stamps as this pass's
  // wake-ups even when the answer comes before any.
  if (++seen_pass_ == 0) {
    // When the counter wraps, old stamps could match a new pass number, so they are cleared; 0 is
    // kept to mean never stamped.
    std::fill(seen_in_pass_.begin(), seen_in_pass_.end(), 0u);
    seen_pass_ = 1;
  }
  const std::uint32_t nodes = contact_graph_.node_count();
  // Fewer modified colliders than nodes cannot cover them all, so no body is touched before giving
  // up.
  if (nodes == 0 || modified.size() < nodes) return false;
  if (seen_in_pass_.size() < graph_indices_.size()) seen_in_pass_.resize(graph_indices_.size(), 0u);
  std::uint32_t covered = 0;
  for (const ColliderHandle h : modified) {
    const ColliderGraphIndices* entry = graph_indices(h);
    // A collider listed twice counts once. Otherwise the count could reach the number of nodes
    // while one of them was still uncovered.
    if (entry == nullptr || entry->contact_node == NO_INDEX || seen_in_pass_[h.index] == seen_pass_) continue;
    const Collider* c = colliders.get(h);
    // The second test looks at bits 1 to 8 only: a value of 0x201 passes the first test but has
    // none of them set, so it wakes nothing and leaves its node uncovered.
    if (c == nullptr || c->changes < 3 || (c->changes & 0x1feu) == 0 || !c->parent) continue;
    if (!islands.wake_up_if_local(bodies, c->parent->handle)) return false;
    seen_in_pass_[h.index] = seen_pass_;
    ++covered;
  }
  return covered == nodes;
}

// Removed colliders go first, because that renumbers nodes and edges which the second part looks
// up and records. Sensor moves are only collected during the walk over modified colliders and
// carried out at the end.
void NarrowPhase::handle_modified_colliders(IslandManager* islands, std::span<const ColliderHandle> modified,
                                            std::span<const ColliderHandle> removed, const ColliderSet& colliders,
                                            RigidBodySet& bodies, EventHandler& events,
                                            const MultibodyJointSet* multibody_joints) {
  for (const ColliderHandle h : removed) {
    ColliderGraphIndices* entry = indices_mut(h);
    if (entry == nullptr) continue;
    // The node numbers are copied out because the entry is reset before either graph is changed.
    const std::uint32_t u = entry->contact_node;
    const std::uint32_t v = entry->intersection_node;
    *entry = ColliderGraphIndices{};
    if (u != NO_INDEX) {
      // Waking and reporting need the edges and their pairs, so both happen before the node, and
      // its edges with it, is removed.
      contact_graph_.for_each_interaction(u, [&](ColliderHandle s, ColliderHandle t, std::uint32_t e) {
        wake_parent(islands, bodies, colliders, s);
        wake_parent(islands, bodies, colliders, t);
        const ContactPair& pair = contact_graph_.edge(e).weight;
        // A stop is sent only for a pair whose start was reported, which keeps the handler's
        // starts and stops matched.
        if ((pair.event_flags & pair_event_flags::STARTED_REPORTED) != 0)
          events.handle_collision_event(bodies, colliders,
                                        {CollisionEventKind::Stopped, collision_event_flags::REMOVED, s, t}, &pair);
      });
    }
    if (v != NO_INDEX) {
      intersection_graph_.for_each_interaction(v, [&](ColliderHandle s, ColliderHandle t, std::uint32_t e) {
        if (intersection_graph_.edge(e).weight.start_event_emitted)
          events.handle_collision_event(
              bodies, colliders,
              {CollisionEventKind::Stopped, collision_event_flags::SENSOR | collision_event_flags::REMOVED, s, t},
              nullptr);
      });
      intersection_graph_.remove_node(v);
      // The last node takes the freed number, so its collider's entry must be pointed there. With
      // 8 nodes, removing node 2 turns node 7 into node 2; removing node 7 leaves nothing to
      // correct.
      if (v < intersection_graph_.node_count()) {
        ColliderGraphIndices* moved = indices_mut(intersection_graph_.node(v).weight);
        if (moved == nullptr) fw::fatal("internal error: entered unreachable code");
        moved->intersection_node = v;
      }
    }
    solver_graph_valid_ = false;
    force_events_valid_ = false;
    if (u != NO_INDEX) {
      // Runs for the edges lost with the node and repeats the graph's own move in the side tables:
      // the last activity word goes to the freed slot, and the islands drop the edge before
      // renaming the last one.
      contact_graph_.remove_node(u, [&](std::uint32_t e) {
        if (e < activity_words_.size()) {
          activity_words_[e] = activity_words_.back();
          activity_words_.pop_back();
        } else {
          // The words no longer match the edges, so they are dropped for the contact pass to
          // rebuild.
          activity_words_.clear();
        }
        if (islands != nullptr) {
          islands->persistent().remove_contact_edge(e);
          islands->persistent().move_contact_edge_slot(e, contact_graph_.edge_count() - 1);
        }
      });
      if (u < contact_graph_.node_count()) {
        ColliderGraphIndices* moved = indices_mut(contact_graph_.node(u).weight);
        if (moved == nullptr) fw::fatal("internal error: entered unreachable code");
        moved->contact_node = u;
      }
    }
  }

  sensor_moves_.clear();
  // A strong wake-up is idempotent until a sleep pass runs, and in a
  // world where everything moves each body would be woken once per
  // neighbour: the stamp keeps the first call of this pass and skips
  // the repeats (each a body and island look-up).
  if (++wake_pass_ == 0) {
    std::fill(woken_in_pass_.begin(), woken_in_pass_.end(), 0u);
    wake_pass_ = 1;
  }
  if (woken_in_pass_.size() < bodies.arena().slot_count()) woken_in_pass_.resize(bodies.arena().slot_count(), 0u);
  // Uses the islands without a null check, so it may be called only where they are known to exist.
  // A body index beyond the stamps is woken at every call.
  auto wake_once = [&](RigidBodyHandle b) {
    if (b.index < woken_in_pass_.size()) {
      if (woken_in_pass_[b.index] == wake_pass_) return;
      woken_in_pass_[b.index] = wake_pass_;
    }
    islands->wake_up(bodies, b, true);
  };
  // Without islands the check is not run and no new stamps are made; the stamps are read below
  // only when islands exist.
  const bool walk_neighbours = islands == nullptr || !every_contact_node_wakes_itself(*islands, modified, colliders, bodies);
  for (const ColliderHandle h : modified) {
    const Collider* c = colliders.get(h);
    if (c == nullptr) continue;
    const ColliderGraphIndices* entry = graph_indices(h);
    const std::uint32_t u = entry != nullptr ? entry->contact_node : NO_INDEX;
    // Only an incremental force-event refresh reads these edges; while the
    // list is invalid (always, in a world that never refreshes it) the
    // next refresh visits every edge, and recording them would only grow
    // the list step after step.
    if (u != NO_INDEX && force_events_valid_)
      contact_graph_.for_each_interaction(
          u, [&](ColliderHandle, ColliderHandle, std::uint32_t e) { modified_collider_edges_.push_back(e); });
    if (c->changes < 3 || entry == nullptr) continue;
    if (islands != nullptr && (c->changes & 0x1feu) != 0) {
      // A stamped collider's parent was woken by the check above.
      const bool woken = h.index < seen_in_pass_.size() && seen_in_pass_[h.index] == seen_pass_;
      if (c->parent && !woken) wake_once(c->parent->handle);
      if (u != NO_INDEX && walk_neighbours)
        contact_graph_.for_each_interaction(u, [&](ColliderHandle s, ColliderHandle t, std::uint32_t) {
          // The walk gives both ends of an edge in stored order, so the neighbour is whichever end
          // is not this collider.
          const Collider* other = colliders.get(s == h ? t : s);
          if (other == nullptr || !other->parent) return;
          // A parent or child link joined to this one without contacts
          // shares no contact through which the change could push it: the
          // multibody's own wake rule covers the joint, and a strong wake
          // here would restart its sleep timer at every change of a link.
          if (multibody_joints != nullptr && c->parent &&
              multibody_link_neighbour_check(*multibody_joints, c->parent->handle, other->parent->handle))
            return;
          wake_once(other->parent->handle);
        });
    }
    // A pair's colour slots and its island edge depend on the parent bodies. When a parent or its
    // dominance changes, both are taken back and made again from the present parents.
    if ((c->changes & (collider_changes::PARENT_CHANGED | collider_changes::PARENT_DOMINANCE_CHANGED)) != 0 &&
        u != NO_INDEX) {
      // The edges are listed first and the pairs changed afterwards, so the graph is not walked
      // while its pairs are being edited.
      edge_scratch_.clear();
      contact_graph_.for_each_interaction(u,
                                          [&](ColliderHandle, ColliderHandle, std::uint32_t e) { edge_scratch_.push_back(e); });
      for (const std::uint32_t e : edge_scratch_) {
        ContactPair& pair = contact_graph_.edge_mut(e).weight;
        release_pair_colour(pair);
        const bool active = pair.has_contacts();
        std::uint32_t idx[2] = {NO_INDEX, NO_INDEX};
        // The codes match those of the contact pass: 0 for a body that is not fixed, 1 for a fixed
        // one, 2 for no body. A parent handle that finds no body counts as fixed.
        std::uint8_t stat[2] = {2, 2};
        std::optional<RigidBodyHandle> parents[2];
        const ColliderHandle ends[2] = {pair.collider1, pair.collider2};
        for (int k = 0; k < 2; ++k) {
          const Collider* ck = colliders.get(ends[k]);
          if (ck == nullptr || !ck->parent) continue;
          parents[k] = ck->parent->handle;
          idx[k] = ck->parent->handle.index;
          const RigidBody* b = bodies.get(ck->parent->handle);
          stat[k] = b == nullptr || b->is_fixed() ? 1 : 0;
        }
        // A pair that is not touching stays without a colour and without an island edge; the
        // contact pass gives it both when contact starts.
        if (active) assign_pair_colour(pair, idx[0], stat[0], idx[1], stat[1]);
        if (islands != nullptr) {
          islands->persistent().remove_contact_edge(e);
          if (active)
            islands->persistent().add_contact_edge(bodies, e, parents[0].value_or(RigidBodyHandle::invalid()),
                                                   parents[1].value_or(RigidBodyHandle::invalid()));
        }
      }
    }
    if ((c->changes & collider_changes::SENSOR_CHANGED) != 0) {
      // A collider that became a sensor takes all its contact pairs to the other graph. One that
      // stopped being a sensor takes only those whose other end is no sensor either, since a
      // single sensor keeps a pair among the intersections.
      if (c->sensor) {
        if (u != NO_INDEX)
          contact_graph_.for_each_interaction(u, [&](ColliderHandle s, ColliderHandle t, std::uint32_t) {
            sensor_moves_.emplace_back(s, t, PairRemovalMode::FromContactGraph);
          });
      } else if (entry->intersection_node != NO_INDEX) {
        intersection_graph_.for_each_interaction(
            entry->intersection_node, [&](ColliderHandle s, ColliderHandle t, std::uint32_t) {
              if (!colliders.index(s).sensor && !colliders.index(t).sensor)
                sensor_moves_.emplace_back(s, t, PairRemovalMode::FromIntersectionGraph);
            });
      }
    }
  }
  // The old pairs are removed under an explicit mode, then added again by the present sensor
  // flags, which picks the other graph. If both ends switched, a pair can be listed twice; the
  // second removal finds no edge and the second add finds one already there.
  for (const auto& [s, t, mode] : sensor_moves_) remove_pair(islands, colliders, bodies, s, t, events, mode);
  for (const auto& [s, t, mode] : sensor_moves_) add_pair(colliders, s, t);
}

// Marks the bodies of the awake island by index: bodies 2 and 5 give a mask of length 6 with those
// two entries set. Without an awake island the mask is empty, which readers take as nothing awake.
void NarrowPhase::build_active_body_mask(const IslandManager* islands) {
  active_body_mask_.clear();
  if (islands == nullptr || !islands->awake_island()) return;
  const std::vector<RigidBodyHandle>* island = islands->island(*islands->awake_island());
  if (island == nullptr) fw::fatal("key not present");
  if (island->empty()) return;
  std::uint32_t largest = 0;
  for (const RigidBodyHandle h : *island) largest = std::max(largest, h.index);
  active_body_mask_.assign(std::size_t{largest} + 1, 0);
  for (const RigidBodyHandle h : *island) active_body_mask_[h.index] = 1;
}

// An edge number past the end answers false, so a caller may ask about an edge that no longer
// exists.
bool NarrowPhase::edge_has_active_contacts(std::uint32_t edge) const {
  return edge < contact_graph_.edge_count() && contact_graph_.edge(edge).weight.has_contacts();
}

// There is no range check here, so the edge must be a current one.
std::pair<ColliderHandle, ColliderHandle> NarrowPhase::edge_colliders(std::uint32_t edge) const {
  const ContactPair& p = contact_graph_.edge(edge).weight;
  return {p.collider1, p.collider2};
}

std::pair<RigidBodyHandle, RigidBodyHandle> NarrowPhase::edge_bodies(std::uint32_t edge) const {
  const ContactPair& p = contact_graph_.edge(edge).weight;
  // The bodies are read from the first manifold. A pair that has none yields two invalid handles,
  // and a side without a body yields one, so callers must check each handle.
  if (!p.raw_manifolds.empty()) {
    const PairManifold& m = p.raw_manifolds.front();
    return {m.body1.value_or(RigidBodyHandle::invalid()), m.body2.value_or(RigidBodyHandle::invalid())};
  }
  return {RigidBodyHandle::invalid(), RigidBodyHandle::invalid()};
}

// Appends to the list without clearing it, so edges of several colliders can be gathered; an edge
// joining two of them then appears twice.
void NarrowPhase::collider_edges(ColliderHandle collider, std::vector<std::uint32_t>& out) const {
  const ColliderGraphIndices* entry = graph_indices(collider);
  if (entry == nullptr || entry->contact_node == NO_INDEX) return;
  contact_graph_.for_each_interaction(entry->contact_node,
                                      [&](ColliderHandle, ColliderHandle, std::uint32_t e) { out.push_back(e); });
}

}  // namespace kelvo::physics

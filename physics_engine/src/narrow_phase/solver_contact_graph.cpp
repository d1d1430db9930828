// The solver contact graph: pair colours, the 130 ContactRef lists with
// constant-time moves and removals, their repair when contact edges are
// removed or moved, and the contact force events that share the per-edge
// bookkeeping.

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/solver/interaction_grouping.hpp"

namespace kelvo::physics {

namespace {

// A solver_ref packs two numbers: the list in the upper 10 bits and the position in the lower 22.
// List 3, position 5 gives 3 * 4194304 + 5 = 12582917. A position must stay below 4194304, or it
// would spill into the list bits.
constexpr std::uint32_t REF_POSITION_MASK = (1u << 22) - 1;
constexpr float NO_THRESHOLD = std::numeric_limits<float>::max();

constexpr std::uint32_t make_ref(std::uint32_t list, std::uint32_t position) { return (list << 22) | position; }

// The force threshold of a collider: its own when it asks for force
// events, else none (the largest finite float).
float force_threshold(const ColliderSet& colliders, ColliderHandle h) {
  const Collider* c = colliders.get(h);
  if (c == nullptr || (c->active_events & active_events::CONTACT_FORCE_EVENTS) == 0) return NO_THRESHOLD;
  return c->contact_force_event_threshold;
}

// The smaller threshold; a NaN one is ignored.
float pair_threshold(const ColliderSet& colliders, const ContactPair& pair) {
  const float a = force_threshold(colliders, pair.collider1);
  const float b = force_threshold(colliders, pair.collider2);
  // Only a NaN differs from itself. If both are NaN the result is NaN, which the callers treat as
  // no threshold because they test for "less than NO_THRESHOLD".
  if (a != a) return b;
  if (b != b) return a;
  return a < b ? a : b;
}

}  // namespace

// Gives the pair a colour that neither of its non-static bodies uses yet, so two pairs of one
// colour never share such a body. The choice sticks: a pair that already has a colour, the
// overflow one included, returns at once. Static bodies take no part, since their masks are
// neither read nor marked.
void NarrowPhase::assign_pair_colour(ContactPair& pair, std::uint32_t body1, std::uint8_t static1,
                                     std::uint32_t body2, std::uint8_t static2) {
  if (pair.is_soft() || pair.colour != COLOUR_UNASSIGNED) return;
  const bool s1 = static1 != 0;
  const bool s2 = static2 != 0;
  if (s1 && s2) {
    pair.colour = COLOUR_OVERFLOW;
    pair.colour_slots = {NO_INDEX, NO_INDEX};
    return;
  }
  // Only non-static indices count towards the size. The masks must grow before the searches below
  // index them, and new bodies start with every colour free.
  std::uint32_t largest = 0;
  if (!s1) largest = body1;
  if (!s2 && body2 > largest) largest = body2;
  if (colour_masks_.size() <= largest) colour_masks_.resize(std::size_t{largest} + 1, ColourMask{0, 0});
  std::uint32_t colour = COLOUR_OVERFLOW;
  if (s1 || s2) {
    const std::uint32_t b = s1 ? body2 : body1;
    // The free colours found by counting bits, a word at a time, where a
    // scan asked for every colour in turn (a few dozen in a packed pile).
    colour = highest_free_colour(colour_masks_[b]);
    pair.colour_slots = {b, NO_INDEX};
  } else {
    // A colour is free for the pair only if it is free in both masks. With colours 0 and 2 taken
    // on one body and 1 on the other, the union has bits 0 to 2 set and the pair gets colour 3.
    // Pairs with a static body search from the top instead, which keeps the low colours for pairs
    // like this one.
    const ColourMask u{colour_masks_[body1][0] | colour_masks_[body2][0], colour_masks_[body1][1] | colour_masks_[body2][1]};
    colour = lowest_free_colour(u);
    pair.colour_slots = {body1, body2};
  }
  // With no free colour, the slots filled in above are reset, because colour_slots must name only
  // bodies whose mask holds this pair's bit.
  if (colour == COLOUR_OVERFLOW) {
    pair.colour = COLOUR_OVERFLOW;
    pair.colour_slots = {NO_INDEX, NO_INDEX};
    return;
  }
  // Colour 70, for example, is bit 6 of word 1.
  for (const std::uint32_t slot : pair.colour_slots)
    if (slot != NO_INDEX) colour_masks_[slot][colour / 64] |= std::uint64_t{1} << (colour % 64);
  pair.colour = static_cast<std::uint8_t>(colour);
}

// Fills the gap with the last entry, then points that entry's manifold at its new place. Removing
// position 1 of a list of four moves the entry at 3 to 1. The moved entry's edge index must be
// current here, since it is what leads to the manifold.
void NarrowPhase::remove_list_entry(std::uint32_t list, std::uint32_t position) {
  std::vector<ContactRef>& l = contact_ref_lists_.at(list);
  if (position >= l.size()) fw::fatal("index out of bounds: the len is " + std::to_string(l.size()) +
                                      " but the index is " + std::to_string(position));
  l[position] = l.back();
  l.pop_back();
  // The removed entry was the last one, so nothing moved and no manifold needs a new reference.
  if (position >= l.size()) return;
  const ContactRef moved = l[position];
  ContactPair& pair = contact_graph_.edge_mut(moved.edge).weight;
  if (pair.is_soft()) fw::fatal("index out of bounds: a ContactRef leads to a soft pair");
  pair.manifolds_mut().at(moved.manifold).solver_ref = make_ref(list, position);
}

void NarrowPhase::unregister_manifold(PairManifold& m) {
  if (!m.registered()) return;
  const std::uint32_t ref = m.solver_ref;
  m.solver_ref = NO_SOLVER_REF;
  remove_list_entry(ref >> 22, ref & REF_POSITION_MASK);
}

// Must run while edge e is still in the graph, as it reads the pair to take its manifolds out of
// the lists. The per-edge arrays let their last element take place e, and
// repair_moved_contact_edge then corrects the entries that still name the moved edge by its old
// index. Returns false when an array did not fit the graph and was emptied.
bool NarrowPhase::observe_contact_edge_removal(std::uint32_t e, std::uint32_t edge_count_before) {
  bool in_step = true;
  if (e < activity_words_.size()) {
    activity_words_[e] = activity_words_.back();
    activity_words_.pop_back();
  } else {
    activity_words_.clear();
    in_step = false;
  }
  ContactPair& pair = contact_graph_.edge_mut(e).weight;
  if (e < edge_count_before && solver_graph_valid_ && !pair.is_soft())
    for (PairManifold& m : pair.manifolds_mut()) unregister_manifold(m);
  if (force_event_slots_.size() == edge_count_before) {
    // The entry has to go before slot e is overwritten, or the event list would keep an edge that
    // nothing points to.
    remove_force_event_entry(e);
    force_event_slots_[e] = force_event_slots_.back();
    force_event_slots_.pop_back();
  } else {
    force_event_slots_.clear();
    force_event_edges_.clear();
    in_step = false;
  }
  return in_step;
}

// Rewrites the edge index in the list entries of the pair now at e. Lists and positions stay the
// same, so each solver_ref remains valid. It has to run before another list removal, which could
// otherwise follow the old index to the wrong pair.
void NarrowPhase::repair_moved_contact_edge(std::uint32_t e) {
  const ContactPair& pair = contact_graph_.edge(e).weight;
  if (solver_graph_valid_ && !pair.is_soft())
    for (const PairManifold& m : pair.manifolds())
      if (m.registered()) contact_ref_lists_.at(m.solver_ref >> 22).at(m.solver_ref & REF_POSITION_MASK).edge = e;
  if (e < force_event_slots_.size() && force_event_slots_[e] != NO_INDEX) force_event_edges_[force_event_slots_[e]] = e;
}

// Brings the list entries of one pair in line with its activity word, manifolds and bodies. With
// full set, the caller has emptied the lists and old references mean nothing; otherwise they are
// live and are removed or kept one by one.
void NarrowPhase::sync_pair_solver_refs(std::uint32_t edge, std::uint16_t word, bool full, bool multibody_present,
                                        const MultibodyJointSet* multibody_joints, const RigidBodySet& bodies) {
  (void)bodies;
  ContactPair& pair = contact_graph_.edge_mut(edge).weight;
  if (pair.is_soft()) return;
  std::vector<PairManifold>& list = pair.manifolds_mut();
  if (list.empty()) return;
  auto drop = [&](PairManifold& m) {
    // The lists were cleared, so removing through the old reference would fail or take out an
    // entry just added.
    if (full) m.solver_ref = NO_SOLVER_REF;
    else unregister_manifold(m);
  };
  if (!activity_word::is_active(word)) {
    for (PairManifold& m : list) drop(m);
    return;
  }
  auto table_entry = [&](const std::optional<RigidBodyHandle>& b) -> std::uint64_t {
    // All ones marks a body that is absent or has no entry in the active table. Other entries hold
    // the position among the active bodies in the upper half and the dynamic flag in bit 0.
    if (!b || b->index >= solver_body_table_.size()) return ~std::uint64_t{0};
    return solver_body_table_[b->index];
  };
  // The marker has bit 0 set too, so it must be ruled out before the flag is read.
  auto is_dynamic = [](std::uint64_t t) { return t != ~std::uint64_t{0} && (t & 1u) != 0; };
  auto on_multibody = [&](const std::optional<RigidBodyHandle>& b) {
    return b && multibody_joints != nullptr && multibody_joints->get(*b).has_value();
  };
  bool first = true;
  for (std::uint32_t ordinal = 0; ordinal < list.size(); ++ordinal) {
    PairManifold& m = list[ordinal];
    const std::uint64_t t1 = table_entry(m.body1);
    const std::uint64_t t2 = table_entry(m.body2);
    if (!m.is_active() || !(is_dynamic(t1) || is_dynamic(t2))) {
      drop(m);
      continue;
    }
    // Only the first usable manifold takes the pair's colour, since a second one there would
    // repeat the same bodies within that colour. A pair of colour 5 with three usable manifolds
    // uses list 5 once and the overflow list twice; if the first is inactive, the second takes
    // list 5.
    const std::uint32_t colour = pair.colour == COLOUR_UNASSIGNED || !first ? COLOUR_OVERFLOW : pair.colour;
    const std::uint32_t target =
        multibody_present && (on_multibody(m.body1) || on_multibody(m.body2)) ? LIST_MULTIBODY : colour;
    // These fields are written before the early continue below, so a manifold that keeps its place
    // still gets current body positions.
    m.solver_body1 = t1 == ~std::uint64_t{0} ? NO_INDEX : static_cast<std::uint32_t>(t1 >> 32);
    m.solver_body2 = t2 == ~std::uint64_t{0} ? NO_INDEX : static_cast<std::uint32_t>(t2 >> 32);
    m.colour_code = static_cast<std::uint8_t>(colour);
    if (!full && m.registered()) {
      if ((m.solver_ref >> 22) == target) {
        first = false;
        continue;
      }
      unregister_manifold(m);
    }
    std::vector<ContactRef>& l = contact_ref_lists_[target];
    // The size before the push is the position the new entry will have.
    m.solver_ref = make_ref(target, static_cast<std::uint32_t>(l.size()));
    l.push_back(ContactRef{edge, ordinal});
    first = false;
  }
}

// Rebuilds everything when the islands or multibody joints have changed or the graph was marked
// invalid; otherwise it resyncs only the dirty edges. The body table comes first because
// sync_pair_solver_refs reads it. The force event list has its own valid flag and can be updated
// in steps even when the solver lists are rebuilt.
void NarrowPhase::refresh_solver_graph(const IslandManager& islands, const RigidBodySet& bodies,
                                       const ColliderSet& colliders, const MultibodyJointSet* multibody_joints) {
  const std::uint32_t mb_epoch = multibody_joints != nullptr ? multibody_joints->change_count : 0;
  const bool incremental =
      islands.version() == cached_island_epoch_ && mb_epoch == cached_multibody_epoch_ && solver_graph_valid_;
  if (!(incremental && !solver_body_table_.empty())) {
    solver_body_table_.clear();
    const std::span<const RigidBodyHandle> active = islands.active_bodies();
    if (!active.empty()) {
      std::uint32_t largest = 0;
      for (const RigidBodyHandle h : active) largest = std::max(largest, h.index);
      solver_body_table_.assign(std::size_t{largest} + 1, ~std::uint64_t{0});
      for (std::uint32_t p = 0; p < active.size(); ++p) {
        const RigidBody* b = bodies.get(active[p]);
        // The entry keeps its all-ones marker, so the handle counts as no body.
        if (b == nullptr) continue;
        solver_body_table_[active[p].index] = (std::uint64_t{p} << 32) | (b->is_dynamic_like() ? 1u : 0u);
      }
    }
  }
  bool multibody_present = false;
  if (multibody_joints != nullptr)
    multibody_joints->multibodies().for_each([&](MultibodyHandle, const Multibody& mb) {
      if (mb.links.size() > 1) multibody_present = true;
    });
  const std::uint32_t edges = contact_graph_.edge_count();
  auto word_of = [&](std::uint32_t e) -> std::uint16_t { return e < activity_words_.size() ? activity_words_[e] : 0; };
  if (incremental) {
    for (const std::uint32_t e : dirty_edges_)
      if (e < edges) sync_pair_solver_refs(e, word_of(e), false, multibody_present, multibody_joints, bodies);
  } else {
    // Clearing keeps each list's capacity, so a rebuild can reuse the memory.
    if (contact_ref_lists_.size() != CONTACT_REF_LIST_COUNT) contact_ref_lists_.resize(CONTACT_REF_LIST_COUNT);
    for (std::vector<ContactRef>& l : contact_ref_lists_) l.clear();
    for (std::uint32_t e = 0; e < edges; ++e)
      sync_pair_solver_refs(e, word_of(e), true, multibody_present, multibody_joints, bodies);
    cached_island_epoch_ = islands.version();
    cached_multibody_epoch_ = mb_epoch;
    solver_graph_valid_ = true;
  }
  if (force_events_valid_) {
    if (force_event_slots_.size() < edges) force_event_slots_.resize(edges, NO_INDEX);
    for (const std::uint32_t e : dirty_edges_) update_force_event_entry(e, colliders);
    // Thresholds and event flags live on the colliders, so their edges are checked as well. An
    // edge found in both lists does no harm, as the second update finds the first one's result.
    for (const std::uint32_t e : modified_collider_edges_) update_force_event_entry(e, colliders);
  } else {
    force_event_edges_.clear();
    force_event_slots_.assign(edges, NO_INDEX);
    for (std::uint32_t e = 0; e < edges; ++e) update_force_event_entry(e, colliders);
  }
  force_events_valid_ = true;
  modified_collider_edges_.clear();
}

// Marks the solver graph invalid, so the next refresh rebuilds it and removals until then skip the
// lists. Force event entries go at once, since emit_contact_force_events walks them without
// looking at activity words.
void NarrowPhase::forget_collider_contacts(ColliderHandle collider) {
  const ColliderGraphIndices* entry = graph_indices(collider);
  if (entry == nullptr || entry->contact_node == NO_INDEX) return;
  solver_graph_valid_ = false;
  contact_graph_.for_each_interaction(entry->contact_node, [&](ColliderHandle, ColliderHandle, std::uint32_t e) {
    if (e < activity_words_.size()) activity_words_[e] &= activity_word::AWAKE_DYNAMIC;
    remove_force_event_entry(e);
  });
}

// Edges and slots point at each other. Removing edge 4 from the list 4, 9, 7 leaves 7, 9, with the
// slot of edge 7 now 0 and that of edge 4 NO_INDEX. Calling it for an edge without an entry does
// nothing.
void NarrowPhase::remove_force_event_entry(std::uint32_t edge) {
  if (edge >= force_event_slots_.size() || force_event_slots_[edge] == NO_INDEX) return;
  const std::uint32_t s = force_event_slots_[edge];
  force_event_edges_[s] = force_event_edges_.back();
  force_event_edges_.pop_back();
  if (s < force_event_edges_.size()) force_event_slots_[force_event_edges_[s]] = s;
  force_event_slots_[edge] = NO_INDEX;
}

void NarrowPhase::update_force_event_entry(std::uint32_t edge, const ColliderSet& colliders) {
  if (edge >= contact_graph_.edge_count()) return;
  // Grown to the full edge count, not just to this edge, because observe_contact_edge_removal
  // compares the two sizes.
  if (force_event_slots_.size() <= edge) force_event_slots_.resize(contact_graph_.edge_count(), NO_INDEX);
  const std::uint16_t word = edge < activity_words_.size() ? activity_words_[edge] : 0;
  const ContactPair& pair = contact_graph_.edge(edge).weight;
  // Written as a negated comparison so that a NaN threshold also removes the entry.
  if (!activity_word::is_active(word) || !(pair_threshold(colliders, pair) < NO_THRESHOLD)) {
    remove_force_event_entry(edge);
    return;
  }
  if (force_event_slots_[edge] != NO_INDEX) return;
  force_event_slots_[edge] = static_cast<std::uint32_t>(force_event_edges_.size());
  force_event_edges_.push_back(edge);
}

// Compares each pair's impulse divided by the step with its threshold. An impulse of 2 over a step
// of 0.5 is a force of 4: a threshold of 3 reports it, one of 4 does not. The handler runs inside
// the loop, so it must not change the event list.
void NarrowPhase::emit_contact_force_events(float dt, const RigidBodySet& bodies, const ColliderSet& colliders,
                                            EventHandler& events) {
  // A step of nearly zero gives a force of zero instead of a huge or infinite one.
  const float inv = std::fabs(dt) <= 1e-20f ? 0.f : 1.f / dt;
  for (const std::uint32_t e : force_event_edges_) {
    ContactPair& pair = contact_graph_.edge_mut(e).weight;
    // Read again from the colliders, so a threshold changed since the last refresh counts already.
    const float threshold = pair_threshold(colliders, pair);
    if (!(threshold < NO_THRESHOLD)) continue;
    const float magnitude = pair.total_impulse() * inv;
    if (threshold < magnitude) {
      events.handle_contact_force_event(dt, bodies, colliders, pair, magnitude);
      pair.event_flags |= pair_event_flags::FORCE_REPORTED;
    } else {
      pair.event_flags &= static_cast<std::uint8_t>(~pair_event_flags::FORCE_REPORTED);
    }
  }
}

// Checks both indices, so a reference that outlived its edge or manifold stops the program when it
// is out of range. One that is still in range but names another contact is not noticed.
const PairManifold& NarrowPhase::resolve(const ContactRef& ref) const {
  if (ref.edge >= contact_graph_.edge_count()) fw::fatal("stale ContactRef edge index");
  const std::vector<PairManifold>& list = contact_graph_.edge(ref.edge).weight.manifolds();
  if (ref.manifold >= list.size()) fw::fatal("stale ContactRef manifold ordinal");
  return list[ref.manifold];
}

PairManifold& NarrowPhase::resolve_mut(const ContactRef& ref) {
  // Casting the const away is valid because this object is itself not const here; both forms share
  // one set of checks.
  return const_cast<PairManifold&>(static_cast<const NarrowPhase&>(*this).resolve(ref));
}

}  // namespace kelvo::physics

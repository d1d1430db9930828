/*
 * Manages the contact data of one collider pair: clearing it, reusing it for other colliders, and
 * summing its impulses into a force event. Soft pairs read their contacts from a cache and others
 * from manifolds, so most methods branch on that first. Cleared manifolds go to a small spare
 * list, from which add_raw_manifold draws.
 */
#include "kelvo/physics/narrow_phase/contact_pair.hpp"

#include <cmath>

#include "kelvo/physics/narrow_phase/event_handler.hpp"

namespace kelvo::physics {

void ContactPair::clear() {
  std::vector<PairManifold>* previous = spares ? &spares->previous_clustered : nullptr;
  for (std::vector<PairManifold>* list : {&raw_manifolds, &clustered_manifolds, previous}) {
    if (list == nullptr || list->empty()) continue;
    std::vector<PairManifold>& spare = spare_lists().spare;
    for (PairManifold& m : *list) {
      // At most four manifolds are kept for reuse, over all the lists together; the rest are
      // destroyed by the clear below.
      if (spare.size() >= 4) break;
      m.points.clear();
      m.reset_solver_data();
      m.subshape_pos.reset();
      spare.push_back(std::move(m));
    }
    list->clear();
  }
  workspace.reset();
  soft_rigid_contacts.reset();
  recycle.valid = false;
  // A filled collider row never has rules version 0, so this value matches none.
  rules.version1 = 0;
}

bool ContactPair::clear_contacts() {
  if (is_soft()) {
    had_soft_contact = false;
    if (soft_cache) soft_cache->clear();
    return false;
  }
  bool registered = false;
  // Must be read before clear() empties the lists.
  for (const PairManifold& m : manifolds()) registered = registered || m.registered();
  clear();
  return registered;
}

float ContactPair::total_impulse() const {
  float total = 0.f;
  if (is_soft()) {
    if (soft_cache) {
      soft_contacts::ContactIter it(*soft_cache, collider1);
      while (const auto c = it.next()) total += c->impulse;
    }
    return total;
  }
  for (const PairManifold& m : manifolds()) {
    float sum = 0.f;
    for (const ManifoldPoint& p : m.points) sum += point_total_impulse(p);
    total += sum;
  }
  return total;
}

// A soft pair is replaced by a fresh one, while any other keeps its spare manifolds for the new
// colliders.
void ContactPair::reset_for_reuse(ColliderHandle a, ColliderHandle b) {
  if (is_soft()) {
    *this = ContactPair{};
  } else {
    clear();
  }
  colour = COLOUR_UNASSIGNED;
  colour_slots = {NO_INDEX, NO_INDEX};
  collider1 = a;
  collider2 = b;
  event_flags = 0;
}

// A manifold that clear() set aside may still hold its old normals, so the caller must write them.
// The reference lasts only until the next manifold is added.
PairManifold& ContactPair::add_raw_manifold() {
  if (!spares || spares->spare.empty()) return raw_manifolds.emplace_back();
  raw_manifolds.push_back(std::move(spares->spare.back()));
  spares->spare.pop_back();
  return raw_manifolds.back();
}

ContactForceEvent contact_force_event_from_pair(float dt, const ContactPair& pair, float magnitude) {
  ContactForceEvent ev;
  ev.collider1 = pair.collider1;
  ev.collider2 = pair.collider2;
  ev.total_force_magnitude = magnitude;
  ev.newly_over_threshold = (pair.event_flags & pair_event_flags::FORCE_REPORTED) == 0;
  if (pair.is_soft()) {
    if (pair.soft_cache) {
      soft_contacts::ContactIter it(*pair.soft_cache, pair.collider1);
      while (const auto c = it.next()) {
        ev.total_force += c->normal * c->impulse;
        if (c->impulse > ev.max_force_magnitude) {
          ev.max_force_magnitude = c->impulse;
          ev.max_force_direction = c->normal;
        }
      }
    }
  } else {
    for (const PairManifold& m : pair.manifolds()) {
      float sum = 0.f;
      for (const ManifoldPoint& p : m.points) {
        const float imp = point_total_impulse(p);
        sum += imp;
        if (imp > ev.max_force_magnitude) {
          ev.max_force_magnitude = imp;
          ev.max_force_direction = m.normal;
        }
      }
      ev.total_force += m.normal * sum;
    }
  }
  // A zero or tiny time step gives zero forces instead of infinite ones.
  const float inv = std::fabs(dt) <= 1e-20f ? 0.f : 1.f / dt;
  ev.total_force *= inv;
  ev.max_force_magnitude *= inv;
  return ev;
}

}  // namespace kelvo::physics

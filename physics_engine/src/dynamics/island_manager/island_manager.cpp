/*
 * Sorts the simulated bodies into lists, at most one of which is awake, and moves groups in or out
 * of that list as they wake or fall asleep. Each body stores its list and its position there, so
 * taking a single body out swaps in the last entry and repairs that entry's position. Connectivity
 * is kept apart in persistent_: sleep_pass asks it which groups may sleep, and wake_up asks it
 * which bodies must wake together.
 */
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"

namespace kelvo::physics {

std::span<const RigidBodyHandle> IslandManager::active_bodies() const {
  if (!awake_) return {};
  return *islands_.get(*awake_);
}

std::uint32_t IslandManager::create_island(std::vector<RigidBodyHandle> list) {
  return islands_.create(std::move(list));
}

// Dropping awake_ along with the list keeps it from naming a released island, which active_bodies
// would dereference.
void IslandManager::free_island(std::uint32_t i) {
  islands_.release(i);
  if (awake_ == i) awake_.reset();
}

namespace {
// Wakes a whole sleeping persistent island: every member is listed as
// modified and brought into the awake island.
[[gnu::noinline]] void wake_up_persistent_island(IslandManager& islands, RigidBodySet& bodies, PersistentIsland& p) {
  p.sleeping = false;
  const std::vector<RigidBodyHandle> members = p.bodies;
  for (const RigidBodyHandle m : members) {
    RigidBody* mb = bodies.get_mut_internal(m);
    if (mb == nullptr) continue;
    bodies.push_modified(m, *mb);
    mb->sleeping = false;
    // put_to_sleep left the timer at the full waiting time, so without this reset the body could
    // count as quiet again on the next pass.
    mb->sleep_timer = 0.f;
  }
  // The members may sit in several lists. Once one list has been woken, its other bodies already
  // name the awake island and their calls return at once.
  for (const RigidBodyHandle m : members)
    if (const RigidBody* mb = bodies.get(m)) islands.wake_up_island(bodies, mb->island_links.island);
}
}  // namespace

// A strong wake also restarts the body's own timer; a weak one leaves it. If the persistent island
// sleeps, all its members wake with fresh timers either way. Missing and fixed bodies are ignored.
void IslandManager::wake_up(RigidBodySet& bodies, RigidBodyHandle h, bool strong) {
  RigidBody* b = bodies.get_mut_internal(h);
  if (b == nullptr || b->is_fixed()) return;
  b->sleeping = false;
  if (strong) b->sleep_timer = 0.f;
  PersistentIsland* p = persistent_.get_mut(b->island_links.persistent);
  if (p != nullptr && p->sleeping) {
    wake_up_persistent_island(*this, bodies, *p);
    return;
  }
  // Nearly every call names a body of the awake island (each started
  // contact wakes both its bodies): answered here, without a call.
  const std::uint32_t i = b->island_links.island;
  if (awake_ == i) return;
  wake_up_island(bodies, i);
}

// True means the wake is complete or there was nothing to do. False means nothing was changed and
// the full wake_up is still needed, because a sleeping group would have to be woken.
bool IslandManager::wake_up_if_local(RigidBodySet& bodies, RigidBodyHandle h) {
  RigidBody* b = bodies.get_mut_internal(h);
  if (b == nullptr || b->is_fixed()) return true;
  const PersistentIsland* p = persistent_.get(b->island_links.persistent);
  if (p != nullptr && p->sleeping) return false;
  if (awake_ != b->island_links.island && island(b->island_links.island) != nullptr) return false;
  // What wake_up(bodies, h, true) does here: its island call returns at once.
  b->sleeping = false;
  b->sleep_timer = 0.f;
  return true;
}

// With a list already awake, the bodies of i are appended to it and i is released; with none, i
// itself becomes the awake list and no position changes. If 2 bodies join an awake list of 5, they
// get positions 5 and 6.
void IslandManager::wake_up_island(RigidBodySet& bodies, std::uint32_t i) {
  if (awake_ == i || island(i) == nullptr) return;
  ++version_;
  auto wake = [&](RigidBodyHandle h, RigidBody& b) {
    bodies.push_modified(h, b);
    if (b.sleeping) b.changes |= body_changes::SLEEP_CHANGED;
    b.sleeping = false;
  };
  if (awake_) {
    std::vector<RigidBodyHandle> moved = islands_.release(i);
    std::vector<RigidBodyHandle>& dst = *islands_.get_mut(*awake_);
    for (const RigidBodyHandle h : moved) {
      RigidBody* b = bodies.get_mut_internal(h);
      if (b == nullptr) continue;
      wake(h, *b);
      b->island_links.island = *awake_;
      b->island_links.position = static_cast<std::uint32_t>(dst.size());
      dst.push_back(h);
    }
  } else {
    awake_ = i;
    for (const RigidBodyHandle h : *islands_.get_mut(i))
      if (RigidBody* b = bodies.get_mut_internal(h)) wake(h, *b);
  }
}

void IslandManager::track_body(RigidBodyHandle h, RigidBodySet& bodies) {
  ++version_;
  RigidBody* b = bodies.get_mut_internal(h);
  if (b == nullptr) return;
  bodies.push_modified(h, *b);
  if (b->is_fixed()) {
    // Only simulated bodies live in islands: a body turned fixed leaves
    // both views, so no island ever hands it to the solver.
    const IslandLinks old = b->island_links;
    if (old.island != NO_INDEX || old.persistent != NO_INDEX) remove_body(h, old, bodies);
    return;
  }
  if (b->island_links.island == NO_INDEX) {
    // A sleeping body, or the first awake one, gets a list of its own; another awake body joins
    // the end of the awake list.
    if (b->sleeping || !awake_) {
      const std::uint32_t i = create_island({h});
      b->island_links.island = i;
      b->island_links.position = 0;
      if (!b->sleeping) awake_ = i;
    } else {
      std::vector<RigidBodyHandle>& dst = *islands_.get_mut(*awake_);
      b->island_links.island = *awake_;
      b->island_links.position = static_cast<std::uint32_t>(dst.size());
      dst.push_back(h);
    }
  }
  // A body tracked before keeps its persistent island (add_body would
  // only find that out again); adding one touches no body slot, so `b`
  // stays valid.
  if (b->island_links.persistent == NO_INDEX) persistent_.add_body(bodies, h);
  if (tracking_wakes(*b)) wake_up(bodies, h, false);
}

// The links come from the caller because the body may already be gone from the set; if it is still
// there, its own links are reset too. An index that names no live island is skipped in either
// view.
void IslandManager::remove_body(RigidBodyHandle h, IslandLinks links, RigidBodySet& bodies) {
  ++version_;
  if (RigidBody* b = bodies.get_mut_internal(h)) {
    b->island_links.persistent = NO_INDEX;
    b->island_links.persistent_position = NO_INDEX;
  }
  if (persistent_.get(links.persistent) != nullptr)
    persistent_.remove_body(bodies, links.persistent, links.persistent_position);
  if (island(links.island) == nullptr) return;
  if (RigidBody* b = bodies.get_mut_internal(h)) {
    b->island_links.island = NO_INDEX;
    b->island_links.position = NO_INDEX;
  }
  std::vector<RigidBodyHandle>& list = *islands_.get_mut(links.island);
  if (links.position >= list.size()) fw::fatal("Internal error: bodies must be removed from islands on at a times");
  list[links.position] = list.back();
  list.pop_back();
  // With list [A, B, C, D] and position 1, D moves into slot 1 and its stored position becomes 1;
  // removing D itself moves nothing.
  if (links.position < list.size()) {
    const RigidBodyHandle moved = list[links.position];
    RigidBody* mb = bodies.get_mut_internal(moved);
    if (mb == nullptr) fw::fatal("Internal error: bodies must be removed from islands on at a times");
    bodies.push_modified(moved, *mb);
    mb->island_links.position = links.position;
  }
  if (list.empty()) free_island(links.island);
}

void IslandManager::put_to_sleep(RigidBody& b) {
  b.sleeping = true;
  b.sleep_timer = b.time_until_sleep;
  b.linvel = {};
  b.angvel = {};
}

// Returns what full_rebuild reports on the pass that builds the persistent islands, otherwise an
// empty list. Falling asleep is handled in place. forget_contacts may be empty; if set, it is
// called for the colliders of the bodies put to sleep.
std::vector<RigidBodyHandle> IslandManager::sleep_pass(RigidBodySet& bodies, const IslandContext& ctx,
                                                       float length_unit, float dt,
                                                       const std::function<void(ColliderHandle)>& forget_contacts) {
  // 1–3: sleep timers, observations per island, split candidate.
  std::vector<SleepObservation>& observations = observations_;
  observations.clear();
  std::optional<std::pair<float, std::uint32_t>> candidate;
  for (const RigidBodyHandle h : active_bodies()) {
    RigidBody& b = bodies.index_mut_internal(h);
    // A cluster proxy moves as fast as its soft body's fastest particle
    // (after a plastic change, the largest finite f32: awake until the
    // next pre-step measures); a proxy whose soft body is gone is still.
    float lin_sq = geometry::dot(b.linvel, b.linvel);
    if (b.kind == RigidBodyKind::ClusterProxy) {
      const SoftBody* sb = ctx.soft_bodies != nullptr ? ctx.soft_bodies->get(b.soft_body) : nullptr;
      lin_sq = sb != nullptr ? sb->last_max_speed * sb->last_max_speed : 0.f;
    }
    b.update_sleep_timer(length_unit, lin_sq, geometry::dot(b.angvel, b.angvel), b.position, dt);
    const bool quiet = b.time_until_sleep <= b.sleep_timer;
    const std::uint32_t p = b.island_links.persistent;
    const PersistentIsland* isl = persistent_.get(p);
    if (isl == nullptr) continue;
    // Only neighbouring bodies of one island are folded here. Bodies met in the order p, q, p
    // yield three entries, and observe joins the two of p later.
    if (!observations.empty() && observations.back().island == p) {
      observations.back().quiet = observations.back().quiet && quiet;
    } else {
      observations.push_back({p, quiet});
    }
    // Only a quiet body of a dirty island whose waiting epoch has come can propose a split. The
    // longest timer wins, and on equal timers the higher island index: 2.0 in island 3 and 2.0 in
    // island 7 give 7, whatever the order of the bodies.
    if (quiet && isl->dirty > 0 && isl->next_split_epoch <= persistent_.epoch) {
      if (!candidate || b.sleep_timer > candidate->first ||
          (b.sleep_timer == candidate->first && p > candidate->second))
        candidate = std::pair{b.sleep_timer, p};
    }
  }
  if (candidate) persistent_.split_candidate = candidate->second;
  // 4: the first pass builds the persistent islands.
  std::vector<RigidBodyHandle> to_wake;
  if (!persistent_.built) to_wake = full_rebuild(bodies, ctx);
  // 5–6: fold the observations.
  if (!observations.empty()) {
    // observe tells passes apart by this number, so it has to rise before the first call;
    // otherwise the last pass's results would be folded in.
    persistent_.epoch += 1;
    for (const SleepObservation& o : observations) persistent_.observe(o.island, o.quiet);
  }
  const std::vector<std::uint32_t> falling = persistent_.islands_to_sleep();
  if (falling.empty()) return to_wake;
  // 7: mark and copy.
  std::vector<std::vector<RigidBodyHandle>> lists;
  for (const std::uint32_t i : falling) {
    PersistentIsland& isl = persistent_.index_mut(i);
    isl.sleeping = true;
    if (persistent_.split_candidate == i) persistent_.split_candidate.reset();
    lists.push_back(isl.bodies);
  }
  if (!awake_) fw::fatal("sleep observations imply an awake island");
  auto forget = [&](const RigidBody& b) {
    if (forget_contacts)
      for (const ColliderHandle c : b.colliders) forget_contacts(c);
  };
  // 8: the whole awake island falls asleep.
  if (lists.size() == 1 && lists[0].size() == islands_.get(*awake_)->size()) {
    // The list stays as it is and only awake_ is dropped, so no body changes its island or
    // position.
    for (const RigidBodyHandle h : *islands_.get_mut(*awake_)) put_to_sleep(bodies.index_mut_internal(h));
    for (const RigidBodyHandle h : *islands_.get_mut(*awake_)) forget(bodies.index(h));
    ++version_;
    awake_.reset();
    return to_wake;
  }
  // 9: each falling island leaves the awake island as its own.
  std::vector<RigidBodyHandle> fell;
  for (std::vector<RigidBodyHandle>& list : lists) {
    const std::uint32_t ni = create_island({});
    for (std::uint32_t pos = 0; pos < list.size(); ++pos) {
      RigidBody& b = bodies.index_mut_internal(list[pos]);
      put_to_sleep(b);
      if (b.island_links.island == *awake_) {
        std::vector<RigidBodyHandle>& awake = *islands_.get_mut(*awake_);
        const std::uint32_t old = b.island_links.position;
        awake[old] = awake.back();
        awake.pop_back();
        // If the body was itself the last entry, nothing took its slot and no position needs
        // repair.
        if (old < awake.size()) bodies.index_mut_internal(awake[old]).island_links.position = old;
      }
      b.island_links.island = ni;
      b.island_links.position = pos;
      fell.push_back(list[pos]);
    }
    *islands_.get_mut(ni) = std::move(list);
    ++version_;
  }
  // Islands disappear when emptied, the awake one included.
  if (awake_ && islands_.get(*awake_)->empty()) free_island(*awake_);
  // The callbacks come last, when the fallen bodies have their final lists and sleep state.
  for (const RigidBodyHandle h : fell) forget(bodies.index(h));
  return to_wake;
}

}  // namespace kelvo::physics

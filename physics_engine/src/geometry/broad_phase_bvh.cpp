#include "kelvo/physics/geometry/broad_phase_bvh.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kelvo::physics {

using namespace collider_changes;

namespace {

constexpr std::size_t NEIGHBOUR_RESERVE = 8;
// A guard box is the loose box widened by this many leaf margins: a
// collider jittering about a rest pose keeps its guard box for good.
constexpr float GUARD_SLACK_MARGINS = 3.f;
// The guard lists are dropped in an update where more than one changed
// leaf in this many left its guard box, and built again after this many
// updates in a row without.
constexpr std::size_t GUARD_ESCAPE_SHARE = 8;
constexpr std::uint32_t GUARD_QUIET_UPDATES = 16;
// Guard list entries allowed per kept pair of the budget: guard boxes are
// wider than leaves, so a settled pile has a few guard pairs per pair.
// The limit keeps heaped colliders (n² guard pairs) from growing the lists
// past what the pair budget allows the pairs themselves.
constexpr std::size_t GUARD_ENTRIES_PER_BUDGET_PAIR = 8;

constexpr std::uint32_t saturating_add(std::uint32_t a, std::size_t b) {
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > 0xffffffffull ? 0xffffffffu : static_cast<std::uint32_t>(s);
}

// Kind code for the collision-type mask: parentless counts as fixed, a
// cluster proxy as dynamic.
std::uint32_t collision_kind(const Collider& c, const RigidBodySet& bodies) {
  return collision_kind_code(c.parent ? bodies.get(c.parent->handle) : nullptr);
}

}  // namespace

float broad_phase_leaf_margin(const Aabb& box, const IntegrationParameters& params, bool adaptive_margin) {
  const float base = params.broad_phase_leaf_margin();
  if (!adaptive_margin) return base;
  const float m = geometry::min_component(box.extents()) * 0.125f;
  return std::clamp(m, base, 0.25f * params.length_unit);
}

namespace {
std::optional<BroadPhaseLeaf> leaf_of(const Collider* c, const IntegrationParameters& params,
                                      const RigidBodySet& bodies, ColliderHandle handle, bool adaptive_margin) {
  if (c == nullptr || !c->is_enabled() || (c->changes & BROAD_PHASE_LEAF) == 0) return std::nullopt;
  const Aabb box = c->compute_broad_phase_aabb(params, bodies);
  if (!box.is_finite()) return std::nullopt;
  return BroadPhaseLeaf{handle, box, broad_phase_leaf_margin(box, params, adaptive_margin)};
}
}  // namespace

std::optional<BroadPhaseLeaf> broad_phase_leaf(const ColliderSet& colliders, const IntegrationParameters& params,
                                               const RigidBodySet& bodies, ColliderHandle handle,
                                               bool adaptive_margin) {
  return leaf_of(colliders.get(handle), params, bodies, handle, adaptive_margin);
}

std::optional<std::pair<ColliderHandle, ColliderHandle>> broad_phase_pair_filter(const ColliderSet& colliders,
                                                                                 const ColliderPairMap& excluded,
                                                                                 const RigidBodySet& bodies,
                                                                                 std::uint32_t i, std::uint32_t j) {
  auto ci = colliders.get_unknown_gen(i);
  auto cj = colliders.get_unknown_gen(j);
  if (!ci || !cj) return std::nullopt;
  if (j < i) std::swap(ci, cj);
  const Collider& a = *ci->second;
  const Collider& b = *cj->second;
  if (a.parent && b.parent && a.parent->handle == b.parent->handle) return std::nullopt;
  const std::pair<ColliderHandle, ColliderHandle> pair{ci->first, cj->first};
  if (excluded.contains(pair)) return std::nullopt;
  const std::uint32_t ka = collision_kind(a, bodies), kb = collision_kind(b, bodies);
  const std::uint32_t bit_ab = 1u << (4 * ka + kb), bit_ba = 1u << (4 * kb + ka);
  const std::uint32_t types = std::uint32_t{a.active_collision_types} | std::uint32_t{b.active_collision_types};
  if ((types & (bit_ab | bit_ba)) == 0) return std::nullopt;
  if (!interaction_groups_test(a.collision_groups, b.collision_groups)) return std::nullopt;
  return pair;
}

void BroadPhaseBvh::update_collider_leaf(const IntegrationParameters& params, ColliderHandle collider,
                                         const Aabb& box) {
  const float margin = broad_phase_leaf_margin(box, params, options_.adaptive_margin);
  const geometry::LeafChange r = tree_.insert_or_update(collider.index, box, margin, incremental_);
  if (r == geometry::LeafChange::Unchanged) return;
  if (r == geometry::LeafChange::Added) {
    neighbours_.ensure_element_exists(collider, {}).reserve(NEIGHBOUR_RESERVE);
    forget_settle_memo(collider.index);
  }
  if (r == geometry::LeafChange::Changed && !incremental_) enlargements_ = saturating_add(enlargements_, 1);
  pending_leaf_updates_.push_back(collider);
}

void BroadPhaseBvh::reserve_scratch(std::size_t leaves) {
  // Every list below holds at most a few entries per leaf; sized when
  // leaves arrive so that the updates in between never allocate.
  auto grow = [](auto& v, std::size_t n) {
    if (v.capacity() < n) v.reserve(2 * n);
  };
  grow(changed_now_, leaves);
  grow(changed_before_, leaves);
  grow(changed_handles_, 3 * leaves);
  grow(records_, leaves);
  grow(inserts_, leaves);
  grow(pending_leaf_updates_, leaves);
}

void BroadPhaseBvh::mark_changed(ColliderHandle h, bool counts_for_refit) {
  changed_handles_.push_back(h);
  if (counts_for_refit) changed_now_.push_back(h.index);
}

void BroadPhaseBvh::update(const IntegrationParameters& params, const ColliderSet& colliders,
                           const RigidBodySet& bodies, std::span<const ColliderHandle> modified,
                           std::span<const ColliderHandle> removed, std::vector<BroadPhasePairEvent>& events) {
  ++update_count_;
  if (optimisation_pending_) {
    optimisation_pending_ = false;
    tree_.optimize_incremental();
    tree_.refit();
  }
  const bool was_empty = tree_.is_empty();
  remove_leaves_of_removed(removed);
  drain_pending_leaf_updates(colliders);
  const bool leaf_removed = read_modified(params, colliders, bodies, modified);
  const std::size_t leaves_before = tree_.leaf_count();
  update_leaves();
  incremental_ = !tree_.is_empty() && 16 * changed_now_.size() < tree_.leaf_count();
  enlargements_ = saturating_add(enlargements_, removed.size());
  optimise_and_refit(!removed.empty() || leaf_removed || was_empty, was_empty, leaves_before);
  refused_ = 0;
  find_pairs(params, colliders, bodies, events);
  report_lost_pairs(events);
  if (refused_ != 0 && !overflowing_) overflow_unreported_ = true;
  if (refused_ != 0) overflowing_ = true;
  if (refused_ == 0 && pairs_.size() < options_.pair_budget) overflowing_ = false;
  tree_.clear_changed_marks();
  changed_handles_.clear();
  changed_now_.clear();
}

void BroadPhaseBvh::remove_leaves_of_removed(std::span<const ColliderHandle> removed) {
  for (const ColliderHandle h : removed) {
    // A removed collider's slot may already hold a newer collider; only a
    // leaf and neighbour entry of this very handle are its own.
    // Every leaf has a neighbour entry stamped with its collider's
    // generation: a stale handle whose slot now holds a newer collider
    // must not take that collider's leaf away.
    std::vector<ColliderHandle>* list = neighbours_.get_mut(h);
    if (list == nullptr) continue;
    tree_.remove(h.index);
    guards_.forget(h.index);
    for (const ColliderHandle d : *list) add_lost_candidate(h, d, false);
    list->clear();
    if (auto* slot = neighbours_.slot_mut(h.index)) slot->first = NO_INDEX;
    forget_settle_memo(h.index);
  }
}

void BroadPhaseBvh::drain_pending_leaf_updates(const ColliderSet& colliders) {
  for (const ColliderHandle h : pending_leaf_updates_)
    if (colliders.contains(h)) mark_changed(h, true);
  pending_leaf_updates_.clear();
}

bool BroadPhaseBvh::read_modified(const IntegrationParameters& params, const ColliderSet& colliders,
                                  const RigidBodySet& bodies, std::span<const ColliderHandle> modified) {
  // Every reinserted leaf leaves the tree before any leaf moves (an
  // incremental move reinserts through the tree as it then stands); the
  // leaf records depend on the colliders alone, so both come from one
  // read of each collider.
  bool any = false;
  records_.clear();
  for (const ColliderHandle h : modified) {
    const Collider* c = colliders.get(h);
    if (c == nullptr) continue;
    if (c->is_enabled() && (c->changes & BROAD_PHASE_REINSERT) != 0 && tree_.remove(h.index)) {
      guards_.forget(h.index);
      any = true;
      // Examined for lost pairs even when it gets no leaf back.
      mark_changed(h, false);
    }
    if (std::optional<BroadPhaseLeaf> leaf = leaf_of(c, params, bodies, h, options_.adaptive_margin))
      records_.push_back(*leaf);
  }
  return any;
}

void BroadPhaseBvh::update_leaves() {
  const std::size_t n = tree_.leaf_count();
  const bool incremental_now = incremental_ && !tree_.is_empty() && 16 * records_.size() < n;
  inserts_.clear();
  for (const BroadPhaseLeaf& r : records_) {
    if (!tree_.contains(r.collider.index)) {
      inserts_.push_back(r);
      continue;
    }
    const geometry::LeafUpdate u = incremental_now ? tree_.update_incremental(r.collider.index, r.box, r.margin)
                                                   : tree_.update_in_place(r.collider.index, r.box, r.margin);
    if (u != geometry::LeafUpdate::Updated) continue;
    if (!incremental_now) enlargements_ = saturating_add(enlargements_, 1);
    mark_changed(r.collider, true);
  }
  if (!inserts_.empty()) reserve_scratch(tree_.leaf_count() + inserts_.size());
  for (const BroadPhaseLeaf& r : inserts_) {
    // A handle listed twice by the caller is inserted once.
    if (tree_.contains(r.collider.index)) continue;
    tree_.insert(r.collider.index, r.box, r.margin);
    // Room for a few neighbours now, so that meeting other colliders later
    // does not allocate in a steady update.
    neighbours_.ensure_element_exists(r.collider, {}).reserve(NEIGHBOUR_RESERVE);
    forget_settle_memo(r.collider.index);
    mark_changed(r.collider, true);
  }
}

void BroadPhaseBvh::optimise_and_refit(bool removal, bool was_empty, std::size_t leaves_before) {
  const std::size_t c = 16 * changed_now_.size();
  const std::size_t e = enlargements_;
  const std::size_t n = leaves_before;
  const bool due = !(e == 0 || (c < n && (update_count_ % 8 != 0 || 64 * e < n)));
  bool refitted = false;
  if (due && !options_.optimisation_disabled) {
    enlargements_ = 0;
    if (removal) {
      tree_.optimize_incremental();
      tree_.refit();
      refitted = true;
    } else {
      optimisation_pending_ = true;
    }
  }
  if (!refitted) {
    if (was_empty) {
      tree_.rebuild();
    } else if (16 * (changed_now_.size() + changed_before_.size()) < tree_.leaf_count() && !removal) {
      tree_.refit_ancestors(changed_now_);
      tree_.refit_ancestors(changed_before_);
    } else {
      tree_.refit();
    }
  }
  // The previous update's changed leaves, kept for the next partial refit.
  changed_before_.assign(changed_now_.begin(), changed_now_.end());
}

void BroadPhaseBvh::find_pairs(const IntegrationParameters& params, const ColliderSet& colliders,
                               const RigidBodySet& bodies, std::vector<BroadPhasePairEvent>& events) {
  // Changed colliders, for the lost-pair checks: 1 changed, 2 changed and
  // examined.
  for (const ColliderHandle h : changed_handles_) {
    if (changed_bitmap_.size() <= h.index) changed_bitmap_.resize(std::size_t{h.index} + 1, 0);
    changed_bitmap_[h.index] = 1;
  }
  if (neighbour_marks_.size() < tree_.leaf_id_limit()) neighbour_marks_.resize(tree_.leaf_id_limit());
  if (settle_memos_.size() < tree_.leaf_id_limit()) settle_memos_.resize(tree_.leaf_id_limit());
  if (memo_colliders_ != &colliders) {
    // Slots of another set: nothing learnt holds.
    for (SettleMemo& m : settle_memos_) m.valid = false;
    memo_colliders_ = &colliders;
  }
  // Almost every pair a walk meets is already known. A walk meets the
  // pairs of one changed leaf, so that leaf's neighbour list is marked
  // once, per slot, and each pair met is answered by one read; the pair
  // map (one miss at a random place in a table of every pair) is asked
  // only about the rest. Lists and map hold the same pairs: they change
  // together. The walk also counts the leaves it meets in marked slots:
  // when that count is the length of the list, every known pair still
  // overlaps and none is lost (the usual case). Otherwise each entry of
  // the list gets the box test itself.
  ColliderHandle walker;
  bool has_walker = false;
  std::size_t known = 0;
  std::size_t met = 0;
  // The walker's neighbours are marked (a walk reads the marks).
  bool marked = false;
  // The walks run in the tree's changed-leaf order. Marking starts on the
  // walker's neighbour entry and the list it points to, two dependent
  // misses at scattered places (most of marking's time; the collider
  // slots were all read by this update and stay cached): the entry is
  // asked for two walks ahead and the list, read through the then cached
  // entry, one walk ahead.
  const std::span<const std::uint32_t> walk_order = tree_.changed_leaves();
  std::size_t walk = 0;
  // Where the settle memos hold (the usual case once colliders rest) the
  // marks are not needed, and only the memo and the guard list are asked
  // for ahead.
  auto prefetch_ahead = [&] {
    if (walk + 2 < walk_order.size()) __builtin_prefetch(&settle_memos_[walk_order[walk + 2]]);
    if (walk + 1 < walk_order.size()) guards_.prefetch_near(walk_order[walk + 1]);
    ++walk;
  };
  auto mark = [&] {
    known = mark_neighbours_of(has_walker ? &walker : nullptr);
    marked = true;
  };
  auto begin = [&](std::uint32_t a) {
    prefetch_ahead();
    const auto ca = colliders.get_unknown_gen(a);
    has_walker = ca.has_value();
    walker = ca ? ca->first : ColliderHandle{};
    known = 0;
    met = 0;
    marked = false;
  };
  // Counts a leaf b met by a's walk and tells whether the pair filter is
  // asked about it: not when b is a known neighbour, nor when b is a
  // changed leaf below a (whose walk found the pair from its side).
  auto count_and_ask = [&](std::uint32_t a, std::uint32_t b, bool b_changed) {
    const NeighbourMark& m = neighbour_marks_[b];
    if (m.mark == mark_) ++met;
    if (b_changed && b < a) return false;
    if (known != 0 && m.mark == mark_) {
      const auto cb = colliders.get_unknown_gen(b);
      if (cb && cb->first.generation == m.generation) return false;
    }
    return true;
  };
  auto on_leaf = [&](std::uint32_t a, std::uint32_t b, bool b_changed) {
    if (!count_and_ask(a, b, b_changed)) return;
    const auto pair = broad_phase_pair_filter(colliders, pairs_, bodies, a, b);
    if (!pair) return;
    if (pairs_.size() >= options_.pair_budget) {
      // Not listed anywhere: a later walk of either leaf asks again.
      ++refused_;
      return;
    }
    pairs_.insert(*pair, update_count_);
    // Lost-pair candidates: at most two per known pair.
    if (lost_.capacity() < 2 * pairs_.size()) lost_.reserve(4 * pairs_.size());
    neighbours_.ensure_element_exists(pair->first, {}).push_back(pair->second);
    neighbours_.ensure_element_exists(pair->second, {}).push_back(pair->first);
    forget_settle_memo(pair->first.index);
    forget_settle_memo(pair->second.index);
    events.push_back({BroadPhaseEventKind::Started, pair->first, pair->second});
  };
  auto end = [&](std::uint32_t a) {
    if (known == 0 || a >= changed_bitmap_.size() || changed_bitmap_[a] != 1) return;
    changed_bitmap_[a] = 2;
    // As many marked slots met as entries: the entries name distinct
    // slots, and every one of their leaves overlaps a's. Else the list
    // as marked is examined (pairs found by this walk come after it,
    // and overlap).
    if (met == known) return;
    const std::vector<ColliderHandle>& list = *neighbours_.get(walker);
    const Aabb& a_box = tree_.leaf_aabb(a);
    for (std::size_t k = 0; k < known; ++k) {
      const ColliderHandle d = list[k];
      if (d.index < a && d.index < changed_bitmap_.size() && changed_bitmap_[d.index] != 0) continue;
      if (!tree_.contains(d.index)) {
        add_lost_candidate(walker, d, false);
      } else if (!a_box.intersects(tree_.leaf_aabb(d.index))) {
        add_lost_candidate(walker, d, true);
      }
    }
  };
  // A leaf inside its guard box can meet only its guard neighbours: when
  // none of those it meets would start a pair, its walk would start none
  // either, and it finds the same count of known neighbours (each guard
  // neighbour is listed once), so the walk is left out. Otherwise the leaf
  // walks, and its pairs start in the walk's order.
  auto guard_neighbours_start_none = [&](std::uint32_t a) {
    const geometry::detail::BoxOverlapTest box(tree_.leaf_aabb(a));
    const std::span<const std::uint32_t> near = guards_.near(a);
    if (!has_walker || near.size() > 64) {
      mark();
      for (const std::uint32_t b : near) {
        const geometry::BvhNode& n = tree_.leaf_node(b);
        if (!box.meets_node_box(n.aabb) || !count_and_ask(a, b, n.changed)) continue;
        if (broad_phase_pair_filter(colliders, pairs_, bodies, a, b)) return false;
      }
      return true;
    }
    SettleMemo& memo = settle_memos_[a];
    if (!memo.valid || memo.near_version != guards_.near_version(a) ||
        memo.collider_generation != colliders.generation() || memo.walker != walker) {
      // What count_and_ask would read from the marks and the colliders,
      // for every entry.
      mark();
      memo.listed = 0;
      memo.known = 0;
      for (std::size_t k = 0; k < near.size(); ++k) {
        const NeighbourMark& m = neighbour_marks_[near[k]];
        if (m.mark != mark_) continue;
        memo.listed |= std::uint64_t{1} << k;
        const auto cb = colliders.get_unknown_gen(near[k]);
        if (cb && cb->first.generation == m.generation) memo.known |= std::uint64_t{1} << k;
      }
      memo.walker = walker;
      memo.known_count = static_cast<std::uint32_t>(known);
      memo.near_version = guards_.near_version(a);
      memo.collider_generation = colliders.generation();
      memo.valid = true;
    }
    // The entries whose leaves meet a's.
    std::uint64_t meets = 0;
    for (std::size_t k = 0; k < near.size(); ++k)
      meets |= std::uint64_t{box.meets_node_box(tree_.leaf_node(near[k]).aabb)} << k;
    // Asked as count_and_ask asks: not a known neighbour (known needs the
    // list to be non-empty, as there), nor a changed leaf below a (its own
    // walk found the pair). Where the lists are steady none is left.
    const std::uint64_t known_now = memo.known_count != 0 ? memo.known : 0;
    for (std::uint64_t ask = meets & ~known_now; ask != 0; ask &= ask - 1) {
      const std::uint32_t b = near[std::countr_zero(ask)];
      if ((tree_.leaf_node(b).changed && b < a) || !broad_phase_pair_filter(colliders, pairs_, bodies, a, b)) continue;
      if (!marked) mark();
      return false;
    }
    known = memo.known_count;
    met = static_cast<std::size_t>(std::popcount(meets & memo.listed));
    return true;
  };
  walks_ = 0;
  if (!tree_.is_empty()) {
    const bool guarded = !options_.guards_disabled;
    // Every loose box inside its guard box before any leaf is checked.
    std::size_t escapes = 0;
    if (guarded) {
      const std::size_t budget = options_.pair_budget;
      guards_.set_entry_limit(budget > SIZE_MAX / GUARD_ENTRIES_PER_BUDGET_PAIR ? SIZE_MAX
                                                                               : GUARD_ENTRIES_PER_BUDGET_PAIR * budget);
      for (std::size_t k = 0; k < walk_order.size(); ++k) {
        if (k + 4 < walk_order.size()) guards_.prefetch_record(walk_order[k + 4]);
        const std::uint32_t a = walk_order[k];
        const Aabb& loose = tree_.leaf_aabb(a);
        if (guards_.covers(a, loose)) continue;
        if (guards_.has_box(a)) ++escapes;
        guards_.guard(a, loose, GUARD_SLACK_MARGINS * broad_phase_leaf_margin(loose, params, options_.adaptive_margin));
      }
      // A build that does not fit waits for another run of quiet updates.
      if (!guards_.active() && quiet_updates_ >= GUARD_QUIET_UPDATES && !guards_.activate()) quiet_updates_ = 0;
    }
    const bool settle = guarded && guards_.active();
    for (const std::uint32_t a : walk_order) {
      begin(a);
      if (!settle || !guard_neighbours_start_none(a)) {
        if (!marked) mark();
        met = 0;
        ++walks_;
        tree_.traverse_leaf_overlaps(a, on_leaf);
      }
      end(a);
    }
    // Guard boxes pay while few of them are replaced: a replacement costs
    // a few walks, a settled leaf saves most of one.
    if (guarded) {
      const bool quiet = GUARD_ESCAPE_SHARE * escapes <= walk_order.size();
      quiet_updates_ = quiet ? quiet_updates_ + 1 : 0;
      if (!quiet) guards_.deactivate();
    }
  }
  for (const ColliderHandle c : changed_handles_) {
    if (changed_bitmap_[c.index] != 1) continue;
    changed_bitmap_[c.index] = 2;
    examine_unwalked(c);
  }
  for (const ColliderHandle h : changed_handles_) changed_bitmap_[h.index] = 0;
}

void BroadPhaseBvh::examine_unwalked(ColliderHandle c) {
  const std::vector<ColliderHandle>* list = neighbours_.get(c);
  if (list == nullptr) return;
  if (!tree_.contains(c.index)) {
    for (const ColliderHandle d : *list) add_lost_candidate(c, d, false);
    return;
  }
  // c's side of every overlap test, read once for its whole list.
  const bool c_changed = tree_.is_changed(c.index);
  const Aabb& c_box = tree_.leaf_aabb(c.index);
  for (const ColliderHandle d : *list) {
    if (d.index < c.index && d.index < changed_bitmap_.size() && changed_bitmap_[d.index] != 0) continue;
    if (!tree_.contains(d.index)) {
      add_lost_candidate(c, d, false);
    } else if ((c_changed || tree_.is_changed(d.index)) && !c_box.intersects(tree_.leaf_aabb(d.index))) {
      add_lost_candidate(c, d, true);
    }
  }
}

std::size_t BroadPhaseBvh::mark_neighbours_of(const ColliderHandle* walker) {
  if (++mark_ == 0) {
    // Wrapped: old marks could match again.
    std::fill(neighbour_marks_.begin(), neighbour_marks_.end(), NeighbourMark{});
    mark_ = 1;
  }
  if (walker == nullptr) return 0;
  const std::vector<ColliderHandle>* list = neighbours_.get(*walker);
  if (list == nullptr) return 0;
  // The marks' storage and the mark in locals: the stores into the marks
  // would otherwise make every entry reload them.
  const std::size_t n = list->size();
  const ColliderHandle* entries = list->data();
  const std::uint32_t mark = mark_;
  NeighbourMark* marks = neighbour_marks_.data();
  std::size_t limit = neighbour_marks_.size();
  for (std::size_t k = 0; k < n; ++k) {
    const ColliderHandle d = entries[k];
    if (limit <= d.index) {
      neighbour_marks_.resize(std::size_t{d.index} + 1);
      marks = neighbour_marks_.data();
      limit = neighbour_marks_.size();
    }
    marks[d.index] = {mark, d.generation};
  }
  return n;
}

void BroadPhaseBvh::add_lost_candidate(ColliderHandle c, ColliderHandle d, bool report) {
  if (d.index < c.index) std::swap(c, d);
  lost_.push_back({c, d, report});
}

void BroadPhaseBvh::unlink_neighbour(ColliderHandle owner, ColliderHandle gone) {
  std::vector<ColliderHandle>* list = neighbours_.get_mut(owner);
  if (list == nullptr) return;
  forget_settle_memo(owner.index);
  for (std::size_t k = 0; k < list->size(); ++k) {
    if ((*list)[k] != gone) continue;
    (*list)[k] = list->back();
    list->pop_back();
    return;
  }
}

void BroadPhaseBvh::report_lost_pairs(std::vector<BroadPhasePairEvent>& events) {
  auto key = [](const LostCandidate& x) { return std::tuple(x.a.index, x.b.index, x.report); };
  if (lost_.size() <= 20) {
    for (std::size_t i = 1; i < lost_.size(); ++i)
      for (std::size_t k = i; k > 0 && key(lost_[k]) < key(lost_[k - 1]); --k) std::swap(lost_[k], lost_[k - 1]);
  } else {
    std::sort(lost_.begin(), lost_.end(), [&](const LostCandidate& x, const LostCandidate& y) { return key(x) < key(y); });
  }
  for (const LostCandidate& x : lost_) {
    if (!pairs_.erase({x.a, x.b})) continue;
    unlink_neighbour(x.a, x.b);
    unlink_neighbour(x.b, x.a);
    if (x.report) events.push_back({BroadPhaseEventKind::Stopped, x.a, x.b});
  }
  lost_.clear();
}

}  // namespace kelvo::physics

// The contact half of a step: choose the pairs that can change, update
// them one by one, then apply the outcomes in a fixed order (events,
// wake-ups, island edges, colours of newly touching pairs).

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>

#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"

namespace kelvo::physics {

namespace {

std::uint32_t body_code(const RigidBodySet& bodies, const std::optional<RigidBodyHandle>& h) {
  if (!h) return NO_INDEX;
  const RigidBody& b = bodies.index(*h);
  return h->index * 2 + (b.is_fixed() ? 1u : 0u);
}

std::uint32_t code_index(std::uint32_t code) { return code == NO_INDEX ? NO_INDEX : code >> 1; }

void prefetch_bytes(const void* p, std::size_t bytes) {
  const char* c = static_cast<const char*>(p);
  for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(c + off);
}

// Every line an object spans, wherever it starts.
void prefetch_span(const void* p, std::size_t bytes) {
  const char* c = static_cast<const char*>(p);
  for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(c + off);
  __builtin_prefetch(c + bytes - 1);
}

// Every line of the first `Bytes` bytes of a line-aligned object, one
// prefetch a line: for a size known here the loop's count and compares
// were most of the work.
template <std::size_t Bytes>
void prefetch_leading_lines(const void* p) {
  const char* c = static_cast<const char*>(p);
  [&]<std::size_t... Line>(std::index_sequence<Line...>) {
    (__builtin_prefetch(c + 64 * Line), ...);
  }(std::make_index_sequence<(Bytes + 63) / 64>{});
}

// The first and last line only: a shape is read at its start (sizes) and
// its end (kind).
void prefetch_ends(const void* p, std::size_t bytes) {
  const char* c = static_cast<const char*>(p);
  __builtin_prefetch(c);
  __builtin_prefetch(c + bytes - 1);
}

}  // namespace

void NarrowPhase::compute_contacts(const ContactPassParams& params, IslandManager* islands, RigidBodySet& bodies,
                                   const ColliderSet& colliders, const ImpulseJointSet* impulse_joints,
                                   const MultibodyJointSet* multibody_joints, std::span<const ColliderHandle> modified,
                                   const PhysicsHooks& hooks, EventHandler& events, SoftContactServices* soft) {
  build_active_body_mask(islands);
  contact_work_list_.clear();
  dirty_edges_.clear();
  started_pairs_.clear();
  event_records_.clear();
  const std::uint32_t edges = contact_graph_.edge_count();
  activity_words_.resize(edges, 0);

  if (edges != 0) {
    const bool has_awake = islands != nullptr && islands->awake_island().has_value();
    const std::size_t awake = islands != nullptr ? islands->active_bodies().size() : 0;
    const bool all = (has_awake && 2 * awake >= bodies.len()) || (!has_awake && bodies.len() == 0);
    if (all) {
      contact_work_list_.resize(edges);
      std::iota(contact_work_list_.begin(), contact_work_list_.end(), 0u);
    } else {
      list_selected_edges(islands, bodies, colliders, modified, true, contact_work_list_);
    }
  }

  const PairUpdateContext ctx{bodies, colliders, impulse_joints, multibody_joints, hooks, soft};
  bool invalidate = false;
  const std::size_t n = contact_work_list_.size();
  // Pairs sit in edge order, but their colliders, bodies, shapes and
  // manifolds sit wherever they were allocated: when most pairs are
  // recomputed the pass waits on those misses longer than it computes.
  // Three stages ahead of the update bring in the pair record, then the
  // records it names, then the blocks those point at, each stage reading
  // only lines the previous one asked for.
  // A small world's records stay cached from pass to pass, and there the
  // extra reads only slow the common recycled pair down: the deep stages
  // run for lists whose records (about 1 KiB a pair) outgrow the cache.
  constexpr std::size_t DEEP_PREFETCH_PAIRS = 2048;
  const bool deep = n >= DEEP_PREFETCH_PAIRS;
  // Whether a row names a shape its pairs read (a box is told by its
  // row's half extents): in a world of boxes the stage asking for shapes
  // has nothing to ask for, and its look-ups are skipped.
  bool shapes_read = false;
  // One row per collider, filled once a pass (each collider sits in many
  // pairs), for the long lists whose records outgrow the cache. A shorter
  // list reads the colliders, cached from pass to pass, and fills rows only
  // for the pairs that get past recycling.
  if (deep && 2 * n >= colliders.len()) {
    if (++row_stamp_ == 0) row_stamp_ = 1;
    colliders.for_each([&](ColliderHandle h, const Collider& c) {
      if (collider_rows_.size() <= h.index) collider_rows_.resize(std::size_t{h.index} + 1);
      ColliderRow& row = collider_rows_[h.index];
      fill_collider_row(row, h, c, bodies, active_body_mask_, row_stamp_);
      shapes_read |= row.shape != nullptr && !row.has(collider_row::CUBOID);
    });
    live_row_stamp_ = row_stamp_;
    live_rows_ = collider_rows_.data();
    live_row_count_ = static_cast<std::uint32_t>(collider_rows_.size());
  }
  const ColliderRow* const rows = live_rows_;
  const std::uint32_t row_count = live_row_count_;
  auto row_of = [&](ColliderHandle h) -> const ColliderRow* { return h.index < row_count ? &rows[h.index] : nullptr; };
  auto pair_ahead = [&](std::size_t k) -> const ContactPair& {
    return contact_graph_.edge(contact_work_list_[k]).weight;
  };
  auto update = [&](std::uint32_t e) {
    switch (update_contact_pair(e, params, ctx, event_records_)) {
      case PairUpdateStatus::Changed:
      case PairUpdateStatus::RecycledActivated:
        dirty_edges_.push_back(e);
        break;
      case PairUpdateStatus::Restructured:
      case PairUpdateStatus::Emptied:
        dirty_edges_.push_back(e);
        invalidate = true;
        break;
      default:
        break;
    }
  };
  // Two loops, so that a pair of the long list does not test which list
  // it is in at each stage.
  if (!deep) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 4 < n) __builtin_prefetch(&pair_ahead(i + 4));
      update(contact_work_list_[i]);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      // The members a pair update reads lead the record.
      if (i + 8 < n)
        prefetch_leading_lines<offsetof(ContactPair, workspace) + sizeof(ContactPair::workspace)>(&pair_ahead(i + 8));
      // The collider rows come a stage before the shapes they name: each
      // row serves some twenty pairs a pass, but the pairs' own blocks push
      // it out of the cache in between, and reading its shape pointer then
      // waited on the miss.
      if (i + 4 < n) {
        const ContactPair& p = pair_ahead(i + 4);
        if (!p.raw_manifolds.empty()) prefetch_span(p.raw_manifolds.data(), sizeof(PairManifold));
        for (const ColliderHandle h : {p.collider1, p.collider2})
          if (const ColliderRow* r = row_of(h)) prefetch_span(r, sizeof(ColliderRow));
      }
      if (i + 2 < n) {
        const ContactPair& p = pair_ahead(i + 2);
        if (shapes_read)
          for (const ColliderHandle h : {p.collider1, p.collider2})
            if (const ColliderRow* r = row_of(h); r != nullptr && r->shape != nullptr && !r->has(collider_row::CUBOID))
              prefetch_ends(r->shape, sizeof(geometry::Shape));
        if (!p.raw_manifolds.empty()) {
          const PairManifold& m = p.raw_manifolds.front();
          if (!m.points.empty()) prefetch_bytes(m.points.data(), m.points.size() * sizeof(ManifoldPoint));
          if (!m.solver_contacts.empty())
            prefetch_bytes(m.solver_contacts.data(), m.solver_contacts.size() * sizeof(ManifoldSolverContact));
        }
      }
      update(contact_work_list_[i]);
    }
  }
  live_row_stamp_ = 0;
  live_rows_ = nullptr;
  live_row_count_ = 0;
  // Both lists follow the work list, which is usually in edge order
  // already; checking that is linear, sorting a sorted list is not.
  if (!std::is_sorted(dirty_edges_.begin(), dirty_edges_.end())) std::sort(dirty_edges_.begin(), dirty_edges_.end());
  // A pair update makes at most one record, so edge order is total and an
  // in-place sort gives the stable order (a stable sort would allocate).
  const auto by_edge = [](const ContactEventRecord& a, const ContactEventRecord& b) { return a.edge < b.edge; };
  if (!std::is_sorted(event_records_.begin(), event_records_.end(), by_edge))
    std::sort(event_records_.begin(), event_records_.end(), by_edge);

  // The records name pairs updated long enough ago to have left the
  // cache: each is brought in a few records ahead (the first line of its
  // record holds all the loop reads: colliders, flags, colour and colour
  // slots), and for a stopped pair its island entry, which sits in island
  // order (removing it waited on that miss).
  constexpr std::size_t RECORDS_AHEAD = 6;
  for (std::size_t k = 0; k < event_records_.size(); ++k) {
    if (k + RECORDS_AHEAD < event_records_.size()) {
      const ContactEventRecord& next = event_records_[k + RECORDS_AHEAD];
      const ContactPair& ahead = contact_graph_.edge(next.edge).weight;
      __builtin_prefetch(&ahead);
      if (!next.started && islands != nullptr) islands->persistent().prefetch_contact_edge(next.edge);
    }
    const ContactEventRecord& rec = event_records_[k];
    ContactPair& pair = contact_graph_.edge_mut(rec.edge).weight;
    if (rec.report) {
      if (rec.started) pair.event_flags |= pair_event_flags::STARTED_REPORTED;
      else pair.event_flags &= static_cast<std::uint8_t>(~pair_event_flags::STARTED_REPORTED);
      events.handle_collision_event(
          bodies, colliders,
          {rec.started ? CollisionEventKind::Started : CollisionEventKind::Stopped, 0, pair.collider1, pair.collider2},
          &pair);
    }
    if (!rec.started) {
      release_pair_colour(pair);
      if (islands != nullptr) islands->persistent().remove_contact_edge(rec.edge);
      continue;
    }
    if (islands != nullptr)
      for (const auto& h : {rec.body1, rec.body2}) {
        if (!h) continue;
        const RigidBody* b = bodies.get(*h);
        if (b != nullptr && b->kind == RigidBodyKind::Dynamic && b->sleeping) islands->wake_up(bodies, *h, true);
      }
    started_pairs_.push_back(StartedPairRecord{rec.edge, body_code(bodies, rec.body1), body_code(bodies, rec.body2)});
    if (islands != nullptr) {
      for (const auto& h : {rec.body1, rec.body2})
        if (h) islands->wake_up(bodies, *h, false);
      islands->persistent().add_contact_edge(bodies, rec.edge, rec.body1.value_or(RigidBodyHandle::invalid()),
                                             rec.body2.value_or(RigidBodyHandle::invalid()));
    }
  }

  // By body pair (smaller index first), then edge. Each record's body key
  // is packed once into 64 bits: the sort then compares two words, not
  // four minima and maxima.
  started_sort_.clear();
  for (const StartedPairRecord& s : started_pairs_) {
    const std::uint32_t i1 = code_index(s.body_code1), i2 = code_index(s.body_code2);
    started_sort_.push_back({(std::uint64_t{std::min(i1, i2)} << 32) | std::max(i1, i2), s});
  }
  std::sort(started_sort_.begin(), started_sort_.end(), [](const StartedSortItem& a, const StartedSortItem& b) {
    return a.bodies != b.bodies ? a.bodies < b.bodies : a.record.edge < b.record.edge;
  });
  for (std::size_t k = 0; k < started_sort_.size(); ++k) started_pairs_[k] = started_sort_[k].record;
  // In body order the pairs are read at random, long after the records
  // loop brought them in: each is asked for a few pairs ahead (its kind,
  // colour and colour slots share the record's first line).
  constexpr std::size_t STARTED_AHEAD = 8;
  for (std::size_t k = 0; k < started_pairs_.size(); ++k) {
    if (k + STARTED_AHEAD < started_pairs_.size()) {
      const ContactPair& ahead = contact_graph_.edge(started_pairs_[k + STARTED_AHEAD].edge).weight;
      __builtin_prefetch(&ahead);
    }
    const StartedPairRecord& s = started_pairs_[k];
    auto side = [](std::uint32_t code) -> std::uint8_t { return code == NO_INDEX ? 2 : (code & 1u) != 0 ? 1 : 0; };
    assign_pair_colour(contact_graph_.edge_mut(s.edge).weight, code_index(s.body_code1), side(s.body_code1),
                       code_index(s.body_code2), side(s.body_code2));
  }
  if (soft != nullptr) soft->refresh_self_contacts(self_contacts_, bodies, colliders);
  if (invalidate) solver_graph_valid_ = false;
}

}  // namespace kelvo::physics

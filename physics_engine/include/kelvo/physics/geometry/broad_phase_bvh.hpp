#pragma once
// The broad phase: one loose leaf per enabled collider in a bounding-volume
// tree, the set of pairs whose leaves overlap, and the pairs that started
// or stopped overlapping since the last update.
//
// Leaves are the collider's broad-phase box widened by a loose margin
// (0.04 × length_unit, or a size-dependent one when `adaptive_margin` is
// on), so small motions do not touch the tree. Only pairs that involve a
// changed leaf are examined, both for new and for lost overlaps. The
// update decides itself when the tree is refitted in part or whole,
// updated incrementally, or optimised (at most every eighth update unless
// changes are large; deferred out of the update when nothing was removed,
// see `optimisation_pending`).
//
// A changed leaf walks the tree for its pairs unless it lies inside its
// guard box (see LeafGuards) and none of its guard neighbours would start
// a pair: then the walk could find nothing and is left out, which keeps
// the events and their order those of walking every changed leaf.
//
// Cost: O(changed leaves · log n) per update plus the refit; no heap
// allocation once its scratch lists, pair map and tree have grown to the
// world's size. Single-threaded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/physics/data/coarena.hpp"
#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/broad_phase_guards.hpp"
#include "kelvo/physics/geometry/collider_pair_map.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"

namespace kelvo::physics {

enum class BroadPhaseEventKind : std::uint32_t { Started = 0, Stopped = 1 };

struct BroadPhasePairEvent {
  BroadPhaseEventKind kind = BroadPhaseEventKind::Started;
  ColliderHandle collider1;
  ColliderHandle collider2;
  friend constexpr bool operator==(const BroadPhasePairEvent&, const BroadPhasePairEvent&) = default;
};

// What the broad phase keeps for one collider's leaf.
struct BroadPhaseLeaf {
  ColliderHandle collider;
  Aabb box;
  float margin = 0.f;
};

// A kept pair of touching bodies costs the step about 5 KB (the pair, its
// manifolds, solver contacts and graph entries: 5,000 pairs of heaped
// balls hold 24 MB): a quarter of a million of them are 1.2 GB, which
// leaves a game process under 4 GiB room for the rest of its world. A
// packed grid keeps about 13 pairs per body (its 26 neighbours), so the
// budget still holds every pair of 19,000 bodies packed together.
inline constexpr std::size_t DEFAULT_BROAD_PHASE_PAIR_BUDGET = 250'000;

struct BroadPhaseOptions {
  // Margin of a leaf = 0.125 × the box's smallest extent, clamped to
  // [0.04, 0.25] × length_unit: large colliders get looser leaves and move
  // the tree less, thin ones keep tight leaves and report fewer false pairs.
  bool adaptive_margin = false;
  // Never optimise the tree (a steady world whose tree quality holds).
  bool optimisation_disabled = false;
  // Every changed leaf walks the tree, guard boxes or not: the reference
  // that the guard boxes' shortcut must match event for event.
  bool guards_disabled = false;
  // Most pairs the broad phase keeps. Each pair becomes a contact pair of
  // a few kilobytes in the narrow phase, so bodies heaped at one point
  // (n²/2 pairs) would otherwise exhaust memory. With the budget full a
  // new overlap is refused (no pair, no Started event, nothing recorded:
  // the guard lists too are bounded by the budget); it is asked about
  // again when a walk of either leaf meets it, so once pairs are lost a
  // refused overlap starts when one of its colliders next moves its leaf.
  std::size_t pair_budget = DEFAULT_BROAD_PHASE_PAIR_BUDGET;
};

// The leaf margin for a box under the given options.
float broad_phase_leaf_margin(const Aabb& box, const IntegrationParameters& params, bool adaptive_margin);

// The leaf of a collider that must be (re)placed: none unless it is live,
// enabled, changed in a way that moves its leaf (mask 0x3bc), and its box
// is finite everywhere.
std::optional<BroadPhaseLeaf> broad_phase_leaf(const ColliderSet& colliders, const IntegrationParameters& params,
                                               const RigidBodySet& bodies, ColliderHandle handle,
                                               bool adaptive_margin);

// Whether two colliders whose leaves overlap form a pair: both live, not
// on one body, not already a pair, their active collision types allow
// their parents' kinds (parentless counts as fixed, a cluster proxy as
// dynamic) and their collision groups interact. The ordered pair (smaller
// slot first) or none.
std::optional<std::pair<ColliderHandle, ColliderHandle>> broad_phase_pair_filter(const ColliderSet& colliders,
                                                                                 const ColliderPairMap& excluded,
                                                                                 const RigidBodySet& bodies,
                                                                                 std::uint32_t i, std::uint32_t j);

class BroadPhaseBvh {
public:
  BroadPhaseBvh() = default;
  explicit BroadPhaseBvh(BroadPhaseOptions options) : options_(options) {}

  // One update: removed colliders leave (their pairs leave silently),
  // modified colliders' leaves move, new overlaps are reported as
  // Started and lost ones as Stopped (smaller slot first) into `events`.
  // Stale handles in either list are ignored. Keep `events` between
  // updates (cleared, not destroyed) so a steady update does not allocate.
  void update(const IntegrationParameters& params, const ColliderSet& colliders, const RigidBodySet& bodies,
              std::span<const ColliderHandle> modified, std::span<const ColliderHandle> removed,
              std::vector<BroadPhasePairEvent>& events);

  // Moves one collider's leaf between updates (the step does it between
  // substeps); the pairs are examined at the next update.
  void update_collider_leaf(const IntegrationParameters& params, ColliderHandle collider, const Aabb& box);

  const geometry::Bvh& tree() const { return tree_; }
  const ColliderPairMap& pairs() const { return pairs_; }
  // The colliders whose leaves overlap this one's (none for a stale handle).
  const std::vector<ColliderHandle>* neighbours(ColliderHandle h) const { return neighbours_.get(h); }
  std::uint32_t update_count() const { return update_count_; }
  std::uint32_t enlargements() const { return enlargements_; }
  // Leaves moved, inserted or re-placed by the last update.
  std::size_t last_changed_leaf_count() const { return changed_before_.size(); }
  // Changed leaves of the last update that walked the tree; the others
  // were settled by their guard neighbours.
  std::size_t last_walk_count() const { return walks_; }
  bool incremental() const { return incremental_; }
  const BroadPhaseOptions& options() const { return options_; }
  // New overlaps the last update refused because the pair budget was
  // full.
  std::size_t last_refused_pairs() const { return refused_; }
  // True once after the update that first refused a pair since the pair
  // count was last below the budget: the overflow is reported once per
  // episode, not once per update or pair. Reading it clears it.
  bool take_budget_overflow() { return std::exchange(overflow_unreported_, false); }

  // An optimisation was due without a removal: the caller may take the
  // tree, optimise it away from the update and install it again; else the
  // next update optimises it first.
  bool optimisation_pending() const { return optimisation_pending_; }
  geometry::Bvh take_tree_for_optimisation() {
    optimisation_pending_ = false;
    return std::exchange(tree_, geometry::Bvh{});
  }
  void install_tree(geometry::Bvh tree) { tree_ = std::move(tree); }

private:
  struct LostCandidate {
    ColliderHandle a;  // smaller slot
    ColliderHandle b;
    bool report = false;
  };

  void remove_leaves_of_removed(std::span<const ColliderHandle> removed);
  void drain_pending_leaf_updates(const ColliderSet& colliders);
  // Takes out the leaves of colliders to be reinserted and gathers the
  // leaf records of the modified colliders, in one pass over the list;
  // true when a leaf was taken out.
  bool read_modified(const IntegrationParameters& params, const ColliderSet& colliders, const RigidBodySet& bodies,
                     std::span<const ColliderHandle> modified);
  void update_leaves();
  void optimise_and_refit(bool removal, bool was_empty, std::size_t leaves_before);
  // Each changed leaf's walk (or, inside its guard box, the check of its
  // guard neighbours) finds its new pairs and which of its known pairs no
  // longer overlap.
  void find_pairs(const IntegrationParameters& params, const ColliderSet& colliders, const RigidBodySet& bodies,
                  std::vector<BroadPhasePairEvent>& events);
  // Lost-pair candidates of the changed collider `c` whose walk did not
  // run (no leaf now, or no changed mark in the tree).
  void examine_unwalked(ColliderHandle c);
  // Starts a changed leaf's walk: the next mark, and the neighbours of the
  // leaf's collider (none when its slot holds no collider) marked as the
  // ones it already pairs with; their count.
  std::size_t mark_neighbours_of(const ColliderHandle* walker);
  void report_lost_pairs(std::vector<BroadPhasePairEvent>& events);
  void add_lost_candidate(ColliderHandle c, ColliderHandle d, bool report);
  void unlink_neighbour(ColliderHandle owner, ColliderHandle gone);
  // The neighbour list of this slot changed: what its leaf's check learnt
  // from it no longer holds.
  void forget_settle_memo(std::uint32_t slot) {
    if (slot < settle_memos_.size()) settle_memos_[slot].valid = false;
  }
  void mark_changed(ColliderHandle h, bool counts_for_refit);
  void reserve_scratch(std::size_t leaves);

  BroadPhaseOptions options_;
  geometry::Bvh tree_;
  std::vector<ColliderHandle> pending_leaf_updates_;
  std::vector<std::uint32_t> changed_now_;
  std::vector<std::uint32_t> changed_before_;
  std::vector<ColliderHandle> changed_handles_;
  ColliderPairMap pairs_;
  Coarena<std::vector<ColliderHandle>> neighbours_;
  std::uint32_t update_count_ = 0;
  std::uint32_t enlargements_ = 0;
  bool incremental_ = false;
  bool optimisation_pending_ = false;

  // Scratch kept between updates so a steady update does not allocate.
  std::vector<BroadPhaseLeaf> records_;
  std::vector<BroadPhaseLeaf> inserts_;
  std::vector<LostCandidate> lost_;
  std::vector<std::uint8_t> changed_bitmap_;
  // Per collider slot: the mark of the leaf whose neighbour it was last
  // found to be, with the neighbour's generation (a slot reused within an
  // update holds a newer collider that is no neighbour yet).
  struct NeighbourMark {
    std::uint32_t mark = 0;
    std::uint32_t generation = 0;
  };
  std::vector<NeighbourMark> neighbour_marks_;
  std::uint32_t mark_ = 0;
  // Per collider slot: what the check of its leaf against its guard
  // neighbours read from the marks, per entry of its guard list (bit k for
  // entry k): listed, the entry's slot is among the leaf's neighbours;
  // known, listed with the generation of the collider now in that slot.
  // Both lists are steady where colliders rest, so the check reads these
  // bits instead of marking the neighbours and looking at each entry's
  // mark and collider. Kept while the guard list keeps its version, no
  // collider was removed (the set's generation) and the neighbour list
  // did not change (forget_settle_memo); for lists of at most 64.
  struct SettleMemo {
    std::uint64_t listed = 0;
    std::uint64_t known = 0;
    ColliderHandle walker;
    std::uint32_t known_count = 0;
    std::uint32_t near_version = 0;
    std::uint32_t collider_generation = 0;
    bool valid = false;
  };
  std::vector<SettleMemo> settle_memos_;
  const ColliderSet* memo_colliders_ = nullptr;
  // Guard boxes of the leaves; every leaf's loose box lies inside its
  // guard box once find_pairs has guarded the changed leaves.
  LeafGuards guards_;
  std::uint32_t quiet_updates_ = 0;
  std::size_t walks_ = 0;
  // Pair budget: refusals of the last update, and the episode latch.
  std::size_t refused_ = 0;
  bool overflowing_ = false;
  bool overflow_unreported_ = false;
};

}  // namespace kelvo::physics

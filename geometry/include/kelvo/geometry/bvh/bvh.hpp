#pragma once
// Dynamic bounding-volume tree over leaves identified by caller-chosen u32
// ids (a collider index, a triangle index). Each leaf stores a loose box
// (its box widened by a margin) so small motions leave the tree alone.
//
// Costs: insert and remove are O(log n) with AVL-style rotations keeping
// the tree balanced; an in-place leaf update is O(1) and leaves the
// ancestors stale until refit or refit_ancestors; an incremental update
// keeps the tree valid (remove + reinsert, O(log n)). Traversals run on the
// caller's thread; they read the tree only.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kelvo/geometry/bounding/aabb.hpp"
#include "kelvo/geometry/math/f32x4.hpp"
#include "kelvo/geometry/query/ray.hpp"

namespace kelvo::geometry {

enum class LeafUpdate : std::uint8_t {
  // The new box lies inside the stored loose box; nothing changed.
  Unchanged,
  // The stored box was replaced (and the leaf marked changed).
  Updated,
};

// Outcome of insert_or_update, numbered as callers store it.
enum class LeafChange : std::uint8_t { Unchanged = 0, Changed = 1, Added = 2 };

struct BvhNode {
  Aabb aabb;
  std::uint32_t parent = NO_INDEX;
  // Children; both NO_INDEX for a leaf.
  std::uint32_t left = NO_INDEX;
  std::uint32_t right = NO_INDEX;
  // The leaf's id; NO_INDEX for an internal node.
  std::uint32_t leaf = NO_INDEX;
  // 0 for a leaf; free nodes hold -1.
  std::int32_t height = 0;
  bool changed = false;
  // Moved in place since the last optimisation (see optimize_incremental).
  bool stale = false;
  // The children's heights differed by more than one when the height was
  // last set (counted in the tree's tilted-node count).
  bool tilted = false;

  bool is_leaf() const { return left == NO_INDEX; }
};
// A node's box is followed by at least one word (read by the lane test).
static_assert(offsetof(BvhNode, aabb) + sizeof(Aabb) + sizeof(float) <= sizeof(BvhNode));

struct BvhLeafBox {
  std::uint32_t leaf;
  Aabb aabb;
};

namespace detail {
// Depth-first stack that lives on the C stack for trees of sane depth and
// spills to the heap only beyond 64 entries.
class NodeStack {
public:
  void push(std::uint32_t n) {
    if (size_ < INLINE) {
      inline_[size_++] = n;
    } else {
      spill_.push_back(n);
      ++size_;
    }
  }
  // push(n) when `cond`; no jump on `cond` while the inline part has
  // room (the slot past the top is written either way).
  void push_if(std::uint32_t n, bool cond) {
    if (size_ < INLINE) {
      inline_[size_] = n;
      size_ += cond ? 1 : 0;
    } else if (cond) {
      push(n);
    }
  }
  std::uint32_t pop() {
    --size_;
    if (size_ >= INLINE) {
      const std::uint32_t n = spill_.back();
      spill_.pop_back();
      return n;
    }
    return inline_[size_];
  }
  bool empty() const { return size_ == 0; }

private:
  static constexpr std::size_t INLINE = 64;
  std::uint32_t inline_[INLINE];
  std::size_t size_ = 0;
  std::vector<std::uint32_t> spill_;
};

// A query box tested against stored boxes: the same six closed
// comparisons as Aabb::intersects, in lanes. A stored
// box's maxs are read as four floats; the fourth is the word that follows
// the box in its node and is masked off.
class BoxOverlapTest {
public:
  explicit BoxOverlapTest(const Aabb& query)
      : lo_(F32x4::from_lanes(query.mins.x, query.mins.y, query.mins.z, 0.f)),
        hi_(F32x4::from_lanes(query.maxs.x, query.maxs.y, query.maxs.z, 0.f)) {}
  // `box` must be followed by at least four readable bytes (a node's box).
  bool meets_node_box(const Aabb& box) const {
    const F32x4 lo = F32x4::load(&box.mins.x);
    const F32x4 hi = F32x4::load(&box.maxs.x);
    return (((lo <= hi_) & (lo_ <= hi)).bits() & 7) == 7;
  }

private:
  F32x4 lo_;
  F32x4 hi_;
};

// The frontier of a best-first search: a min-heap of (cost, node) kept on
// the C stack up to 64 entries and moved whole to the heap beyond that. A
// ground probe runs it for every part it passes, where allocating the
// frontier cost more than the search. The std heap steps are the same as
// on a vector, so entries come off in the same order, ties included.
class CostHeap {
public:
  struct Entry {
    float cost;
    std::uint32_t node;
  };
  bool empty() const { return size_ == 0; }
  void push(float cost, std::uint32_t node) {
    if (spill_.empty() && size_ < INLINE) {
      inline_[size_] = Entry{cost, node};
    } else {
      if (spill_.empty()) spill_.assign(inline_, inline_ + size_);
      spill_.push_back(Entry{cost, node});
    }
    ++size_;
    std::push_heap(data(), data() + size_, later);
  }
  Entry pop() {
    std::pop_heap(data(), data() + size_, later);
    const Entry e = data()[size_ - 1];
    --size_;
    if (!spill_.empty()) spill_.pop_back();
    return e;
  }

private:
  static constexpr std::size_t INLINE = 64;
  static bool later(const Entry& a, const Entry& b) { return a.cost > b.cost; }
  Entry* data() { return spill_.empty() ? inline_ : spill_.data(); }
  Entry inline_[INLINE];
  std::vector<Entry> spill_;  // every entry once the frontier outgrew the inline part
  std::size_t size_ = 0;
};
}  // namespace detail

class Bvh {
public:
  Bvh() = default;
  // A balanced tree over the given boxes (stored as they are, no margin).
  static Bvh from_leaves(std::vector<BvhLeafBox> leaves);

  std::size_t leaf_count() const { return leaf_count_; }
  bool is_empty() const { return root_ == NO_INDEX; }
  bool contains(std::uint32_t leaf) const { return leaf < leaf_nodes_.size() && leaf_nodes_[leaf] != NO_INDEX; }
  // One past the largest leaf id the tree has held.
  std::size_t leaf_id_limit() const { return leaf_nodes_.size(); }
  // The stored (loose) box of a leaf that is in the tree.
  const Aabb& leaf_aabb(std::uint32_t leaf) const;
  std::uint32_t root() const { return root_; }
  const BvhNode& node(std::uint32_t i) const { return nodes_[i]; }
  // Box of the whole tree; invalid() when empty.
  Aabb root_aabb() const { return root_ == NO_INDEX ? Aabb::invalid() : nodes_[root_].aabb; }

  // Adds a leaf with box widened by `margin`, marked changed. Inserting an
  // id that is already present is a caller bug and stops.
  void insert(std::uint32_t leaf, const Aabb& box, float margin);
  // Removes the leaf; false when it was not in the tree.
  bool remove(std::uint32_t leaf);
  // In place: Unchanged when `box` fits the stored loose box, otherwise the
  // stored box becomes box widened by `margin`, the leaf is marked changed
  // and the ancestors are left stale until a refit.
  LeafUpdate update_in_place(std::uint32_t leaf, const Aabb& box, float margin) {
    // The usual answer (the box still fits) without a call.
    if (contains(leaf) && nodes_[leaf_nodes_[leaf]].aabb.contains(box)) return LeafUpdate::Unchanged;
    return replace_leaf_box(leaf, box, margin);
  }
  // Incremental: as in place, but an escaping leaf is removed and
  // reinserted so the tree stays valid without a refit.
  LeafUpdate update_incremental(std::uint32_t leaf, const Aabb& box, float margin);

  // Inserts the leaf when it is missing (Added), otherwise updates it
  // incrementally or in place (Changed when its stored box was replaced,
  // Unchanged when the box still fits).
  LeafChange insert_or_update(std::uint32_t leaf, const Aabb& box, float margin, bool incremental) {
    if (!contains(leaf)) {
      insert(leaf, box, margin);
      return LeafChange::Added;
    }
    const LeafUpdate u = incremental ? update_incremental(leaf, box, margin) : update_in_place(leaf, box, margin);
    return u == LeafUpdate::Updated ? LeafChange::Changed : LeafChange::Unchanged;
  }

  // Sets the stored box of a leaf exactly (it may shrink), marks it
  // changed and leaves the ancestors stale until a refit. The path of
  // shapes whose vertices are rewritten every step.
  void set_leaf_aabb(std::uint32_t leaf, const Aabb& box);

  bool is_changed(std::uint32_t leaf) const { return contains(leaf) && nodes_[leaf_nodes_[leaf]].changed; }
  // The node of a leaf that is in the tree (its box and changed mark).
  const BvhNode& leaf_node(std::uint32_t leaf) const { return nodes_[leaf_nodes_[leaf]]; }
  // Leaves marked changed, in marking order.
  std::span<const std::uint32_t> changed_leaves() const { return changed_; }
  void clear_changed_marks();

  // Reinserts the leaves moved in place since the last call (up to one in
  // eight per call, oldest first), then a share of the others (round
  // robin), to undo the quality loss of in-place updates; keeps the tree
  // valid. Changed marks are left as they are.
  void optimize_incremental();
  // Recomputes every internal box from its children. Returns at once when
  // no leaf box was set in place since the tree was last valid: inserts,
  // removals, incremental updates and optimisation keep every internal box
  // the union of its children, so the walk would write the same boxes.
  void refit();
  // Recomputes the boxes on the paths from the given leaves to the root.
  void refit_ancestors(std::span<const std::uint32_t> leaves);
  // Rebuilds the whole tree top-down from the stored leaf boxes.
  void rebuild();

  bool leaves_overlap(std::uint32_t a, std::uint32_t b) const { return leaf_aabb(a).intersects(leaf_aabb(b)); }

  // Every pair (a, b) of overlapping leaves of which at least one is
  // marked changed, each pair once; a is the changed leaf whose query found
  // the pair. Needs valid internal boxes (refit after in-place updates).
  template <class F>
  void traverse_changed_pairs(F&& on_pair) const {
    traverse_changed_overlaps([](std::uint32_t) {},
                              [&](std::uint32_t a, std::uint32_t b, bool b_changed) {
                                // A changed leaf below a found the pair from its side.
                                if (!(b_changed && b < a)) on_pair(a, b);
                              },
                              [](std::uint32_t) {});
  }

  // For each leaf marked changed, in marking order: `begin(a)`, then
  // `on_leaf(a, b, b_changed)` for every other leaf b whose stored box
  // overlaps a's, depth first with left before right, then `end(a)`.
  // Needs valid internal boxes (refit after in-place updates).
  template <class Begin, class OnLeaf, class End>
  void traverse_changed_overlaps(Begin&& begin, OnLeaf&& on_leaf, End&& end) const {
    if (root_ == NO_INDEX) return;
    for (const std::uint32_t a : changed_) {
      begin(a);
      traverse_leaf_overlaps(a, on_leaf);
      end(a);
    }
  }

  // `on_leaf(a, b, b_changed)` for every other leaf b whose stored box
  // overlaps that of leaf `a` (in the tree), depth first with left before
  // right. Needs valid internal boxes.
  template <class OnLeaf>
  void traverse_leaf_overlaps(std::uint32_t a, OnLeaf&& on_leaf) const {
    const detail::BoxOverlapTest box(nodes_[leaf_nodes_[a]].aabb);
    // Each child is tested before it is stacked: a packed scene rejects
    // most children it meets, and those then cost no push and pop.
    if (!box.meets_node_box(nodes_[root_].aabb)) return;
    detail::NodeStack stack;
    std::uint32_t at = root_;
    for (;;) {
      const BvhNode& n = nodes_[at];
      if (n.is_leaf()) {
        if (n.leaf != a) on_leaf(a, n.leaf, n.changed);
      } else {
        const bool left = box.meets_node_box(nodes_[n.left].aabb);
        const bool right = box.meets_node_box(nodes_[n.right].aabb);
        // Which children meet the box is as good as random in a packed
        // scene: one jump (any child?) instead of three, the right child
        // stacked when both meet and the next node picked without a jump.
        if (left || right) {
          stack.push_if(n.right, left && right);
          at = left ? n.left : n.right;
          continue;
        }
      }
      if (stack.empty()) break;
      at = stack.pop();
    }
  }

  // Leaves whose stored box overlaps `box` (closed), depth first. `on_leaf`
  // returns false to stop.
  template <class F>
  void traverse_aabb(const Aabb& box, F&& on_leaf) const {
    if (root_ == NO_INDEX) return;
    detail::NodeStack stack;
    stack.push(root_);
    while (!stack.empty()) {
      const BvhNode& n = nodes_[stack.pop()];
      if (!n.aabb.intersects(box)) continue;
      if (n.is_leaf()) {
        if (!on_leaf(n.leaf)) return;
      } else {
        stack.push(n.right);
        stack.push(n.left);
      }
    }
  }

  // Depth first through every node whose box satisfies `box_pred(aabb)`,
  // calling `on_leaf(leaf)` for accepted leaves; `on_leaf` returns false
  // to stop.
  template <class BoxPred, class F>
  void traverse_with_box_predicate(BoxPred&& box_pred, F&& on_leaf) const {
    if (root_ == NO_INDEX) return;
    detail::NodeStack stack;
    stack.push(root_);
    while (!stack.empty()) {
      const BvhNode& n = nodes_[stack.pop()];
      if (!box_pred(n.aabb)) continue;
      if (n.is_leaf()) {
        if (!on_leaf(n.leaf)) return;
      } else {
        stack.push(n.right);
        stack.push(n.left);
      }
    }
  }

  // Best-first search. `node_cost(aabb)` gives a lower bound of the cost of
  // anything inside a box (none: skip it); `on_leaf(leaf, best)` answers the
  // leaf's exact cost, if any. Nodes are visited in increasing bound while
  // the bound is strictly below the best cost found so far (initially
  // `max_cost`); a leaf's answer lowers the best when it is smaller.
  // Returns the best cost.
  template <class NodeCost, class OnLeaf>
  float traverse_best_first(float max_cost, NodeCost&& node_cost, OnLeaf&& on_leaf) const {
    float best = max_cost;
    if (root_ == NO_INDEX) return best;
    detail::CostHeap heap;
    if (const std::optional<float> c = node_cost(nodes_[root_].aabb)) heap.push(*c, root_);
    while (!heap.empty()) {
      const auto [cost, idx] = heap.pop();
      if (!(cost < best)) break;
      const BvhNode& n = nodes_[idx];
      if (n.is_leaf()) {
        if (const std::optional<float> t = on_leaf(n.leaf, best); t && *t < best) best = *t;
        continue;
      }
      for (const std::uint32_t child : {n.left, n.right}) {
        if (const std::optional<float> c = node_cost(nodes_[child].aabb); c && *c < best) heap.push(*c, child);
      }
    }
    return best;
  }

  // Leaves in increasing time at which `box` moving by vel·t reaches them,
  // t in [0, max_toi], pruned by the best time of impact the callback
  // reports (see traverse_best_first).
  template <class OnLeaf>
  float traverse_swept_best_first(const Aabb& box, Vec3 vel, float max_toi, OnLeaf&& on_leaf) const {
    return traverse_best_first(
        max_toi, [&](const Aabb& b) { return moving_box_entry_time(box, vel, b, max_toi); }, on_leaf);
  }

  // Leaves whose box the ray enters before the best hit time so far
  // (initially max_toi), nearer child first, without allocating. The leaf
  // callback answers its exact hit time, which lowers the best when
  // smaller; returns the best. Leaves are not strictly sorted by entry time,
  // but every leaf that could hold a closer hit is visited.
  template <class OnLeaf>
  float traverse_ray(const Ray& ray, float max_toi, OnLeaf&& on_leaf) const {
    float best = max_toi;
    if (root_ == NO_INDEX) return best;
    const PreparedRay pr(ray);
    const std::optional<float> root_t = pr.cast(nodes_[root_].aabb, max_toi);
    if (!root_t) return best;
    // Entry times ride along with the node ids (bit-cast) on the stack.
    detail::NodeStack stack;
    stack.push(root_);
    stack.push(std::bit_cast<std::uint32_t>(*root_t));
    while (!stack.empty()) {
      const float entry = std::bit_cast<float>(stack.pop());
      const BvhNode& n = nodes_[stack.pop()];
      if (!(entry <= best)) continue;
      if (n.is_leaf()) {
        if (const std::optional<float> t = on_leaf(n.leaf, best); t && *t < best) best = *t;
        continue;
      }
      const std::optional<float> tl = pr.cast(nodes_[n.left].aabb, best);
      const std::optional<float> tr = pr.cast(nodes_[n.right].aabb, best);
      // Push the farther first so the nearer is popped first.
      if (tl && tr) {
        const bool left_first = *tl <= *tr;
        const std::uint32_t near_n = left_first ? n.left : n.right, far_n = left_first ? n.right : n.left;
        const float near_t = left_first ? *tl : *tr, far_t = left_first ? *tr : *tl;
        stack.push(far_n);
        stack.push(std::bit_cast<std::uint32_t>(far_t));
        stack.push(near_n);
        stack.push(std::bit_cast<std::uint32_t>(near_t));
      } else if (tl || tr) {
        stack.push(tl ? n.left : n.right);
        stack.push(std::bit_cast<std::uint32_t>(tl ? *tl : *tr));
      }
    }
    return best;
  }

private:
  // update_in_place past the fitting check (which it repeats).
  LeafUpdate replace_leaf_box(std::uint32_t leaf, const Aabb& box, float margin);
  std::uint32_t allocate_node();
  void free_node(std::uint32_t n);
  void insert_node(std::uint32_t leaf_node);
  void detach_node(std::uint32_t leaf_node);
  // Recomputes boxes and heights from `n` to the root, rebalancing. `n`
  // is new (its parent never saw it) when `n_is_new`.
  void fix_upwards(std::uint32_t n, bool n_is_new);
  // Height of a node from its children's, with its tilt record.
  void set_height(BvhNode& node, std::int32_t left_height, std::int32_t right_height);
  std::uint32_t balance(std::uint32_t a);
  void mark_changed(std::uint32_t leaf_node);
  std::uint32_t build_range(std::vector<BvhLeafBox>& leaves, std::size_t lo, std::size_t hi, std::uint32_t parent);
  void build_into(std::vector<BvhLeafBox>& leaves, std::size_t lo, std::size_t hi, std::uint32_t parent, std::uint32_t n);

  std::vector<BvhNode> nodes_;
  std::uint32_t root_ = NO_INDEX;
  std::uint32_t free_head_ = NO_INDEX;  // free nodes chained through `parent`
  std::vector<std::uint32_t> leaf_nodes_;  // leaf id -> node
  std::size_t leaf_count_ = 0;
  std::vector<std::uint32_t> changed_;
  std::vector<std::uint32_t> changed_pos_;  // leaf id -> index in changed_
  std::uint32_t optimize_cursor_ = 0;
  // A leaf box was set in place since the last full refit or build: some
  // internal boxes may not be the union of their children.
  bool boxes_stale_ = false;
  // Nodes whose tilt record is set. While none is, a node that comes out
  // of fix_upwards with its old height and box bits leaves every ancestor
  // as it was (none would be rotated), so the walk up stops there.
  std::size_t tilted_nodes_ = 0;
  std::vector<std::uint32_t> stale_;  // leaf ids moved in place since the last optimisation
  // Scratch of refit(), kept so that a steady refit does not allocate.
  std::vector<std::uint32_t> refit_order_;
};

// Depth-first iterator over the leaves whose box overlaps a query box;
// starts from the root's children, each kept only when it overlaps.
class BvhOverlapIterator {
public:
  BvhOverlapIterator(const Bvh& bvh, const Aabb& box);
  std::optional<std::uint32_t> next();

private:
  // The traversal stack: depth first it holds at most the tree's depth plus
  // one entries, so a balanced tree stays in the inline part and a query
  // allocates nothing; deeper trees spill over into the vector.
  static constexpr std::size_t INLINE_STACK = 64;
  void push(std::uint32_t n) {
    if (inline_count_ < INLINE_STACK)
      inline_[inline_count_++] = n;
    else
      overflow_.push_back(n);
  }
  bool empty() const { return inline_count_ == 0 && overflow_.empty(); }
  std::uint32_t pop() {
    if (!overflow_.empty()) {
      const std::uint32_t n = overflow_.back();
      overflow_.pop_back();
      return n;
    }
    return inline_[--inline_count_];
  }
  const Bvh* bvh_;
  Aabb box_;
  std::array<std::uint32_t, INLINE_STACK> inline_{};
  std::size_t inline_count_ = 0;
  std::vector<std::uint32_t> overflow_;
};

}  // namespace kelvo::geometry

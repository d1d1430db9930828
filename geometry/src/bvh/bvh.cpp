#include "kelvo/geometry/bvh/bvh.hpp"

#include <cstring>

#include "fw/core/fatal.hpp"

namespace kelvo::geometry {

namespace {
[[noreturn]] void leaf_missing() { fw::fatal("Leaf not in the bounding-volume tree."); }

// The insertion descent's surface-area terms for a stored box (a node's,
// so four floats can be read from its maxs) and the inserted box, with the
// scalar formulas' operations and order: merged() takes each lane's
// smaller (larger) the way inf (sup) does, and half_area() sums
// x·y + y·z, then z·x.
struct BoxLanes {
  F32x4 lo;
  F32x4 hi;
};
BoxLanes lanes_of_node_box(const Aabb& b) { return {F32x4::load(&b.mins.x), F32x4::load(&b.maxs.x)}; }
float half_area_of(BoxLanes b) {
  const F32x4 e = b.hi - b.lo;
  const F32x4 p = e * shuffle<1, 2, 0, 3>(e);  // x·y, y·z, z·x
  return ((p + broadcast<1>(p)) + broadcast<2>(p)).first();
}
// Half area of `stored.merged(inserted)`.
float merged_half_area(BoxLanes stored, BoxLanes inserted) {
  return half_area_of({min(inserted.lo, stored.lo), max(inserted.hi, stored.hi)});
}

// The four terms one descent step needs of a node's two children: each
// child's half area and that of the child merged with the inserted box.
struct ChildTerms {
  float area_left;
  float merged_left;
  float area_right;
  float merged_right;
};
// All four in lanes: the extents of the four boxes turned into x, y and z
// rows, then x·y + y·z, then + z·x per lane, as half_area_of does.
ChildTerms child_terms(const Aabb& left, const Aabb& right, BoxLanes inserted) {
  const BoxLanes l = lanes_of_node_box(left);
  const BoxLanes r = lanes_of_node_box(right);
  const F32x4 e0 = l.hi - l.lo;
  const F32x4 e1 = max(inserted.hi, l.hi) - min(inserted.lo, l.lo);
  const F32x4 e2 = r.hi - r.lo;
  const F32x4 e3 = max(inserted.hi, r.hi) - min(inserted.lo, r.lo);
  const F32x4 xy01 = interleave_low(e0, e1), xy23 = interleave_low(e2, e3);
  const F32x4 z01 = interleave_high(e0, e1), z23 = interleave_high(e2, e3);
  const F32x4 x = low_halves(xy01, xy23);
  const F32x4 y = high_halves(xy01, xy23);
  const F32x4 z = low_halves(z01, z23);
  alignas(16) float out[4];
  ((x * y + y * z) + z * x).store_aligned(out);
  return {out[0], out[1], out[2], out[3]};
}

// A node's box from its children's boxes, l.merged(r), for the walks that
// write every box on a path: inf(a, b) takes b where b < a, which is
// min(b, a), and sup likewise max(b, a).
BoxLanes merged_lanes(const Aabb& l, const Aabb& r) {
  const BoxLanes a = lanes_of_node_box(l);
  const BoxLanes b = lanes_of_node_box(r);
  return {min(b.lo, a.lo), max(b.hi, a.hi)};
}
// Whether the box holds the six floats of the lanes, bit for bit.
bool holds_bits(const Aabb& box, BoxLanes v) {
  const BoxLanes o = lanes_of_node_box(box);
  return ((bits_equal(o.lo, v.lo) & bits_equal(o.hi, v.hi)).bits() & 7) == 7;
}
// The mins go as four floats (the fourth lands on maxs.x, written next),
// the maxs as three: the word after the box is not the box's.
void store_box(Aabb& box, BoxLanes v) {
  v.lo.store(&box.mins.x);
  v.hi.store3(&box.maxs.x);
}
}  // namespace

const Aabb& Bvh::leaf_aabb(std::uint32_t leaf) const {
  if (!contains(leaf)) leaf_missing();
  return nodes_[leaf_nodes_[leaf]].aabb;
}

std::uint32_t Bvh::allocate_node() {
  if (free_head_ != NO_INDEX) {
    const std::uint32_t n = free_head_;
    free_head_ = nodes_[n].parent;
    nodes_[n] = BvhNode{};
    return n;
  }
  nodes_.emplace_back();
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

void Bvh::free_node(std::uint32_t n) {
  if (nodes_[n].tilted) --tilted_nodes_;
  nodes_[n] = BvhNode{};
  nodes_[n].height = -1;
  nodes_[n].parent = free_head_;
  free_head_ = n;
}

void Bvh::mark_changed(std::uint32_t leaf_node) {
  BvhNode& n = nodes_[leaf_node];
  if (n.changed) return;
  n.changed = true;
  if (changed_pos_.size() <= n.leaf) changed_pos_.resize(n.leaf + 1, NO_INDEX);
  changed_pos_[n.leaf] = static_cast<std::uint32_t>(changed_.size());
  changed_.push_back(n.leaf);
}

void Bvh::clear_changed_marks() {
  for (const std::uint32_t leaf : changed_) {
    nodes_[leaf_nodes_[leaf]].changed = false;
    changed_pos_[leaf] = NO_INDEX;
  }
  changed_.clear();
}

void Bvh::insert(std::uint32_t leaf, const Aabb& box, float margin) {
  if (leaf == NO_INDEX) fw::fatal("Invalid leaf id for the bounding-volume tree.");
  if (contains(leaf)) fw::fatal("Leaf already in the bounding-volume tree.");
  const std::uint32_t n = allocate_node();
  nodes_[n].aabb = box.loosened(margin);
  nodes_[n].leaf = leaf;
  if (leaf_nodes_.size() <= leaf) leaf_nodes_.resize(std::size_t{leaf} + 1, NO_INDEX);
  leaf_nodes_[leaf] = n;
  ++leaf_count_;
  // Room for every leaf to go stale, reserved here so in-place updates
  // never allocate.
  if (stale_.capacity() < leaf_count_) stale_.reserve(2 * leaf_count_);
  if (changed_.capacity() < leaf_count_) changed_.reserve(2 * leaf_count_);
  insert_node(n);
  mark_changed(n);
}

bool Bvh::remove(std::uint32_t leaf) {
  if (!contains(leaf)) return false;
  const std::uint32_t n = leaf_nodes_[leaf];
  if (nodes_[n].changed) {
    // Swap-remove from the changed list, keeping positions consistent.
    const std::uint32_t pos = changed_pos_[leaf];
    const std::uint32_t last = changed_.back();
    changed_[pos] = last;
    changed_pos_[last] = pos;
    changed_.pop_back();
    changed_pos_[leaf] = NO_INDEX;
  }
  detach_node(n);
  free_node(n);
  leaf_nodes_[leaf] = NO_INDEX;
  --leaf_count_;
  return true;
}

LeafUpdate Bvh::replace_leaf_box(std::uint32_t leaf, const Aabb& box, float margin) {
  if (!contains(leaf)) leaf_missing();
  const std::uint32_t n = leaf_nodes_[leaf];
  if (nodes_[n].aabb.contains(box)) return LeafUpdate::Unchanged;
  nodes_[n].aabb = box.loosened(margin);
  boxes_stale_ = true;
  mark_changed(n);
  if (!nodes_[n].stale) {
    nodes_[n].stale = true;
    stale_.push_back(leaf);
  }
  return LeafUpdate::Updated;
}

void Bvh::set_leaf_aabb(std::uint32_t leaf, const Aabb& box) {
  if (!contains(leaf)) leaf_missing();
  const std::uint32_t n = leaf_nodes_[leaf];
  nodes_[n].aabb = box;
  boxes_stale_ = true;
  mark_changed(n);
}

LeafUpdate Bvh::update_incremental(std::uint32_t leaf, const Aabb& box, float margin) {
  if (!contains(leaf)) leaf_missing();
  const std::uint32_t n = leaf_nodes_[leaf];
  if (nodes_[n].aabb.contains(box)) return LeafUpdate::Unchanged;
  detach_node(n);
  nodes_[n].aabb = box.loosened(margin);
  insert_node(n);
  mark_changed(n);
  return LeafUpdate::Updated;
}

void Bvh::insert_node(std::uint32_t leaf_node) {
  nodes_[leaf_node].parent = NO_INDEX;
  if (root_ == NO_INDEX) {
    root_ = leaf_node;
    return;
  }
  // Descend by the surface-area cost: stop where pairing with the current
  // node is cheaper than pushing the leaf into either child.
  // A step's node is the child the step before chose, so its two terms
  // come from there; only the root's are computed for themselves.
  const Aabb box = nodes_[leaf_node].aabb;
  const BoxLanes box_lanes = lanes_of_node_box(nodes_[leaf_node].aabb);
  std::uint32_t index = root_;
  const BoxLanes root_lanes = lanes_of_node_box(nodes_[root_].aabb);
  float area = half_area_of(root_lanes);
  float combined = merged_half_area(root_lanes, box_lanes);
  while (!nodes_[index].is_leaf()) {
    const BvhNode& cur = nodes_[index];
    const float cost_here = 2.f * combined;
    const float inherit = 2.f * (combined - area);
    const BvhNode& left = nodes_[cur.left];
    const BvhNode& right = nodes_[cur.right];
    const ChildTerms t = child_terms(left.aabb, right.aabb, box_lanes);
    const float cl = left.is_leaf() ? t.merged_left + inherit : (t.merged_left - t.area_left) + inherit;
    const float cr = right.is_leaf() ? t.merged_right + inherit : (t.merged_right - t.area_right) + inherit;
    if (cost_here < cl && cost_here < cr) break;
    const bool go_left = cl <= cr;
    index = go_left ? cur.left : cur.right;
    area = go_left ? t.area_left : t.area_right;
    combined = go_left ? t.merged_left : t.merged_right;
  }
  const std::uint32_t sibling = index;
  const std::uint32_t old_parent = nodes_[sibling].parent;
  const std::uint32_t np = allocate_node();
  nodes_[np].parent = old_parent;
  nodes_[np].left = sibling;
  nodes_[np].right = leaf_node;
  nodes_[np].aabb = nodes_[sibling].aabb.merged(box);
  nodes_[np].height = nodes_[sibling].height + 1;
  nodes_[sibling].parent = np;
  nodes_[leaf_node].parent = np;
  if (old_parent == NO_INDEX) {
    root_ = np;
  } else if (nodes_[old_parent].left == sibling) {
    nodes_[old_parent].left = np;
  } else {
    nodes_[old_parent].right = np;
  }
  fix_upwards(np, true);
}

void Bvh::detach_node(std::uint32_t leaf_node) {
  if (leaf_node == root_) {
    root_ = NO_INDEX;
    return;
  }
  const std::uint32_t parent = nodes_[leaf_node].parent;
  const std::uint32_t grand = nodes_[parent].parent;
  const std::uint32_t sibling = nodes_[parent].left == leaf_node ? nodes_[parent].right : nodes_[parent].left;
  if (grand == NO_INDEX) {
    root_ = sibling;
    nodes_[sibling].parent = NO_INDEX;
  } else {
    if (nodes_[grand].left == parent) {
      nodes_[grand].left = sibling;
    } else {
      nodes_[grand].right = sibling;
    }
    nodes_[sibling].parent = grand;
  }
  free_node(parent);
  nodes_[leaf_node].parent = NO_INDEX;
  if (grand != NO_INDEX) fix_upwards(grand, false);
}

void Bvh::set_height(BvhNode& node, std::int32_t left_height, std::int32_t right_height) {
  node.height = 1 + std::max(left_height, right_height);
  const std::int32_t tilt = right_height - left_height;
  const bool tilted = tilt > 1 || tilt < -1;
  tilted_nodes_ = tilted_nodes_ + (tilted ? 1 : 0) - (node.tilted ? 1 : 0);
  node.tilted = tilted;
}

void Bvh::fix_upwards(std::uint32_t n, bool n_is_new) {
  // A node's parent saw its old height and box unless it is new, rotated
  // into place, or the boxes above may be stale (then the walk also
  // repairs them, and has to go on).
  bool parent_saw_it = !n_is_new;
  while (n != NO_INDEX) {
    const std::uint32_t at = balance(n);
    BvhNode& node = nodes_[at];
    const BvhNode& l = nodes_[node.left];
    const BvhNode& r = nodes_[node.right];
    const std::int32_t old_height = node.height;
    const BoxLanes box = merged_lanes(l.aabb, r.aabb);
    set_height(node, l.height, r.height);
    const bool unchanged = parent_saw_it && at == n && node.height == old_height && holds_bits(node.aabb, box);
    store_box(node.aabb, box);
    if (unchanged && tilted_nodes_ == 0 && !boxes_stale_) return;
    parent_saw_it = true;
    n = node.parent;
  }
}

// One AVL rotation at `ia` when its children's heights differ by more than
// one; returns the node now standing where `ia` stood.
std::uint32_t Bvh::balance(std::uint32_t ia) {
  BvhNode& a = nodes_[ia];
  if (a.is_leaf() || a.height < 2) return ia;
  const std::uint32_t ib = a.left;
  const std::uint32_t ic = a.right;
  const int diff = nodes_[ic].height - nodes_[ib].height;
  auto rotate_up = [&](std::uint32_t ihigh, std::uint32_t iother_side_of_a, bool high_is_right) {
    // ihigh is the taller child of a; it takes a's place.
    BvhNode& h = nodes_[ihigh];
    const std::uint32_t i1 = h.left;
    const std::uint32_t i2 = h.right;
    h.left = ia;
    h.parent = nodes_[ia].parent;
    nodes_[ia].parent = ihigh;
    if (h.parent != NO_INDEX) {
      if (nodes_[h.parent].left == ia) {
        nodes_[h.parent].left = ihigh;
      } else {
        nodes_[h.parent].right = ihigh;
      }
    } else {
      root_ = ihigh;
    }
    // The taller grandchild stays under ihigh; the other moves to a.
    const bool first_taller = nodes_[i1].height > nodes_[i2].height;
    const std::uint32_t keep = first_taller ? i1 : i2;
    const std::uint32_t move = first_taller ? i2 : i1;
    h.right = keep;
    if (high_is_right) {
      nodes_[ia].right = move;
    } else {
      nodes_[ia].left = move;
    }
    nodes_[move].parent = ia;
    BvhNode& an = nodes_[ia];
    an.aabb = nodes_[an.left].aabb.merged(nodes_[an.right].aabb);
    set_height(an, nodes_[an.left].height, nodes_[an.right].height);
    (void)iother_side_of_a;
    BvhNode& hn = nodes_[ihigh];
    hn.aabb = nodes_[hn.left].aabb.merged(nodes_[hn.right].aabb);
    set_height(hn, nodes_[hn.left].height, nodes_[hn.right].height);
    return ihigh;
  };
  if (diff > 1) return rotate_up(ic, ib, true);
  if (diff < -1) return rotate_up(ib, ic, false);
  return ia;
}

void Bvh::refit() {
  if (!boxes_stale_ || root_ == NO_INDEX) return;
  boxes_stale_ = false;
  if (nodes_[root_].is_leaf()) return;
  // Post-order without recursion: collect a pre-order of the internal
  // nodes (leaves keep their boxes), then walk it backwards. The order
  // list is kept between calls so a steady refit does not allocate.
  std::vector<std::uint32_t>& order = refit_order_;
  order.clear();
  order.reserve(nodes_.size());
  order.push_back(root_);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const BvhNode& n = nodes_[order[i]];
    if (!nodes_[n.left].is_leaf()) order.push_back(n.left);
    if (!nodes_[n.right].is_leaf()) order.push_back(n.right);
  }
  for (std::size_t i = order.size(); i-- > 0;) {
    BvhNode& n = nodes_[order[i]];
    store_box(n.aabb, merged_lanes(nodes_[n.left].aabb, nodes_[n.right].aabb));
  }
}

void Bvh::refit_ancestors(std::span<const std::uint32_t> leaves) {
  for (const std::uint32_t leaf : leaves) {
    if (!contains(leaf)) continue;
    std::uint32_t n = nodes_[leaf_nodes_[leaf]].parent;
    while (n != NO_INDEX) {
      BvhNode& node = nodes_[n];
      const Aabb box = nodes_[node.left].aabb.merged(nodes_[node.right].aabb);
      // An unchanged box means the path above already reflects this leaf.
      if (box == node.aabb) break;
      node.aabb = box;
      n = node.parent;
    }
  }
}

void Bvh::optimize_incremental() {
  // Leaves moved in place since the last call first: their ancestors grew
  // to follow them, and every later query pays for that until they sit
  // where they now belong. At most one leaf in eight per call, so one call
  // stays bounded after a mass teleport; the rest wait for the next.
  const std::size_t stale_budget = std::max<std::size_t>(64, leaf_count_ / 8);
  std::size_t taken = 0;
  for (; taken < stale_.size() && taken < stale_budget; ++taken) {
    const std::uint32_t leaf = stale_[taken];
    if (!contains(leaf)) continue;
    const std::uint32_t n = leaf_nodes_[leaf];
    if (!nodes_[n].stale) continue;
    nodes_[n].stale = false;
    if (leaf_count_ < 2) continue;
    detach_node(n);
    insert_node(n);
  }
  stale_.erase(stale_.begin(), stale_.begin() + static_cast<std::ptrdiff_t>(taken));
  if (leaf_nodes_.empty() || leaf_count_ < 2) return;
  // Reinsert about one leaf in 32 per call, walking the ids round robin.
  std::size_t budget = std::max<std::size_t>(1, leaf_count_ / 32);
  std::size_t scanned = 0;
  while (budget > 0 && scanned < leaf_nodes_.size()) {
    if (optimize_cursor_ >= leaf_nodes_.size()) optimize_cursor_ = 0;
    const std::uint32_t leaf = optimize_cursor_++;
    ++scanned;
    if (leaf_nodes_[leaf] == NO_INDEX) continue;
    const std::uint32_t n = leaf_nodes_[leaf];
    detach_node(n);
    insert_node(n);
    --budget;
  }
}

void Bvh::rebuild() {
  std::vector<BvhLeafBox> leaves;
  leaves.reserve(leaf_count_);
  for (std::uint32_t leaf = 0; leaf < leaf_nodes_.size(); ++leaf)
    if (leaf_nodes_[leaf] != NO_INDEX) leaves.push_back({leaf, nodes_[leaf_nodes_[leaf]].aabb});
  const std::vector<std::uint32_t> changed = changed_;
  stale_.clear();
  boxes_stale_ = false;
  nodes_.clear();
  tilted_nodes_ = 0;
  free_head_ = NO_INDEX;
  root_ = NO_INDEX;
  std::fill(leaf_nodes_.begin(), leaf_nodes_.end(), NO_INDEX);
  changed_.clear();
  std::fill(changed_pos_.begin(), changed_pos_.end(), NO_INDEX);
  nodes_.reserve(leaves.size() * 2);
  if (!leaves.empty()) root_ = build_range(leaves, 0, leaves.size(), NO_INDEX);
  for (const std::uint32_t leaf : changed) mark_changed(leaf_nodes_[leaf]);
}

std::uint32_t Bvh::build_range(std::vector<BvhLeafBox>& leaves, std::size_t lo, std::size_t hi, std::uint32_t parent) {
  const std::uint32_t n = allocate_node();
  build_into(leaves, lo, hi, parent, n);
  return n;
}

// Fills the pre-allocated node `n`. The two children of a node are
// allocated next to each other, so a traversal that tests both reads
// neighbouring memory.
void Bvh::build_into(std::vector<BvhLeafBox>& leaves, std::size_t lo, std::size_t hi, std::uint32_t parent, std::uint32_t n) {
  nodes_[n].parent = parent;
  if (hi - lo == 1) {
    nodes_[n].aabb = leaves[lo].aabb;
    nodes_[n].leaf = leaves[lo].leaf;
    leaf_nodes_[leaves[lo].leaf] = n;
    return;
  }
  // Median split along the widest axis of the centres.
  Aabb centres = Aabb::invalid();
  for (std::size_t i = lo; i < hi; ++i) centres.take_point(leaves[i].aabb.center());
  const int axis = argmax(centres.extents());
  const std::size_t mid = lo + (hi - lo) / 2;
  std::nth_element(leaves.begin() + static_cast<std::ptrdiff_t>(lo), leaves.begin() + static_cast<std::ptrdiff_t>(mid),
                   leaves.begin() + static_cast<std::ptrdiff_t>(hi), [axis](const BvhLeafBox& a, const BvhLeafBox& b) {
                     const float ca = a.aabb.mins[axis] + a.aabb.maxs[axis];
                     const float cb = b.aabb.mins[axis] + b.aabb.maxs[axis];
                     return ca < cb || (ca == cb && a.leaf < b.leaf);
                   });
  const std::uint32_t l = allocate_node();
  const std::uint32_t r = allocate_node();
  build_into(leaves, lo, mid, n, l);
  build_into(leaves, mid, hi, n, r);
  BvhNode& node = nodes_[n];
  node.left = l;
  node.right = r;
  node.aabb = nodes_[l].aabb.merged(nodes_[r].aabb);
  set_height(node, nodes_[l].height, nodes_[r].height);
}

Bvh Bvh::from_leaves(std::vector<BvhLeafBox> leaves) {
  Bvh bvh;
  std::uint32_t max_leaf = 0;
  for (const BvhLeafBox& l : leaves) {
    if (l.leaf == NO_INDEX) fw::fatal("Invalid leaf id for the bounding-volume tree.");
    max_leaf = std::max(max_leaf, l.leaf);
  }
  if (leaves.empty()) return bvh;
  bvh.leaf_nodes_.assign(std::size_t{max_leaf} + 1, NO_INDEX);
  std::vector<bool> seen(bvh.leaf_nodes_.size(), false);
  for (const BvhLeafBox& l : leaves) {
    if (seen[l.leaf]) fw::fatal("Leaf already in the bounding-volume tree.");
    seen[l.leaf] = true;
  }
  bvh.leaf_count_ = leaves.size();
  bvh.nodes_.reserve(leaves.size() * 2);
  bvh.root_ = bvh.build_range(leaves, 0, leaves.size(), NO_INDEX);
  return bvh;
}

BvhOverlapIterator::BvhOverlapIterator(const Bvh& bvh, const Aabb& box) : bvh_(&bvh), box_(box) {
  const std::uint32_t root = bvh.root();
  if (root == NO_INDEX) return;
  const BvhNode& r = bvh.node(root);
  if (r.is_leaf()) {
    if (r.aabb.intersects(box)) push(root);
    return;
  }
  // Second child below the first so the first is visited first.
  if (bvh.node(r.right).aabb.intersects(box)) push(r.right);
  if (bvh.node(r.left).aabb.intersects(box)) push(r.left);
}

std::optional<std::uint32_t> BvhOverlapIterator::next() {
  while (!empty()) {
    const BvhNode& n = bvh_->node(pop());
    if (n.is_leaf()) return n.leaf;
    if (bvh_->node(n.right).aabb.intersects(box_)) push(n.right);
    if (bvh_->node(n.left).aabb.intersects(box_)) push(n.left);
  }
  return std::nullopt;
}

}  // namespace kelvo::geometry

/*
 * Builds a box hierarchy over the tetrahedra of soft-body cells and searches it for the cell
 * nearest to a point. The build step stores each cell's corners and its box under the same index,
 * so a leaf number serves as both cell index and tetrahedron index. The search walks the boxes
 * depth first and skips a subtree once its box is no nearer than the best cell so far. Corners are
 * copied at build time, so the tree does not follow particles that move later.
 */
#include "kelvo/physics/soft/cell_tree.hpp"

#include <cmath>

#include "kelvo/physics/soft/soft_body_elements.hpp"
#include "kelvo/physics/soft/vertex_geometry.hpp"

namespace kelvo::physics {

CellTree CellTree::build(std::span<const SoftBodyCell> cells, std::span<const Vec3> positions) {
  CellTree t;
  t.tetrahedra_.reserve(cells.size());
  std::vector<geometry::BvhLeafBox> leaves;
  leaves.reserve(cells.size());
  for (std::uint32_t i = 0; i < cells.size(); ++i) {
    const std::array<Vec3, 4> tet = cell_tetrahedron(cells[i], positions);
    t.tetrahedra_.push_back(tet);
    leaves.push_back({i, geometry::Aabb::from_points(tet.data(), tet.size())});
  }
  t.bvh_ = geometry::Bvh::from_leaves(std::move(leaves));
  return t;
}

namespace {

// Pending subtrees: 32 on the C stack, the rest on the heap.
class PendingStack {
public:
  void push(std::uint32_t node, float dist) {
    if (size_ < INLINE) {
      inline_[size_] = {node, dist};
    } else {
      spill_.push_back({node, dist});
    }
    ++size_;
  }
  std::pair<std::uint32_t, float> pop() {
    // Entries at positions 32 and up live in spill_, so the index after the decrement tells which
    // store holds the top. Calling this when empty would wrap size_ around.
    --size_;
    if (size_ >= INLINE) {
      const auto e = spill_.back();
      spill_.pop_back();
      return e;
    }
    return inline_[size_];
  }
  bool empty() const { return size_ == 0; }

private:
  static constexpr std::size_t INLINE = 32;
  std::pair<std::uint32_t, float> inline_[INLINE];
  std::size_t size_ = 0;
  std::vector<std::pair<std::uint32_t, float>> spill_;
};

}  // namespace

std::optional<std::pair<std::uint32_t, float>> find_nearest_cell(const CellTree& tree, Vec3 point, float bound) {
  const geometry::Bvh& bvh = tree.bvh();
  if (bvh.is_empty()) return std::nullopt;
  float best = bound;
  std::uint32_t best_cell = NO_INDEX;
  auto box_distance = [&](std::uint32_t n) { return std::sqrt(bvh.node(n).aabb.distance_squared_to_point(point)); };
  PendingStack stack;
  stack.push(bvh.root(), box_distance(bvh.root()));
  while (!stack.empty()) {
    const auto [n, dist] = stack.pop();
    // best may have dropped since this entry was pushed. The comparison is strict, so a cell
    // exactly at bound is not reported, and a NaN distance is skipped too.
    if (!(dist < best)) continue;
    const geometry::BvhNode& node = bvh.node(n);
    if (node.is_leaf()) {
      const auto& t = tree.tetrahedron(node.leaf);
      const float d = std::sqrt(point_tetrahedron_distance_squared(point, t[0], t[1], t[2], t[3]));
      if (d < best) {
        best = d;
        best_cell = node.leaf;
      }
      continue;
    }
    const float dl = box_distance(node.left), dr = box_distance(node.right);
    // The farther goes on the stack first so the nearer is searched first.
    if (dl <= dr) {
      stack.push(node.right, dr);
      stack.push(node.left, dl);
    } else {
      stack.push(node.left, dl);
      stack.push(node.right, dr);
    }
  }
  if (best_cell == NO_INDEX) return std::nullopt;
  return std::pair<std::uint32_t, float>{best_cell, best};
}

}  // namespace kelvo::physics

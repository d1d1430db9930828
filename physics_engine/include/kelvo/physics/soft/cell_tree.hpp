#pragma once
// A bounding-volume tree over a body's tetrahedral cells for the nearest-
// cell search that embeds mesh vertices. The tree copies the cells'
// tetrahedra, so it stays valid when the body changes; rebuild it after
// the cells or the positions it was built from change.
//
// Cost: build O(n log n); a query visits the subtrees whose box is nearer
// than the best cell found so far, nearer child first, on a 32-entry
// inline stack (deeper trees spill to the heap).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/physics/soft/soft_particle.hpp"

namespace kelvo::physics {

struct SoftBodyCell;

class CellTree {
public:
  CellTree() = default;
  // Over the cells' tetrahedra at `positions` (indexed by particle).
  static CellTree build(std::span<const SoftBodyCell> cells, std::span<const Vec3> positions);

  bool empty() const { return tetrahedra_.empty(); }
  std::size_t size() const { return tetrahedra_.size(); }
  const std::array<Vec3, 4>& tetrahedron(std::uint32_t cell) const { return tetrahedra_[cell]; }
  const geometry::Bvh& bvh() const { return bvh_; }

private:
  geometry::Bvh bvh_;
  std::vector<std::array<Vec3, 4>> tetrahedra_;
};

// The cell nearest to `point` (0 inside a cell, else the distance to its
// nearest face) with its distance, if strictly below `bound`; a cell only
// replaces the best when strictly nearer. None for an empty tree or a
// bound of 0.
std::optional<std::pair<std::uint32_t, float>> find_nearest_cell(const CellTree& tree, Vec3 point, float bound);

}  // namespace kelvo::physics

#pragma once
// Guard boxes of the broad phase's leaves: each leaf's loose box widened
// once more, and for each leaf the other leaves whose guard boxes overlap
// its own. While every loose box lies inside its leaf's guard box, any
// leaf whose loose box meets a's is among a's guard neighbours, so a
// moved leaf can be checked against that short list instead of walking
// the tree. A guard box is replaced only when the loose box leaves it,
// which for jittering or resting colliders is rarely.
//
// Cost: a guard change is one reinsertion and one walk of the guard tree
// plus the list edits of the leaf's guard neighbours; checking a covered
// leaf costs nothing here. No heap allocation once the lists and the tree
// have grown to the world's size. Single-threaded.

#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/geometry/bvh/bvh.hpp"

namespace kelvo::physics {

class LeafGuards {
public:
  // Whether `leaf` has a guard box that contains `loose`.
  bool covers(std::uint32_t leaf, const geometry::Aabb& loose) const {
    return tree_.contains(leaf) && tree_.leaf_aabb(leaf).contains(loose);
  }
  // Gives `leaf` the guard box `loose` widened by `slack` and finds its
  // guard neighbours anew (each listed on both sides, once).
  void guard(std::uint32_t leaf, const geometry::Aabb& loose, float slack);
  // Takes the leaf's guard box and every listing of it away (nothing for
  // a leaf without one).
  void forget(std::uint32_t leaf);
  // The leaves whose guard boxes overlap this leaf's; empty without one.
  std::span<const std::uint32_t> near(std::uint32_t leaf) const {
    if (leaf >= near_.size()) return {};
    return near_[leaf];
  }
  const geometry::Bvh& tree() const { return tree_; }

private:
  void unlist_from_neighbours(std::uint32_t leaf);

  geometry::Bvh tree_;
  std::vector<std::vector<std::uint32_t>> near_;
};

}  // namespace kelvo::physics

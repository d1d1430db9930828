#include "kelvo/physics/geometry/broad_phase_guards.hpp"

namespace kelvo::physics {

namespace {
// Room for a packed neighbourhood (26 around a box in a grid) and then
// some, so that a steady world's guard changes do not allocate.
constexpr std::size_t NEAR_RESERVE = 48;

void erase_one(std::vector<std::uint32_t>& list, std::uint32_t leaf) {
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (list[k] != leaf) continue;
    list[k] = list.back();
    list.pop_back();
    return;
  }
}
}  // namespace

void LeafGuards::unlist_from_neighbours(std::uint32_t leaf) {
  if (leaf >= guards_.size()) return;
  for (const std::uint32_t other : guards_[leaf].near) erase_one(guards_[other].near, leaf);
  guards_[leaf].near.clear();
}

void LeafGuards::guard(std::uint32_t leaf, const geometry::Aabb& loose, float slack) {
  if (guards_.size() <= leaf) guards_.resize(std::size_t{leaf} + 1);
  if (guards_[leaf].near.capacity() < NEAR_RESERVE) guards_[leaf].near.reserve(NEAR_RESERVE);
  unlist_from_neighbours(leaf);
  const geometry::Aabb box = loose.loosened(slack);
  guards_[leaf].box = box;
  guards_[leaf].guarded = true;
  if (tree_.contains(leaf)) {
    // A box that holds the loose one but not the new box: always replaced.
    tree_.remove(leaf);
  }
  tree_.insert(leaf, box, 0.f);
  // Inserts and removals keep every internal box the union of its
  // children, so the walk below sees the tree as it now stands.
  tree_.clear_changed_marks();
  std::vector<std::uint32_t>& mine = guards_[leaf].near;
  tree_.traverse_aabb(box, [&](std::uint32_t other) {
    if (other == leaf) return true;
    mine.push_back(other);
    guards_[other].near.push_back(leaf);
    return true;
  });
}

void LeafGuards::forget(std::uint32_t leaf) {
  unlist_from_neighbours(leaf);
  if (leaf < guards_.size()) guards_[leaf].guarded = false;
  tree_.remove(leaf);
}

}  // namespace kelvo::physics

#include "kelvo/physics/geometry/broad_phase_guards.hpp"

namespace kelvo::physics {

namespace {
// Room for a packed neighbourhood (26 around a box in a grid) and then
// some, so that a steady world's guard changes do not allocate.
constexpr std::size_t NEAR_RESERVE = 32;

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
  for (const std::uint32_t other : guards_[leaf].near) {
    erase_one(guards_[other].near, leaf);
    ++guards_[other].version;
  }
  entries_ -= 2 * guards_[leaf].near.size();
  guards_[leaf].near.clear();
  ++guards_[leaf].version;
}

void LeafGuards::guard(std::uint32_t leaf, const geometry::Aabb& loose, float slack) {
  if (guards_.size() <= leaf) guards_.resize(std::size_t{leaf} + 1);
  Guard& g = guards_[leaf];
  g.box = loose.loosened(slack);
  g.guarded = true;
  if (!active_) return;
  if (g.near.capacity() < NEAR_RESERVE) g.near.reserve(NEAR_RESERVE);
  unlist_from_neighbours(leaf);
  // A box that holds the loose one but not the new box: always replaced.
  tree_.remove(leaf);
  tree_.insert(leaf, g.box, 0.f);
  // Inserts and removals keep every internal box the union of its
  // children, so the walk below sees the tree as it now stands.
  tree_.clear_changed_marks();
  ++guards_[leaf].version;
  bool fits = true;
  tree_.traverse_aabb(g.box, [&](std::uint32_t other) {
    if (other == leaf) return true;
    if (entry_limit_ - entries_ < 2) {
      fits = false;
      return false;
    }
    guards_[leaf].near.push_back(other);
    guards_[other].near.push_back(leaf);
    entries_ += 2;
    ++guards_[other].version;
    return true;
  });
  if (!fits) give_up();
}

std::size_t LeafGuards::list_bytes() const {
  std::size_t bytes = 0;
  for (const Guard& g : guards_) bytes += g.near.capacity() * sizeof(std::uint32_t);
  return bytes;
}

void LeafGuards::give_up() {
  deactivate();
  for (Guard& g : guards_) std::vector<std::uint32_t>().swap(g.near);
}

void LeafGuards::forget(std::uint32_t leaf) {
  if (leaf >= guards_.size()) return;
  if (active_) {
    unlist_from_neighbours(leaf);
    tree_.remove(leaf);
  }
  guards_[leaf].guarded = false;
}

bool LeafGuards::activate() {
  if (active_) return true;
  active_ = true;
  for (std::uint32_t leaf = 0; leaf < guards_.size(); ++leaf)
    if (guards_[leaf].guarded) tree_.insert(leaf, guards_[leaf].box, 0.f);
  tree_.clear_changed_marks();
  // Each leaf's walk finds all of its neighbours, so each lists only its
  // own side and every pair ends up on both.
  for (std::uint32_t leaf = 0; leaf < guards_.size(); ++leaf) {
    Guard& g = guards_[leaf];
    if (!g.guarded) continue;
    if (g.near.capacity() < NEAR_RESERVE) g.near.reserve(NEAR_RESERVE);
    ++g.version;
    bool fits = true;
    tree_.traverse_aabb(g.box, [&](std::uint32_t other) {
      if (other == leaf) return true;
      if (entries_ == entry_limit_) {
        fits = false;
        return false;
      }
      g.near.push_back(other);
      ++entries_;
      return true;
    });
    if (!fits) {
      give_up();
      return false;
    }
  }
  return true;
}

void LeafGuards::deactivate() {
  if (!active_) return;
  active_ = false;
  // Leaf by leaf, so that the tree keeps its storage for the next build.
  for (std::uint32_t leaf = 0; leaf < guards_.size(); ++leaf) {
    tree_.remove(leaf);
    guards_[leaf].near.clear();
    ++guards_[leaf].version;
  }
  entries_ = 0;
}

}  // namespace kelvo::physics

#pragma once
// Guard boxes of the broad phase's leaves: each leaf's loose box widened
// once more, and for each leaf the other leaves whose guard boxes overlap
// its own. While every loose box lies inside its leaf's guard box, any
// leaf whose loose box meets a's is among a's guard neighbours, so a
// moved leaf can be checked against that short list instead of walking
// the tree. A guard box is replaced only when the loose box leaves it,
// which for jittering or resting colliders is rarely.
//
// Where colliders travel, guard boxes are replaced about as often as loose
// boxes and cost more than they save: the lists and the guard tree can be
// dropped (inactive) while the boxes alone are still kept, to tell when
// the world has settled enough to build them again.
//
// Cost: a guard change is one reinsertion and one walk of the guard tree
// plus the list edits of the leaf's guard neighbours (only the box while
// inactive); checking a covered leaf costs nothing here. No heap
// allocation once the lists and the tree have grown to the world's size.
// The lists hold an entry per overlapping guard pair on each side, so
// colliders heaped at one point would need n² of them: past the entry
// limit the guards deactivate and give the lists' storage back, and stay
// off until a build fits. Single-threaded.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/geometry/bvh/bvh.hpp"

namespace kelvo::physics {

class LeafGuards {
public:
  // Whether `leaf` has a guard box that contains `loose`.
  bool covers(std::uint32_t leaf, const geometry::Aabb& loose) const {
    return leaf < guards_.size() && guards_[leaf].guarded && guards_[leaf].box.contains(loose);
  }
  // Whether `leaf` has a guard box at all.
  bool has_box(std::uint32_t leaf) const { return leaf < guards_.size() && guards_[leaf].guarded; }
  // Gives `leaf` the guard box `loose` widened by `slack` and, while
  // active, finds its guard neighbours anew (each listed on both sides,
  // once); deactivates when the lists would pass the entry limit.
  void guard(std::uint32_t leaf, const geometry::Aabb& loose, float slack);
  // Whether the lists are kept (then `near` is complete for every leaf
  // with a guard box).
  bool active() const { return active_; }
  // Builds the guard tree and every list from the boxes kept; false (and
  // inactive, the lists' storage given back) when they would pass the
  // entry limit.
  bool activate();
  // Drops the guard tree and the lists, keeping the boxes and the
  // storage.
  void deactivate();
  // Takes the leaf's guard box and every listing of it away (nothing for
  // a leaf without one).
  void forget(std::uint32_t leaf);
  // The leaves whose guard boxes overlap this leaf's; empty without one.
  std::span<const std::uint32_t> near(std::uint32_t leaf) const {
    if (leaf >= guards_.size()) return {};
    return guards_[leaf].near;
  }
  // Raised whenever the leaf's list changes (entries or their order), so
  // that what was learnt from the list can be kept while it holds.
  std::uint32_t near_version(std::uint32_t leaf) const { return leaf < guards_.size() ? guards_[leaf].version : 0; }
  // Asks the cache for a leaf's guard record (box and list handle), and
  // for its list once the record is cached: the checks visit leaves in an
  // order unrelated to their ids.
  void prefetch_record(std::uint32_t leaf) const {
    if (leaf < guards_.size()) __builtin_prefetch(&guards_[leaf]);
  }
  // Most list entries kept, over every leaf (two per guard pair).
  void set_entry_limit(std::size_t entries) { entry_limit_ = entries; }
  std::size_t entries() const { return entries_; }
  // Bytes held by the lists' storage.
  std::size_t list_bytes() const;

  void prefetch_near(std::uint32_t leaf) const {
    if (leaf >= guards_.size()) return;
    const std::vector<std::uint32_t>& list = guards_[leaf].near;
    const char* p = reinterpret_cast<const char*>(list.data());
    const std::size_t bytes = list.size() * sizeof(std::uint32_t);
    for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(p + off);
  }

private:
  struct Guard {
    geometry::Aabb box;
    bool guarded = false;
    std::uint32_t version = 0;
    std::vector<std::uint32_t> near;
  };
  void unlist_from_neighbours(std::uint32_t leaf);
  // Deactivates and frees every list: the limit was reached.
  void give_up();

  // Guard boxes for finding a changed guard's neighbours.
  geometry::Bvh tree_;
  std::vector<Guard> guards_;
  bool active_ = true;
  std::size_t entries_ = 0;
  std::size_t entry_limit_ = SIZE_MAX;
};

}  // namespace kelvo::physics

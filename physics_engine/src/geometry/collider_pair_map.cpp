/*
 * A hash table from a pair of colliders to a stamp, using open addressing with linear probing. The
 * size starts at 64 and doubles, so masking replaces a modulo. At least half the slots stay free,
 * which is what ends the probe loops. Keys are ordered: (a, b) and (b, a) are different entries.
 */
#include "kelvo/physics/geometry/collider_pair_map.hpp"

namespace kelvo::physics {

std::uint64_t ColliderPairMap::hash(const Key& k) {
  // Two rounds of a 64-bit finaliser over the four words.
  auto mix = [](std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
  };
  const std::uint64_t a = (std::uint64_t{k.first.index} << 32) | k.first.generation;
  const std::uint64_t b = (std::uint64_t{k.second.index} << 32) | k.second.generation;
  return mix(a ^ mix(b + 0x9e3779b97f4a7c15ull));
}

std::size_t ColliderPairMap::find(const Key& k) const {
  if (entries_.empty()) return NO_INDEX;
  const std::size_t mask = entries_.size() - 1;
  for (std::size_t i = hash(k) & mask;; i = (i + 1) & mask) {
    const Entry& e = entries_[i];
    // A free slot ends the search, which is valid only because erase leaves no gaps inside a probe
    // run.
    if (!e.used) return NO_INDEX;
    if (e.a == k.first && e.b == k.second) return i;
  }
}

void ColliderPairMap::grow() {
  std::vector<Entry> old = std::move(entries_);
  entries_.assign(old.empty() ? 64 : old.size() * 2, Entry{});
  size_ = 0;
  for (const Entry& e : old)
    if (e.used) insert({e.a, e.b}, e.stamp);
}

void ColliderPairMap::insert(const Key& k, std::uint32_t stamp) {
  // With 64 slots, 32 entries fit and the next insert doubles the table. Reinsertion from grow
  // cannot trigger another grow.
  if (2 * (size_ + 1) > entries_.size()) grow();
  const std::size_t mask = entries_.size() - 1;
  for (std::size_t i = hash(k) & mask;; i = (i + 1) & mask) {
    Entry& e = entries_[i];
    if (!e.used) {
      e = Entry{k.first, k.second, stamp, true};
      ++size_;
      return;
    }
    if (e.a == k.first && e.b == k.second) {
      e.stamp = stamp;
      return;
    }
  }
}

bool ColliderPairMap::erase(const Key& k) {
  std::size_t hole = find(k);
  if (hole == NO_INDEX) return false;
  const std::size_t mask = entries_.size() - 1;
  entries_[hole].used = false;
  --size_;
  // Backward shift: move later entries of the probe run into the hole
  // when their home slot does not lie between the hole and them.
  for (std::size_t j = (hole + 1) & mask; entries_[j].used; j = (j + 1) & mask) {
    const std::size_t home = hash({entries_[j].a, entries_[j].b}) & mask;
    // The second form handles a run that wraps past the end. With the hole at 62 and j at 1, home
    // 63 stays put, while home 60 moves into the hole.
    const bool between = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (between) continue;
    entries_[hole] = entries_[j];
    entries_[j].used = false;
    hole = j;
  }
  return true;
}

}  // namespace kelvo::physics

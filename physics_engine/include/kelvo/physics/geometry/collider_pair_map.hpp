#pragma once
// Map from an ordered collider pair (smaller slot index first) to a u32
// stamp: the broad phase's set of overlapping pairs, which also serves as
// the excluded-pair set of its pair filter.
//
// Open addressing with linear probing and backward-shift deletion: no
// allocation once the table has grown to the world's pair count, so a
// steady broad-phase update never touches the heap. Lookup, insert and
// erase are O(1) expected; the table doubles at half load.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

class ColliderPairMap {
public:
  using Key = std::pair<ColliderHandle, ColliderHandle>;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  bool contains(const Key& k) const { return find(k) != NO_INDEX; }
  std::optional<std::uint32_t> get(const Key& k) const {
    const std::size_t i = find(k);
    return i == NO_INDEX ? std::nullopt : std::optional<std::uint32_t>(entries_[i].stamp);
  }
  // Inserts the pair or refreshes its stamp.
  void insert(const Key& k, std::uint32_t stamp);
  // False when the pair was not present.
  bool erase(const Key& k);

  template <class F>
  void for_each(F&& f) const {
    for (const Entry& e : entries_)
      if (e.used) f(Key{e.a, e.b}, e.stamp);
  }

private:
  struct Entry {
    ColliderHandle a;
    ColliderHandle b;
    std::uint32_t stamp = 0;
    bool used = false;
  };

  static std::uint64_t hash(const Key& k);
  std::size_t find(const Key& k) const;
  void grow();

  static constexpr std::size_t NO_INDEX = static_cast<std::size_t>(-1);
  std::vector<Entry> entries_;
  std::size_t size_ = 0;
};

}  // namespace kelvo::physics

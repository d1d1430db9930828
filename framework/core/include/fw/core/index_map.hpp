#pragma once
// Hash maps and sets that iterate in insertion order, for every place where
// the order of a map could leak into behaviour (system order, plugin lists,
// registries). Entries live in one contiguous vector; an open-addressed
// table maps keys to positions (position_table.hpp). Lookup costs one hash
// and a short probe; iteration is a vector walk. Inserting and removing
// allocate nothing once the vector and the table have grown.
//
// Removal comes in two kinds: swap_remove (O(1), moves the last entry into
// the hole) and shift_remove (O(n), keeps the order of the rest); sort_keys
// puts the entries into key order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <unordered_map>  // kept: users of these maps have long read it from here
#include <utility>
#include <vector>

#include "fw/core/hash.hpp"
#include "fw/core/position_table.hpp"

namespace fw {

template <class K, class V, class Hash = FixedHasher, class Eq = std::equal_to<>>
class IndexMap {
public:
  using key_type = K;
  using mapped_type = V;
  // Keys must not be changed through an iterator.
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  IndexMap() = default;
  IndexMap(std::initializer_list<value_type> init) {
    for (const auto& e : init) insert_or_assign(e.first, e.second);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() {
    entries_.clear();
    index_.clear();
  }
  void reserve(std::size_t n) {
    entries_.reserve(n);
    index_.reserve(n);
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  template <class Q>
  std::optional<std::size_t> get_index_of(const Q& key) const {
    const std::size_t slot = find_slot(key);
    if (slot == detail::PositionTable::NONE) return std::nullopt;
    return index_.position(slot);
  }
  template <class Q>
  bool contains(const Q& key) const {
    return find_slot(key) != detail::PositionTable::NONE;
  }
  template <class Q>
  V* get(const Q& key) {
    const std::size_t slot = find_slot(key);
    return slot == detail::PositionTable::NONE ? nullptr : &entries_[index_.position(slot)].second;
  }
  template <class Q>
  const V* get(const Q& key) const {
    const std::size_t slot = find_slot(key);
    return slot == detail::PositionTable::NONE ? nullptr : &entries_[index_.position(slot)].second;
  }
  template <class Q>
  iterator find(const Q& key) {
    const std::size_t slot = find_slot(key);
    return slot == detail::PositionTable::NONE ? end() : begin() + static_cast<std::ptrdiff_t>(index_.position(slot));
  }
  template <class Q>
  const_iterator find(const Q& key) const {
    const std::size_t slot = find_slot(key);
    return slot == detail::PositionTable::NONE ? end() : begin() + static_cast<std::ptrdiff_t>(index_.position(slot));
  }

  value_type& at_index(std::size_t i) { return entries_[i]; }
  const value_type& at_index(std::size_t i) const { return entries_[i]; }

  // Inserts when absent; returns the position and whether it was inserted.
  template <class... A>
  std::pair<std::size_t, bool> try_emplace(const K& key, A&&... args) {
    const std::uint32_t tag = tag_of(key);
    const std::size_t slot = find_slot(key, tag);
    if (slot != detail::PositionTable::NONE) return {index_.position(slot), false};
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<A>(args)...));
    index_.insert(tag, entries_.size() - 1, entries_.size());
    return {entries_.size() - 1, true};
  }
  // Inserts or replaces; a replaced entry keeps its position. Returns the old
  // value when there was one.
  std::optional<V> insert_or_assign(const K& key, V value) {
    const std::uint32_t tag = tag_of(key);
    const std::size_t slot = find_slot(key, tag);
    if (slot != detail::PositionTable::NONE) {
      V& held = entries_[index_.position(slot)].second;
      std::optional<V> old(std::move(held));
      held = std::move(value);
      return old;
    }
    entries_.emplace_back(key, std::move(value));
    index_.insert(tag, entries_.size() - 1, entries_.size());
    return std::nullopt;
  }
  V& operator[](const K& key) { return entries_[try_emplace(key).first].second; }

  template <class Q>
  std::optional<V> swap_remove(const Q& key) {
    const std::size_t slot = find_slot(key);
    if (slot == detail::PositionTable::NONE) return std::nullopt;
    const std::size_t i = index_.position(slot);
    index_.erase(slot);
    std::optional<V> out(std::move(entries_[i].second));
    const std::size_t last = entries_.size() - 1;
    if (i != last) {
      index_.set_position(index_.find_position(tag_of(entries_[last].first), last), i);
      entries_[i] = std::move(entries_[last]);
    }
    entries_.pop_back();
    return out;
  }
  template <class Q>
  std::optional<V> shift_remove(const Q& key) {
    const std::size_t slot = find_slot(key);
    if (slot == detail::PositionTable::NONE) return std::nullopt;
    const std::size_t i = index_.position(slot);
    index_.erase(slot);
    index_.close_gap_above(i);
    std::optional<V> out(std::move(entries_[i].second));
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    return out;
  }

  // Orders the entries by ascending key (operator<) and rebuilds the index.
  void sort_keys() {
    sort_by([](const value_type& a, const value_type& b) { return a.first < b.first; });
  }
  // Stable sort of the entries by `less` over (key, value) pairs.
  template <class Less>
  void sort_by(Less less) {
    std::stable_sort(entries_.begin(), entries_.end(), less);
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.insert(tag_of(entries_[i].first), i, entries_.size());
  }

  friend bool operator==(const IndexMap& a, const IndexMap& b) { return a.entries_ == b.entries_; }

private:
  template <class Q>
  std::uint32_t tag_of(const Q& key) const {
    return detail::PositionTable::tag_of(static_cast<std::size_t>(hash_(key)));
  }
  template <class Q>
  std::size_t find_slot(const Q& key) const {
    return find_slot(key, tag_of(key));
  }
  template <class Q>
  std::size_t find_slot(const Q& key, std::uint32_t tag) const {
    return index_.find(tag, [&](std::size_t i) { return eq_(entries_[i].first, key); });
  }

  std::vector<value_type> entries_;
  detail::PositionTable index_;
  [[no_unique_address]] Hash hash_;
  [[no_unique_address]] Eq eq_;
};

template <class K, class Hash = FixedHasher, class Eq = std::equal_to<>>
class IndexSet {
public:
  using key_type = K;
  using value_type = K;
  using const_iterator = typename std::vector<K>::const_iterator;
  using iterator = const_iterator;

  IndexSet() = default;
  IndexSet(std::initializer_list<K> init) {
    for (const auto& k : init) insert(k);
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() {
    items_.clear();
    index_.clear();
  }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  const K& at_index(std::size_t i) const { return items_[i]; }

  // True when the key was new.
  bool insert(const K& key) {
    const std::uint32_t tag = tag_of(key);
    if (find_slot(key, tag) != detail::PositionTable::NONE) return false;
    items_.push_back(key);
    index_.insert(tag, items_.size() - 1, items_.size());
    return true;
  }
  template <class Q>
  bool contains(const Q& key) const {
    return find_slot(key, tag_of(key)) != detail::PositionTable::NONE;
  }
  template <class Q>
  std::optional<std::size_t> get_index_of(const Q& key) const {
    const std::size_t slot = find_slot(key, tag_of(key));
    if (slot == detail::PositionTable::NONE) return std::nullopt;
    return index_.position(slot);
  }
  template <class Q>
  bool swap_remove(const Q& key) {
    const std::size_t slot = find_slot(key, tag_of(key));
    if (slot == detail::PositionTable::NONE) return false;
    const std::size_t i = index_.position(slot);
    index_.erase(slot);
    const std::size_t last = items_.size() - 1;
    if (i != last) {
      index_.set_position(index_.find_position(tag_of(items_[last]), last), i);
      items_[i] = std::move(items_[last]);
    }
    items_.pop_back();
    return true;
  }
  template <class Q>
  bool shift_remove(const Q& key) {
    const std::size_t slot = find_slot(key, tag_of(key));
    if (slot == detail::PositionTable::NONE) return false;
    const std::size_t i = index_.position(slot);
    index_.erase(slot);
    index_.close_gap_above(i);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }

  friend bool operator==(const IndexSet& a, const IndexSet& b) { return a.items_ == b.items_; }

private:
  template <class Q>
  std::uint32_t tag_of(const Q& key) const {
    return detail::PositionTable::tag_of(static_cast<std::size_t>(hash_(key)));
  }
  template <class Q>
  std::size_t find_slot(const Q& key, std::uint32_t tag) const {
    return index_.find(tag, [&](std::size_t i) { return eq_(items_[i], key); });
  }

  std::vector<K> items_;
  detail::PositionTable index_;
  [[no_unique_address]] Hash hash_;
  [[no_unique_address]] Eq eq_;
};

}  // namespace fw

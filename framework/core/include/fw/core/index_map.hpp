#pragma once
// Hash maps and sets that iterate in insertion order, for every place where
// the order of a map could leak into behaviour (system order, plugin lists,
// registries). Entries live in one contiguous vector; a hash index maps keys
// to positions. Lookup costs one hash probe; iteration is a vector walk.
//
// Removal comes in two kinds: swap_remove (O(1), moves the last entry into
// the hole) and shift_remove (O(n), keeps the order of the rest); sort_keys
// puts the entries into key order.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fw/core/hash.hpp"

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
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  template <class Q>
  bool contains(const Q& key) const {
    return index_.find(key) != index_.end();
  }
  template <class Q>
  V* get(const Q& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  template <class Q>
  const V* get(const Q& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  template <class Q>
  iterator find(const Q& key) {
    auto it = index_.find(key);
    return it == index_.end() ? end() : begin() + static_cast<std::ptrdiff_t>(it->second);
  }
  template <class Q>
  const_iterator find(const Q& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? end() : begin() + static_cast<std::ptrdiff_t>(it->second);
  }

  value_type& at_index(std::size_t i) { return entries_[i]; }
  const value_type& at_index(std::size_t i) const { return entries_[i]; }

  // Inserts when absent; returns the position and whether it was inserted.
  template <class... A>
  std::pair<std::size_t, bool> try_emplace(const K& key, A&&... args) {
    auto it = index_.find(key);
    if (it != index_.end()) return {it->second, false};
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<A>(args)...));
    index_.emplace(key, entries_.size() - 1);
    return {entries_.size() - 1, true};
  }
  // Inserts or replaces; a replaced entry keeps its position. Returns the old
  // value when there was one.
  std::optional<V> insert_or_assign(const K& key, V value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      std::optional<V> old(std::move(entries_[it->second].second));
      entries_[it->second].second = std::move(value);
      return old;
    }
    entries_.emplace_back(key, std::move(value));
    index_.emplace(key, entries_.size() - 1);
    return std::nullopt;
  }
  V& operator[](const K& key) { return entries_[try_emplace(key).first].second; }

  template <class Q>
  std::optional<V> swap_remove(const Q& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    std::size_t i = it->second;
    index_.erase(it);
    std::optional<V> out(std::move(entries_[i].second));
    if (i + 1 != entries_.size()) {
      entries_[i] = std::move(entries_.back());
      index_.find(entries_[i].first)->second = i;
    }
    entries_.pop_back();
    return out;
  }
  template <class Q>
  std::optional<V> shift_remove(const Q& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    std::size_t i = it->second;
    index_.erase(it);
    std::optional<V> out(std::move(entries_[i].second));
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    for (std::size_t j = i; j < entries_.size(); ++j) index_.find(entries_[j].first)->second = j;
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
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.find(entries_[i].first)->second = i;
  }

  friend bool operator==(const IndexMap& a, const IndexMap& b) { return a.entries_ == b.entries_; }

private:
  std::vector<value_type> entries_;
  std::unordered_map<K, std::size_t, Hash, Eq> index_;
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
    if (index_.find(key) != index_.end()) return false;
    items_.push_back(key);
    index_.emplace(key, items_.size() - 1);
    return true;
  }
  template <class Q>
  bool contains(const Q& key) const {
    return index_.find(key) != index_.end();
  }
  template <class Q>
  std::optional<std::size_t> get_index_of(const Q& key) const {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  template <class Q>
  bool swap_remove(const Q& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    std::size_t i = it->second;
    index_.erase(it);
    if (i + 1 != items_.size()) {
      items_[i] = std::move(items_.back());
      index_.find(items_[i])->second = i;
    }
    items_.pop_back();
    return true;
  }
  template <class Q>
  bool shift_remove(const Q& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    std::size_t i = it->second;
    index_.erase(it);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    for (std::size_t j = i; j < items_.size(); ++j) index_.find(items_[j])->second = j;
    return true;
  }

  friend bool operator==(const IndexSet& a, const IndexSet& b) { return a.items_ == b.items_; }

private:
  std::vector<K> items_;
  std::unordered_map<K, std::size_t, Hash, Eq> index_;
};

}  // namespace fw

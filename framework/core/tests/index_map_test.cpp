/*
 * Tests the insertion-ordered map and set: positions after each kind of removal, sorting, and
 * lookups that must agree with those positions. Besides small worked cases, a long pseudo-random
 * run compares the map with a plain vector under three hashes. A final case grows both containers
 * to 20000 entries and removes half.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fw/core/index_map.hpp"

namespace {

TEST(IndexMap, keeps_insertion_order_through_replace_and_removals) {
  fw::IndexMap<std::string, int> m;
  // Each value is the size before its insertion: 0, 1, 2, 3.
  for (const char* k : {"z", "a", "m", "b"}) m.insert_or_assign(k, static_cast<int>(m.size()));
  EXPECT_EQ(m.insert_or_assign("a", 10), std::optional<int>(1));
  auto keys = [&] {
    std::string s;
    for (const auto& [k, v] : m) s += k;
    return s;
  };
  EXPECT_EQ(keys(), "zamb");
  EXPECT_EQ(*m.get("a"), 10);
  EXPECT_EQ(m.shift_remove("a"), std::optional<int>(10));
  EXPECT_EQ(keys(), "zmb");
  // Swap removal puts the last key in the gap, so "zmb" turns into "bm"; the shift removal above
  // kept the order.
  EXPECT_EQ(m.swap_remove("z"), std::optional<int>(0));
  EXPECT_EQ(keys(), "bm");
  EXPECT_EQ(m.get_index_of("m"), std::optional<std::size_t>(1));
  EXPECT_EQ(m.get("z"), nullptr);
  // Adds the missing key at the end, starting from 0.
  m["q"] += 5;
  EXPECT_EQ(keys(), "bmq");

  fw::IndexSet<int> s{5, 3, 5, 9};
  EXPECT_EQ(s.size(), 3u);
  EXPECT_TRUE(s.shift_remove(5));
  EXPECT_EQ(s.at_index(0), 3);
  EXPECT_EQ(s.at_index(1), 9);
}

// Sorting moves entries, so the key-to-position lookups have to be updated with them.
TEST(IndexMap, sorts_into_key_order_or_stably_by_any_order_and_keeps_lookups_right) {
  fw::IndexMap<int, std::string> m{{5, "e"}, {2, "b"}, {9, "i"}, {1, "a"}};
  m.sort_keys();
  std::string order;
  for (const auto& [k, v] : m) order += v;
  EXPECT_EQ(order, "abei");
  // 9 is the largest key and was third; after sorting it is last, at index 3.
  EXPECT_EQ(m.get_index_of(9), std::optional<std::size_t>(3));
  EXPECT_EQ(*m.get(2), "b");
  // Stable: equal lengths keep their current order.
  fw::IndexMap<std::string, int> words{{"bb", 0}, {"a", 1}, {"cc", 2}, {"d", 3}};
  words.sort_by([](const auto& x, const auto& y) { return x.first.size() < y.first.size(); });
  std::string keys;
  for (const auto& [k, v] : words) keys += k + ",";
  EXPECT_EQ(keys, "a,d,bb,cc,");
  EXPECT_EQ(words.swap_remove("a"), std::optional<int>(1));
  // Removing "a" from a, d, bb, cc moves the last key, "cc", to the front.
  EXPECT_EQ(words.get_index_of("cc"), std::optional<std::size_t>(0));
}

}  // namespace

namespace {

// Every key collides: probe runs grow long and each removal shifts a run.
struct CollidingHash {
  std::size_t operator()(int) const noexcept { return 7; }
};
// Keys that share their low bits, as a multiplicative entity hash gives.
struct LowBitsHash {
  // The low 20 bits are zero for each key, so a table that picks slots from them alone would see
  // one long collision.
  std::size_t operator()(int k) const noexcept { return static_cast<std::size_t>(k) << 20; }
};

// A scripted churn of inserts, both removals, replacements, sorts and clears,
// checked after every step against a vector model (order) and the lookups
// of every key ever used (present or not).
template <class Hash>
void run_churn_against_model() {
  fw::IndexMap<int, int, Hash> map;
  std::vector<std::pair<int, int>> model;
  // A fixed start makes each run repeat the same steps, so a reported step number can be
  // reproduced. It must not be zero, because these shifts and xors would then yield zero for ever.
  std::uint64_t rng = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
  };
  // A linear search that uses no hashing, so it cannot share a lookup error with the map.
  auto model_find = [&](int k) {
    for (std::size_t i = 0; i < model.size(); ++i)
      if (model[i].first == k) return static_cast<std::ptrdiff_t>(i);
    return std::ptrdiff_t{-1};
  };
  for (int step = 0; step < 4000; ++step) {
    // With only 300 possible keys over 4000 steps, replacements and successful removals are
    // frequent.
    const int key = static_cast<int>(next() % 300);
    // Of 100 outcomes, 45 insert, 30 swap-remove, 20 shift-remove, 4 sort and 1 clears.
    const std::uint64_t op = next() % 100;
    const std::ptrdiff_t at = model_find(key);
    if (op < 45) {
      const auto old = map.insert_or_assign(key, step);
      EXPECT_EQ(old.has_value(), at >= 0);
      if (at >= 0) model[static_cast<std::size_t>(at)].second = step; else model.emplace_back(key, step);
    } else if (op < 75) {
      EXPECT_EQ(map.swap_remove(key).has_value(), at >= 0);
      if (at >= 0) {
        // If the entry is itself the last, this assigns it to itself and the pop removes it.
        model[static_cast<std::size_t>(at)] = model.back();
        model.pop_back();
      }
    } else if (op < 95) {
      EXPECT_EQ(map.shift_remove(key).has_value(), at >= 0);
      if (at >= 0) model.erase(model.begin() + at);
    } else if (op < 99) {
      map.sort_keys();
      // Pairs compare by key first and keys are unique, so the values never decide the order.
      std::sort(model.begin(), model.end());
    } else {
      map.clear();
      model.clear();
    }
    ASSERT_EQ(map.size(), model.size()) << "step " << step;
    // A failed ASSERT returns from this helper alone; the runs with the other hashes still take
    // place.
    for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(map.at_index(i), model[i]) << "step " << step;
    // Steps of 7 probe 43 keys, 0 to 294, to limit the work per step.
    for (int k = 0; k < 300; k += 7) {
      const std::ptrdiff_t want = model_find(k);
      const auto got = map.get_index_of(k);
      ASSERT_EQ(got.has_value(), want >= 0) << "key " << k << " step " << step;
      if (got) {
        ASSERT_EQ(*got, static_cast<std::size_t>(want));
      }
    }
  }
}

TEST(IndexMap, churn_of_every_operation_matches_a_vector_model_under_good_and_colliding_hashes) {
  run_churn_against_model<fw::FixedHasher>();
  run_churn_against_model<CollidingHash>();
  run_churn_against_model<LowBitsHash>();
}

TEST(IndexMap, grows_past_many_table_sizes_and_keeps_every_lookup) {
  fw::IndexMap<int, int> map;
  fw::IndexSet<int> set;
  for (int i = 0; i < 20000; ++i) {
    map.insert_or_assign(i * 3, i);
    set.insert(i * 3);
  }
  // Drops the even i, leaving 10000 entries in an order changed by the swaps.
  for (int i = 0; i < 20000; i += 2) {
    map.swap_remove(i * 3);
    set.swap_remove(i * 3);
  }
  ASSERT_EQ(map.size(), 10000u);
  for (int i = 0; i < 20000; ++i) {
    const bool kept = i % 2 == 1;
    ASSERT_EQ(map.contains(i * 3), kept) << i;
    ASSERT_EQ(set.contains(i * 3), kept) << i;
    if (kept) {
      ASSERT_EQ(*map.get(i * 3), i);
      // Positions are no longer predictable, so the index found for a key is checked by reading
      // that key back.
      ASSERT_EQ(map.at_index(*map.get_index_of(i * 3)).first, i * 3);
      ASSERT_EQ(set.at_index(*set.get_index_of(i * 3)), i * 3);
    }
    // Stored keys are multiples of 3, so this neighbour was never inserted.
    ASSERT_FALSE(map.contains(i * 3 + 1));
  }
}

}  // namespace

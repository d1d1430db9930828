#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/core/index_map.hpp"

namespace {

TEST(IndexMap, keeps_insertion_order_through_replace_and_removals) {
  fw::IndexMap<std::string, int> m;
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
  EXPECT_EQ(m.swap_remove("z"), std::optional<int>(0));
  EXPECT_EQ(keys(), "bm");
  EXPECT_EQ(m.get_index_of("m"), std::optional<std::size_t>(1));
  EXPECT_EQ(m.get("z"), nullptr);
  m["q"] += 5;
  EXPECT_EQ(keys(), "bmq");

  fw::IndexSet<int> s{5, 3, 5, 9};
  EXPECT_EQ(s.size(), 3u);
  EXPECT_TRUE(s.shift_remove(5));
  EXPECT_EQ(s.at_index(0), 3);
  EXPECT_EQ(s.at_index(1), 9);
}

TEST(IndexMap, sorts_into_key_order_or_stably_by_any_order_and_keeps_lookups_right) {
  fw::IndexMap<int, std::string> m{{5, "e"}, {2, "b"}, {9, "i"}, {1, "a"}};
  m.sort_keys();
  std::string order;
  for (const auto& [k, v] : m) order += v;
  EXPECT_EQ(order, "abei");
  EXPECT_EQ(m.get_index_of(9), std::optional<std::size_t>(3));
  EXPECT_EQ(*m.get(2), "b");
  // Stable: equal lengths keep their current order.
  fw::IndexMap<std::string, int> words{{"bb", 0}, {"a", 1}, {"cc", 2}, {"d", 3}};
  words.sort_by([](const auto& x, const auto& y) { return x.first.size() < y.first.size(); });
  std::string keys;
  for (const auto& [k, v] : words) keys += k + ",";
  EXPECT_EQ(keys, "a,d,bb,cc,");
  EXPECT_EQ(words.swap_remove("a"), std::optional<int>(1));
  EXPECT_EQ(words.get_index_of("cc"), std::optional<std::size_t>(0));
}

}  // namespace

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

}  // namespace

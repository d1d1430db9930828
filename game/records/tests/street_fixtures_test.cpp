// The street lamp and bench tables: row forms, failures, and the built-in
// tables' shape.

#include <gtest/gtest.h>

#include <algorithm>

#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/records/street_fixtures.hpp"

namespace kelvo::game::street_lights {
namespace {

TEST(StreetFixtures, rows_read_as_arrays) {
  // The fourth number is read as an integer, unlike the three floats before it. Trailing
  // whitespace after the table is accepted.
  const auto lamps = read_street_lamps("[[1.5, 6, -2, 2], [0,0,0,0]]\n");
  // ASSERT leaves the test on failure, so the dereference below is reached only when there is a
  // value.
  ASSERT_TRUE(lamps.has_value()) << lamps.error().to_string();
  EXPECT_EQ(*lamps, (std::vector<LampRow>{{1.5f, 6.0f, -2.0f, 2}, {0.0f, 0.0f, 0.0f, 0}}));
  const auto benches = read_street_benches("[[[19.0, -42.0], -0.26]]");
  ASSERT_TRUE(benches.has_value()) << benches.error().to_string();
  EXPECT_EQ(*benches, (std::vector<BenchRow>{{{19.0f, -42.0f}, -0.26f}}));
}

TEST(StreetFixtures, malformed_rows_fail) {
  // Covers short and long rows, a negative or fractional kind, an object in place of the list,
  // text after the end, and empty input.
  for (const char* text : {"[[1,2,3]]", "[[1,2,3,-1]]", "[[1,2,3,4,5]]", "[[1,2,3,1.5]]", "{}", "[] x", ""})
    EXPECT_FALSE(read_street_lamps(text).has_value()) << text;
  for (const char* text : {"[[[1,2,3], 0]]", "[[1, 2]]", "[[[1,2]]]", "[[[1,2],0]] ]"})
    EXPECT_FALSE(read_street_benches(text).has_value()) << text;
}

TEST(StreetFixtures, built_in_tables) {
  const auto lamps = read_street_lamps(builtin::street_lamps_json());
  ASSERT_TRUE(lamps.has_value()) << lamps.error().to_string();
  // Fatal on a mismatch, so front() and the iterators below never meet an empty table.
  ASSERT_EQ(lamps->size(), 23713u);
  EXPECT_EQ(lamps->front(), (LampRow{-6389.64f, 6.31f, 704.75f, 2}));
  // Compares by height alone; the two results are iterators into the table.
  const auto [low, high] = std::minmax_element(lamps->begin(), lamps->end(),
                                               [](const LampRow& a, const LampRow& b) { return a.y < b.y; });
  EXPECT_EQ(low->y, 3.03f);
  EXPECT_EQ(high->y, 7.18f);
  EXPECT_EQ(std::count_if(lamps->begin(), lamps->end(), [](const LampRow& l) { return l.kind < 2; }), 375);
  // Together with the count above this adds up to the whole table, 375 + 23338 = 23713, so no row
  // has a kind above 2.
  EXPECT_EQ(std::count_if(lamps->begin(), lamps->end(), [](const LampRow& l) { return l.kind == 2; }), 23713 - 375);

  const auto benches = read_street_benches(builtin::street_benches_json());
  ASSERT_TRUE(benches.has_value()) << benches.error().to_string();
  ASSERT_EQ(benches->size(), 22u);
  EXPECT_EQ(benches->front(), (BenchRow{{19.0f, -42.0f}, -0.26f}));
}

}  // namespace
}  // namespace kelvo::game::street_lights

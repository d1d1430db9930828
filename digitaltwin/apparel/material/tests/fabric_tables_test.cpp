#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <span>

#include "kelvo/digitaltwin/apparel/material/fabric_tables.hpp"

namespace kelvo::apparel::material {
namespace {

// The step across the wrap-around edge (last column to first, last row to
// first) is no larger than the largest step inside the table: no seam.
void expect_tiles(std::span<const std::uint8_t> table, std::size_t side, const char* name) {
  const auto at = [&](std::size_t x, std::size_t y, std::size_t ch) { return int{table[(y * side + x) * 4 + ch]}; };
  for (std::size_t ch = 0; ch < 4; ++ch) {
    int inside = 0, edge = 0;
    for (std::size_t y = 0; y < side; ++y)
      for (std::size_t x = 0; x + 1 < side; ++x) {
        inside = std::max(inside, std::abs(at(x + 1, y, ch) - at(x, y, ch)));
        inside = std::max(inside, std::abs(at(y, x + 1, ch) - at(y, x, ch)));
      }
    for (std::size_t i = 0; i < side; ++i) {
      edge = std::max(edge, std::abs(at(0, i, ch) - at(side - 1, i, ch)));
      edge = std::max(edge, std::abs(at(i, 0, ch) - at(i, side - 1, ch)));
    }
    EXPECT_LE(edge, inside) << name << " channel " << ch;
  }
}

TEST(FabricTables, detail_tables_exist_for_four_kinds_and_every_table_tiles) {
  for (std::uint8_t kind = 0; kind < 17; ++kind) {
    const bool has = kind == 1 || kind == 4 || kind == 5 || kind == 8;
    EXPECT_EQ(detail_table(kind).has_value(), has) << int{kind};
    if (has) expect_tiles(*detail_table(kind), DETAIL_TABLE_SIDE, "detail");
  }
  for (AuthoredFabric f : {AuthoredFabric::TopMain, AuthoredFabric::TopTrim, AuthoredFabric::CoatMain,
                           AuthoredFabric::CoatTrim, AuthoredFabric::Jeans})
    expect_tiles(authored_table(f), AUTHORED_TABLE_SIDE, "authored");
  // Distinct fabrics, not one table five times.
  EXPECT_FALSE(std::ranges::equal(authored_table(AuthoredFabric::TopMain), authored_table(AuthoredFabric::Jeans)));
}

}  // namespace
}  // namespace kelvo::apparel::material

/*
 * Checks the parsing of collision records from raw bytes and the search for city cells around a
 * point. Record bytes are built from floats and go through both the single-record reader and the
 * whole-list reader, which must agree on what is a record, a quiet end or an error. The cell
 * searches take a set of known cells, a list of offsets whose order matters, and a point, and are
 * tried at the edges of their reach and on ties.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "kelvo/game/world/cell_search.hpp"
#include "kelvo/game/world/collision_record.hpp"

namespace kelvo::game::world {
namespace {

// Writes each float with its lowest byte first, whatever the byte order of the machine: 1.0f is
// 0x3F800000 and becomes 00 00 80 3F.
std::vector<std::uint8_t> floats(std::initializer_list<float> vs) {
  std::vector<std::uint8_t> out;
  for (float v : vs) {
    const auto u = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
  }
  return out;
}

TEST(CollisionRecord, rules_and_ends) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    // Two flags, because there are three outcomes: a record, an error, or neither when too few
    // bytes are left.
    bool record, error;
  };
  const Case cases[] = {
      {"valid", floats({1, 2, 1024, -3, 90}), true, false},
      {"zero bounds", floats({1, 2, 0, 0, 0}), true, false},
      {"19 bytes end quietly", std::vector<std::uint8_t>(19, 0), false, false},
      {"half length above 1024", floats({1, 2, 1024.001f, 0, 1}), false, true},
      {"negative height", floats({1, 2, 3, 0, -0.001f}), false, true},
      {"height above 90", floats({1, 2, 3, 0, 90.01f}), false, true},
      {"NaN angle", floats({1, 2, 3, NAN, 1}), false, true},
      {"infinite centre", floats({INFINITY, 2, 3, 0, 1}), false, true},
  };
  for (const auto& c : cases) {
    render_assets::ByteCursor cursor(c.bytes.data(), c.bytes.size());
    bool error = false;
    const auto r = read_collision_record(cursor, error);
    EXPECT_EQ(r.has_value(), c.record) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    // The whole-list reader agrees, alone and behind a good record.
    for (const bool behind : {false, true}) {
      std::vector<std::uint8_t> bytes = behind ? floats({6, 7, 8, 9, 10}) : std::vector<std::uint8_t>{};
      bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
      std::vector<CollisionRecord> all;
      const bool read = read_collision_records(std::as_bytes(std::span(bytes)), all);
      EXPECT_EQ(read, !c.error) << c.what;
      if (!read) continue;
      // A short tail adds nothing but does not spoil what came before: 19 bytes behind a good
      // record give a list of one.
      EXPECT_EQ(all.size(), std::size_t{behind} + std::size_t{c.record}) << c.what;
      if (r) {
        EXPECT_EQ(all.back(), *r) << c.what;
      }
    }
  }
  auto two = floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  render_assets::ByteCursor cursor(two.data(), two.size());
  bool error = false;
  EXPECT_EQ(read_collision_record(cursor, error), (CollisionRecord{1, 2, 3, 4, 5}));
  EXPECT_EQ(read_collision_record(cursor, error), (CollisionRecord{6, 7, 8, 9, 10}));
  // Each read moves the cursor on by 20 bytes. After two records it stands at the end, where a
  // further read gives no record and no error.
  EXPECT_FALSE(read_collision_record(cursor, error));
  EXPECT_FALSE(error);
}

TEST(CellSearch, nearest_and_first) {
  const std::set<CellKey> known = {{0, 0}, {1, 0}, {0, 1}, {5, 5}};
  // The neighbour is listed before the cell that holds the point, so the nearest and the first
  // match differ.
  const std::vector<CellKey> offsets = {{1, 0}, {0, 0}, {0, 1}, {5, 5}};
  // Point inside cell (0, 0) of size 10 near its +x edge.
  const fw::Vec2 p{9.0f, 5.0f};
  auto nearest = nearest_cell_within(known, {0, 0}, offsets, 10.0f, p);
  ASSERT_TRUE(nearest);
  EXPECT_EQ(nearest->cell, (CellKey{0, 0}));
  EXPECT_EQ(nearest->distance, 0.0f);
  auto first = first_cell_within(known, {0, 0}, offsets, 10.0f, p);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->cell, (CellKey{1, 0}));  // gap 1, within reach, first in order
  EXPECT_EQ(first->distance, 0.0f + 1.0f);
  // (0, 1) is 5 away: never counts.
  const std::vector<CellKey> only_up = {{0, 1}};
  // The cell starts at 10, so from 4.9 the gap is 5.1, beyond the reach of 2.5.
  EXPECT_FALSE(first_cell_within(known, {0, 0}, only_up, 10.0f, {5.0f, 4.9f}));
  // Exactly 2.5 counts.
  EXPECT_TRUE(first_cell_within(known, {0, 0}, only_up, 10.0f, {5.0f, 7.5f}));
  // A tie keeps the first found.
  const std::set<CellKey> pair = {{0, 0}, {2, 0}};
  const std::vector<CellKey> both = {{2, 0}, {0, 0}};
  // With a size of 4 the cells span 0 to 4 and 8 to 12, so x = 6 lies 2 from each. (2, 0) wins
  // because its offset is listed first.
  auto tie = nearest_cell_within(pair, {0, 0}, both, 4.0f, {6.0f, 2.0f});  // both 2 away
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->cell, (CellKey{2, 0}));
  // Cell (-1, -1) spans -10 to 0 on both axes; the point is 2 outside on the first and inside on
  // the second.
  EXPECT_EQ(square_gap({-1, -1}, 10.0f, {-12.0f, -5.0f}), 2.0f);
}

}  // namespace
}  // namespace kelvo::game::world

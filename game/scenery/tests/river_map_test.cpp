// River map: cells, the even-odd rule, bridges under both flags, malformed
// and oversized layouts, and the built-in map against a scan of every
// polygon.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "fw/testing/fatal.hpp"
#include "kelvo/game/scenery/river_map.hpp"

namespace kelvo::game::rivers {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(RiverMap, cells_floor_in_single_precision_and_saturate) {
  struct Case {
    float v;
    std::int32_t cell;
  } cases[] = {
      {0.0f, 0},      {95.99f, 0},   {96.0f, 1},      {-0.5f, -1},
      {-96.0f, -1},   {-96.01f, -2}, {NaN, 0},        {1e30f, std::numeric_limits<std::int32_t>::max()},
      {-1e30f, std::numeric_limits<std::int32_t>::min()},
  };
  for (const Case& c : cases) EXPECT_EQ(river_cell_of(c.v), c.cell) << c.v;
}

// One 10 x 10 channel at the origin, a second channel across cells 1..2,
// a vehicle bridge over the left half of the first and a footbridge over
// its right half, plus a deck far from any water.
constexpr std::string_view FIXTURE = R"({
  "channels": [
    [[0,0],[10,0],[10,10],[0,10]],
    [[100,0],[250,0],[250,20],[100,20]],
    [[5,30],[10,35],[5,40],[0,35]]
  ],
  "bridges": [
    [true, [[0,4],[5,4],[5,6],[0,6]]],
    [false, [[5,4],[10,4],[10,6],[5,6]]],
    [true, [[500,500],[510,500],[510,510],[500,510]]]
  ]
})";

TEST(RiverMap, answers_water_and_dry_ground_by_table) {
  const RiverMap map = RiverMap::from_text(FIXTURE);
  struct Case {
    const char* what;
    float x, z;
    bool in_channel, dry_any, dry_vehicles;
  } cases[] = {
      {"channel without a bridge", 2, 2, true, false, false},
      {"vehicle bridge over water", 2, 5, true, true, true},
      {"footbridge over water", 7, 5, true, true, false},
      {"bank beside the channel", 12, 5, false, true, true},
      {"deck outside every channel", 505, 505, false, true, true},
      {"second channel in cell 1", 120, 10, true, false, false},
      {"second channel in cell 2", 240, 10, true, false, false},
      {"vertex at the query's z, inside", 2, 35, true, false, false},
      {"vertex at the query's z, left of the polygon", -1, 35, false, true, true},
      {"vertex at the query's z, right of the polygon", 11, 35, false, true, true},
      {"left edge counts as inside", 0, 5, true, true, true},
      {"right edge counts as outside", 10, 2, false, true, true},
      {"NaN lands in cell 0 and meets nothing", NaN, NaN, false, true, true},
      {"cell without polygons", -500, -500, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fw::Vec3 p{c.x, 123.0f, c.z};
    EXPECT_EQ(map.in_channel(p), c.in_channel);
    EXPECT_EQ(map.is_dry_ground(p, false), c.dry_any);
    EXPECT_EQ(map.is_dry_ground(p, true), c.dry_vehicles);
  }
}

TEST(RiverMap, polygons_are_listed_in_every_cell_their_box_touches) {
  const RiverMap map = RiverMap::from_text(FIXTURE);
  const RiverCell* c1 = map.cell_at({1, 0});
  const RiverCell* c2 = map.cell_at({2, 0});
  ASSERT_NE(c1, nullptr);
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(c1->channels, std::vector<std::size_t>{1});
  EXPECT_EQ(c2->channels, std::vector<std::size_t>{1});
  const RiverCell* c0 = map.cell_at({0, 0});
  ASSERT_NE(c0, nullptr);
  EXPECT_EQ(c0->channels, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(c0->bridges, (std::vector<std::size_t>{0, 1}));
  const RiverCell* deck = map.cell_at({5, 5});
  ASSERT_NE(deck, nullptr);
  EXPECT_TRUE(deck->channels.empty());
  EXPECT_EQ(deck->bridges, std::vector<std::size_t>{2});
  // Ordered by x, then z.
  for (std::size_t i = 1; i < map.cells().size(); ++i) EXPECT_LT(map.cells()[i - 1].first, map.cells()[i].first);
  EXPECT_EQ(map.cells().size(), 4u);
}

TEST(RiverMap, a_polygon_near_but_outside_a_cell_is_not_seen_from_it) {
  // The channel reaches x = 95.9 (cell 0); a point at x = 96.5 in cell 1
  // inside its z band never tests it, and is outside it anyway.
  const RiverMap map = RiverMap::from_text(R"({"channels":[[[90,0],[95.9,0],[95.9,10],[90,10]]],"bridges":[]})");
  EXPECT_EQ(map.cell_at({1, 0}), nullptr);
  EXPECT_TRUE(map.in_channel({95.0f, 0.0f, 5.0f}));
  EXPECT_FALSE(map.in_channel({96.5f, 0.0f, 5.0f}));
}

TEST(RiverMap, short_polygons_and_empty_layouts_hold_no_water) {
  const RiverMap one = RiverMap::from_text(R"({"channels":[[[5,5]],[]],"bridges":[]})");
  ASSERT_EQ(one.cells().size(), 1u);  // the one-point polygon registers, the empty one does not
  EXPECT_EQ(one.cells()[0].first, (RiverCellKey{0, 0}));
  EXPECT_EQ(one.cells()[0].second.channels, std::vector<std::size_t>{0});
  EXPECT_FALSE(one.in_channel({5.0f, 0.0f, 5.0f}));
  EXPECT_FALSE(one.in_channel({4.0f, 0.0f, 5.0f}));
  // Two points cross the same edge twice: never inside.
  EXPECT_FALSE(polygon_contains(Polygon{{0, 0}, {10, 10}}, 1.0f, 5.0f));

  const RiverMap empty = RiverMap::from_text(R"({"channels":[],"bridges":[]})");
  EXPECT_TRUE(empty.cells().empty());
  for (float v : {0.0f, -3.0f, 1e6f, NaN}) {
    EXPECT_FALSE(empty.in_channel({v, 0.0f, v}));
    EXPECT_TRUE(empty.is_dry_ground({v, 0.0f, v}, true));
    EXPECT_TRUE(empty.is_dry_ground({v, 0.0f, v}, false));
  }
}

TEST(RiverMap, malformed_or_oversized_layouts_stop_the_program) {
  const char* texts[] = {
      R"({"channels":[]})",
      R"({"bridges":[]})",
      R"({"channels":[],"bridges":[[1,[[0,0],[1,0],[1,1]]]]})",
      R"({"channels":[[[0,0,0],[1,0],[1,1]]],"bridges":[]})",
      R"({"channels":[[[0],[1,0],[1,1]]],"bridges":[]})",
      R"({"channels":[],"bridges":[]} x)",
      R"({"channels":[],"bridges":[]}{})",
      R"([])",
      "",
      // Beyond single precision: an infinite coordinate.
      R"({"channels":[[[0,0],[1e39,0],[1,1]]],"bridges":[]})",
      R"({"channels":[],"bridges":[[true,[[0,0],[-1e300,0],[1,1]]]]})",
      // Finite, but wider than any city: 2,084 and 1,042 cells.
      R"({"channels":[[[0,0],[200000,0],[200000,1],[0,1]]],"bridges":[]})",
      R"({"channels":[],"bridges":[[false,[[0,-50000],[1,50000],[1,1]]]]})",
      R"({"channels":[[[-3e38,-3e38],[3e38,3e38],[0,1]]],"bridges":[]})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FATAL((void)RiverMap::from_text(text), "Invalid Kelvo river layout");
  }
  // Exactly 1,024 cells along an axis is still a layout.
  const RiverMap wide = RiverMap::from_text(R"({"channels":[[[0,0],[98303,0],[98303,1],[0,1]]],"bridges":[]})");
  EXPECT_EQ(wide.cells().size(), 1024u);
}

// The answer of a scan over every polygon of the map.
bool scan_in_channel(const RiverMap& map, float x, float z) {
  for (const Polygon& p : map.channels())
    if (polygon_contains(p, x, z)) return true;
  return false;
}
bool scan_dry(const RiverMap& map, bool over_water, float x, float z, bool vehicles_only) {
  if (!over_water) return true;
  for (const RiverBridge& b : map.bridges()) {
    if (vehicles_only && !b.carries_vehicles) continue;
    if (polygon_contains(b.deck, x, z)) return true;
  }
  return false;
}

TEST(RiverMap, built_in_map_agrees_with_a_scan_of_every_polygon) {
  const RiverMap map = RiverMap::from_embedded();
  ASSERT_FALSE(map.channels().empty());
  ASSERT_FALSE(map.bridges().empty());
  std::mt19937 rng(20261217);
  std::uniform_real_distribution<float> jitter(-40.0f, 40.0f);
  int wet = 0, bridged = 0;
  for (int i = 0; i < 20000; ++i) {
    // Half the points near a random channel corner, half near a deck.
    const Polygon& around = (i % 2 == 0) ? map.channels()[rng() % map.channels().size()]
                                         : map.bridges()[rng() % map.bridges().size()].deck;
    const Vec2& corner = around[rng() % around.size()];
    const float x = corner[0] + jitter(rng), z = corner[1] + jitter(rng);
    const fw::Vec3 p{x, 0.0f, z};
    const bool water = scan_in_channel(map, x, z);
    wet += water;
    ASSERT_EQ(map.in_channel(p), water) << x << ", " << z;
    const bool dry_any = scan_dry(map, water, x, z, false);
    ASSERT_EQ(map.is_dry_ground(p, false), dry_any) << x << ", " << z;
    ASSERT_EQ(map.is_dry_ground(p, true), scan_dry(map, water, x, z, true)) << x << ", " << z;
    bridged += water && dry_any;
  }
  // Exactly on corners and edge midpoints, where the crossing abscissa is
  // rounded: the index's shortcuts must not change an answer.
  for (std::size_t c = 0; c < map.channels().size(); c += 3) {
    const Polygon& quad = map.channels()[c];
    for (std::size_t k = 0; k < quad.size(); ++k) {
      const Vec2& a = quad[k];
      const Vec2& b = quad[(k + 1) % quad.size()];
      for (const Vec2& p : {a, Vec2{(a[0] + b[0]) / 2.0f, (a[1] + b[1]) / 2.0f}}) {
        const bool water = scan_in_channel(map, p[0], p[1]);
        ASSERT_EQ(map.in_channel({p[0], 0.0f, p[1]}), water) << p[0] << ", " << p[1];
        ASSERT_EQ(map.is_dry_ground({p[0], 0.0f, p[1]}, true), scan_dry(map, water, p[0], p[1], true));
      }
    }
  }
  // The sample must exercise all three answers.
  EXPECT_GT(wet, 1000);
  EXPECT_GT(bridged, 100);
}

TEST(RiverMap, built_in_cells_stay_small) {
  const RiverMap map = RiverMap::from_embedded();
  std::size_t most_channels = 0, most_bridges = 0;
  for (const auto& [key, cell] : map.cells()) {
    most_channels = std::max(most_channels, cell.channels.size());
    most_bridges = std::max(most_bridges, cell.bridges.size());
  }
  EXPECT_LE(most_channels, 19u);
  EXPECT_LE(most_bridges, 4u);
}

}  // namespace
}  // namespace kelvo::game::rivers

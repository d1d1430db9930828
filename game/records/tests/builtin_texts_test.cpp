// The built-in texts read with their records and have the shape the game
// relies on.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "kelvo/game/json/document.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/records/car_center.hpp"
#include "kelvo/game/records/firework_score.hpp"
#include "kelvo/game/records/river_layout.hpp"
#include "kelvo/game/records/tile_catalog.hpp"
#include "kelvo/game/records/vehicle_spec.hpp"

namespace kelvo::game {
namespace {

// The catalogs' other keys belong to the world build; these views read only
// what the records here cover.
struct DistrictCatalog {
  std::uint32_t size = 0;
  std::vector<world::DistrictAsset> cells;
};
// Reads cells and vehicles out of the same text in one pass; other keys are skipped.
struct WorldCatalog {
  std::uint32_t size = 0;
  std::vector<world::RawCell> cells;
  std::vector<vehicle::VehicleSpec> vehicles;
};

// Returns the whole file as one string. If the file cannot be opened the result is empty, which
// shows up as a mismatch in the comparison with the built-in text.
std::string read_file(const std::string& name) {
  // Binary mode keeps line ends as they are on every platform. The stand text holds carriage
  // returns, so a translated read would no longer match it.
  std::ifstream f(std::string(KELVO_RECORD_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace
}  // namespace kelvo::game

// A specialization has to stand in a namespace that encloses the template, so the unnamed
// namespace is closed before it and reopened after. It must also come before the first read of
// DistrictCatalog.
template <>
struct kelvo::game::json::RecordTraits<kelvo::game::DistrictCatalog> {
  static constexpr std::string_view name = "DistrictCatalog";
  static constexpr auto fields = std::make_tuple(required("size", &DistrictCatalog::size),
                                                 required("cells", &DistrictCatalog::cells));
};
// All three keys are required, so a catalog without a vehicles table fails to read instead of
// giving an empty list.
template <>
struct kelvo::game::json::RecordTraits<kelvo::game::WorldCatalog> {
  static constexpr std::string_view name = "WorldCatalog";
  static constexpr auto fields =
      std::make_tuple(required("size", &WorldCatalog::size), required("cells", &WorldCatalog::cells),
                      required("vehicles", &WorldCatalog::vehicles));
};

namespace kelvo::game {
namespace {

// Compares bytes, not parsed values, so a change in spacing or key order in either copy fails too.
TEST(BuiltinTexts, generated_files_are_the_texts_held_in_the_program) {
  EXPECT_EQ(read_file("river_layout.json"), builtin::river_layout_json());
  EXPECT_EQ(read_file("district_catalog.json"), builtin::district_catalog_json());
  EXPECT_EQ(read_file("world_catalog.json"), builtin::world_catalog_json());
  EXPECT_EQ(read_file("car_centers.json"), builtin::car_centers_json());
  EXPECT_EQ(read_file("car_center_stand.json"), builtin::car_center_stand_json());
  EXPECT_EQ(read_file("firework_score.json"), builtin::firework_score_json());
  EXPECT_EQ(read_file("street_lamps.json"), builtin::street_lamps_json());
  EXPECT_EQ(read_file("street_benches.json"), builtin::street_benches_json());
}

TEST(BuiltinTexts, river_layout_shape) {
  const std::string_view text = builtin::river_layout_json();
  // The layout is held in compact form, with no whitespace anywhere, not even a final line feed.
  EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string_view::npos);
  EXPECT_TRUE(text.starts_with("{\"channels\":"));
  const auto layout = rivers::read_river_layout(text);
  ASSERT_TRUE(layout.has_value()) << layout.error().to_string();
  EXPECT_EQ(layout->channels.size(), 6767u);
  EXPECT_EQ(layout->bridges.size(), 122u);
  // Leaves 15 of the 122 bridges unflagged.
  EXPECT_EQ(std::count_if(layout->bridges.begin(), layout->bridges.end(), [](const auto& b) { return b.flagged; }), 107);
  // Each low starts very high and each high very low, so the first point replaces all four.
  float x0 = 1e9f, x1 = -1e9f, z0 = 1e9f, z1 = -1e9f;
  for (const auto& c : layout->channels) {
    // Each channel must have exactly four points. ASSERT ends the test at the first one that does
    // not, rather than reporting thousands.
    ASSERT_EQ(c.size(), 4u);
    for (const auto& p : c) {
      x0 = std::min(x0, p[0]), x1 = std::max(x1, p[0]), z0 = std::min(z0, p[1]), z1 = std::max(z1, p[1]);
    }
  }
  for (const auto& b : layout->bridges) ASSERT_EQ(b.deck.size(), 4u);
  // Exact comparison works here because floats hold whole numbers of this size without rounding.
  // The channels span 18519 in x and 27029 in z.
  EXPECT_EQ(x0, -7600.0f);
  EXPECT_EQ(x1, 10919.0f);
  EXPECT_EQ(z0, -16077.0f);
  EXPECT_EQ(z1, 10952.0f);
}

TEST(BuiltinTexts, district_catalog_shape) {
  const auto catalog = json::read_document<DistrictCatalog>(builtin::district_catalog_json());
  ASSERT_TRUE(catalog.has_value()) << catalog.error().to_string();
  EXPECT_EQ(catalog->size, 320u);
  ASSERT_EQ(catalog->cells.size(), 3301u);
  // Collects distinct coordinates; matching its size to the list's 3301 entries later proves that
  // no cell is listed twice.
  std::set<std::array<std::int32_t, 2>> cells;
  std::size_t details = 0;
  for (const auto& c : catalog->cells) {
    cells.insert(c.cell);
    EXPECT_GE(c.cell[0], -37);
    EXPECT_LE(c.cell[0], 37);
    EXPECT_GE(c.cell[1], -51);
    EXPECT_LE(c.cell[1], 64);
    // The name is built from the cell, and a minus sign follows the separator directly: cell -37,
    // -24 gives district-v22--37--24.ksp.
    EXPECT_EQ(c.asset, "district-v22-" + std::to_string(c.cell[0]) + "-" + std::to_string(c.cell[1]) + ".ksp");
    EXPECT_LE(c.bytes, c.upload_bytes);
    // The detail asset is optional, and its name and sizes are only checked where it is present.
    // That holds for 1081 cells, leaving 2220 without one.
    if (c.detail_asset) {
      ++details;
      EXPECT_EQ(*c.detail_asset,
                "district-detail-v17-" + std::to_string(c.cell[0]) + "-" + std::to_string(c.cell[1]) + ".ksp");
      EXPECT_LE(c.detail_bytes, c.detail_upload_bytes);
    }
  }
  EXPECT_EQ(cells.size(), 3301u);
  EXPECT_EQ(details, 1081u);
  EXPECT_TRUE(cells.count({-37, -24}));
  // 309 anchors are null (the record skips the key; count it in the text).
  std::size_t null_anchors = 0;
  // The search resumes one character past the start of each match, so no match is counted twice,
  // and the loop ends when find returns npos.
  for (std::size_t at = 0; (at = builtin::district_catalog_json().find("\"anchor\":null", at)) != std::string_view::npos;
       ++at) {
    ++null_anchors;
  }
  EXPECT_EQ(null_anchors, 309u);
}

// Covers the cells first and then the vehicles, whose wheels and lamps must keep a fixed order and
// left-right symmetry.
TEST(BuiltinTexts, world_catalog_cells_and_vehicle_table) {
  const auto catalog = json::read_document<WorldCatalog>(builtin::world_catalog_json());
  ASSERT_TRUE(catalog.has_value()) << catalog.error().to_string();
  EXPECT_EQ(catalog->size, 48u);
  ASSERT_EQ(catalog->cells.size(), 118u);
  std::set<std::array<std::int32_t, 2>> cells;
  std::size_t details = 0;
  for (const auto& c : catalog->cells) {
    cells.insert(c.cell);
    EXPECT_EQ(c.base.asset, "cell-v11-" + std::to_string(c.cell[0]) + "-" + std::to_string(c.cell[1]) + ".ksp");
    EXPECT_LE(c.base.bytes, c.base.upload_bytes);
    // Here the detail is a nested optional record with its own sizes, unlike the flat detail
    // fields of a district. 117 of the 118 cells have one, so exactly one does not.
    if (c.detail) {
      ++details;
      EXPECT_LE(c.detail->bytes, c.detail->upload_bytes);
    }
  }
  EXPECT_EQ(cells.size(), 118u);
  EXPECT_EQ(details, 117u);

  const auto& vehicles = catalog->vehicles;
  ASSERT_EQ(vehicles.size(), 14u);
  std::set<std::string> ids;
  for (const auto& v : vehicles) {
    ids.insert(v.id);
    // The checks below index wheels 0 to 3 directly, so the count has to be settled first.
    ASSERT_EQ(v.wheels.size(), 4u);
    // Rear right, rear left, front right, front left; the right side is
    // negative x.
    EXPECT_FALSE(v.wheels[0].front);
    EXPECT_FALSE(v.wheels[1].front);
    EXPECT_TRUE(v.wheels[2].front);
    EXPECT_TRUE(v.wheels[3].front);
    EXPECT_LT(v.wheels[0].at[0], 0.0f);
    // Left and right must be exact mirror images. The reference entry's rear right wheel is at x
    // -0.724, so its rear left one must be at 0.724.
    EXPECT_EQ(v.wheels[1].at[0], -v.wheels[0].at[0]);
    EXPECT_LT(v.wheels[2].at[0], 0.0f);
    EXPECT_EQ(v.wheels[3].at[0], -v.wheels[2].at[0]);
    for (const auto& w : v.wheels) {
      // Each wheel centre sits one radius above zero height, so the wheel's lowest point is at
      // height 0.
      EXPECT_EQ(w.at[1], v.radius);
      EXPECT_TRUE(w.upright.has_value());
    }
    // Wheelbase is front z minus rear z. For the reference entry that is 1.3085 - (-1.1365) =
    // 2.445; the small tolerance absorbs float rounding in the subtraction.
    EXPECT_NEAR(v.wheels[2].at[2] - v.wheels[0].at[2], v.wheelbase, 1e-6f);
    ASSERT_TRUE(v.exhaust.has_value());
    // One exhaust per vehicle, placed on the negative x side by the next check. The size is
    // asserted because element 0 is read straight after.
    ASSERT_EQ(v.exhaust->size(), 1u);
    EXPECT_LT((*v.exhaust)[0].at[0], 0.0f);
    // The first lamp is on the right and the second mirrors it in x, the same order as within each
    // wheel pair.
    EXPECT_LT(v.lamps[0][0], 0.0f);
    EXPECT_EQ(v.lamps[1][0], -v.lamps[0][0]);
  }
  // No two vehicles share an id.
  EXPECT_EQ(ids.size(), 14u);
  // The reference entry.
  const auto& first = vehicles[0];
  EXPECT_EQ(first.wheelbase, 2.445f);
  EXPECT_EQ(first.tuning.mass, 1151.0f);
  EXPECT_EQ(first.wheels[0].at, (Vec3{-0.724f, 0.298f, -1.1365f}));
  EXPECT_EQ(first.wheels[2].at, (Vec3{-0.7285f, 0.298f, 1.3085f}));
  EXPECT_EQ((*first.exhaust)[0].at, (Vec3{-0.52204f, 0.212f, -2.073f}));
  EXPECT_EQ(first.headlamp_color, (Vec3{1.0f, 0.94f, 0.78f}));
  // At least one fa name must contain this three-byte sequence, which shows that bytes beyond
  // ASCII survive reading.
  EXPECT_TRUE(std::any_of(vehicles.begin(), vehicles.end(),
                          [](const auto& v) { return v.names.fa.find("\xe2\x80\x8c") != std::string::npos; }));
}

TEST(BuiltinTexts, car_centres_and_stand) {
  const auto list = car_centers::read_car_center_list(builtin::car_centers_json());
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  ASSERT_EQ(list->size(), 5u);
  EXPECT_TRUE(std::any_of(list->begin(), list->end(), [](const auto& c) { return c.id == "squareGarage"; }));
  // Exact equality needs the reader to round the decimal text to the same float as the compiler
  // does for this literal, a negative quarter turn in radians.
  EXPECT_TRUE(std::any_of(list->begin(), list->end(), [](const auto& c) { return c.yaw == -1.5707963267948966f; }));

  const std::string_view stand_text = builtin::car_center_stand_json();
  // The stand text keeps its carriage returns, so reading it also exercises that kind of line end.
  EXPECT_NE(stand_text.find("\r\n"), std::string_view::npos);
  const auto stand = car_centers::read_stand(stand_text);
  ASSERT_TRUE(stand.has_value()) << stand.error().to_string();
  EXPECT_EQ(stand->finishes.size(), 7u);
  EXPECT_EQ(stand->profiles.size(), 15u);
  EXPECT_EQ(stand->strokes.size(), 10u);
  EXPECT_EQ(std::count_if(stand->finishes.begin(), stand->finishes.end(), [](const auto& f) { return f.emissive.has_value(); }), 2);
  EXPECT_EQ(std::count_if(stand->profiles.begin(), stand->profiles.end(), [](const auto& p) { return p.front; }), 3);
  for (const auto& p : stand->profiles) {
    // Finish numbers must stay below 7, the number of finishes counted above; the strokes get the
    // same check. Adding or removing a finish means changing these bounds as well.
    EXPECT_LT(p.finish, 7u);
    EXPECT_GE(p.rings.size(), 3u);
    EXPECT_LE(p.rings.size(), 8u);
  }
  for (const auto& s : stand->strokes) {
    EXPECT_LT(s.finish, 7u);
    EXPECT_EQ(s.repeat, 4u);
    EXPECT_GE(s.points.size(), 2u);
    EXPECT_LE(s.points.size(), 13u);
  }
}

TEST(BuiltinTexts, firework_score_shape) {
  const auto score = shahrdari::read_score(builtin::firework_score_json());
  ASSERT_TRUE(score.has_value()) << score.error().to_string();
  // In milliseconds this is 23 hours and the end is 23.5 hours, a show of 1800000 ms or 30
  // minutes.
  EXPECT_EQ(score->show_start_ms, 82800000u);
  EXPECT_EQ(score->show_end_ms, 84600000u);
  EXPECT_EQ(score->cycle_ms, 48000u);
  // The finale's first cue has this same time, 20 seconds short of the show's full length.
  EXPECT_EQ(score->repeat_until_ms, 1780000u);
  EXPECT_EQ(score->visibility_range, 6500.0f);
  EXPECT_EQ(score->pads.size(), 11u);
  EXPECT_EQ(score->palettes.size(), 6u);
  ASSERT_EQ(score->cues.size(), 77u);
  ASSERT_EQ(score->finale.size(), 30u);
  EXPECT_EQ(score->cues.front().time_ms, 0u);
  // The last repeating cue falls 1470 ms before the 48000 ms cycle ends.
  EXPECT_EQ(score->cues.back().time_ms, 46530u);
  EXPECT_EQ(score->finale.front().time_ms, 1780000u);
  // Times must rise strictly, so two cues in one list may not share a time. Starting at 1 keeps
  // the look back at i - 1 in range.
  for (std::size_t i = 1; i < score->cues.size(); ++i) EXPECT_LT(score->cues[i - 1].time_ms, score->cues[i].time_ms);
  for (std::size_t i = 1; i < score->finale.size(); ++i) EXPECT_LT(score->finale[i - 1].time_ms, score->finale[i].time_ms);
  // Looping over pointers applies the same limits to both lists without copying them.
  for (const auto* list : {&score->cues, &score->finale}) {
    for (const auto& c : *list) {
      // The limits follow the table sizes: 11 pads allow numbers 0 to 10, and 6 palettes allow 0
      // to 5.
      EXPECT_LE(c.pad, 10u);
      EXPECT_LE(c.palette, 5u);
      EXPECT_LE(c.kind, 4u);
      EXPECT_GE(c.param_c, 115u);
      EXPECT_LE(c.param_c, 264u);
    }
  }
}

TEST(BuiltinTexts, firework_score_holds_the_shows_fixed_values) {
  const std::string_view text = builtin::firework_score_json();
  // Fixes the length in bytes, so any edit to the score text that changes its size has to be made
  // here as well.
  EXPECT_EQ(text.size(), 4893u);
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  const auto score = shahrdari::read_score(text);
  ASSERT_TRUE(score.has_value()) << score.error().to_string();
  EXPECT_EQ(score->tower, (Vec3{-29.9f, 21.53f, -8.0f}));
  const std::vector<Vec2> pads = {{-20, -23}, {-12, -49}, {39, -34}, {41, -4}, {66, -21}, {-26, 4},
                                  {18, -17},  {-36, -37}, {8, 14},   {26, -53}, {54, 10}};
  EXPECT_EQ(score->pads, pads);
  const std::vector<std::array<std::string, 3>> palettes = {
      {"#ffb849", "#ffe4a1", "#ff6130"}, {"#ff4278", "#ffb8d4", "#fc6e36"}, {"#47e3ff", "#9d87ff", "#d0f8ff"},
      {"#63ffd4", "#bfff7d", "#55aaff"}, {"#a76aff", "#f285ff", "#ffcf74"}, {"#ffe2a0", "#fff4d8", "#6db9ff"}};
  EXPECT_EQ(score->palettes, palettes);
  using shahrdari::Cue;
  // The order is time, pad, param_a to param_d, kind, palette. The second cue is thus at 340 ms on
  // pad 9, of kind 1 with palette 2.
  const Cue first[] = {{0, 0, -31, -25, 151, 34, 0, 0},
                       {340, 9, 47, -67, 122, 23, 1, 2},
                       {680, 5, -48, 16, 136, 31, 3, 1},
                       {1200, 2, 64, -43, 116, 25, 1, 3}};
  // Asserted again because each test may run alone, and the loop and the back and front calls
  // below need filled lists.
  ASSERT_EQ(score->cues.size(), 77u);
  ASSERT_EQ(score->finale.size(), 30u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(score->cues[i], first[i]) << i;
  EXPECT_EQ(score->cues.back(), (Cue{46530, 0, -51, -29, 206, 50, 0, 5}));
  EXPECT_EQ(score->finale.front(), (Cue{1780000, 7, -65, -51, 137, 34, 3, 2}));
  EXPECT_EQ(score->finale.back(), (Cue{1792300, 6, 1, -22, 264, 82, 2, 0}));
  // Tracks the lowest and highest value seen; the inverted start values make the first add set
  // both.
  struct Range {
    float lo = 1e9f, hi = -1e9f;
    void add(float v) { lo = std::min(lo, v), hi = std::max(hi, v); }
  } x, z, height, radius;
  std::array<int, 5> kinds{}, finale_kinds{};
  // The kind is used directly as an index into five counters, so it has to be 0 to 4.
  for (const Cue& c : score->cues) kinds[c.kind]++;
  for (const Cue& c : score->finale) finale_kinds[c.kind]++;
  for (const auto* list : {&score->cues, &score->finale}) {
    for (const Cue& c : *list) {
      x.add(c.param_a), z.add(c.param_b), height.add(static_cast<float>(c.param_c)), radius.add(c.param_d);
    }
  }
  // The counts add up to the list sizes: 16 + 15 + 13 + 15 + 18 = 77 here, and 6 + 7 + 4 + 5 + 8 =
  // 30 for the finale.
  EXPECT_EQ(kinds, (std::array<int, 5>{16, 15, 13, 15, 18}));
  EXPECT_EQ(finale_kinds, (std::array<int, 5>{6, 7, 4, 5, 8}));
  // These bounds must be met exactly across both lists, not just respected. The finale's last cue,
  // with 264 and 82, sets the upper ends of height and radius.
  EXPECT_EQ(x.lo, -86.0f);
  EXPECT_EQ(x.hi, 99.0f);
  EXPECT_EQ(z.lo, -83.0f);
  EXPECT_EQ(z.hi, 51.0f);
  EXPECT_EQ(height.lo, 115.0f);
  EXPECT_EQ(height.hi, 264.0f);
  EXPECT_EQ(radius.lo, 23.0f);
  EXPECT_EQ(radius.hi, 82.0f);
}

}  // namespace
}  // namespace kelvo::game

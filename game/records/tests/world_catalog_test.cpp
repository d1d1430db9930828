// The two catalog records: keys, defaults, fixture arrays and refusals.

#include <gtest/gtest.h>

#include "kelvo/game/records/world_catalog.hpp"

namespace kelvo::game::world {
namespace {

// This text holds just four keys. The first test reads it to show what the other members become
// when their keys are absent, and the refusals below show that neither ground nor walls can be
// left out.
constexpr std::string_view MINIMAL = R"({"size":48,"cells":[],"walls":[],"ground":"ground-v11.ksp"})";

TEST(WorldCatalog, game_catalog_keys_defaults_and_extras) {
  const auto minimal = read_game_catalog(MINIMAL);
  ASSERT_TRUE(minimal.has_value()) << minimal.error().to_string();
  EXPECT_EQ(minimal->size, 48.0);
  EXPECT_EQ(minimal->ground, "ground-v11.ksp");
  EXPECT_TRUE(minimal->vehicles.empty());
  EXPECT_TRUE(minimal->trunks.empty());
  EXPECT_FALSE(minimal->car_body.has_value());

  // The keys stand in a different order from MINIMAL here, so this read also shows that members
  // are matched by key and not by position.
  const auto full = read_game_catalog(R"({"coverage":[-384,-240,192,240],"streetLights":[[1,2,3,4]],
    "size":48.5,"ground":"g.ksp","walls":[[1,2,3,0.5,4]],"trunks":[[1,0,2,0.3,5]],
    "windowLights":[[1,2,3,0.25,2]],"civicLeds":[[[1,2,3],[0,0,1],4]],
    "cells":[{"cell":[-3,2],"asset":"cell-v11--3-2.ksp","bytes":10,"detail":null}],
    "carBody":"body.ksp","tire":"tire.ksp","wheels":[{"asset":"w.ksp","at":[1,0.3,1],"front":true}]})");
  ASSERT_TRUE(full.has_value()) << full.error().to_string();
  // The extra parentheses keep the commas inside the braces from being taken as macro argument
  // separators.
  EXPECT_EQ(full->walls.at(0), (WallRecord{1, 2, 3, 0.5f, 4}));
  // 0.3 has no exact binary form, so this equality holds only if the element was stored as a
  // 32-bit float; a double 0.3 would differ from 0.3f.
  EXPECT_EQ(full->trunks.at(0)[3], 0.3f);
  EXPECT_EQ(full->window_lights.at(0)[4], 2.0f);
  EXPECT_EQ(full->civic_leds.at(0), (CivicLed{{1, 2, 3}, {0, 0, 1}, 4}));
  EXPECT_EQ(full->cells.at(0).cell, (std::array<std::int32_t, 2>{-3, 2}));
  // The cell gives bytes but no upload size. A game catalog accepts that and leaves 0, while the
  // district index below refuses a cell without `uploadBytes`.
  EXPECT_EQ(full->cells.at(0).base.upload_bytes, 0u);
  EXPECT_FALSE(full->cells.at(0).detail.has_value());
  EXPECT_EQ(full->car_body, "body.ksp");
  ASSERT_EQ(full->wheels.size(), 1u);
}

TEST(WorldCatalog, refusals) {
  struct Case {
    const char* what;
    std::string_view text;
    // An empty message means that only the failure is checked and its wording is left open.
    std::string_view message;
  };
  const Case cases[] = {
      {"no ground", R"({"size":48,"cells":[],"walls":[]})", "missing field `ground`"},
      {"no walls", R"({"size":48,"cells":[],"ground":"g"})", "missing field `walls`"},
      {"repeated size", R"({"size":48,"size":48,"cells":[],"walls":[],"ground":"g"})", "duplicate field `size`"},
      {"wall of four numbers", R"({"size":48,"cells":[],"walls":[[1,2,3,4]],"ground":"g"})", ""},
      {"trailing characters", R"({"size":48,"cells":[],"walls":[],"ground":"g"} x)", ""},
  };
  for (const Case& c : cases) {
    const auto r = read_game_catalog(c.text);
    // This has to stop the test on an unexpected success, because error() below may be used only
    // on a failed result.
    ASSERT_FALSE(r.has_value()) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
  }
}

TEST(WorldCatalog, district_index) {
  const auto index = read_district_index(R"({"size":320,"cells":[
    {"cell":[-37,-24],"asset":"district-v22--37--24.ksp","bytes":5,"uploadBytes":9,"anchor":[1,2,3]},
    {"cell":[1,1],"asset":"a","bytes":5,"uploadBytes":9,"detailAsset":"d","anchor":null}]})");
  ASSERT_TRUE(index.has_value()) << index.error().to_string();
  EXPECT_EQ(index->size, 320.0f);
  // The checks below index both cells without a bounds check, so a wrong count must end the test
  // here.
  ASSERT_EQ(index->cells.size(), 2u);
  EXPECT_FALSE(index->cells[0].detail_asset.has_value());
  EXPECT_EQ(index->cells[1].detail_asset, "d");
  // The second cell names a detail asset but no byte count for it, and the count stays 0 without
  // an error.
  EXPECT_EQ(index->cells[1].detail_bytes, 0u);
  const auto missing = read_district_index(R"({"size":320,"cells":[{"cell":[1,1],"asset":"a","bytes":5}]})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `uploadBytes`");
}

}  // namespace
}  // namespace kelvo::game::world

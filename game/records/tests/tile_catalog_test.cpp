// World-catalog entries (flattened base, nested detail) and district
// entries (flat detail keys).

#include <gtest/gtest.h>

#include "expect_read.hpp"
#include "kelvo/game/records/tile_catalog.hpp"

namespace kelvo::game::world {
namespace {

using testing::col;
using testing::must_read;

TEST(TileCatalog, world_entry_reads_base_at_its_own_level_and_optional_detail) {
  // Each text is paired with the cell it must yield. An absent uploadBytes reads as 0, both in the
  // entry and in its detail. The detail may be an object or an array, and an array of two elements
  // leaves uploadBytes at 0 as well. A null detail equals an absent one.
  const struct {
    const char* text;
    RawCell want;
  } cases[] = {
      {R"({"cell":[-3,2],"bytes":10,"uploadBytes":20,"asset":"cell-v11--3-2.zuz"})",
       {{-3, 2}, {"cell-v11--3-2.zuz", 10, 20}, std::nullopt}},
      {R"({"cell":[0,0],"asset":"a","bytes":1,"uploadBytes":2,"detail":null})", {{0, 0}, {"a", 1, 2}, std::nullopt}},
      {R"({"cell":[1,4],"asset":"a","bytes":1,"detail":{"bytes":7,"asset":"d"}})",
       {{1, 4}, {"a", 1, 0}, TileAsset{"d", 7, 0}}},
      {R"({"detail":["detail-v11-1-4.zuz",99],"asset":"a","bytes":1,"cell":[1,4]})",
       {{1, 4}, {"a", 1, 0}, TileAsset{"detail-v11-1-4.zuz", 99, 0}}},
      // Undeclared keys of any well-formed value are dropped.
      {R"({"cell":[1,4],"asset":"a","note":{"x":[1,{"y":null}]},"bytes":5,"note":"again"})",
       {{1, 4}, {"a", 5, 0}, std::nullopt}},
      // No consistency checks: bytes above uploadBytes, an empty name.
      {R"({"cell":[2147483647,-2147483648],"asset":"","bytes":9,"uploadBytes":1})",
       {{2147483647, -2147483648}, {"", 9, 1}, std::nullopt}},
  };
  for (const auto& c : cases) {
    // Adds the input text to any failure reported inside this iteration, including those raised
    // within must_read.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(must_read<RawCell>(c.text), c.want);
  }
}

TEST(TileCatalog, world_entry_failures) {
  // A repeated key fails even when both values are equal. The needle passed to col includes the
  // closing brace, so that it matches the second asset and not the first.
  const std::string dup_asset = R"({"cell":[0,0],"asset":"a","bytes":1,"asset":"a"})";
  // A null still counts as having seen the key, so a second detail is a duplicate and not a first
  // value.
  const std::string dup_detail = R"({"cell":[0,0],"asset":"a","bytes":1,"detail":null,"detail":null})";
  const std::string bad_bytes = R"({"cell":[0,0],"asset":"a","bytes":"12"})";
  // bytes has the wrong type near the start, yet the expected error is the broken array at the
  // end. Type errors in asset, bytes and uploadBytes must therefore wait until the whole object
  // has been scanned; reporting them at once would break this case.
  const std::string late_syntax = R"({"bytes":"12","cell":[0,0],"asset":"a","x":[1,}]})";
  // The object is one level and the 127 arrays bring the total to 128, where the limit strikes.
  // The failing bracket is the last opening one, hence the 126 added to the column of the first.
  // Skipped values are held to the limit too.
  const std::string deep_extra = R"({"cell":[0,0],"asset":"a","bytes":1,"x":)" + std::string(127, '[') +
                                 std::string(127, ']') + "}";
  // Unlike its detail, the entry itself has no array form. Errors in cell come up directly: the
  // oversized coordinate is reported although asset and bytes are absent as well. When several
  // members are missing, cell is named before asset.
  testing::expect_failures<RawCell>({
      {"array form", R"([[0,0],"a",1])", {"invalid type: sequence, expected struct RawCell", 1, 1}},
      {"string", R"("cell")", {"invalid type: string \"cell\", expected struct RawCell", 1, 1}},
      {"asset twice", dup_asset, {"duplicate field `asset`", 1, col(dup_asset, R"("asset":"a"})")}},
      {"cell twice", R"({"cell":[0,0],"cell":[0,0]})", {"duplicate field `cell`", 1, 15}},
      {"detail twice after null", dup_detail, {"duplicate field `detail`", 1, col(dup_detail, R"("detail":null})")}},
      {"no cell, no asset", R"({"bytes":1})", {"missing field `cell`", 1, 11}},
      {"no asset", R"({"cell":[0,0],"bytes":1})", {"missing field `asset`", 1, 24}},
      {"no bytes", R"({"cell":[0,0],"asset":"a"})", {"missing field `bytes`", 1, 26}},
      {"bytes a string", bad_bytes, {"invalid type: string \"12\", expected u64", 1, col(bad_bytes, R"("12")")}},
      {"malformed later beats a bad base", late_syntax, {"expected value", 1, col(late_syntax, "}]}")}},
      {"extra value too deep", deep_extra, {"recursion limit exceeded", 1, col(deep_extra, std::string(127, '[')) + 126}},
      {"detail of wrong type", R"({"cell":[0,0],"asset":"a","bytes":1,"detail":5})",
       {"invalid type: integer `5`, expected struct TileAsset", 1, 46}},
      {"detail without bytes", R"({"cell":[0,0],"asset":"a","bytes":1,"detail":{"asset":"d"}})",
       {"missing field `bytes`", 1, 58}},
      {"detail array too short", R"({"cell":[0,0],"asset":"a","bytes":1,"detail":["d"]})",
       {"invalid length 1, expected struct TileAsset with 3 elements", 1, 50}},
      {"cell of three", R"({"cell":[0,0,0],"asset":"a","bytes":1})", {"trailing characters", 1, 14}},
      {"cell of one", R"({"cell":[0],"asset":"a","bytes":1})", {"invalid length 1, expected an array of length 2", 1, 11}},
      {"coordinate too large", R"({"cell":[3000000000,0]})",
       {"invalid value: integer `3000000000`, expected i32", 1, 10}},
      {"negative bytes", R"({"cell":[0,0],"asset":"a","bytes":-1})", {"invalid value: integer `-1`, expected u64", 1, 35}},
      {"bytes with fraction", R"({"cell":[0,0],"asset":"a","bytes":1.5})",
       {"invalid type: floating point `1.5`, expected u64", 1, 35}},
  });
}

TEST(TileCatalog, district_entry_keeps_its_detail_fields_independent) {
  // The flat detail keys do not depend on each other: detailBytes may be 3 while detailAsset is
  // absent, and absent sizes read as 0. anchor is dropped whether it is null or an array. In array
  // form the first four elements are required and the last three may be cut off from the end, with
  // null standing in for a skipped detailAsset.
  const struct {
    const char* text;
    DistrictAsset want;
  } cases[] = {
      {R"({"cell":[-37,-24],"asset":"district-v22--37--24.zuz","bytes":5,"uploadBytes":8,"anchor":null})",
       {{-37, -24}, "district-v22--37--24.zuz", 5, 8, std::nullopt, 0, 0}},
      {R"({"anchor":[1.5,0,-2],"cell":[1,2],"asset":"a","bytes":5,"uploadBytes":8,"detailAsset":"d","detailBytes":3,"detailUploadBytes":4})",
       {{1, 2}, "a", 5, 8, "d", 3, 4}},
      {R"({"cell":[1,2],"asset":"a","bytes":5,"uploadBytes":8,"detailBytes":3})", {{1, 2}, "a", 5, 8, std::nullopt, 3, 0}},
      {R"({"cell":[1,2],"asset":"a","bytes":5,"uploadBytes":8,"detailAsset":null,"detailUploadBytes":6})",
       {{1, 2}, "a", 5, 8, std::nullopt, 0, 6}},
      {R"([[1,2],"a",5,8])", {{1, 2}, "a", 5, 8, std::nullopt, 0, 0}},
      {R"([[1,2],"a",5,8,"d"])", {{1, 2}, "a", 5, 8, "d", 0, 0}},
      {R"([[1,2],"a",5,8,null,3,4])", {{1, 2}, "a", 5, 8, std::nullopt, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(must_read<DistrictAsset>(c.text), c.want);
  }
}

TEST(TileCatalog, district_entry_failures) {
  // uploadBytes is required here, whereas a world entry defaults it to 0. An array of three
  // reports all 7 elements as expected, although four would be enough to read.
  testing::expect_failures<DistrictAsset>({
      {"no uploadBytes", R"({"cell":[1,2],"asset":"a","bytes":5})", {"missing field `uploadBytes`", 1, 36}},
      {"no cell first", R"({"asset":"a"})", {"missing field `cell`", 1, 13}},
      {"array of three", R"([[1,2],"a",5])", {"invalid length 3, expected struct DistrictAsset with 7 elements", 1, 13}},
      {"array of eight", R"([[1,2],"a",5,8,null,3,4,0])", {"trailing characters", 1, 25}},
      {"detailAsset twice after null", R"({"detailAsset":null,"detailAsset":"d"})",
       {"duplicate field `detailAsset`", 1, 21}},
      {"detailAsset a number", R"({"detailAsset":5})", {"invalid type: integer `5`, expected a string", 1, 16}},
  });
}

TEST(TileCatalog, list_reader_keeps_document_order_and_fails_whole) {
  // Array and object records may be mixed within one list.
  const auto cells = read_district_assets(R"([[[0,0],"a",1,1],{"cell":[0,1],"asset":"b","bytes":2,"uploadBytes":2}])");
  ASSERT_TRUE(cells.has_value());
  ASSERT_EQ(cells->size(), 2u);
  EXPECT_EQ((*cells)[1].asset, "b");
  const auto bad = read_raw_cells("[{\"cell\":[0,0],\"asset\":\"a\",\"bytes\":1},\n {\"cell\":[0,0]}]");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "missing field `asset`");
  EXPECT_EQ(bad.error().line, 2u);
  EXPECT_EQ(bad.error().column, 15u);
}

// A member is found either by its exact, case-sensitive key or by its position in the array form;
// both ways give the same index.
TEST(TileCatalog, asset_member_matcher_names_three_members) {
  EXPECT_EQ(tile_asset_member("asset"), 0u);
  EXPECT_EQ(tile_asset_member("bytes"), 1u);
  EXPECT_EQ(tile_asset_member("uploadBytes"), 2u);
  EXPECT_EQ(tile_asset_member("Asset"), std::nullopt);
  EXPECT_EQ(tile_asset_member("detail"), std::nullopt);
  // The explicit type selects the lookup by position. A bare 0 would be an int that is also a null
  // pointer constant.
  EXPECT_EQ(tile_asset_member(std::uint64_t{0}), 0u);
  EXPECT_EQ(tile_asset_member(std::uint64_t{2}), 2u);
  // One past the last member gives no match, which lets a caller tell an extra element from a
  // known one.
  EXPECT_EQ(tile_asset_member(std::uint64_t{3}), std::nullopt);
}

}  // namespace
}  // namespace kelvo::game::world

#pragma once
// Tile entries of the two built-in tile catalogs. The world catalog writes
// an entry's base asset at the entry's own level and its detail as a nested
// asset (`RawCell`); the district catalog writes both flat
// (`DistrictAsset`). Nothing is range-checked here: the world build owns
// the size limits and coordinate bounds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/game/json/record.hpp"

namespace kelvo::game::world {

// One asset name with its two sizes.
struct TileAsset {
  std::string asset;
  std::uint64_t bytes = 0;
  std::uint64_t upload_bytes = 0;  // absent gives 0
  friend bool operator==(const TileAsset&, const TileAsset&) = default;
};

// One entry of the world catalog's `cells`: object form only, the base
// asset's keys flattened into the entry.
struct RawCell {
  std::array<std::int32_t, 2> cell{};
  TileAsset base;
  std::optional<TileAsset> detail;
  friend bool operator==(const RawCell&, const RawCell&) = default;
};

// One entry of the district catalog's `cells`. The three detail members are
// independent: the sizes are kept whether or not a detail asset is named.
struct DistrictAsset {
  std::array<std::int32_t, 2> cell{};
  std::string asset;
  std::uint64_t bytes = 0;
  std::uint64_t upload_bytes = 0;
  std::optional<std::string> detail_asset;
  std::uint64_t detail_bytes = 0;
  std::uint64_t detail_upload_bytes = 0;
  friend bool operator==(const DistrictAsset&, const DistrictAsset&) = default;
};

// The member matcher of the flattened asset reference: "asset", "bytes" and
// "uploadBytes" are members 0, 1 and 2; every other key is undeclared. A
// member index given as a number names the same members; 3 and above are
// undeclared.
std::optional<std::size_t> tile_asset_member(std::string_view key);
std::optional<std::size_t> tile_asset_member(std::uint64_t index);

fw::Expected<std::vector<RawCell>, json::Error> read_raw_cells(std::string_view text);
fw::Expected<std::vector<DistrictAsset>, json::Error> read_district_assets(std::string_view text);

}  // namespace kelvo::game::world

namespace kelvo::game::json {

template <>
struct RecordTraits<world::TileAsset> {
  static constexpr std::string_view name = "TileAsset";
  static constexpr auto fields = std::make_tuple(required("asset", &world::TileAsset::asset),
                                                 required("bytes", &world::TileAsset::bytes),
                                                 defaulted("uploadBytes", &world::TileAsset::upload_bytes));
};

template <>
struct RecordTraits<world::DistrictAsset> {
  static constexpr std::string_view name = "DistrictAsset";
  static constexpr auto fields = std::make_tuple(
      required("cell", &world::DistrictAsset::cell), required("asset", &world::DistrictAsset::asset),
      required("bytes", &world::DistrictAsset::bytes),
      required("uploadBytes", &world::DistrictAsset::upload_bytes),
      defaulted("detailAsset", &world::DistrictAsset::detail_asset),
      defaulted("detailBytes", &world::DistrictAsset::detail_bytes),
      defaulted("detailUploadBytes", &world::DistrictAsset::detail_upload_bytes));
};

// RawCell takes over the members of its base asset, so it is read by hand:
// object form only.
template <>
struct Codec<world::RawCell> {
  static bool read(Reader& r, world::RawCell& out);
};

}  // namespace kelvo::game::json

#pragma once
// The generated city: a deterministic ".ksp" file for every mesh name the
// catalogs use (ground, ground cells and their detail layers, districts and
// their detail layers, vehicle parts) and the city overview ".kom". Each
// file's content follows from its name alone, so the record generator (which
// writes the sizes into the catalogs) and the asset generator (which writes
// the files) always agree.
//
// Meshes are small on purpose: a few boxes and quads per cell, so the whole
// asset root stays in the tens of megabytes and is made in seconds.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::tools::city_assets {

// The file of a mesh name, or none for a name no rule covers (names must
// end in ".ksp").
std::optional<std::vector<std::uint8_t>> mesh_file(std::string_view name);

// Bytes the file's part meshes take once uploaded: per part, the vertex
// size of its attributes times its vertex count plus its index bytes.
// None when the file does not decode.
std::optional<std::uint64_t> upload_bytes(std::span<const std::uint8_t> file);

// Every mesh name the two catalog texts hold (tiles, details, the ground,
// vehicle parts), sorted. Throws on text that is not JSON.
std::set<std::string> catalog_mesh_names(std::string_view world_catalog, std::string_view district_index);

// "city-overview.kom": the map of the city the two catalog texts lay out,
// drawn flat from above as the streamed meshes are: the land, each
// district's ground, roads, roofs and pond, the ground grid's grass, streets
// and paving and each ground cell's street and roofs. Throws on text that is
// not JSON or lacks the catalogs' "cells".
std::vector<std::uint8_t> overview_file(std::string_view world_catalog, std::string_view district_index);

}  // namespace kelvo::tools::city_assets

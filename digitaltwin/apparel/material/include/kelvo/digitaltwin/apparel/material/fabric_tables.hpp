#pragma once
// The built-in fabric tables, generated at build time and linked in as
// read-only bytes: four 64 x 64 detail tables and five 256 x 256 authored
// fabric tables, 4 bytes a texel, row by row.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kelvo::apparel::material {

inline constexpr std::size_t DETAIL_TABLE_SIDE = 64;
inline constexpr std::size_t DETAIL_TABLE_BYTES = DETAIL_TABLE_SIDE * DETAIL_TABLE_SIDE * 4;
inline constexpr std::size_t AUTHORED_TABLE_SIDE = 256;
inline constexpr std::size_t AUTHORED_TABLE_BYTES = AUTHORED_TABLE_SIDE * AUTHORED_TABLE_SIDE * 4;

using DetailTable = std::span<const std::uint8_t, DETAIL_TABLE_BYTES>;
using AuthoredTable = std::span<const std::uint8_t, AUTHORED_TABLE_BYTES>;

// The detail table of knit, wool, denim or satin; none for other kinds.
// R modulates the albedo, G and B are a detail normal (byte / 255 x 2 - 1),
// A offsets the roughness.
std::optional<DetailTable> detail_table(std::uint8_t fabric_kind) noexcept;

// R albedo, G and B the normal (byte / 127.5 - 1), A perceptual roughness.
enum class AuthoredFabric : std::uint8_t { TopMain, TopTrim, CoatMain, CoatTrim, Jeans };
AuthoredTable authored_table(AuthoredFabric which) noexcept;
// How many times authored_table has been called in this run (a cached
// material reads no table).
std::size_t authored_table_reads() noexcept;

}  // namespace kelvo::apparel::material

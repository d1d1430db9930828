#pragma once
// The built-in garment catalog: 300 rows, 50 in each of six slots, parsed
// once on first use from the text tables compiled into the program and
// read-only (and never freed) afterwards. A broken built-in table is a
// fatal stop naming what is wrong; an id that names no row is just none.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"

namespace kelvo::apparel {

using garments::GarmentKind;
using garments::GarmentSlot;
using garments::GarmentSpec;

inline constexpr std::size_t SLOT_COUNT = 6;
inline constexpr std::size_t ROWS_PER_SLOT = garments::ROWS_PER_SLOT;
inline constexpr std::array<std::string_view, SLOT_COUNT> SLOT_PREFIXES = {"TOP", "COA", "TRS", "SHO", "HAT", "BPK"};
// Fabric words by FabricKind byte.
inline constexpr std::array<std::string_view, 17> FABRIC_WORDS = {
    "cotton", "knit",  "openknit", "linen", "wool", "denim",    "leather", "suede", "satin",
    "synthetic", "mesh", "cord",   "straw", "pile", "jacquard", "rubber",  "fur"};

// The two texts of every slot, in slot order: the English rows and the
// Persian labels.
struct CatalogTables {
  std::array<std::string_view, SLOT_COUNT> english;
  std::array<std::string_view, SLOT_COUNT> labels;
};

// The tables built into the program.
CatalogTables builtin_catalog_tables() noexcept;

// A parsed catalog: 300 rows in global order (slot * 50 + row).
struct Catalog {
  std::vector<GarmentSpec> rows;

  std::span<const GarmentSpec> slot(GarmentSlot s) const noexcept {
    return std::span<const GarmentSpec>(rows).subspan(static_cast<std::size_t>(s) * ROWS_PER_SLOT, ROWS_PER_SLOT);
  }
};

// Parses the six slots of `tables`; every check that fails stops the
// program. Pure: the built-in catalog is this applied once to the built-in
// tables, and tests feed broken texts.
Catalog load_catalog(const CatalogTables& tables);

// One row: row `row` of slot `slot` from its English line and label line.
GarmentSpec parse_catalog_row(GarmentSlot slot, std::size_t row, std::string_view english, std::string_view label);

// The built-in catalog, parsed on the first call from any thread
// (concurrent first callers wait for the one that parses).
const Catalog& builtin_catalog();

// The 50 rows of one slot of the built-in catalog.
std::span<const GarmentSpec> catalog_slot(GarmentSlot slot);

// All 300 rows as the garment builders' by-index view.
garments::GarmentCatalog catalog_rows();

// An id exactly as the table writes it ("TOP-01") to its slot and row
// index; none for anything else.
std::optional<std::pair<GarmentSlot, std::size_t>> parse_garment_id(std::string_view id);

// The rows of one slot of the built-in catalog as pointers, in row order.
std::vector<const GarmentSpec*> slot_rows(GarmentSlot slot);

// The row an id names, or null.
const GarmentSpec* find_garment(std::string_view id);

// Hexadecimal RGB ("e4ded1", "+FF") to linear RGB; a malformed text stops
// the program.
fw::Vec3 parse_hex_color(std::string_view text);

}  // namespace kelvo::apparel

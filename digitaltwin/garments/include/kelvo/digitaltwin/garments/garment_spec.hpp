#pragma once
// One row of the garment catalog as garment construction reads it, and a
// read-only view of the catalog by global row index. The catalog's text rows
// and their parsing belong to the apparel subsystem; this is the record only.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fw/math/vec3.hpp"

namespace kelvo::garments {

enum class GarmentKind : std::uint8_t { TopOrCoat = 0, Trousers = 1, Shoes = 2, Hat = 3, Backpack = 4 };

// Catalog slots, 50 rows each: global row index = slot * 50 + position.
enum class GarmentSlot : std::uint8_t { Top = 0, Coat = 1, Trousers = 2, Shoes = 3, Hat = 4, Backpack = 5 };

inline constexpr std::uint32_t ROWS_PER_SLOT = 50;
inline constexpr std::uint32_t CATALOG_ROWS = 300;

struct GarmentSpec {
  // Six characters: slot letters, dash, two-digit row number ("TOP-01").
  std::string identifier;
  std::uint8_t slot = 0;
  // Kept as the raw byte: an unknown kind must still reach the dispatcher.
  std::uint8_t kind = 0;
  // The row's numbers in catalog order; their meaning is the slot's.
  // TOP/COA: n1 hem height (m), n2 ease factor, n3 sleeve length as a
  // fraction of the arm (0 sleeveless). TRS: n1 waist height (m), n2 hem
  // height (m), n3 thigh width factor, n4 hem width factor (trousers_params
  // names them). SHO: n1 sole height (m), n2 shaft height (m), n3 size.
  // BPK: n1 height, n2 width, n3 depth. HAT: its size and crown height.
  float n1 = 0.0f, n2 = 0.0f, n3 = 0.0f, n4 = 0.0f;
  // Shape or neckline word; empty for trousers.
  std::string shape;
  // '+'-separated feature words.
  std::string features;
  // Fabric code 0..16 (cotton .. fur).
  std::uint8_t fabric = 0;
  fw::Vec3 color{};
  fw::Vec3 accent{};
  // Global row index 0..299; selects the row's GarmentDataRow.
  std::uint16_t row_index = 0;
  // Display names from the catalog's English and Persian tables.
  std::string name;
  std::string name_fa;
  // Index of the row's appearance record; always equal to row_index.
  std::uint64_t appearance = 0;

  // Whole-entry match in the '+'-separated feature list.
  bool has_feature(std::string_view word) const noexcept;
  // The two characters after the dash ("01".."50"), or "" for a short id.
  std::string_view row_number() const noexcept;
  // A coat-slot row whose features hold both "double" and "tailored".
  bool is_double_tailored_coat() const noexcept;
};

// Whole-entry test over a '+'-separated list; an empty list holds no word.
bool feature_list_has(std::string_view features, std::string_view word) noexcept;

// Read-only catalog rows in global order; rows not present read as absent.
struct GarmentCatalog {
  std::span<const GarmentSpec> rows;

  const GarmentSpec* row(std::uint32_t global_index) const noexcept {
    return global_index < rows.size() ? &rows[global_index] : nullptr;
  }
};

}  // namespace kelvo::garments

#pragma once
// One row of the garment catalog as garment construction reads it, and a
// read-only view of the catalog by global row index. The catalog's text rows
// and their parsing belong to the apparel subsystem; this is the record only.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "fw/math/vec3.hpp"

namespace kelvo::garments {

enum class GarmentKind : std::uint8_t { TopOrCoat = 0, Trousers = 1, Shoes = 2, Hat = 3, Backpack = 4 };

// Catalog slots, 50 rows each: global row index = slot * 50 + position.
enum class GarmentSlot : std::uint8_t { Top = 0, Coat = 1, Trousers = 2, Shoes = 3, Hat = 4, Backpack = 5 };

inline constexpr std::uint32_t ROWS_PER_SLOT = 50;
inline constexpr std::uint32_t CATALOG_ROWS = 300;

// TOP and COA rows.
struct UpperNumbers {
  float hem_height = 0.0f;     // m above the ground
  float ease = 0.0f;           // girth factor around the torso; 1 = the body's own
  float sleeve_length = 0.0f;  // fraction of the arm: 0 sleeveless, 1 to the wrist
};

// TRS rows.
struct TrousersNumbers {
  float waist_height = 0.0f;  // m above the ground, the waistband
  float hem_height = 0.0f;    // m above the ground, the leg hem; the legs run from here up
  float leg_ease = 0.0f;      // girth factor of the upper leg; 1 = the body's own thigh
  float hem_ease = 0.0f;      // girth factor of the leg opening; at or above boot_threshold it goes over a boot
};

// SHO rows.
struct ShoeNumbers {
  float sole_height = 0.0f;    // m, sole thickness
  float collar_height = 0.0f;  // m above the ground, the top edge; 0.13 or more is a boot shaft
  float width = 0.0f;          // width factor of the last
};

// HAT rows.
struct HatNumbers {
  float crown_height = 0.0f;  // m; hat_measures turns it into the drawn crown per shape
  float brim_width = 0.0f;    // m, 0 for none
  float size = 0.0f;          // size factor around the head
};

// BPK rows.
struct BackpackNumbers {
  float height = 0.0f;  // m
  float width = 0.0f;   // m
  float depth = 0.0f;   // m
};

// Alternatives in GarmentKind order (TopOrCoat .. Backpack).
using GarmentNumbers = std::variant<UpperNumbers, TrousersNumbers, ShoeNumbers, HatNumbers, BackpackNumbers>;

struct GarmentSpec {
  // Six characters: slot letters, dash, two-digit row number ("TOP-01").
  std::string identifier;
  std::uint8_t slot = 0;
  // Kept as the raw byte: an unknown kind must still reach the dispatcher.
  std::uint8_t kind = 0;
  // The row's numbers, one record per kind, in catalog order. The slot picks
  // the record when the row is parsed; reading another kind's record is a
  // fault in the reader and stops (see upper() and the others below).
  GarmentNumbers numbers;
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

  // The row's numbers as its kind's record. Each ends the process (exit 101,
  // fw::fatal_abort) when the row holds another kind's numbers: a reader that
  // asks a shoe for its sleeve length has mixed up its rows, a silent zero
  // would build a wrong mesh, and the readers are noexcept mesh code.
  const UpperNumbers& upper() const noexcept;
  const TrousersNumbers& trousers() const noexcept;
  const ShoeNumbers& shoes() const noexcept;
  const HatNumbers& hat() const noexcept;
  const BackpackNumbers& backpack() const noexcept;
  // The same for a row being made or edited in place (the catalog's own rows
  // are const).
  UpperNumbers& upper() noexcept;
  TrousersNumbers& trousers() noexcept;
  ShoeNumbers& shoes() noexcept;
  HatNumbers& hat() noexcept;
  BackpackNumbers& backpack() noexcept;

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

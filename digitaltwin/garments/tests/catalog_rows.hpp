// The garment catalog as the garment tests read it: rows by id, the rows of
// a slot, the by-index view the builders take, and the demo outfit.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"

namespace kelvo::garments::testing {

// Null for an id that names no row.
inline const GarmentSpec* catalog_row(std::string_view id) { return kelvo::apparel::find_garment(id); }
inline std::vector<const GarmentSpec*> catalog_rows_of_slot(GarmentSlot slot) { return kelvo::apparel::slot_rows(slot); }
inline GarmentCatalog catalog() { return kelvo::apparel::catalog_rows(); }
// TOP-01, COA-01, TRS-01, SHO-33, HAT-13, BPK-19, in slot order.
inline std::array<const GarmentSpec*, 6> demo_outfit() {
  return {catalog_row("TOP-01"), catalog_row("COA-01"), catalog_row("TRS-01"),
          catalog_row("SHO-33"), catalog_row("HAT-13"), catalog_row("BPK-19")};
}

}  // namespace kelvo::garments::testing

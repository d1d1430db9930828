#pragma once
// What the rest of an outfit means for each garment: the wardrobe fills one
// OutfitContext from the rows a character wears and passes it to every
// garment it builds. Pure; the rows are read, never kept.

#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"

namespace kelvo::garments::apparel {

// The worn row of each slot, or null for an empty slot. Rows must carry
// their global row index (row_index).
struct WornRows {
  const GarmentSpec* top = nullptr;
  const GarmentSpec* coat = nullptr;
  const GarmentSpec* trousers = nullptr;
  const GarmentSpec* shoes = nullptr;
  const GarmentSpec* hat = nullptr;
  const GarmentSpec* backpack = nullptr;
};

// Layer offsets grow with each worn layer's ease: a top alone sits at
// 0.021 m; a worn top lifts the top layer to (ease - 1) * 0.145 + 0.032 and
// a coat adds its own ease on top (0.018 more for a puffer). A top or coat
// row counts only when it is of the upper kind, shoes only of the shoe kind.
OutfitContext outfit_context(const WornRows& worn);

}  // namespace kelvo::garments::apparel

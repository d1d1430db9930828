#pragma once
// Sample catalog rows for garment tests, the dump tool and benchmarks until
// the real catalog exists: the telling rows of the catalog exactly as its
// text table writes them, plus coverage rows per slot group that use every
// shape, neckline and feature word of their slots with numbers at both ends
// of the shipped ranges.
//
// Rows are written as the catalog's English table lines ("id|name|fabric|
// colour|accent|numbers,word,features") and read with the catalog's row
// rules: colour = 0.72 x the data row's base colour + 0.28 x the hex colour,
// both linear; an empty accent is 0.65 x the colour. A malformed line is a
// fault in this library and stops the program.

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "kelvo/digitaltwin/garments/garment_spec.hpp"

namespace kelvo::garments::testing {

// One English table line as a GarmentSpec.
GarmentSpec parse_sample_row(std::string_view line);

// The lines of each group. Each slot group keeps its own source file.
std::span<const std::string_view> telling_row_lines();
std::span<const std::string_view> upper_coverage_lines();
std::span<const std::string_view> trousers_coverage_lines();
std::span<const std::string_view> accessory_coverage_lines();

// Every sample row, ordered by global row index (parsed once).
const std::vector<GarmentSpec>& sample_rows();
// The sample rows of one slot, in row order.
std::vector<const GarmentSpec*> sample_rows_of_slot(GarmentSlot slot);
// By identifier ("TOP-01"); null when no sample row has it.
const GarmentSpec* sample_row(std::string_view identifier);
// All 300 global indices; indices without a sample row hold a row of kind
// 255, which no builder builds and no outfit rule reads as a garment.
GarmentCatalog sample_catalog();

// The sample outfit TOP-01, COA-01, TRS-01, SHO-33, HAT-13, BPK-19, in
// slot order.
std::array<const GarmentSpec*, 6> sample_outfit();

}  // namespace kelvo::garments::testing

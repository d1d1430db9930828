#pragma once
// The vegetation object of the HUD status report, read from the field as
// the chunk streaming leaves it. Pure.

#include <cstdint>
#include <string>

#include "kelvo/game/hud/json_value.hpp"
#include "kelvo/game/vegetation/vegetation_field.hpp"

namespace kelvo::game::vegetation {

inline constexpr std::uint64_t TOTAL_TREES = 6487;  // plants in the built-in table

// {"near", "middle", "far", "residentTrees", "fullCanopyTrees",
// "trunkChunks", "totalTrees", "species"}. A chunk over a cell without
// instances stops the program ("no entry found for key").
hud::JsonValue status_json(const VegetationField& field);

}  // namespace kelvo::game::vegetation

namespace kelvo::game::vegetation {

// One line for the program's run summary: resident trees, chunks by ring,
// trunk collider cells and pending requests.
std::string summary_text(const VegetationField& field);

}  // namespace kelvo::game::vegetation

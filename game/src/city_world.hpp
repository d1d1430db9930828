#pragma once
// The city world in the program: the city-mesh and overview asset types
// and loaders, the world build at start-up, the overview request, and the
// run summary's city line.

#include "fw/app/app.hpp"

namespace kelvo::game {

// The city-mesh and overview asset types with their loaders.
void register_city_mesh(fw::App& app);
void register_overview(fw::App& app);
// "kelvo::world::build_world" (after the scenery's river material) and
// "kelvo::map_overview::load_overview" (requests "city-overview.kom").
fw::SystemConfigs build_world_system();
fw::SystemConfigs load_overview_system();

// "kelvo_game: city: ..." with the catalog's cells, the districts, the
// ground mesh's parts and the overview's size (or why they are missing).
void print_city_summary(fw::App& app);

}  // namespace kelvo::game

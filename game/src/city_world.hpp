#pragma once
// The city world in the program: the city-mesh and overview asset types
// and loaders, the world build at start-up, and the run summary's city
// line.

#include "fw/app/app.hpp"

namespace kelvo::game {

// The city-mesh and overview asset types with their loaders.
void register_city_mesh(fw::App& app);
void register_overview(fw::App& app);
// "kelvo::world::build_world" (after the scenery's river material).
fw::SystemConfigs build_world_system();

// "kelvo_game: city: ..." with the catalog's cells, the districts, the
// ground mesh's parts and the placed overview's size (or why it is missing).
void print_city_summary(fw::App& app);
// The trees, grass cells and indirect light probes in place at exit.
void print_vegetation_summary(fw::App& app);

}  // namespace kelvo::game

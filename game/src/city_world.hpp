#pragma once
// The city world in the program: the city-mesh and overview asset types
// and loaders, the world build at start-up, the overview request, and the
// run summary's city line.

#include "fw/app/app.hpp"

namespace kelvo::game {

void add_city_world(fw::App& app);

// "kelvo_game: city: ..." with the catalog's cells, the districts, the
// ground mesh's parts and the overview's size (or why they are missing).
void print_city_summary(fw::App& app);

}  // namespace kelvo::game

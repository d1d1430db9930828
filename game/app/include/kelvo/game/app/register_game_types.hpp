#pragma once
// The framework component types scenes loaded from glTF files carry,
// registered with the main world's type registry (with their component
// reflection) so that scene code can insert, apply and read them by type
// path.

#include <string_view>
#include <vector>

#include "fw/app/app.hpp"

namespace kelvo::game::app {

// The type paths register_game_types registers, in its order.
std::vector<std::string_view> game_type_paths();

// Registers the types of game_type_paths(), in that order. The brow-material
// system that also belongs here waits for the characters' materials.
void register_game_types(fw::App& app);

}  // namespace kelvo::game::app

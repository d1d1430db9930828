#pragma once
// The game's physics world: one `PhysicsWorld` resource stepped by a
// FixedUpdate system with the fixed clock's dt and gravity (0, −9.81, 0).
// It stays empty until the game's physics components fill it;
// KELVO_PHYSICS_SCENE=pyramid|pile|stack|jelly loads a test scene instead.

#include "fw/app/app.hpp"

namespace kelvo::game {

void add_game_physics(fw::App& app);
// Prints step time, body and sleeping counts (run end).
void print_physics_summary(fw::App& app);

}  // namespace kelvo::game

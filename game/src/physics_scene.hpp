#pragma once
// The game's physics at the program level: KELVO_PHYSICS_SCENE names a
// test scene (the table in physics_scene.cpp) built into the physics
// plugin's default context, whose bodies have no entities; the step is
// timed; and the run's physics lines are printed at exit.

#include "fw/app/app.hpp"

namespace kelvo::game {

// After DrovanPhysicsPlugin: times the step and loads the scene the
// environment names, if any.
void load_physics_scene(fw::App& app);
// The scene line (steps, time per step, bodies, sleeping) and the colliders
// line (run end).
void print_physics_summary(fw::App& app);

}  // namespace kelvo::game

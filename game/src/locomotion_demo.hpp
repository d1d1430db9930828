#pragma once
// The demo character's locomotion script, until the game's own character
// code writes these requests: stand 2 s, walk at 1.4 m/s, run at 3.5,
// sprint at 6, stop; then one jump (ScanJumpProgress over 0.5 s) and one
// traversal. The summary counts what the pose system did with it.

#include "fw/app/app.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/vec3.hpp"

namespace kelvo::game {

// On the character the script drives.
struct LocomotionDemo {};

// Adds the script (Update) and its counters (PostUpdate, after transform
// propagation, when the pose system's writes of the frame are done).
void add_locomotion_demo(fw::App& app);

// Where the demo character stands: a few metres in front of the game
// camera's start, turned to face it. Its height is the city ground's there,
// set once the ground under that point is loaded (Update, every frame until
// then; the character keeps its spawn height meanwhile).
fw::Vec3 demo_character_spot();
void add_demo_character_placement(fw::App& app);

// "kelvo_game: locomotion: gait from clips, top speed 6.0 m/s, fidgets F,
// jumps 1, traversals 1, joint writes J"; nothing without a demo character.
void print_locomotion_summary(fw::App& app);

}  // namespace kelvo::game

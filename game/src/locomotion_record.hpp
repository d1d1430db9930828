#pragma once
// What the avatar's locomotion did over a run, counted from its rig and the
// requests the game made of the pose system, and printed at exit:
// "kelvo_game: locomotion: gait from clips, top speed S m/s, fidgets F,
// jumps J, traversals T, sits N, hand-target frames H".

#include "fw/app/app.hpp"

namespace kelvo::game_main {

// The counters (PostUpdate, after transform propagation, once the pose
// system has posed the frame).
void add_locomotion_record(fw::App& app);
void print_locomotion_summary(fw::App& app);

}  // namespace kelvo::game_main

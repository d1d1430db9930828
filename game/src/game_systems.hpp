#pragma once
// The program's side of the composition table: for every row, the system
// the game has (added here or by its module's plugin) or nothing when the
// owner is not built, and the registrations and resources of the table's
// other calls.

#include "kelvo/game/app/composition.hpp"

namespace kelvo::game {

app::CompositionHooks game_composition_hooks();

// "kelvo_game: game systems added N: ...", "... absent M: ...", and whether
// every added system is in its schedule.
void print_composition(fw::App& app, const app::CompositionResult& result);
// The car centres shown, the frontages built, the rooms entered and the
// food vans built, at exit.
void print_venue_summary(fw::App& app);
// The range weapon, its models, the range targets and the impact marks at exit.
void print_combat_summary(fw::App& app);

}  // namespace kelvo::game

#pragma once
// The game's action map: the controls layer's built-in actions with two
// rebinds, plus 22 game buttons. Other systems read the actions by name
// through the player's Controls.

#include <string_view>
#include <vector>

#include "kelvo/engine/controls/action_bindings.hpp"
#include "kelvo/engine/controls/controls.hpp"

namespace kelvo::game {

using engine::controls::ActionBindings;

// One game button: its name and its sources in order.
struct GameButton {
  std::string_view name;
  std::vector<engine::controls::ButtonSource> sources;
};
// The 22 game buttons, in the order they are inserted.
const std::vector<GameButton>& game_buttons();

// The built-in set with the arrow keys moved from `move` to `look_rate`
// (ArrowLeft, ArrowRight, ArrowUp, ArrowDown: ArrowUp gives negative y) and
// the 22 game buttons inserted (a button of an existing name replaces it).
ActionBindings build_game_action_map(ActionBindings base);

// The player's Controls from a binding set; a set the controls layer
// refuses stops the program with "Invalid Kelvo action map" and the layer's
// error.
engine::controls::Controls make_player_controls(ActionBindings bindings);

// The start-up step: the game's map from the built-in set, validated.
engine::controls::Controls install_action_map();

}  // namespace kelvo::game

/*
 * Builds the named input actions and turns them into the player's controls. install_action_map
 * runs the whole chain: the engine's default bindings are adjusted by build_game_action_map, which
 * also adds the table from game_buttons, and make_player_controls then validates the result,
 * treating a rejected map as fatal.
 */
#include "kelvo/game/state/action_map.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "fw/core/fatal.hpp"

namespace kelvo::game {
namespace {

using engine::controls::ButtonBinding;
using engine::controls::ButtonPadBinding;
using engine::controls::ButtonSource;
using fw::KeyCode;

}  // namespace

// The table is built on the first call and then shared by reference. A row with several sources
// becomes one action with several bindings, so either Shift key triggers "sprint".
const std::vector<GameButton>& game_buttons() {
  static const std::vector<GameButton> buttons = {
      {"sprint", {KeyCode::ShiftLeft, KeyCode::ShiftRight}},
      {"home", {KeyCode::Home}},
      {"sit", {KeyCode::KeyC, KeyCode::ControlLeft, KeyCode::ControlRight}},
      {"headlamps", {KeyCode::KeyL}},
      {"character_view", {KeyCode::KeyV}},
      {"character_style", {KeyCode::KeyB}},
      {"weapon_range", {KeyCode::KeyG}},
      {"weapon_swap", {KeyCode::KeyQ}},
      {"weapon_fire", {KeyCode::KeyF}},
      {"weapon_reload", {KeyCode::KeyR}},
      {"weapon_inspect", {KeyCode::KeyI}},
      {"weapon_aim", {KeyCode::KeyZ, fw::MouseButton::Right}},
      {"drag", {fw::MouseButton::Left}},
      {"daylight", {KeyCode::Digit1}},
      {"haze", {KeyCode::Digit2}},
      {"night", {KeyCode::Digit3}},
      {"after_rain", {KeyCode::Digit7}},
      {"rain", {KeyCode::Digit8}},
      {"quality_auto", {KeyCode::Digit0}},
      {"quality_eco", {KeyCode::Digit4}},
      {"quality_power", {KeyCode::Digit5}},
      {"quality_ultra", {KeyCode::Digit6}},
  };
  return buttons;
}

ActionBindings build_game_action_map(ActionBindings set) {
  // The arrow pad has to leave "move" because the next step gives the arrows to "look_rate"; with
  // both in place one key would walk and turn at once. The pad is recognised by its left source
  // alone, and bindings of other kinds stay.
  if (auto it = set.actions.find("move"); it != set.actions.end()) {
    std::erase_if(it->second.bindings, [](const engine::controls::InputBinding& b) {
      const ButtonPadBinding* pad = std::get_if<ButtonPadBinding>(&b);
      return pad && pad->left == ButtonSource{KeyCode::ArrowLeft};
    });
  }
  if (auto it = set.actions.find("look_rate"); it != set.actions.end()) {
    it->second.bindings.push_back(
        ButtonPadBinding{KeyCode::ArrowLeft, KeyCode::ArrowRight, KeyCode::ArrowUp, KeyCode::ArrowDown});
  }
  for (const GameButton& button : game_buttons()) {
    std::vector<engine::controls::InputBinding> bindings(button.sources.size(), ButtonBinding{});
    std::transform(button.sources.begin(), button.sources.end(), bindings.begin(),
                   [](const ButtonSource& source) { return ButtonBinding{source}; });
    // A game button replaces an action of the same name already in the set, along with its
    // bindings, instead of adding to it.
    set.actions.insert_or_assign(std::string(button.name),
                                 engine::controls::ActionSpec{.bindings = std::move(bindings),
                                                              .kind = engine::controls::ActionKind::Button});
  }
  return set;
}

engine::controls::Controls make_player_controls(ActionBindings bindings) {
  auto controls = engine::controls::Controls::make(std::move(bindings));
  if (!controls) fw::fatal_with_detail("Invalid Kelvo action map", controls.error());
  return std::move(*controls);
}

engine::controls::Controls install_action_map() {
  return make_player_controls(build_game_action_map(ActionBindings::defaults()));
}

}  // namespace kelvo::game

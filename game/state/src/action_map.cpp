#include "kelvo/game/state/action_map.hpp"

#include <algorithm>

#include "fw/core/fatal.hpp"

namespace kelvo::game {
namespace {

ButtonSource key(std::string_view code) { return KeySource{std::string(code)}; }

}  // namespace

ActionBindings default_action_bindings() {
  ActionBindings set;
  set["move"] = ActionDef{ActionKind::AxisPair,
                          {FourKeys{{"KeyA", "KeyD", "KeyS", "KeyW"}},
                           FourKeys{{"ArrowLeft", "ArrowRight", "ArrowDown", "ArrowUp"}},
                           StickBinding{GamepadStick::Left, 0.15f}}};
  set["look_rate"] = ActionDef{ActionKind::AxisPair, {StickBinding{GamepadStick::Right, 0.15f}}};
  set["look_delta"] = ActionDef{ActionKind::Delta, {MouseMotionBinding{0.003f, 0.003f}}};
  set["zoom"] = ActionDef{ActionKind::Delta, {MouseWheelBinding{1.0f, 1.0f}}};
  set["jump"] = ActionDef{ActionKind::Button, {key("Space"), GamepadButton::South}};
  set["interact"] = ActionDef{ActionKind::Button, {key("KeyE"), GamepadButton::West}};
  set["aim"] = ActionDef{ActionKind::Button, {MouseButton::Right}};
  return set;
}

const std::vector<GameButton>& game_buttons() {
  static const std::vector<GameButton> buttons = {
      {"sprint", {key("ShiftLeft"), key("ShiftRight")}},
      {"home", {key("Home")}},
      {"sit", {key("KeyC"), key("ControlLeft"), key("ControlRight")}},
      {"headlamps", {key("KeyL")}},
      {"character_view", {key("KeyV")}},
      {"character_style", {key("KeyB")}},
      {"weapon_range", {key("KeyG")}},
      {"weapon_swap", {key("KeyQ")}},
      {"weapon_fire", {key("KeyF")}},
      {"weapon_reload", {key("KeyR")}},
      {"weapon_inspect", {key("KeyI")}},
      {"weapon_aim", {key("KeyZ"), MouseButton::Right}},
      {"drag", {MouseButton::Left}},
      {"daylight", {key("Digit1")}},
      {"haze", {key("Digit2")}},
      {"night", {key("Digit3")}},
      {"after_rain", {key("Digit7")}},
      {"rain", {key("Digit8")}},
      {"quality_auto", {key("Digit0")}},
      {"quality_eco", {key("Digit4")}},
      {"quality_power", {key("Digit5")}},
      {"quality_ultra", {key("Digit6")}},
  };
  return buttons;
}

ActionBindings build_game_action_map(ActionBindings set) {
  if (auto it = set.find("move"); it != set.end()) {
    std::erase_if(it->second.bindings, [](const Binding& b) {
      const FourKeys* keys = std::get_if<FourKeys>(&b);
      return keys && keys->keys[0] == "ArrowLeft";
    });
  }
  if (auto it = set.find("look_rate"); it != set.end()) {
    it->second.bindings.push_back(FourKeys{{"ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"}});
  }
  for (const GameButton& button : game_buttons()) {
    ActionDef def{ActionKind::Button, {}};
    for (const ButtonSource& s : button.sources) def.bindings.push_back(s);
    set.insert_or_assign(std::string(button.name), std::move(def));
  }
  return set;
}

}  // namespace kelvo::game

namespace kelvo::game {

std::optional<std::string> check_action_bindings(const ActionBindings& set) {
  for (const auto& [name, def] : set) {
    if (name.empty()) return std::string("an action has an empty name");
    if (def.bindings.empty()) return "action `" + name + "` has no bindings";
    for (const Binding& b : def.bindings) {
      bool fits = false;
      switch (def.kind) {
        case ActionKind::Button:
          fits = std::holds_alternative<ButtonSource>(b);
          break;
        case ActionKind::AxisPair:
          fits = std::holds_alternative<FourKeys>(b) || std::holds_alternative<StickBinding>(b);
          break;
        case ActionKind::Delta:
          fits = std::holds_alternative<MouseMotionBinding>(b) || std::holds_alternative<MouseWheelBinding>(b);
          break;
      }
      if (!fits) return "action `" + name + "` has a binding that does not fit its kind";
    }
  }
  return std::nullopt;
}

ActionBindings install_action_map() {
  ActionBindings map = build_game_action_map(default_action_bindings());
  if (std::optional<std::string> error = check_action_bindings(map)) {
    fw::fatal_with_detail("Invalid Kelvo action map", *error);
  }
  return map;
}

}  // namespace kelvo::game

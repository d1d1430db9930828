#pragma once
// InputPlugin: keyboard, mouse and touch resources, their messages and the
// systems that update them in PreUpdate (InputSystems). GamepadPlugin: the
// gamepad messages and their processing, also in InputSystems. Both register
// under their type paths ("fw::InputPlugin", "fw::GamepadPlugin"), which is
// how other plugins check whether they are present.

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/input/button_input.hpp"
#include "fw/input/gamepad.hpp"
#include "fw/input/key_code.hpp"
#include "fw/input/keyboard.hpp"
#include "fw/input/mouse.hpp"
#include "fw/input/touch.hpp"

namespace fw {

struct InputSystems {};

class InputPlugin : public Plugin {
public:
  void build(App& app) override;
};

class GamepadPlugin : public Plugin {
public:
  GamepadButtonSettings button_settings{};
  void build(App& app) override;
};

}  // namespace fw

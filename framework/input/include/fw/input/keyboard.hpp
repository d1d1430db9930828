#pragma once
// Keyboard messages from the window backend and the system that folds them
// into ButtonInput<KeyCode>.

#include "fw/ecs/entity.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/input/button_input.hpp"
#include "fw/input/key_code.hpp"

namespace fw {

struct KeyboardInput {
  KeyCode key_code = KeyCode::Unidentified;
  ButtonState state = ButtonState::Pressed;
  // Auto-repeat of a held key: it does not press again.
  bool repeat = false;
  Entity window = Entity::PLACEHOLDER;
};

// Written by the window backend when a window loses keyboard focus: every held
// key is released, because the matching key-up will go to another window.
struct KeyboardFocusLost {};

// Clears the just-states, then applies this frame's messages in order.
void keyboard_input_system(ResMut<ButtonInput<KeyCode>> keys, MessageReader<KeyboardInput> input,
                           MessageReader<KeyboardFocusLost> focus_lost);

}  // namespace fw

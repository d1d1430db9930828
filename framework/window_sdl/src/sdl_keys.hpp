#pragma once
// SDL's physical key codes (scancodes) and controller inputs in the
// framework's terms.

#include <SDL.h>

#include <optional>

#include "fw/input/gamepad.hpp"
#include "fw/input/key_code.hpp"
#include "fw/input/mouse.hpp"

namespace fw::sdl {

KeyCode key_code(SDL_Scancode s) noexcept;
MouseButton mouse_button(std::uint8_t sdl_button) noexcept;
GamepadButton gamepad_button(std::uint8_t sdl_button) noexcept;
GamepadAxis gamepad_axis(std::uint8_t sdl_axis) noexcept;

}  // namespace fw::sdl

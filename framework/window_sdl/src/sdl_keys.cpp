/*
 * Translates SDL's key, mouse and controller numbers into the framework's input types for
 * SdlBackend::pump_events. The functions keep no state and do not fail: an input without a
 * counterpart comes back as Unidentified for keys, or as Other with SDL's number for the rest.
 * Keys take two routes, offset arithmetic for runs that are consecutive in both enums and a table
 * search for the others.
 */
#include "sdl_keys.hpp"

#include <array>

namespace fw::sdl {

namespace {

// One pair for the table search. A scancode that belongs to a run in key_code must not rely on a
// row here, because the runs are tested first.
struct KeyRow {
  SDL_Scancode scancode;
  KeyCode key;
};

// Letters, digits and function keys are runs in both tables and are mapped
// by offset below; this table holds the rest.
constexpr std::array KEY_ROWS{
    KeyRow{SDL_SCANCODE_RETURN, KeyCode::Enter},
    KeyRow{SDL_SCANCODE_ESCAPE, KeyCode::Escape},
    KeyRow{SDL_SCANCODE_BACKSPACE, KeyCode::Backspace},
    KeyRow{SDL_SCANCODE_TAB, KeyCode::Tab},
    KeyRow{SDL_SCANCODE_SPACE, KeyCode::Space},
    KeyRow{SDL_SCANCODE_MINUS, KeyCode::Minus},
    KeyRow{SDL_SCANCODE_EQUALS, KeyCode::Equal},
    KeyRow{SDL_SCANCODE_LEFTBRACKET, KeyCode::BracketLeft},
    KeyRow{SDL_SCANCODE_RIGHTBRACKET, KeyCode::BracketRight},
    KeyRow{SDL_SCANCODE_BACKSLASH, KeyCode::Backslash},
    KeyRow{SDL_SCANCODE_SEMICOLON, KeyCode::Semicolon},
    KeyRow{SDL_SCANCODE_APOSTROPHE, KeyCode::Quote},
    KeyRow{SDL_SCANCODE_GRAVE, KeyCode::Backquote},
    KeyRow{SDL_SCANCODE_COMMA, KeyCode::Comma},
    KeyRow{SDL_SCANCODE_PERIOD, KeyCode::Period},
    KeyRow{SDL_SCANCODE_SLASH, KeyCode::Slash},
    KeyRow{SDL_SCANCODE_CAPSLOCK, KeyCode::CapsLock},
    KeyRow{SDL_SCANCODE_PRINTSCREEN, KeyCode::PrintScreen},
    KeyRow{SDL_SCANCODE_SCROLLLOCK, KeyCode::ScrollLock},
    KeyRow{SDL_SCANCODE_PAUSE, KeyCode::Pause},
    KeyRow{SDL_SCANCODE_INSERT, KeyCode::Insert},
    KeyRow{SDL_SCANCODE_HOME, KeyCode::Home},
    KeyRow{SDL_SCANCODE_PAGEUP, KeyCode::PageUp},
    KeyRow{SDL_SCANCODE_DELETE, KeyCode::Delete},
    KeyRow{SDL_SCANCODE_END, KeyCode::End},
    KeyRow{SDL_SCANCODE_PAGEDOWN, KeyCode::PageDown},
    KeyRow{SDL_SCANCODE_RIGHT, KeyCode::ArrowRight},
    KeyRow{SDL_SCANCODE_LEFT, KeyCode::ArrowLeft},
    KeyRow{SDL_SCANCODE_DOWN, KeyCode::ArrowDown},
    KeyRow{SDL_SCANCODE_UP, KeyCode::ArrowUp},
    KeyRow{SDL_SCANCODE_NUMLOCKCLEAR, KeyCode::NumLock},
    KeyRow{SDL_SCANCODE_KP_DIVIDE, KeyCode::NumpadDivide},
    KeyRow{SDL_SCANCODE_KP_MULTIPLY, KeyCode::NumpadMultiply},
    KeyRow{SDL_SCANCODE_KP_MINUS, KeyCode::NumpadSubtract},
    KeyRow{SDL_SCANCODE_KP_PLUS, KeyCode::NumpadAdd},
    KeyRow{SDL_SCANCODE_KP_ENTER, KeyCode::NumpadEnter},
    KeyRow{SDL_SCANCODE_KP_PERIOD, KeyCode::NumpadDecimal},
    KeyRow{SDL_SCANCODE_KP_EQUALS, KeyCode::NumpadEqual},
    KeyRow{SDL_SCANCODE_KP_0, KeyCode::Numpad0},
    KeyRow{SDL_SCANCODE_NONUSBACKSLASH, KeyCode::IntlBackslash},
    KeyRow{SDL_SCANCODE_INTERNATIONAL1, KeyCode::IntlRo},
    KeyRow{SDL_SCANCODE_INTERNATIONAL3, KeyCode::IntlYen},
    KeyRow{SDL_SCANCODE_APPLICATION, KeyCode::ContextMenu},
    KeyRow{SDL_SCANCODE_HELP, KeyCode::Help},
    KeyRow{SDL_SCANCODE_LCTRL, KeyCode::ControlLeft},
    KeyRow{SDL_SCANCODE_LSHIFT, KeyCode::ShiftLeft},
    KeyRow{SDL_SCANCODE_LALT, KeyCode::AltLeft},
    KeyRow{SDL_SCANCODE_LGUI, KeyCode::SuperLeft},
    KeyRow{SDL_SCANCODE_RCTRL, KeyCode::ControlRight},
    KeyRow{SDL_SCANCODE_RSHIFT, KeyCode::ShiftRight},
    KeyRow{SDL_SCANCODE_RALT, KeyCode::AltRight},
    KeyRow{SDL_SCANCODE_RGUI, KeyCode::SuperRight},
};

// Moves n places on from the first value of a run. This holds only while both enums list the run
// in the same order without gaps: SDL_SCANCODE_W is 22 after SDL_SCANCODE_A, so it becomes the
// value 22 after KeyA, which is KeyW. Inserting or reordering a KeyCode value inside a run would
// shift keys without any compile error.
template <class E>
E offset(E first, int n) noexcept {
  return static_cast<E>(static_cast<int>(first) + n);
}

}  // namespace

// Works on scancodes, which name the physical place of a key, so the result does not change with
// the user's keyboard layout.
KeyCode key_code(SDL_Scancode s) noexcept {
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) return offset(KeyCode::KeyA, s - SDL_SCANCODE_A);
  // SDL counts 1..9 then 0.
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9) return offset(KeyCode::Digit1, s - SDL_SCANCODE_1);
  // SDL places 0 after 9, so an offset from Digit1 would run past Digit9; it gets its own test.
  // The numpad's 0 also follows its 9 and is found in the table.
  if (s == SDL_SCANCODE_0) return KeyCode::Digit0;
  if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12) return offset(KeyCode::F1, s - SDL_SCANCODE_F1);
  // F13 to F24 need a range of their own, because in SDL's numbering they do not follow directly
  // after F12.
  if (s >= SDL_SCANCODE_F13 && s <= SDL_SCANCODE_F24) return offset(KeyCode::F13, s - SDL_SCANCODE_F13);
  if (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_9) return offset(KeyCode::Numpad1, s - SDL_SCANCODE_KP_1);
  // A linear search; each scancode appears in one row only, so the order of the rows has no
  // influence on the result.
  for (const KeyRow& r : KEY_ROWS)
    if (r.scancode == s) return r.key;
  // pump_events still reports such a key, so different unmapped keys arrive under this same code.
  return KeyCode::Unidentified;
}

// SDL numbers the middle button 2 and the right one 3, so the cases go by name and not by order.
// Buttons past X2 keep their number: 6 becomes Other(6).
MouseButton mouse_button(std::uint8_t b) noexcept {
  switch (b) {
    case SDL_BUTTON_LEFT: return MouseButton::Left;
    case SDL_BUTTON_RIGHT: return MouseButton::Right;
    case SDL_BUTTON_MIDDLE: return MouseButton::Middle;
    case SDL_BUTTON_X1: return MouseButton::Back;
    case SDL_BUTTON_X2: return MouseButton::Forward;
    default: return MouseButton::Other(b);
  }
}

GamepadButton gamepad_button(std::uint8_t b) noexcept {
  using K = GamepadButtonKind;
  switch (b) {
    // The four face buttons are mapped to their place on the pad, not to their letter: SDL's A is
    // the bottom button, B the right, X the left and Y the top.
    case SDL_CONTROLLER_BUTTON_A: return GamepadButton::of(K::South);
    case SDL_CONTROLLER_BUTTON_B: return GamepadButton::of(K::East);
    case SDL_CONTROLLER_BUTTON_X: return GamepadButton::of(K::West);
    case SDL_CONTROLLER_BUTTON_Y: return GamepadButton::of(K::North);
    case SDL_CONTROLLER_BUTTON_BACK: return GamepadButton::of(K::Select);
    case SDL_CONTROLLER_BUTTON_GUIDE: return GamepadButton::of(K::Mode);
    case SDL_CONTROLLER_BUTTON_START: return GamepadButton::of(K::Start);
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return GamepadButton::of(K::LeftThumb);
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return GamepadButton::of(K::RightThumb);
    // The shoulder buttons become LeftTrigger and RightTrigger. The analogue triggers below them
    // are axes in SDL and come through gamepad_axis as LeftZ and RightZ.
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return GamepadButton::of(K::LeftTrigger);
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return GamepadButton::of(K::RightTrigger);
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return GamepadButton::of(K::DPadUp);
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return GamepadButton::of(K::DPadDown);
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return GamepadButton::of(K::DPadLeft);
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return GamepadButton::of(K::DPadRight);
    default: return GamepadButton::Other(b);
  }
}

GamepadAxis gamepad_axis(std::uint8_t a) noexcept {
  using K = GamepadAxisKind;
  switch (a) {
    case SDL_CONTROLLER_AXIS_LEFTX: return GamepadAxis::of(K::LeftStickX);
    case SDL_CONTROLLER_AXIS_LEFTY: return GamepadAxis::of(K::LeftStickY);
    case SDL_CONTROLLER_AXIS_RIGHTX: return GamepadAxis::of(K::RightStickX);
    case SDL_CONTROLLER_AXIS_RIGHTY: return GamepadAxis::of(K::RightStickY);
    // SDL's triggers rest at 0 and go up to 32767, so after the scaling in pump_events they run
    // from 0 to 1, while the sticks run from -1 to 1.
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT: return GamepadAxis::of(K::LeftZ);
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: return GamepadAxis::of(K::RightZ);
    default: return GamepadAxis::Other(a);
  }
}

}  // namespace fw::sdl

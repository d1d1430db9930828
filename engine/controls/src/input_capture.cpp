/*
 * Turns one frame of window, key, mouse, gamepad and wheel data into a CaptureResult that says
 * which devices may be read. run_capture_step picks a governing window, takes focus from it and
 * compares the capture state with the snapshot of the frame before. It then updates the sets of
 * held inputs that must be let go before they count again. Snapshot and sets both live in
 * Suppressed, so the caller has to pass the same object each frame.
 */
#include "kelvo/engine/controls/input_capture.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::engine::controls {

namespace {

constexpr float VALUE_LIMIT = 1'000'000.0f;
constexpr float DEFAULT_PIXELS_PER_LINE = 40.0f;

// A window set in the capture is returned even if it is not in the list. Otherwise the smallest
// to_bits() value wins, among primary windows first, so the order of the span does not matter.
std::optional<fw::Entity> governing_window(const InputCapture& capture, std::span<const WindowView> windows) {
  if (capture.window) return capture.window;
  const WindowView* best_primary = nullptr;
  const WindowView* best_any = nullptr;
  for (const WindowView& w : windows) {
    if (w.primary && (!best_primary || w.entity.to_bits() < best_primary->entity.to_bits())) best_primary = &w;
    if (!best_any || w.entity.to_bits() < best_any->entity.to_bits()) best_any = &w;
  }
  if (best_primary) return best_primary->entity;
  if (best_any) return best_any->entity;
  return std::nullopt;
}

bool window_focus(const InputCapture& capture, std::optional<fw::Entity> governing,
                  std::span<const WindowView> windows) {
  if (!governing) return capture.focus_without_window;
  for (const WindowView& w : windows)
    if (w.entity == *governing) return w.focused;
  return false;  // a set window that is gone or is no window
}

const GamepadView* find_gamepad(std::span<const GamepadView> pads, fw::Entity e) {
  for (const GamepadView& g : pads)
    if (g.entity == e && g.gamepad != nullptr) return &g;
  return nullptr;
}

float reading_magnitude(float v) {
  // Tested before the clamp, which would turn infinity into 1, a full deflection, and let NaN
  // through.
  if (!std::isfinite(v)) return 0.0f;
  return std::fabs(std::clamp(v, -1.0f, 1.0f));
}

}  // namespace

float clean_input_value(float v) {
  if (!std::isfinite(v)) return 0.0f;
  return std::clamp(v, -VALUE_LIMIT, VALUE_LIMIT);
}

bool is_gamepad_idle(const fw::Gamepad& gamepad) {
  if (!gamepad.digital.get_pressed().empty()) return false;
  for (const auto& [input, value] : gamepad.analog.all())
    if (reading_magnitude(value) >= GAMEPAD_IDLE_MAGNITUDE) return false;
  return true;
}

CaptureResult run_capture_step(const InputCapture& capture, Suppressed& suppressed, const CaptureInput& input) {
  CaptureResult r;
  const std::optional<fw::Entity> governing = governing_window(capture, input.windows);
  const bool focus = window_focus(capture, governing, input.windows);
  r.active = capture.enabled && focus;

  // The governing window is part of the snapshot, so a switch between two focused windows also
  // costs one frame of stability.
  const CaptureSnapshot now{r.active, capture.block_keyboard, capture.block_mouse, capture.block_gamepad, governing};
  const bool unchanged = suppressed.last_state.has_value() && *suppressed.last_state == now;
  suppressed.last_state = now;
  r.stable = unchanged && r.active;

  r.keyboard_live = r.active && !capture.block_keyboard;
  r.mouse_live = r.active && !capture.block_mouse;
  r.gamepads_usable = r.active && !capture.block_gamepad;

  // Release tracking first, so an input held through the whole blocked time
  // stays suppressed in the first live frame and is freed once it is up.
  std::erase_if(suppressed.keys, [&](fw::KeyCode k) { return input.keys == nullptr || !input.keys->pressed(k); });
  std::erase_if(suppressed.mouse_buttons,
                [&](fw::MouseButton b) { return input.mouse == nullptr || !input.mouse->pressed(b); });
  std::erase_if(suppressed.gamepads, [&](fw::Entity e) {
    const GamepadView* g = find_gamepad(input.gamepads, e);
    return g == nullptr || is_gamepad_idle(*g->gamepad);
  });

  // Runs in each frame that is not live, so an input first pressed during the block is caught as
  // well.
  if (!r.keyboard_live && input.keys != nullptr)
    for (fw::KeyCode k : input.keys->get_pressed()) suppressed.keys.insert(k);
  if (!r.mouse_live && input.mouse != nullptr)
    for (fw::MouseButton b : input.mouse->get_pressed()) suppressed.mouse_buttons.insert(b);
  if (!r.gamepads_usable)
    for (const GamepadView& g : input.gamepads)
      if (g.gamepad != nullptr && !is_gamepad_idle(*g.gamepad)) suppressed.gamepads.insert(g.entity);

  const float ppl = std::isfinite(capture.wheel_pixels_per_line) && capture.wheel_pixels_per_line > 0.0f
                        ? capture.wheel_pixels_per_line
                        : DEFAULT_PIXELS_PER_LINE;
  fw::Vec2 total{};
  for (const fw::MouseWheel& ev : input.wheel_events) {
    // With no governing window, events from all windows count.
    if (governing && ev.window != *governing) continue;
    const float divisor = ev.unit == fw::MouseScrollUnit::Pixel ? ppl : 1.0f;
    total.x += clean_input_value(ev.x) / divisor;
    total.y += clean_input_value(ev.y) / divisor;
  }
  // Cleaned again because the sum can pass the limit: two events of 1'000'000 lines add up to
  // 2'000'000. The wheel is filled even when mouse_live is false.
  r.wheel = fw::Vec2(clean_input_value(total.x), clean_input_value(total.y));
  return r;
}

}  // namespace kelvo::engine::controls
